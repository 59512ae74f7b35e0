// quelmar-cli check --endurance on the simulated programmer in virtual time:
// its exit statuses, the summary and JSON, the log, the progress line,
// Ctrl+C, and usage that sends nothing.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sstream>

#include "cli/cli.h"
#include "virtualcli.h"
#include "sim/simhid.h"
#include "wirelog.h"

// Drives endurance runs of seconds to an hour in virtual time and compares what they leave behind:
// exit status, summary or JSON, CSV log, progress on standard error and the servo's registers. A
// run ends in one of three ways, by its time running out, by an alarm or by Ctrl+C, and the servo
// is expected back in its power-up state after each one checked for it. Arguments that make no
// sense must be turned down before the programmer is opened, so the last test counts the openings
// across its whole table.
TEST(CliEndurance, ARunWithoutAlarmExitsZeroAndAStallOneWithTheLogWritten)
{
    for (const char* servo : {"healthy", "worn-stall"}) {
        SCOPED_TRACE(servo);
        VirtualCli cli;
        cli.Wear(servo);
        const bool healthy = std::string(servo) == "healthy";
        const QString csv = cli.dir.filePath("run.csv");
        EXPECT_EQ(cli.Run({"check", "--endurance", "3m", "--between", "400", "740", "--dwell", "100", "--csv", csv,
                           "--json"}),
                  healthy ? CLI_EXIT_OK : CLI_EXIT_FAILED)
            << cli.err;
        // With the error object a stray line before or after the JSON is caught, where an empty
        // object would only show as wrong values.
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << cli.out;
        EXPECT_EQ(json["outcome"].toString(), healthy ? "PASS" : "ALARM");
        EXPECT_EQ(json["a"].toInt(), 400);
        EXPECT_EQ(json["b"].toInt(), 740);
        EXPECT_EQ(json["dwell_ms"].toInt(), 100);
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.startsWith("cycle,time_s,from,goal,"));
        // The size in the summary must be that of the finished file, the end line included.
        EXPECT_EQ(json["csv_bytes"].toInt(), text.size());
        if (healthy) {
            // 340 counts take 0.13 s, then 0.1 s: some 700 cycles in 3 minutes.
            EXPECT_GT(json["cycles"].toInt(), 600);
            // One line per cycle and three more, the header and the end line among them.
            EXPECT_EQ(text.count('\n'), json["cycles"].toInt() + 3);
            EXPECT_TRUE(text.endsWith(",end: done\n"));
            // Standard error is no terminal here: a progress line a minute.
            EXPECT_EQ(std::count(cli.err.begin(), cli.err.end(), '\n'), 3) << cli.err;
            EXPECT_EQ(cli.err.rfind("check: cycle ", 0), 0u) << cli.err;
        } else {
            EXPECT_EQ(json["alarm"].toString(), "stall");
            // The stall shows on the way to B, the goal 740, and the same reason has to reach
            // standard error, the JSON and the log.
            EXPECT_NE(cli.err.find("check: endurance run stopped: stall: did not arrive at 740 within 3 s"),
                      std::string::npos)
                << cli.err;
            EXPECT_NE(text.indexOf("end: stall: did not arrive at 740"), -1) << text.toStdString();
        }
        // Put back as at power-up.
        EXPECT_EQ(cli.programmer.Reg(REG_CONTROL_MODE), CONTROL_MODE_PULSE);
        EXPECT_EQ(cli.programmer.Reg16(REG_GOAL_POSITION), 511);
    }
}

TEST(CliEndurance, OnATerminalTheProgressLineIsRewrittenInPlace)
{
    VirtualCli cli;
    // Must be set before Run; it chooses between rewriting one line and printing a new line every
    // minute.
    cli.env.errTerminal = true;
    EXPECT_EQ(cli.Run({"check", "--endurance", "5s"}), CLI_EXIT_OK) << cli.err;
    // At least one rewrite for each of the 5 seconds.
    EXPECT_GE(std::count(cli.err.begin(), cli.err.end(), '\r'), 5);
    // A single newline in all of standard error: the progress lines overwrite each other and do
    // not scroll.
    EXPECT_EQ(std::count(cli.err.begin(), cli.err.end(), '\n'), 1);
    EXPECT_EQ(cli.out.rfind("Endurance run: PASS (", 0), 0u) << cli.out;
    // Neither --between nor --dwell was given, so these are the defaults. The last digit of the
    // time is left open, as the run may end a little off the full 5 s.
    EXPECT_NE(cli.out.find("between 383 and 640, dwell 500 ms, 00:00:0"), std::string::npos) << cli.out;
}

TEST(CliEndurance, CtrlCStopsWithTheSummaryAndTheServoPutBack)
{
    VirtualCli cli;
    // 20 s into a run of an hour; the summary must still be made from the cycles done so far.
    cli.stopAtUs = 20'000'000;
    EXPECT_EQ(cli.Run({"check", "--endurance", "1h"}), CLI_EXIT_STOPPED);
    EXPECT_EQ(cli.out.rfind("Endurance run: CANCELLED (", 0), 0u) << cli.out;
    EXPECT_NE(cli.out.find("  first tenth: "), std::string::npos) << cli.out;
    EXPECT_NE(cli.err.find("check: endurance run stopped (Ctrl+C) after "), std::string::npos) << cli.err;
    const std::vector<std::string> wire = WireLog(cli.programmer);
    ASSERT_GE(wire.size(), 3u);
    // The same three writes in the same order as after a stopped plain check: goal, control mode,
    // then torque.
    EXPECT_EQ(std::vector<std::string>(wire.end() - 3, wire.end()),
              (std::vector<std::string>{"write 37 FF 01", "write 35 00", "write 32 01"}));
}

TEST(CliEndurance, BadUsageIsRefusedBeforeTheProgrammerIsOpened)
{
    VirtualCli cli;
    const QString limits = cli.dir.filePath("limits.txt");
    QFile file(limits);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("# bench\npeak_load = 900..100\n"), 29);
    file.close();
    // Each message is the complete first line of standard error without the program's name, so
    // rewording one in the program means changing it here.
    const struct {
        QStringList args;
        std::string message; // "" : only the status is checked
    } cases[] = {
        {{"check", "--endurance", "forever"},
         "check: --endurance takes a duration from 1s to 30d such as 90s, 30m, 12h or 1h30m, not 'forever'"},
        {{"check", "--endurance", "31d"}, ""},
        {{"check", "--endurance", "1h", "--between", "400"}, "check: --between takes two goals: --between A B"},
        {{"check", "--endurance", "1h", "--between", "400", "2000"}, ""},
        {{"check", "--endurance", "1h", "--between", "500", "500"}, "check: --between needs two different goals"},
        {{"check", "--endurance", "1h", "--between", "400", "600", "700"}, "check: unexpected argument '700'"},
        {{"check", "--endurance", "1h", "extra"}, "check: unexpected argument 'extra'"},
        {{"check", "--endurance", "1h", "--dwell", "-1"}, ""},
        {{"check", "--between", "400", "600"}, "check: --between and --dwell go with --endurance"},
        {{"check", "extra"}, "check: unexpected argument 'extra'"},
        {{"check", "--endurance", "1h", "--profile", limits},
         "check: " + limits.toStdString() + ": line 2: peak_load: the min 900 lies above the max 100"},
        {{"check", "--endurance", "1h", "--csv", cli.dir.filePath("no/such/run.csv")}, ""},
    };
    // All cases share one VirtualCli, which works because a refused command leaves nothing behind
    // for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(cli.Run(c.args), CLI_EXIT_USAGE);
        if (!c.message.empty()) {
            // Only the first line is compared, so more text may follow it. Without a newline, find
            // gives npos and substr takes everything.
            EXPECT_EQ(cli.err.substr(0, cli.err.find('\n')), "quelmar-cli: " + c.message);
        }
    }
    // Read once after the loop, it stands for every case in the table.
    EXPECT_EQ(cli.programmer.OpenCount(), 0);
}
