// A writer of history entries killed at random moments, 1,000 times over the
// same database file: while it opens the file (and SQLite recovers what the
// kill before left), during an add or a removal. After each kill SQLite's
// integrity check must pass on the file as the kill left it, every entry
// the writer had reported added (and not removed) must be there with the
// content it was given, and nothing else.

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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "history/historydb.h"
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
                const size_t space = line.find(' ', 2);
                if (space == std::string::npos)
                    return "bad line: " + line;
                added[QString::fromStdString(line.substr(2, space - 2))] = std::stoll(line.substr(space + 1));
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

// SQLite's integrity check of `file`: "ok", or what it found.
std::string IntegrityCheck(const QString& file)
{
    const QString name = QStringLiteral("integrity");
    std::string result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            result = "cannot open";
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
                result = "integrity_check failed to run";
            while (query.next())
                result += query.value(0).toString().toStdString();
            query.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The database after a kill; a text saying what is wrong, or "". The checks
// run on a copy in `scratch` (the file and its WAL), so that the next writer
// finds the file as the kill left it.
std::string Check(const QString& file, const QString& scratch, Reported& reported)
{
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const QString copy = scratch + QStringLiteral("/history.sqlite");
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        if (QFileInfo::exists(file + suffix) && !QFile::copy(file + suffix, copy + suffix))
            return "cannot copy " + (file + suffix).toStdString();
    if (!QFileInfo::exists(copy))
        return reported.added.empty() ? "" : "no database, but entries were reported added";

    const std::string integrity = IntegrityCheck(copy);
    if (integrity != "ok")
        return "integrity check: " + integrity;

    CHistoryDb store(copy);
    const HistoryLoad loaded = store.Load();
    if (!loaded.notes.empty())
        return "note: " + loaded.notes.front().text.toStdString();
    std::map<QString, const HistoryEntry*> stored;
    for (const HistoryEntry& entry : loaded.entries) {
        uint32_t seed = 0;
        uint32_t number = 0;
        if (!ParseCrashSource(entry.source, &seed, &number))
            return "entry of unknown source " + entry.source.toStdString();
        const HistoryEntry meant = CrashEntry(seed, number);
        if (entry.kind != meant.kind || entry.image != meant.image || entry.writes != meant.writes)
            return "entry " + entry.id.toStdString() + " differs from what was added";
        stored[entry.id] = &entry;
    }
    for (auto it = reported.added.begin(); it != reported.added.end();) {
        if (it->second < reported.removedBefore) {
            it = reported.added.erase(it);
            continue;
        }
        if (!stored.count(it->first))
            return "entry reported added is gone: " + it->first.toStdString();
        ++it;
    }
    return "";
}

TEST(HistoryCrash, KilledWriterLeavesEveryEntryWholeOrAbsent)
{
    // In memory where the machine has it: a kill tests the same writes
    // there, and without the disk's flushes a writer does some hundred adds
    // a second instead of a few dozen, so the kills land all over them.
    QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                          ? QStringLiteral("/dev/shm/quelmar-history-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/quelmar-history-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/history.sqlite");
    const QString scratch = dir.path() + QStringLiteral("/copy");

    // How long an add takes, from a writer's first fifty: much longer under a
    // sanitizer.
    double perAdd = 0;
    {
        Writer writer(dir.path() + QStringLiteral("/calibration.sqlite"), 0);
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
        const std::string wrong = Check(folder, scratch, reported);
        ASSERT_EQ(wrong, "") << "kill " << kill << " (seed " << seed << ")";
    }
    std::printf("%d kills, %.2f ms an add, %d entries added\n", KILLS, perAdd / 1000, reported.adds);
}

} // namespace
