// quelmar-cli tune on the simulated programmer in virtual time: the table
// and JSON, --apply, bad usage that sends nothing, Ctrl+C and a servo that
// does not answer.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sstream>
#include <vector>

#include "cli/cli.h"
#include "virtualcli.h"
#include "link/registers.h"
#include "sim/simhid.h"
#include "wirelog.h"

namespace {

// Sweeps a setting over trial values on a simulated servo and follows each trial from the command
// line to the wire, the results and the history. The added helper filters the wire log down to the
// writes of one register, so a test can state the exact sequence: the trials in the order given,
// then the original written back unless the best was applied. Because a sweep changes the servo
// while it runs, the tests for its ends, whether done, applied or stopped, look at the register as
// well as at the text. Refused arguments and an unanswered ping must leave that sequence empty.
struct TuneCli : VirtualCli {
    // The writes of P(Run) on the wire, in order.
    std::vector<std::string> PRunWrites() const
    {
        std::vector<std::string> writes;
        for (const std::string& line : WireLog(programmer)) {
            // Position 0 ties the match to the start of the line, and the blank after 29 ends the
            // address. A longer write that began at a lower address and ran across 29 would not be
            // counted.
            if (line.rfind("write 29 ", 0) == 0)
                writes.push_back(line);
        }
        return writes;
    }
};

} // namespace

// The table (SCOPE's), the best, and what the servo keeps: the original
// written back, or with --apply the best.
TEST(CliTune, PrintsTheTableAndKeepsTheOriginalOrAppliesTheBest)
{
    {
        // A block of its own gives the second sweep a fresh servo, still at the original 30, and
        // an empty history.
        TuneCli cli;
        ASSERT_EQ(cli.Run({"tune", "p_run", "30", "70", "--steps", "1", "--between", "200", "600"}), CLI_EXIT_OK)
            << cli.err;
        std::istringstream lines(cli.out);
        std::string line;
        std::getline(lines, line);
        // The column spacing is part of the expected text, here and in the rows below.
        EXPECT_EQ(line.rfind("P(Run)    Runs  Rise ", 0), 0u) << cli.out;
        std::getline(lines, line);
        // The row of the value the servo had before the sweep carries "(was)"; 1/1 is one valid
        // run out of the one asked for by --steps 1.
        EXPECT_EQ(line.rfind("30 (was)  1/1", 0), 0u) << cli.out;
        EXPECT_EQ(line.substr(line.size() - 4), "best");
        std::getline(lines, line);
        EXPECT_EQ(line.rfind("70        1/1", 0), 0u) << cli.out;
        EXPECT_NE(cli.out.find("\nbest: p_run 30\nkept: p_run 30 (the original, written back)\n"), std::string::npos)
            << cli.out;
        // 1E is 30 and 46 is 70. The original is tried with a write like any other value, and
        // written once more at the end because the last trial left 70 on the servo.
        EXPECT_EQ(cli.PRunWrites(), (std::vector<std::string>{"write 29 1E", "write 29 46", "write 29 1E"}));
        EXPECT_NE(cli.err.find("tune: p_run 70 (2/2)\n"), std::string::npos) << cli.err;
        // The history has every write, named for the command.
        ASSERT_EQ(cli.Run({"history", "list"}), CLI_EXIT_OK);
        // Three writes, three entries: the two trials and the return to the original can be told
        // apart by their source.
        for (const char* source : {"quelmar-cli tune try p_run 30", "quelmar-cli tune try p_run 70",
                                   "quelmar-cli tune restore p_run 30"})
            EXPECT_NE(cli.out.find(source), std::string::npos) << source << "\n" << cli.out;
    }
    {
        TuneCli cli;
        // Neither value is the original, and the better one comes last, which matters for the
        // writes expected below.
        ASSERT_EQ(cli.Run({"tune", "p_run", "70", "50", "--steps", "1", "--best-by", "overshoot", "--apply"}),
                  CLI_EXIT_OK)
            << cli.err;
        EXPECT_NE(cli.out.find("\nbest: p_run 50\napplied: p_run 50\n"), std::string::npos) << cli.out;
        EXPECT_EQ(cli.programmer.Reg(REG_P_RUN), 50);
        // 46 is 70 and 32 is 50. The last trial already left the best value on the servo, so
        // --apply adds no third write and the original 30 does not come back.
        EXPECT_EQ(cli.PRunWrites(), (std::vector<std::string>{"write 29 46", "write 29 32"}));
    }
}

// The JSON has the shape the README gives.
TEST(CliTune, JsonHasItsDocumentedShape)
{
    TuneCli cli;
    // 0..100 step 100 gives two values, 0 and 100. In settling:1 the part after the colon is the
    // overshoot allowed in percent; it shows up below as a field of its own, while best_by holds
    // only the name.
    ASSERT_EQ(cli.Run({"tune", "punch", "0..100", "step", "100", "--steps", "2", "--best-by", "settling:1", "--json"}),
              CLI_EXIT_OK)
        << cli.err;
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(cli.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << cli.out;
    EXPECT_EQ(json["format"].toString(), "quelmar-tune");
    EXPECT_EQ(json["version"].toInt(), 2);
    EXPECT_EQ(json["setting"].toString(), "punch");
    EXPECT_EQ(json["label"].toString(), "Punch");
    // The default pair of goals, as --between was not given.
    EXPECT_EQ(json["between"].toArray(), (QJsonArray{300, 700}));
    EXPECT_EQ(json["steps"].toInt(), 2);
    EXPECT_EQ(json["best_by"].toString(), "settling");
    EXPECT_EQ(json["max_overshoot_pct"].toDouble(), 1.0);
    EXPECT_EQ(json["ended"].toString(), "done");
    // isNull is true only for a null that is there; a missing key gives an undefined value and
    // fails. The shape therefore keeps the key even without an error.
    EXPECT_TRUE(json["error"].isNull());
    EXPECT_TRUE(json["restore_error"].isNull());
    EXPECT_EQ(json["original"].toInt(), 0);
    EXPECT_EQ(json["best"].toInt(), 0); // Punch 100 overshoots beyond 1 %
    EXPECT_TRUE(json["applied"].isNull());
    EXPECT_EQ(json["final"].toInt(), 0);
    const QJsonArray values = json["values"].toArray();
    ASSERT_EQ(values.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject v = values[i].toObject();
        // Values come in sweep order: index 0 is Punch 0, index 1 is Punch 100.
        EXPECT_EQ(v["value"].toInt(), i * 100);
        EXPECT_EQ(v["best"].toBool(), i == 0);
        EXPECT_EQ(v["valid_runs"].toInt(), 2);
        EXPECT_EQ(v["runs"].toArray().size(), 2);
        // Mean, worst and a single run share one set of fields, so the same checks go over all
        // three.
        for (const QJsonValue& figures : std::vector<QJsonValue>{v["mean"], v["worst"], v["runs"].toArray()[0]}) {
            const QJsonObject f = figures.toObject();
            for (const char* key : {"overshoot_pct", "steady_error"})
                EXPECT_TRUE(f[key].isDouble()) << key;
            // Time figures with their resolution, in the same unit.
            for (const char* key : {"rise_s", "settling_s", "s_per_60"}) {
                const QJsonObject t = f[key].toObject();
                EXPECT_TRUE(t["value"].isDouble()) << key;
                // The resolution has to be above zero and below the value itself, or the figure
                // would say nothing.
                EXPECT_GT(t["resolution"].toDouble(), 0) << key;
                EXPECT_LT(t["resolution"].toDouble(), t["value"].toDouble()) << key;
                EXPECT_TRUE(t["resolved"].isBool()) << key;
            }
        }
    }
    // The reason 0 wins above: the mean overshoot at 100 breaks the limit of 1 %.
    EXPECT_GT(values[1].toObject()["mean"].toObject()["overshoot_pct"].toDouble(), 1.0);
}

// Bad usage is refused before the programmer is opened: nothing on the wire.
TEST(CliTune, BadUsageSendsNothing)
{
    // Messages are looked for anywhere in standard error, so a part is enough. The range case
    // shows that expanded values are checked too: 10..60 step 25 gives 10, 35 and 60, and 60 lies
    // above the limit of 50.
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"tune", "bogus", "1"}, "unknown setting 'bogus'; it takes p_run, p_hold, acc, dcc, punch, dead_band"},
        {{"tune", "speed", "50"}, "a sweep does not take 'speed'"},
        {{"tune", "acc", "10", "70"}, "acc: \"70\" is out of range: 0 to 50"},
        {{"tune", "acc", "10..60", "step", "25"}, "acc: \"60\" is out of range: 0 to 50"},
        {{"tune", "p_run", "40", "--steps", "0"}, "--steps must be a whole number from 1 to 100, not '0'"},
        {{"tune", "p_run", "40", "--between", "500", "500"}, "A and B must differ"},
        {{"tune", "p_run", "40", "--between", "500"}, "missing value after --between"},
        {{"tune", "p_run", "40", "--best-by", "fastest"}, "--best-by takes settling, rise or overshoot"},
        {{"tune", "p_run", "40", "--bogus"}, "unknown option --bogus"},
        {{"tune", "p_run"}, "missing VALUE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // New for each case, so the reports counted below can come from this command alone.
        TuneCli cli;
        EXPECT_EQ(cli.Run(c.args), CLI_EXIT_USAGE);
        EXPECT_NE(cli.err.find(c.message), std::string::npos) << cli.err;
        EXPECT_TRUE(cli.programmer.FeatureReports().empty());
    }
}

// Ctrl+C stops the runs, writes the original back and exits 130; a servo
// that does not answer is a failure.
TEST(CliTune, CtrlCWritesTheOriginalBackAndNoServoIsAFailure)
{
    {
        TuneCli cli;
        cli.stopAtUs = 2'000'000;
        EXPECT_EQ(cli.Run({"tune", "p_run", "40", "60", "80"}), CLI_EXIT_STOPPED);
        EXPECT_NE(cli.err.find("tune: stopped (Ctrl+C); p_run 30 was written back"), std::string::npos) << cli.err;
        EXPECT_EQ(cli.programmer.Reg(REG_P_RUN), 30);
        const std::vector<std::string> writes = cli.PRunWrites();
        // At least one trial and the write-back.
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes.back(), "write 29 1E");
        // A third trial would make four writes: 40, 60, 80 and the original. Three are the most a
        // sweep stopped in time can have.
        EXPECT_LT(writes.size(), 4u); // 80 never tried
    }
    // The stop at moments across one sampling period: during a status read
    // as well as during a wait, the original goes back.
    for (const int64_t offsetUs : {0, 500, 1000, 1500, 2000, 2500, 5000}) {
        SCOPED_TRACE(offsetUs);
        TuneCli cli;
        // From 1.5 s to 1.505 s, in half-millisecond steps up to 2.5 ms and then one at 5 ms.
        cli.stopAtUs = 1'500'000 + offsetUs;
        EXPECT_EQ(cli.Run({"tune", "p_run", "40", "60"}), CLI_EXIT_STOPPED);
        EXPECT_EQ(cli.programmer.Reg(REG_P_RUN), 30);
        const std::vector<std::string> writes = cli.PRunWrites();
        // Must come before back(), which is undefined on an empty vector.
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "write 29 1E");
    }
    {
        TuneCli cli;
        // Only the servo is gone; the programmer stays, so the command gets as far as the ping.
        cli.programmer.SetServoAttached(false);
        EXPECT_EQ(cli.Run({"tune", "p_run", "40"}), CLI_EXIT_FAILED);
        EXPECT_NE(cli.err.find("no servo answered the ping"), std::string::npos) << cli.err;
        // Without an answer there is no original to return to, so no trial may be written.
        EXPECT_TRUE(cli.PRunWrites().empty());
    }
}
