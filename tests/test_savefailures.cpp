// Every file the program writes, when the disk will not take it: the old
// file stays byte for byte, nothing is left beside it, and the user is told
// which file and why. The history's database is held to what a database
// promises instead: the entry refused is absent, every entry kept before is
// there, and SQLite finds the file sound. Each saver is driven through the real windows (and
// quelmar-cli as a program) three ways:
//   - in a child process whose files may not grow past 10 bytes
//     (RLIMIT_FSIZE, SIGXFSZ ignored: every write beyond fails with EFBIG);
//   - on a full 1 MiB tmpfs (ENOSPC);
//   - in a read-only folder (a tmpfs mounted read-only as root, EROFS; the
//     folder's write permission taken away otherwise, EACCES).
// The mounts need root and are made in a mount namespace of the test
// process's own, so that they end with the process however it ends (a
// failed assertion, a crash, a time-out's kill) and nobody else sees them;
// where they cannot be made the case says so and is skipped. Then the same save is made again with the disk willing, and must
// go through: the failure came from the disk, not from the saver.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "base/atomicsave.h"
#include "childprocess.h"
#include "history/historydb.h"
#include "pagedriver.h"
#include "pages/history/historymodel.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"

namespace {

using ::testing::HasSubstr;

// Enters a mount namespace of the process's own whose mounts stay in it;
// the reason where that cannot be done (no CAP_SYS_ADMIN), empty when done.
// Done before main, while the process has no thread of its own yet, so that
// every thread and child it makes is in it too.
std::string OwnMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    return std::string();
}
const std::string g_mountNamespaceProblem = ::geteuid() == 0 ? OwnMountNamespace() : "not root";
using ::testing::Not;

const QByteArray OLD_BYTES = "the old file, which must survive whatever happens to the new one\n";
const QString CLOSE_QUESTION = QStringLiteral("Discard the changes that are not written to the servo?");

enum class Refusal { FileSizeLimit, FullDisk, ReadOnlyFolder };

// Every file under `folder` with its bytes (links as "-> target").
std::map<QString, QByteArray> Snapshot(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (info.isSymLink()) {
            files[info.fileName()] = "-> " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            for (const auto& [name, bytes] : Snapshot(info.filePath()))
                files[info.fileName() + QLatin1Char('/') + name] = bytes;
        } else {
            QFile file(info.filePath());
            files[info.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        }
    }
    return files;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// quelmar-cli run as a program: its exit status and standard error (through
// a pipe, which no file size limit applies to).
std::string RunCli(const QStringList& args, bool fileSizeLimit)
{
    std::vector<std::string> strings{QUELMAR_CLI};
    for (const QString& a : args)
        strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        if (fileSizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{};
            ::getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = 10;
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    const std::string err = ReadToEnd(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return "exit: " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\nstderr: " + err;
}

// The whole program on the simulated programmer, on PROGRAM, with its
// history in the folder under test.
struct Rig {
    explicit Rig(const QString& folder) : folder(folder)
    {
        CServoMain::Options options;
        options.historyFile = HistoryFile();
        app = std::make_unique<CQuelmarApp>(backend, options);
        app->InitInstance();
        pagedriver::Click(*app->Chooser(), md::IDC_PROGRAM_MODE);
    }

    CServoMain& Main() { return *app->MainWindow(); }
    ServoPG& Program() { return *Main().m_pProgramPage; }
    QString HistoryFolder() const { return folder + QStringLiteral("/history"); }
    QString HistoryFile() const { return HistoryFolder() + QStringLiteral("/history.sqlite"); }

    // What the user was told, one line each.
    std::string Report()
    {
        std::string report;
        for (const CScriptedPrompter::Shown& s : prompter.shown) {
            if (s.kind == "message" || s.kind == "question")
                report += s.kind.toStdString() + ": " + s.text.toStdString() + "\n";
        }
        report += "note: " + Main().StatusBar()->currentMessage().toStdString() + "\n";
        if (CHistoryWindow* history = Main().HistoryWindow())
            report += "history: " + history->NotKeptLabel()->text().toStdString() + "\n";
        report += std::string("unsaved: ") + (Program().HasUnwrittenChanges() ? "yes" : "no") + "\n";
        return report;
    }

    QString folder;
    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    std::unique_ptr<CQuelmarApp> app;
};

// The history as kept in its file: each entry's id and source, newest first.
std::string HistoryEntries(Rig& rig)
{
    std::string entries;
    const HistoryLoad loaded = CHistoryDb(rig.HistoryFile()).Load();
    for (const HistoryEntry& entry : loaded.entries)
        entries += entry.id.toStdString() + " " + entry.source.toStdString() + "\n";
    for (const HistoryNote& note : loaded.notes)
        entries += "note: " + note.text.toStdString() + "\n";
    return entries;
}

// SQLite's integrity_check of the database file: "ok" when it is sound.
std::string IntegrityCheck(const QString& file)
{
    std::string result;
    const QString name = QStringLiteral("savefailures-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("PRAGMA integrity_check")))
            result = "cannot check";
        while (query.next())
            result += query.value(0).toString().toStdString();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

QPushButton* ScopeButton(Rig& rig, const char* name)
{
    return rig.Main().ScopePage()->findChild<QPushButton*>(QString::fromLatin1(name));
}

// A saver: what is there before (the old file), the save itself, and what
// must be seen after it failed and after it went through.
struct Saver {
    const char* name;
    const char* file; // the target, within the folder; empty: the history's
    std::function<void(Rig&)> prepare;
    // Saves to `path`; returns what was told. `limit`: the saver starts a
    // program of its own, which is to run under the file size limit.
    std::function<std::string(Rig&, const QString& path, bool limit)> save;
    bool startsAProgram = false;
    // Lines the report must hold after a failure (besides the reason and the
    // file), and after the save went through.
    std::vector<std::string> failed;
    std::vector<std::string> saved;
    // What the save keeps, when not the files' bytes: the database's entries.
    std::function<std::string(Rig&)> kept;
};

// A saver that goes through the windows, then reports.
std::function<std::string(Rig&, const QString&, bool)> Through(std::function<void(Rig&)> action)
{
    return [action](Rig& rig, const QString& path, bool) {
        rig.prompter.savePath = path;
        action(rig);
        return rig.Report();
    };
}

const std::vector<Saver>& Savers()
{
    static const std::vector<Saver> savers = {
        {"ProgramSave", "servo.dat",
         [](Rig& rig) { pagedriver::Type(rig.Program(), pg::IDC_P_HOLD, "9"); },
         Through([](Rig& rig) {
             pagedriver::Click(rig.Program(), pg::IDC_SAVE);
             // Still unsaved: closing asks, and No keeps the window.
             rig.prompter.answers = {false};
             rig.Main().close();
         }),
         false,
         // The message box keeps its words; the file and the reason are in
         // the status bar.
         {"message: Cannot save file\n", "question: " + CLOSE_QUESTION.toStdString() + "\n", "unsaved: yes\n"},
         {"unsaved: no\n"}},
        {"ExportSettingsText", "servo.txt",
         [](Rig& rig) { pagedriver::Type(rig.Program(), pg::IDC_P_HOLD, "9"); },
         Through([](Rig& rig) { rig.Main().Action(QStringLiteral("exportText"))->trigger(); }),
         false,
         {"unsaved: yes\n"},
         {"unsaved: no\n"}},
        {"ScopeSamplesCsv", "samples.csv", [](Rig&) {},
         Through([](Rig& rig) { ScopeButton(rig, sc::NAME_EXPORT_SAMPLES)->click(); })},
        {"ScopeRunsCsv", "runs.csv", [](Rig&) {},
         Through([](Rig& rig) { ScopeButton(rig, sc::NAME_EXPORT_RUNS)->click(); })},
        {"ScopeChartPng", "chart.png", [](Rig&) {},
         Through([](Rig& rig) { ScopeButton(rig, sc::NAME_EXPORT_CHART)->click(); })},
        {"PacketMonitorSave", "traffic.txt", [](Rig& rig) { rig.Main().ShowMonitor(); },
         Through([](Rig& rig) { rig.Main().MonitorWindow()->SaveButton()->click(); })},
        // The history: a READ goes through whether or not its entry is kept.
        {"HistoryEntry", "",
         [](Rig& rig) {
             pagedriver::Click(rig.Program(), pg::IDC_READ); // an entry and the index to keep
             rig.Main().ShowHistory();
             // The save runs in a forked child, which must not inherit the
             // History window's reader in the middle of a database call.
             rig.Main().HistoryWindow()->Model()->WaitIdle();
             rig.prompter.shown.clear();
         },
         Through([](Rig& rig) {
             rig.programmer.ClearLog();
             pagedriver::Click(rig.Program(), pg::IDC_READ);
             if (rig.programmer.Packets().empty()
                 || !rig.Program().LogText().endsWith(QStringLiteral("Read All Servo Data....OK")))
                 rig.prompter.Message(nullptr, QStringLiteral("READ did not go through"), QString());
         }),
         false,
         {"history: No history entry was kept in \""},
         {"history: \n"},
         HistoryEntries},
        {"CliReadOutput", "master.dat", [](Rig&) {},
         [](Rig&, const QString& path, bool limit) {
             return RunCli({QStringLiteral("--sim"), QStringLiteral("read"), QStringLiteral("-o"), path}, limit);
         },
         true,
         {"exit: 1\n", "cannot write "},
         {"exit: 0\n"}},
    };
    return savers;
}

class SaveFailureTest : public ::testing::TestWithParam<std::tuple<Refusal, int>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        m_refusal = std::get<0>(GetParam());
        m_folder = m_scratch.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        const bool root = ::geteuid() == 0;
        if (m_refusal == Refusal::FullDisk || (m_refusal == Refusal::ReadOnlyFolder && root)) {
            if (!root)
                GTEST_SKIP() << "a full disk is a 1 MiB tmpfs, which only root may mount";
            if (!g_mountNamespaceProblem.empty())
                GTEST_SKIP() << "no mount namespace of the test's own to mount a 1 MiB tmpfs in: "
                             << g_mountNamespaceProblem;
            // Room for the history's database with its write-ahead log.
            if (::mount("tmpfs", Local(m_folder).constData(), "tmpfs", 0, "size=1m") != 0)
                GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here: " << std::strerror(errno);
            m_mounted = true;
        }
        // A read-only folder refuses with the file system's word as root,
        // who may write anywhere else.
        m_reason = m_refusal == Refusal::FileSizeLimit ? "File too large"
                   : m_refusal == Refusal::FullDisk    ? "No space left on device"
                   : root                              ? "Read-only file system"
                                                       : "Permission denied";
        m_rig = std::make_unique<Rig>(m_folder);
        ASSERT_TRUE(m_rig->Main().isVisible());
    }

    void TearDown() override
    {
        m_rig.reset();
        Allow();
        if (m_mounted)
            ::umount2(Local(m_folder).constData(), MNT_DETACH);
    }

    static QByteArray Local(const QString& path) { return QFile::encodeName(path); }

    // The disk stops taking bytes.
    void Refuse()
    {
        switch (m_refusal) {
        case Refusal::FileSizeLimit:
            break;
        case Refusal::FullDisk: {
            const int fd = ::open(Local(m_folder + QStringLiteral("/filler")).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(4096, 'f');
            int error = 0;
            for (int i = 0; i < 1000 && error == 0; ++i) {
                if (::write(fd, block.data(), block.size()) < 0)
                    error = errno;
            }
            ::close(fd);
            ASSERT_EQ(error, ENOSPC);
            break;
        }
        case Refusal::ReadOnlyFolder:
            if (m_mounted)
                ASSERT_EQ(::mount(nullptr, Local(m_folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                    << std::strerror(errno);
            else
                SetWritable(false);
            break;
        }
    }

    // The disk takes bytes again.
    void Allow()
    {
        if (m_refusal == Refusal::FullDisk)
            QFile::remove(m_folder + QStringLiteral("/filler"));
        if (m_refusal == Refusal::ReadOnlyFolder) {
            if (m_mounted)
                ::mount(nullptr, Local(m_folder).constData(), nullptr, MS_REMOUNT, "size=1m");
            else
                SetWritable(true);
        }
    }

    void SetWritable(bool writable)
    {
        for (const QString& folder : {m_folder, m_rig ? m_rig->HistoryFolder() : QString()}) {
            if (!folder.isEmpty() && QFileInfo(folder).isDir())
                ::chmod(Local(folder).constData(), writable ? 0755 : 0555);
        }
    }

    std::map<QString, QByteArray> Files()
    {
        std::map<QString, QByteArray> files = Snapshot(m_folder);
        files.erase(QStringLiteral("filler"));
        return files;
    }

    QTemporaryDir m_scratch;
    Refusal m_refusal = Refusal::FileSizeLimit;
    QString m_folder;
    bool m_mounted = false;
    std::string m_reason;
    std::unique_ptr<Rig> m_rig;
};

TEST_P(SaveFailureTest, TheOldFileSurvivesAndTheUserIsToldWhichAndWhy)
{
    const Saver& saver = Savers()[size_t(std::get<1>(GetParam()))];
    const QString path = *saver.file ? m_folder + QLatin1Char('/') + QLatin1String(saver.file) : QString();
    // What the user must be told of: the file, or the history's folder.
    const std::string named = (path.isEmpty() ? m_rig->HistoryFolder() : path).toStdString();
    if (!path.isEmpty())
        WriteFile(path, OLD_BYTES);
    saver.prepare(*m_rig);
    // The files byte for byte; the database by its entries.
    const auto kept = [&] { return saver.kept ? saver.kept(*m_rig) : std::string(); };
    const std::string keptBefore = kept();
    // A file held open for writing keeps its disk from being made read-only:
    // the history lets go of its database (which folds its log into it), and
    // the next entry opens it again.
    m_rig->Main().History()->Close();
    const std::map<QString, QByteArray> before = Files();
    ASSERT_FALSE(before.empty());

    Refuse();
    const std::string told =
        m_refusal == Refusal::FileSizeLimit && !saver.startsAProgram
            ? RunInChild(10, [&] { return saver.save(*m_rig, path, true); })
            : saver.save(*m_rig, path, m_refusal == Refusal::FileSizeLimit);
    EXPECT_THAT(told, HasSubstr(m_reason));
    EXPECT_THAT(told, HasSubstr(named));
    for (const std::string& line : saver.failed)
        EXPECT_THAT(told, HasSubstr(line));
    EXPECT_THAT(told, Not(HasSubstr("READ did not go through")));
    EXPECT_THAT(told, Not(HasSubstr("child:")));

    // Nothing of the refused save, and nothing beside: seen with the disk
    // willing again, before the next save.
    Allow();
    if (saver.kept)
        EXPECT_EQ(kept(), keptBefore);
    else
        EXPECT_EQ(Files(), before);

    // The same save with the disk willing goes through.
    m_rig->prompter.shown.clear();
    m_rig->Main().StatusBar()->clearMessage();
    const std::string again = saver.save(*m_rig, path, false);
    if (saver.kept) {
        const std::string keptAfter = kept();
        EXPECT_NE(keptAfter, keptBefore);
        // Every entry kept before is still there, below the new one.
        EXPECT_TRUE(keptAfter.size() > keptBefore.size()
                    && keptAfter.compare(keptAfter.size() - keptBefore.size(), keptBefore.size(), keptBefore) == 0)
            << keptAfter << "\nbefore:\n" << keptBefore;
        EXPECT_EQ(IntegrityCheck(m_rig->HistoryFile()), "ok");
    } else {
        EXPECT_NE(Files(), before);
    }
    if (!path.isEmpty())
        EXPECT_NE(Snapshot(m_folder)[QLatin1String(saver.file)], OLD_BYTES);
    EXPECT_THAT(again, Not(HasSubstr(m_reason)));
    EXPECT_THAT(again, Not(HasSubstr("message:")));
    EXPECT_THAT(again, Not(HasSubstr("question:")));
    for (const std::string& line : saver.saved)
        EXPECT_THAT(again, HasSubstr(line));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Refusal, int>>& info)
{
    const char* refusals[] = {"FileSizeLimit", "FullDisk", "ReadOnlyFolder"};
    return std::string(refusals[int(std::get<0>(info.param))]) + "_"
           + Savers()[size_t(std::get<1>(info.param))].name;
}

INSTANTIATE_TEST_SUITE_P(EverySaver, SaveFailureTest,
                         ::testing::Combine(::testing::Values(Refusal::FileSizeLimit, Refusal::FullDisk,
                                                              Refusal::ReadOnlyFolder),
                                            ::testing::Range(0, int(Savers().size()))),
                         CaseName);

// The one save below them all, on the cases the windows do not make.
TEST(AtomicSave, KeepsPermissionsReplacesLinksAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));

    // A new file is made as any program makes one: 0666 less the umask.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(SaveFileAtomically(path, "new").ok());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A replaced file keeps its bits.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    ASSERT_TRUE(SaveFileAtomically(path, "newer").ok());
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(mask);

    // A link is replaced by the file; what it pointed to is not written.
    const QString target = dir.filePath(QStringLiteral("target"));
    WriteFile(target, OLD_BYTES);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(SaveFileAtomically(link, "mine").ok());
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Snapshot(dir.path())[QStringLiteral("link")], QByteArray("mine"));
    EXPECT_EQ(Snapshot(dir.path())[QStringLiteral("target")], OLD_BYTES);

    // Refusals with the system's words, and nothing left behind.
    const std::map<QString, QByteArray> before = Snapshot(dir.path());
    const struct {
        const char* name;
        QString path;
        const char* error;
    } refused[] = {
        {"a folder", dir.path(), "Is a directory"},
        {"no such folder", dir.filePath(QStringLiteral("none/file")), "No such file or directory"},
        {"a file as folder", dir.filePath(QStringLiteral("target/file")), "Not a directory"},
        {"no name", QString(), "No such file or directory"},
    };
    for (const auto& r : refused) {
        const SaveResult saved = SaveFileAtomically(r.path, "x");
        EXPECT_FALSE(saved.ok()) << r.name;
        EXPECT_EQ(saved.error(), r.error) << r.name;
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

} // namespace
