// quelmar-cli check on the simulated programmer in virtual time: the exit
// statuses, the report's forms, a profile that does not read, Ctrl+C.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sstream>

#include "cli/cli.h"
#include "virtualcli.h"
#include "sim/simhid.h"
#include "wirelog.h"

// Runs whole command lines against a simulated programmer and servo and judges them from outside:
// by the exit status, the text on both outputs, the servo's registers and the order of the writes
// on the wire. Each case builds its own VirtualCli, so it starts with a fresh servo and history.
// Runs on the same object share that history, which is how a check is found again by the `history`
// commands after it. Each Run replaces cli.out and cli.err, so whatever a later step compares must
// be taken out before the next Run.
TEST(CliCheck, ExitsZeroForAHealthyServoOneForAWornOneAndWritesItsForms)
{
    for (const char* servo : {"healthy", "worn-overshoot"}) {
        SCOPED_TRACE(servo);
        VirtualCli cli;
        cli.Wear(servo);
        // Made a std::string so that the text is compared; == on two char pointers would compare
        // addresses.
        const bool healthy = std::string(servo) == "healthy";
        const QString csv = cli.dir.filePath("check.csv");
        EXPECT_EQ(cli.Run({"check", "--json", "--csv", csv}), healthy ? CLI_EXIT_OK : CLI_EXIT_FAILED) << cli.err;
        // Parsed now because the history commands below replace cli.out; the measurement count is
        // compared with the kept report at the end.
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).object();
        EXPECT_EQ(json["verdict"].toString(), healthy ? "PASS" : "FAIL");
        // Progress goes to standard error, which leaves standard output as JSON alone.
        EXPECT_NE(cli.err.find("check: 9/9 Pulse following\n"), std::string::npos) << cli.err;
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.startsWith("key,step,value,resolution,unit,limit,verdict,note\n"));
        EXPECT_EQ(text.contains("step.large.overshoot_pct,Step response,"), true);
        // The commas on both sides tie the match to a whole field, so the lower-case "verdict" of
        // the header or a word inside a note does not count. A healthy servo may have no such row,
        // a worn one needs at least one.
        EXPECT_EQ(text.contains(",FAIL,"), !healthy);

        // Kept in the history with the configuration read at the start and
        // the report; `history show` gives the verdict.
        ASSERT_EQ(cli.Run({"history", "list", "--json"}), CLI_EXIT_OK) << cli.err;
        QString id;
        // The check can share the history with other entries, so both kind and source must match.
        // Without a match the id stays empty and the assertion below ends the test.
        for (const QJsonValue& entry : QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).array())
            if (entry["kind"].toString() == "checked" && entry["source"].toString() == "quelmar-cli check")
                id = entry["id"].toString();
        ASSERT_FALSE(id.isEmpty()) << cli.out;
        ASSERT_EQ(cli.Run({"history", "show", id}), CLI_EXIT_OK) << cli.err;
        EXPECT_NE(cli.out.find(healthy ? "\nHealth check: PASS (profile generic; " : "\nHealth check: FAIL (profile generic; "),
                  std::string::npos)
            << cli.out;
        // The entry holds the servo's configuration as well as the report, so the settings are
        // listed too.
        EXPECT_NE(cli.out.find("\nspeed = "), std::string::npos) << cli.out;
        ASSERT_EQ(cli.Run({"history", "show", id, "--json"}), CLI_EXIT_OK) << cli.err;
        const QJsonObject shown = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).object();
        EXPECT_EQ(shown["report"]["verdict"].toString(), healthy ? "PASS" : "FAIL") << cli.out;
        EXPECT_EQ(shown["report"]["measurements"].toArray().size(), json["measurements"].toArray().size());
    }
}

TEST(CliCheck, AProfileThatDoesNotReadOrAnOutputThatCannotBeWrittenIsBadUsageAndSendsNothing)
{
    VirtualCli cli;
    const QString profile = cli.dir.filePath("bench.txt");
    QFile file(profile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("# bench\nhold.drift_counts = 3..1\n"), 33);
    file.close();
    EXPECT_EQ(cli.Run({"check", "--profile", profile}), CLI_EXIT_USAGE);
    // Compared as a whole, so any further output on standard error fails the test.
    EXPECT_EQ(cli.err, "quelmar-cli: check: " + profile.toStdString() +
                           ": line 2: hold.drift_counts: the min 3 lies above the max 1\n");
    EXPECT_EQ(cli.Run({"check", "--profile", cli.dir.filePath("none.txt")}), CLI_EXIT_USAGE);
    // The folder no/such does not exist, so the file cannot be created; this has to come out
    // before the check starts, not after it.
    EXPECT_EQ(cli.Run({"check", "--csv", cli.dir.filePath("no/such/folder.csv")}), CLI_EXIT_USAGE);
    EXPECT_EQ(cli.Run({"--sim-servo", "worn-gear", "check"}), CLI_EXIT_USAGE); // no names given to the test
    // Covers all four refused runs above, since the count belongs to the programmer they share.
    EXPECT_EQ(cli.programmer.OpenCount(), 0);
    // Nothing started, nothing kept.
    ASSERT_EQ(cli.Run({"history", "list", "--json"}), CLI_EXIT_OK) << cli.err;
    EXPECT_EQ(cli.out, "[]\n");
}

TEST(CliCheck, CtrlCStopsTheCheckAndPutsTorqueModeAndGoalBack)
{
    VirtualCli cli;
    // Virtual microseconds, so 2 s into the check.
    cli.stopAtUs = 2'000'000; // in the dead-band step
    EXPECT_EQ(cli.Run({"check"}), CLI_EXIT_STOPPED);
    EXPECT_NE(cli.err.find("check: stopped (Ctrl+C)"), std::string::npos) << cli.err;
    // rfind with position 0 can match only at the very start, so this reads as "begins with".
    EXPECT_EQ(cli.out.rfind("Health check: CANCELLED", 0), 0u) << cli.out;
    // As the servo was at power-up: pulse control, torque on, goal 511.
    EXPECT_EQ(cli.programmer.Reg(REG_CONTROL_MODE), CONTROL_MODE_PULSE);
    EXPECT_EQ(cli.programmer.Reg(REG_TORQUE_ENABLE), 1);
    EXPECT_EQ(cli.programmer.Reg16(REG_GOAL_POSITION), 511);
    const std::vector<std::string> wire = WireLog(cli.programmer);
    // Without three entries, end() - 3 below would point before the beginning.
    ASSERT_GE(wire.size(), 3u);
    // The goal goes low byte first: FF 01 is 0x01FF, or 511. Goal and mode are back before torque
    // is written as the last step.
    EXPECT_EQ(std::vector<std::string>(wire.end() - 3, wire.end()),
              (std::vector<std::string>{"write 37 FF 01", "write 35 00", "write 32 01"}));
}

// Ctrl+C with a put-back that failed: said as it is, and exit 1, for the
// check and for the endurance run.
TEST(CliCheck, CtrlCWithAPutBackThatFailedSaysSoAndExitsOne)
{
    for (const bool endurance : {false, true}) {
        SCOPED_TRACE(endurance ? "endurance" : "check");
        VirtualCli cli;
        CSimClock& clock = cli.backend.Clock();
        const int64_t stopAt = endurance ? 5'000'000 : 2'000'000;
        // Set by hand instead of through stopAtUs because the programmer must vanish in the same
        // poll that reports the stop, leaving the put-back nothing to write to. The Plugged test
        // keeps later polls from unplugging again, while the answer stays true.
        cli.env.stopRequested = [&] {
            const bool stop = clock.NowUs() >= stopAt;
            if (stop && cli.programmer.Plugged())
                cli.programmer.Unplug();
            return stop;
        };
        const QStringList args = endurance ? QStringList{"check", "--endurance", "1h"} : QStringList{"check"};
        // A failed put-back outranks the stop: CLI_EXIT_FAILED, not CLI_EXIT_STOPPED.
        EXPECT_EQ(cli.Run(args), CLI_EXIT_FAILED);
        EXPECT_NE(cli.err.find("stopped (Ctrl+C)"), std::string::npos) << cli.err;
        EXPECT_NE(cli.err.find("not put back: goal, control mode, torque"), std::string::npos) << cli.err;
        EXPECT_EQ(cli.err.find("were put back"), std::string::npos) << cli.err;
    }
}

// The counts `history show` gives for a kept check are the check's own.
TEST(CliCheck, HistoryShowCountsAsTheCheckDid)
{
    VirtualCli cli;
    cli.Wear("worn-overshoot");
    EXPECT_EQ(cli.Run({"check"}), CLI_EXIT_FAILED);
    // Cuts out what lies between the first "; " and the next semicolon. In "a; bc; d" the first is
    // at 1, the text starts at 3, the next semicolon is at 5, and 5 - 1 - 2 = 2 characters give
    // "bc".
    const std::string counts = cli.out.substr(cli.out.find("; ") + 2, cli.out.find(';', cli.out.find("; ") + 2) -
                                                                          cli.out.find("; ") - 2);
    // Shows that the cut really hit the counts.
    EXPECT_NE(counts.find(" info"), std::string::npos) << counts;
    ASSERT_EQ(cli.Run({"history", "list", "--json"}), CLI_EXIT_OK) << cli.err;
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out)).array();
    QString id;
    for (const QJsonValue& entry : list) {
        if (entry.toObject()["kind"].toString().contains(QStringLiteral("check")))
            id = entry.toObject()["id"].toString();
    }
    ASSERT_FALSE(id.isEmpty()) << cli.out;
    ASSERT_EQ(cli.Run({"history", "show", id}), CLI_EXIT_OK) << cli.err;
    // Here the parenthesis closes right after the counts, where the check's own line goes on with
    // another semicolon.
    EXPECT_NE(cli.out.find("Health check: FAIL (profile generic; " + counts + ")"), std::string::npos)
        << counts << "\n" << cli.out;
}
