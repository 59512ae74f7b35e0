// A writer of history entries killed at random moments, 1,000 times over the
// same folder: during an add, a removal, or the rebuilding of an index that
// an earlier kill left behind. After each kill every entry file must be
// whole or absent, the index whole, every entry the writer had reported
// added (and not removed) still there with the content it was given, and
// Load must read the folder without a note and leave the index listing
// exactly the entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "history/historystore.h"
#include "historycrash.h"

extern char** environ;

namespace {

constexpr int KILLS = 1000;

// One run of history_writer, its standard output on a pipe.
class Writer {
public:
    Writer(const QString& folder, uint32_t seed)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_fd = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string path = HISTORY_WRITER;
        const QByteArray dir = QFile::encodeName(folder);
        const std::string number = std::to_string(seed);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(dir.constData()),
                        const_cast<char*>(number.c_str()), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }

    ~Writer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Reads until the writer says "ready"; false when it never does.
    bool WaitReady() { return WaitFor("ready\n", 1); }

    // Reads until the writer has said `text` `count` times; false when it
    // does not within 10 s.
    bool WaitFor(const std::string& text, int count)
    {
        const auto Count = [&] {
            int n = 0;
            for (size_t at = m_out.find(text); at != std::string::npos; at = m_out.find(text, at + 1))
                ++n;
            return n;
        };
        while (Count() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1 || !ReadSome())
                return false;
        }
        return true;
    }

    // Kills the writer; its exit status, and all it said before.
    int Kill()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        while (ReadSome()) {
        }
        return status;
    }

    const std::string& Output() const { return m_out; }
    bool Started() const { return m_pid > 0 && m_fd >= 0; }

private:
    bool ReadSome()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        if (n <= 0)
            return false;
        m_out.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_out;
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the writers have reported: the entries added, by id, with their
// times, and the latest time before which entries may be gone.
struct Reported {
    std::map<QString, qint64> added;
    qint64 removedBefore = 0;
    int adds = 0;

    // Takes in one writer's output; a text saying what is wrong, or "".
    std::string Take(const std::string& out)
    {
        size_t at = 0;
        for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = out.substr(at, end - at);
            if (line.rfind("A ", 0) == 0) {
                const QString id = QString::fromStdString(line.substr(2));
                QDateTime time;
                if (!ParseHistoryId(id, &time))
                    return "bad id reported: " + line;
                added[id] = time.toMSecsSinceEpoch();
                ++adds;
            } else if (line.rfind("R ", 0) == 0) {
                removedBefore = std::max(removedBefore, std::stoll(line.substr(2)));
            } else if (line != "ready") {
                return "writer said: " + line;
            }
        }
        return at == out.size() ? "" : "a line cut short: " + out.substr(at);
    }
};

// The folder after a kill; a text saying what is wrong, or "". Load runs on
// a copy in `scratch`, so that the next writer finds the folder as the kill
// left it.
std::string Check(const QString& folder, const QString& scratch, Reported& reported, int& leftovers)
{
    const QDir dir(folder);
    int entryFiles = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray bytes = ReadFile(folder + QLatin1Char('/') + name);
        if (name == QLatin1String(CHistoryStore::INDEX_FILE_NAME)) {
            std::vector<HistorySummary> rows;
            QString reason;
            if (DecodeHistoryIndex(bytes, &rows, &reason) != HistoryProblem::None)
                return "index not whole: " + reason.toStdString();
        } else if (name.endsWith(QLatin1String(".dat")) && ParseHistoryId(name.chopped(4))) {
            const HistoryDecoded decoded = DecodeHistoryEntry(bytes, name.chopped(4));
            if (decoded.problem != HistoryProblem::None)
                return name.toStdString() + " not whole: " + decoded.reason.toStdString();
            ++entryFiles;
        } else if ((name.startsWith(QLatin1String("index.")) || name.contains(QLatin1String(".dat.")))) {
            ++leftovers; // a temporary file whose rename never came
        } else {
            return "unexpected file " + name.toStdString();
        }
    }

    for (auto it = reported.added.begin(); it != reported.added.end();) {
        if (it->second < reported.removedBefore) {
            it = reported.added.erase(it);
            continue;
        }
        if (!QFile::exists(folder + QLatin1Char('/') + CHistoryStore::EntryFileName(it->first)))
            return "entry reported added is gone: " + it->first.toStdString();
        ++it;
    }

    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    for (const QString& name : dir.entryList(QDir::Files))
        if (!QFile::copy(folder + QLatin1Char('/') + name, scratch + QLatin1Char('/') + name))
            return "cannot copy " + name.toStdString();
    CHistoryStore store(scratch);
    const HistoryLoad loaded = store.Load();
    if (!loaded.notes.empty())
        return "note: " + loaded.notes.front().text.toStdString();
    if (static_cast<int>(loaded.entries.size()) != entryFiles)
        return "Load read " + std::to_string(loaded.entries.size()) + " of " + std::to_string(entryFiles);
    std::vector<QString> ids;
    for (const HistoryEntry& entry : loaded.entries) {
        uint32_t seed = 0;
        uint32_t number = 0;
        if (!ParseCrashSource(entry.source, &seed, &number))
            return "entry of unknown source " + entry.source.toStdString();
        const HistoryEntry meant = CrashEntry(seed, number);
        if (entry.kind != meant.kind || entry.image != meant.image || entry.writes != meant.writes)
            return "entry " + entry.id.toStdString() + " differs from what was added";
        ids.insert(ids.begin(), entry.id);
    }

    std::vector<HistorySummary> rows;
    if (DecodeHistoryIndex(ReadFile(scratch + QStringLiteral("/index")), &rows) != HistoryProblem::None
        && !ids.empty())
        return "no index after Load";
    std::vector<QString> indexed;
    for (const HistorySummary& row : rows)
        indexed.push_back(row.id);
    if (indexed != ids)
        return "index after Load lists other entries";
    return "";
}

TEST(HistoryCrash, KilledWriterLeavesEveryEntryWholeOrAbsent)
{
    // In memory where the machine has it: a kill tests the same renames
    // there, and without the disk's flushes a writer does some hundred adds
    // a second instead of a few dozen, so the kills land all over them.
    QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                          ? QStringLiteral("/dev/shm/quelmar-history-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/quelmar-history-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/history");
    const QString scratch = dir.path() + QStringLiteral("/copy");

    // How long an add takes, from a writer's first fifty: much longer under a
    // sanitizer.
    double perAdd = 0;
    {
        Writer writer(dir.path() + QStringLiteral("/calibration"), 0);
        ASSERT_TRUE(writer.Started() && writer.WaitReady()) << writer.Output();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(writer.WaitFor("\nA ", 50)) << writer.Output();
        perAdd = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / 50;
    }

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Each writer is let do 0 to 6 adds, whatever the machine's load, and
    // then killed after a delay spread evenly over the orders of magnitude
    // from 5 µs to three adds' time: in its first look at the folder, in a
    // removal, anywhere in an add or between two.
    std::uniform_int_distribution<int> addsFirst(0, 6);
    std::uniform_real_distribution<double> logDelay(std::log(5.0), std::log(3 * std::max(perAdd, 200.0)));

    Reported reported;
    int leftovers = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        Writer writer(folder, static_cast<uint32_t>(kill));
        ASSERT_TRUE(writer.Started()) << HISTORY_WRITER;
        ASSERT_TRUE(writer.WaitReady()) << "kill " << kill << ": " << writer.Output();
        const int adds = addsFirst(random);
        if (adds > 0) {
            ASSERT_TRUE(writer.WaitFor("\nA ", adds)) << "kill " << kill << ": " << writer.Output();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(std::exp(logDelay(random)))));
        const int status = writer.Kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "kill " << kill << ": the writer ended by itself: " << writer.Output();

        const std::string said = reported.Take(writer.Output());
        ASSERT_EQ(said, "") << "kill " << kill << " (seed " << seed << ")";
        const std::string wrong = Check(folder, scratch, reported, leftovers);
        ASSERT_EQ(wrong, "") << "kill " << kill << " (seed " << seed << ")";
    }
    std::printf("%d kills, %.2f ms an add, %d entries added, %d leftover temporary files\n", KILLS, perAdd / 1000,
                reported.adds, leftovers);
}

} // namespace
