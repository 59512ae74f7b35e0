// quelmar-cli's history commands by the start of an ID, and the program
// itself under a file-size limit: a write that the limit stops is told and
// the program ends with its own status, not killed by SIGXFSZ.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <csignal>
#include <set>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "childprocess.h"
#include "history/historydb.h"
#include "settings/settingtable.h"
#include "virtualcli.h"
#include "wirelog.h"

namespace {

using ::testing::HasSubstr;

TEST(CliHistory, ShowAndRestoreTakeAUniquePrefixOfAnId)
{
    VirtualCli cli;
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("set"), QStringLiteral("dead_band"),
                       QStringLiteral("3")}),
              CLI_EXIT_OK)
        << cli.err;
    const HistoryLoad kept = CHistoryDb(HistoryDatabaseFile(true)).Load();
    ASSERT_EQ(kept.entries.size(), 2u);
    const QString id = kept.entries[1].id; // the read
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("history"), QStringLiteral("show"), id.left(8),
                       QStringLiteral("--text")}),
              CLI_EXIT_OK)
        << cli.err;
    EXPECT_THAT(cli.out, HasSubstr("dead_band = 2"));
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("history"), QStringLiteral("restore"), id.left(6),
                       QStringLiteral("--yes")}),
              CLI_EXIT_OK)
        << cli.err;
    EXPECT_THAT(cli.out, HasSubstr("restored " + id.toStdString()));
    EXPECT_EQ(cli.programmer.Reg(REG_DEAD_BAND_2), 2);
    // Too short to be told apart: refused before anything is read.
    EXPECT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("history"), QStringLiteral("show"), id.left(3)}),
              CLI_EXIT_FAILED);
    EXPECT_THAT(cli.err, HasSubstr("no such entry"));
}

// Each write quelmar-cli makes (the history database, the simulated
// servo's state) under a file-size limit that stops it part-way: the
// program ends with a status of its own and says "File too large".
TEST(CliHistory, AFileSizeLimitIsAFailureToldNotASignal)
{
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("base.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("dead_band = 3\n");
    text.close();
    const std::string data = dir.path().toStdString();
    const std::string errFile = data + "/stderr.txt";
    const std::string file = text.fileName().toStdString();
    for (rlim_t limit : {rlim_t(2048), rlim_t(6000), rlim_t(20000)}) {
        const std::string report = RunInChild(limit, [&] {
            // The helper ignores SIGXFSZ in its child; the program must do so itself.
            std::signal(SIGXFSZ, SIG_DFL);
            const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return std::string("open failed");
            ::dup2(fd, STDERR_FILENO);
            ::dup2(fd, STDOUT_FILENO);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::setenv("XDG_STATE_HOME", data.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);
            ::execl(QUELMAR_CLI, QUELMAR_CLI, "--sim", "--sim-reset", "write", file.c_str(), "--yes",
                    static_cast<char*>(nullptr));
            return std::string("exec failed");
        });
        QFile said(QString::fromStdString(errFile));
        ASSERT_TRUE(said.open(QIODevice::ReadOnly));
        const std::string output = said.readAll().toStdString();
        // Ended by itself: RunInChild gives the raw wait status, and a
        // signal sits in its low seven bits.
        const size_t at = report.rfind("status ");
        const int status = at == std::string::npos ? 0 : std::atoi(report.c_str() + at + 7);
        EXPECT_EQ(status & 0x7f, 0) << limit << ": " << report << "\n" << output;
        EXPECT_THAT(output, HasSubstr("File too large")) << limit << ": " << report;
        QDir(dir.path() + QStringLiteral("/quelmar")).removeRecursively();
    }
}

} // namespace

namespace {

// A sweep killed after its second trial was written: the next commands say
// which value is a trial and what the original was, `tune` refuses to take
// the trial as its original, and a write of the original ends it.
TEST(CliHistory, ASweepKilledMidwayIsFoundAtTheNextStart)
{
    VirtualCli cli;
    const SettingInfo* pRun = FindSetting("p_run");
    ASSERT_NE(pRun, nullptr);
    const uint8_t original = cli.programmer.Reg(pRun->address);
    const std::string report = RunInChild(0, [&] {
        std::set<int> tried;
        cli.env.waitMs = [&](int ms) {
            cli.backend.Clock().AdvanceMs(ms);
            const int now = cli.programmer.Reg(pRun->address);
            if (now != original)
                tried.insert(now);
            // Killed once the second trial is on the servo.
            if (tried.size() >= 2)
                ::raise(SIGKILL);
            return true;
        };
        cli.Run({QStringLiteral("--sim"), QStringLiteral("tune"), QStringLiteral("p_run"), QStringLiteral("40"),
                 QStringLiteral("50"), QStringLiteral("60")});
        return std::string("the sweep ended by itself");
    });
    ASSERT_THAT(report, HasSubstr("status " + std::to_string(SIGKILL))) << report;

    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("ping")}), CLI_EXIT_OK) << cli.err;
    EXPECT_THAT(cli.err, HasSubstr("P(Run) 50 is a trial value from an unfinished tune on "));
    EXPECT_THAT(cli.err, HasSubstr("; the original was 30: put it back with: quelmar-cli set p_run 30"));

    cli.programmer.ClearLog();
    EXPECT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("tune"), QStringLiteral("p_run"), QStringLiteral("40"),
                       QStringLiteral("50")}),
              CLI_EXIT_FAILED);
    EXPECT_THAT(cli.err, HasSubstr("tune: P(Run) 50 is a trial value"));
    EXPECT_THAT(cli.err, HasSubstr("put it back first (quelmar-cli set p_run 30)"));
    for (const std::string& line : WireLog(cli.programmer))
        EXPECT_NE(line.rfind("write", 0), 0u) << line;

    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("set"), QStringLiteral("p_run"), QStringLiteral("30")}),
              CLI_EXIT_OK)
        << cli.err;
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("ping")}), CLI_EXIT_OK);
    EXPECT_THAT(cli.err, ::testing::Not(HasSubstr("trial value")));
}

} // namespace

namespace {

// On the simulated programmer the servo never leaves: batch programs it and
// ends, or with --count one fresh simulated servo after another.
TEST(CliHistory, BatchOnTheSimulatedProgrammerEndsAfterItsServos)
{
    VirtualCli cli;
    QFile text(cli.dir.filePath(QStringLiteral("rig.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("dead_band = 3\n");
    text.close();
    int replaced = 0;
    cli.env.replaceSimServo = [&] {
        cli.programmer.ReplaceServo();
        ++replaced;
        return true;
    };
    EXPECT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("batch"), text.fileName()}), CLI_EXIT_OK) << cli.err;
    EXPECT_EQ(cli.out, "1 OK\n1 servo: 1 OK, 0 FAIL\n");
    EXPECT_THAT(cli.err, HasSubstr("the simulated servo never leaves the programmer: 1 servo, then the end"));
    EXPECT_EQ(replaced, 0);

    EXPECT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("batch"), text.fileName(), QStringLiteral("--count"),
                       QStringLiteral("3")}),
              CLI_EXIT_OK)
        << cli.err;
    EXPECT_EQ(cli.out, "1 OK\n2 OK\n3 OK\n3 servos: 3 OK, 0 FAIL\n");
    EXPECT_EQ(replaced, 2);

    for (const char* bad : {"0", "two"})
        EXPECT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("batch"), text.fileName(), QStringLiteral("--count"),
                           QString::fromLatin1(bad)}),
                  CLI_EXIT_USAGE)
            << bad;
}

} // namespace

namespace {

// A restore is kept as restored, the ordinary write after it as written.
TEST(CliHistory, AWriteAfterARestoreIsKeptAsWritten)
{
    VirtualCli cli;
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("read")}), CLI_EXIT_OK) << cli.err;
    const QString id = CHistoryDb(HistoryDatabaseFile(true)).Load().entries.front().id;
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("history"), QStringLiteral("restore"), id,
                       QStringLiteral("--yes")}),
              CLI_EXIT_OK)
        << cli.err;
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("set"), QStringLiteral("dead_band"),
                       QStringLiteral("4")}),
              CLI_EXIT_OK)
        << cli.err;
    std::vector<HistoryKind> kinds;
    for (const HistoryEntry& e : CHistoryDb(HistoryDatabaseFile(true)).Load().entries)
        if (e.kind != HistoryKind::Read)
            kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<HistoryKind>{HistoryKind::Written, HistoryKind::Restored}));
}

// history show -o where the disk takes no more: exit status 1 with the
// reason, the old file whole and nothing left beside it.
TEST(CliHistory, ShowIntoAFileTheDiskRefusesLeavesTheOldFileWhole)
{
    VirtualCli cli;
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("read")}), CLI_EXIT_OK) << cli.err;
    const QString file = HistoryDatabaseFile(true);
    const QString id = CHistoryDb(file).Load().entries.front().id;
    const QString old = cli.dir.filePath(QStringLiteral("kept.dat"));
    const QByteArray before("the old file, whole");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const std::string report = RunInChild(0, [&] {
        // The database open first (its journal files made), then a limit
        // below the 50 bytes of the entry.
        CHistoryDb open(file);
        if (!open.Load().ok())
            return std::string("the history did not open");
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = 20;
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const int status = cli.Run({QStringLiteral("--sim"), QStringLiteral("history"), QStringLiteral("show"), id,
                                    QStringLiteral("-o"), old});
        return std::to_string(status) + "\n" + cli.err;
    });
    EXPECT_EQ(report.substr(0, 2), std::to_string(CLI_EXIT_FAILED) + "\n") << report;
    EXPECT_THAT(report, HasSubstr("File too large"));
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(cli.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.dat")});
}

} // namespace

namespace {

// A damaged history moved aside by one program is told by the next command
// line, once.
TEST(CliHistory, ADamagedHistoryMovedAsideIsToldByTheNextCommandOnce)
{
    VirtualCli cli;
    const QString file = HistoryDatabaseFile(true);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile bad(file);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(8192, 'x'));
    }
    {
        // The windows, say, open it first and move it aside.
        CHistoryDb windows(file);
        ASSERT_FALSE(windows.Load().notes.empty());
    }
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("ping")}), CLI_EXIT_OK) << cli.err;
    EXPECT_THAT(cli.err, HasSubstr("was damaged"));
    EXPECT_THAT(cli.err, HasSubstr("it was moved to"));
    ASSERT_EQ(cli.Run({QStringLiteral("--sim"), QStringLiteral("ping")}), CLI_EXIT_OK) << cli.err;
    EXPECT_THAT(cli.err, ::testing::Not(HasSubstr("was damaged")));
}

} // namespace

namespace {

// A history that fails, recovers and fails again in one batch: warned each
// time it fails after an entry was kept, and each servo whose entry was
// not kept is marked on its line.
TEST(CliHistory, BatchWarnsAgainAfterAnEntryWasKeptAndMarksTheServosNotKept)
{
    VirtualCli cli;
    QFile text(cli.dir.filePath(QStringLiteral("rig.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("dead_band = 3\n");
    text.close();
    const std::string report = RunInChild(0, [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        int replaced = 0;
        cli.env.replaceSimServo = [&] {
            // Servos 2 and 4 on a disk that takes nothing more.
            rlimit rl = saved;
            if (++replaced % 2 == 1)
                rl.rlim_cur = 1;
            ::setrlimit(RLIMIT_FSIZE, &rl);
            cli.programmer.ReplaceServo();
            return true;
        };
        const int status = cli.Run({QStringLiteral("--sim"), QStringLiteral("batch"), text.fileName(),
                                    QStringLiteral("--count"), QStringLiteral("4")});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        return std::to_string(status) + "\n" + cli.out + "--\n" + cli.err;
    });
    EXPECT_THAT(report, ::testing::StartsWith("0\n1 OK\n2 OK (no history entry kept)\n3 OK\n"
                                              "4 OK (no history entry kept)\n4 servos: 4 OK, 0 FAIL\n--\n"))
        << report;
    size_t warnings = 0;
    for (size_t at = report.find("no history entry was kept: "); at != std::string::npos;
         at = report.find("no history entry was kept: ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << report;
}

} // namespace
