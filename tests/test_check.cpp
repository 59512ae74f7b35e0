// The servo health check against simulated servos with known faults, in
// virtual time: verdicts, what it leaves on the servo and the line, Cancel,
// the profiles and the report's forms.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "check/checkprofile.h"
#include "check/checkreport.h"
#include "check/healthcheck.h"
#include "decimalcomma.h"
#include "simlink.h"
#include "wornservo.h"
#include "wirelog.h"

namespace {

// A simulated servo worn as named, connected in packet mode, and the check's
// time on the simulation's clock. Cancel comes `cancelAfterMs` into the step
// `cancelStep` when that is set.
struct CheckRig : WornServoRig {
    using WornServoRig::WornServoRig;

    // The hook goes on top of the environment the base rig builds. It arms the cancel as the
    // chosen step begins, so `cancelAfterMs` counts from that step and not from the start of the
    // check: 150 sets `cancelAtUs` 150000 us after the step's start. The hook captures this rig,
    // so the rig has to outlive the run.
    CheckEnv Env()
    {
        CheckEnv env = WornServoRig::Env();
        CSimClock& clock = backend.Clock();
        env.stepStarted = [this, &clock](CheckStep step) {
            // With `cancelStep` empty the condition is false at each step and this hook arms no
            // cancel.
            if (cancelStep && *cancelStep == step)
                cancelAtUs = clock.NowUs() + int64_t(cancelAfterMs) * 1000;
        };
        return env;
    }

    // Takes a new `Env()` on each call, so `cancelStep` and `cancelAfterMs` have to be set before
    // it.
    CheckReport Run(const CheckProfile& profile = GenericCheckProfile(), const CheckOptions& options = {})
    {
        return RunHealthCheck(session, profile, Env(), options);
    }

    // Reads the registers straight from the simulation, which puts nothing on the wire log. Bytes
    // from CONFIG_AREA_SIZE up stay zero, so comparing two images compares the configuration and
    // leaves out the run-time registers, which a check does write.
    RegisterImage ServoConfig() const
    {
        RegisterImage image{};
        for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a)
            image[a] = programmer.Reg(a);
        return image;
    }

    // Empty lets the check run to its end.
    std::optional<CheckStep> cancelStep;
    // Milliseconds of the simulation's clock, counted from the start of `cancelStep`; 0 cancels as
    // the step begins.
    int cancelAfterMs = 0;
};

// INFO and SKIPPED lines do not count as failing. The set drops the report's order, so a test can
// list its expected keys in any order.
std::set<std::string> FailingKeys(const CheckReport& report)
{
    std::set<std::string> keys;
    for (const CheckLine& line : report.lines) {
        if (line.verdict == CheckVerdict::Fail)
            keys.insert(line.measure->key);
    }
    return keys;
}

// A set iterates in sorted order, so equal sets give equal strings: {"b", "a"} becomes "a, b".
// Comparing the strings makes a failed expectation print both lists in readable form. An empty set
// gives "".
std::string Joined(const std::set<std::string>& keys)
{
    std::string text;
    for (const std::string& k : keys)
        text += (text.empty() ? "" : ", ") + k;
    return text;
}

} // namespace

// The match is exact both ways: a worn servo that also fails a neighbouring line breaks the test
// just as one whose own fault goes unnoticed.
TEST(HealthCheck, TheHealthyServoPassesEveryLineAndEachWornOneFailsExactlyItsOwn)
{
    const struct {
        const char* servo;
        std::set<std::string> fails;
    } cases[] = {
        {"healthy", {}},
        {"worn-deadband", {"deadband.up_counts", "deadband.down_counts"}},
        {"worn-slow", {"speed.asymmetry_pct"}},
        {"worn-overshoot", {"step.small.overshoot_pct", "step.medium.overshoot_pct", "step.large.overshoot_pct"}},
        {"worn-gear", {"repeat.hysteresis_counts"}},
        // It cannot get past 720 on its way up: the maximum angle (767) is
        // never reached, so neither is a speed upward.
        {"worn-stall",
         {"ends.max_error_counts", "ends.max_time_s", "speed.up_s60", "speed.up_rpm", "speed.asymmetry_pct"}},
        {"worn-drift", {"hold.drift_counts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.servo);
        CheckRig rig(c.servo);
        const CheckReport report = rig.Run();
        EXPECT_EQ(report.error, "");
        EXPECT_FALSE(report.cancelled);
        EXPECT_EQ(Joined(FailingKeys(report)), Joined(c.fails)) << CheckReportText(report);
        EXPECT_EQ(report.Passed(), c.fails.empty());
        // Every measurement made; only the fail-safe one skipped (it is off).
        EXPECT_EQ(report.lines.size(), CheckMeasures().size());
        for (const CheckLine& line : report.lines) {
            if (line.verdict == CheckVerdict::Skipped) {
                EXPECT_STREQ(line.measure->key, "pulse.failsafe_error_counts");
            }
        }
        // The servo's own motion bounds the check: 30 s of its time at most.
        EXPECT_LE(report.seconds, 30.0);
        // Prints how the servo's time divides among the steps; no expectation depends on it.
        if (std::string(c.servo) == "healthy") {
            std::string share;
            for (const CheckStepTime& s : report.steps)
                share += std::string(CheckStepName(s.step)) + " " + std::to_string(s.seconds) + " s; ";
            std::printf("health check of the healthy servo: %.2f s of its time: %s\n", report.seconds, share.c_str());
        }
    }
}

TEST(HealthCheck, FailSafeIsJudgedWhenOnAndTheMeasurementsStandBesideTheSettings)
{
    CheckRig rig;
    // Fail-Safe is off on the simulated servo unless set, and its line is then skipped. Switching
    // it on with an angle of 400 gives the pulse step a position to judge against.
    rig.programmer.SetReg(REG_FAIL_SAFE, 1);
    rig.programmer.SetReg16(REG_FAIL_SAFE_ANGLE, 400);
    rig.programmer.SetReg(REG_DEAD_BAND_1, 2);
    const CheckReport report = rig.Run();
    EXPECT_TRUE(report.Passed()) << CheckReportText(report);
    // Copies the line with this key. The key has to be one the report holds, since the result of
    // the search is dereferenced directly.
    const auto line = [&](const char* key) {
        return *std::find_if(report.lines.begin(), report.lines.end(),
                             [&](const CheckLine& l) { return std::string(l.measure->key) == key; });
    };
    EXPECT_EQ(line("pulse.failsafe_error_counts").verdict, CheckVerdict::Pass);
    EXPECT_EQ(line("pulse.failsafe_error_counts").value, 0);
    EXPECT_EQ(line("pulse.failsafe_error_counts").note, "Fail-Safe angle 400");
    // The value is what was measured and the note is what the servo is set to. They need not be
    // equal: a DeadBand setting of 2 measures as 1 count here.
    EXPECT_EQ(line("deadband.up_counts").value, 1);
    EXPECT_EQ(line("deadband.up_counts").note, "DeadBand setting 2");
    // 1000, 1500 and 2000 us on the factory pulse range 900..2100 over the
    // end points 256..767.
    EXPECT_NEAR(line("pulse.at_1000us_counts").value, 298.5, 1);
    EXPECT_NEAR(line("pulse.at_1500us_counts").value, 511, 1);
    EXPECT_NEAR(line("pulse.at_2000us_counts").value, 724.3, 1);
    // The end points lie 511 counts apart over 1200 us, which is 0.4258 counts per us. The
    // positions above follow from it: 256 + 100 x 0.4258 is about 298.6 at 1000 us, and 256 + 1100
    // x 0.4258 about 724.4 at 2000 us.
    EXPECT_NEAR(line("pulse.slope_counts_per_us").value, 0.426, 0.005);
}

TEST(HealthCheck, AStricterProfileFailsWithItsLimitAndALineWithoutALimitIsNotJudged)
{
    CheckRig rig;
    // A given profile stands in place of the generic one and is not merged with it. With one limit
    // in the text, the other measurements are still made but have nothing to be judged by, which
    // is why their limit is expected to be empty below.
    const ParsedProfile parsed = ParseCheckProfile("speed.up_s60 = ..0.05   # a very fast servo\n", "fast");
    ASSERT_TRUE(parsed.ok) << parsed.error.message;
    const CheckReport report = rig.Run(parsed.profile);
    EXPECT_EQ(Joined(FailingKeys(report)), "speed.up_s60");
    EXPECT_EQ(report.profile, "fast");
    for (const CheckLine& line : report.lines) {
        if (std::string(line.measure->key) == "speed.up_s60") {
            EXPECT_EQ(line.limit, "..0.05");
        } else if (line.verdict != CheckVerdict::Skipped) {
            EXPECT_EQ(line.limit, "");
        }
    }
}

namespace {

// How the servo and the line were before a check.
struct StartState {
    const char* name;
    // Chooses the branch in PutInStart. With Pulse, the torque, control mode and goal of the case
    // are not sent to the servo.
    LineMode line;
    uint8_t torque;
    uint8_t controlMode;
    // For the pulse start this is the goal the servo already holds, and the one expected on the
    // wire when the check puts it back.
    uint16_t goal;
};

// The ASSERTs need a function returning void, and a failing one leaves this function, not the test
// that called it.
void PutInStart(CheckRig& rig, const StartState& s)
{
    if (s.line == LineMode::Pulse) {
        PulseSettings pulse;
        // 1700 us is 0x06A4, which appears on the wire low byte first as "A4 06". It differs from
        // the 1500 us of the default options, so a check that put back the wrong pulse would show.
        pulse.width = 1700;
        ASSERT_TRUE(rig.session.EnterPulseMode(true, pulse).Ok());
    } else {
        // The control mode goes last, so that the mode the case names is the one standing when the
        // check begins, whatever was sent before it.
        ASSERT_TRUE(rig.session.EnterBusMode(s.torque).Ok());
        ASSERT_TRUE(rig.session.WriteGoal(s.goal).Ok());
        ASSERT_TRUE(rig.session.WriteControlMode(s.controlMode).Ok());
    }
    // Half a second of simulated time lets the servo act on the goal or pulse before the state is
    // recorded.
    rig.backend.Clock().AdvanceMs(500);
}

// The servo's run-time registers and the programmer's line as they are now.
std::string Snapshot(CheckRig& rig)
{
    // Everything is read from the simulation and not over the link, so taking a snapshot adds no
    // packets to the log. The servo's present position is not part of it: a check has to restore
    // what the servo was told, not where it stands.
    return "torque " + std::to_string(rig.programmer.Reg(REG_TORQUE_ENABLE)) + ", mode " +
           std::to_string(rig.programmer.Reg(REG_CONTROL_MODE)) + ", goal " +
           std::to_string(rig.programmer.Reg16(REG_GOAL_POSITION)) + ", packet mode " +
           std::to_string(rig.programmer.PacketMode()) + ", pulse " + std::to_string(rig.programmer.PulseOn()) + " " +
           std::to_string(rig.programmer.PulseWidth()) + "/" + std::to_string(rig.programmer.PulsePeriod());
}

// The second start mixes bus traffic with pulse control and torque off, a state the check has to
// change in order to measure. Putting back fixed values instead of the recorded ones would fail on
// it.
const StartState STARTS[] = {
    {"bus, torque on, goal 600", LineMode::Bus, 1, CONTROL_MODE_BUS, 600},
    {"bus, torque off, pulse control", LineMode::Bus, 0, CONTROL_MODE_PULSE, 300},
    {"pulse generation at 1700 us", LineMode::Pulse, 1, CONTROL_MODE_PULSE, 511},
};

} // namespace

// Each start is run once to the end and twice for each step, on a new rig every time, so no run
// inherits what an earlier one left.
TEST(HealthCheck, CancelAtAnyStepOrAtTheEndLeavesLineTorqueAndConfigurationAsTheyWere)
{
    // Each step cancelled at its start and part-way, and a check that ran to
    // its end, from each way the servo and line may have been left.
    struct Cut {
        // Empty for the run that is not cancelled.
        std::optional<CheckStep> step;
        int afterMs;
    };
    std::vector<Cut> cuts = {{std::nullopt, 0}};
    for (size_t i = 0; i < CHECK_STEP_COUNT; ++i) {
        cuts.push_back({static_cast<CheckStep>(i), 0});
        cuts.push_back({static_cast<CheckStep>(i), 150});
    }
    for (const StartState& start : STARTS) {
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(start.name) + ", cancelled in " +
                         (cut.step ? CheckStepName(*cut.step) : "none") + " after " + std::to_string(cut.afterMs));
            CheckRig rig;
            rig.programmer.SetReg(REG_FAIL_SAFE, 1); // the pulse step waits for it too
            PutInStart(rig, start);
            // The state is recorded after PutInStart and before the log is cleared, so it is the
            // state the check finds, and the log then holds the check's own traffic without the
            // set-up's.
            const std::string before = Snapshot(rig);
            const RegisterImage config = rig.ServoConfig();
            const SessionRecord record = rig.session.Record();
            rig.cancelStep = cut.step;
            rig.cancelAfterMs = cut.afterMs;
            // These options carry the pulse the check puts back in the programmer. For the pulse
            // start it has to be the 1700 us that PutInStart set, or the snapshots before and
            // after would differ.
            CheckOptions options; // the TEST page's pulse
            if (start.line == LineMode::Pulse)
                options.pulse.width = 1700;
            rig.programmer.ClearLog();
            const CheckReport report = rig.Run(GenericCheckProfile(), options);

            EXPECT_EQ(report.cancelled, cut.step.has_value());
            if (cut.step) {
                // Stopped in that step, or in one soon after when it was
                // over before the cancel came; none ran after it.
                EXPECT_TRUE(report.steps[size_t(*cut.step)].ran);
                // The loop below shows that the steps that ran are the first ones without a gap:
                // with a count of 3, steps 0, 1 and 2 ran and the rest did not.
                const auto ran = std::count_if(report.steps.begin(), report.steps.end(),
                                               [](const CheckStepTime& s) { return s.ran; });
                for (size_t i = 0; i < CHECK_STEP_COUNT; ++i)
                    EXPECT_EQ(report.steps[i].ran, long(i) < ran) << CheckStepName(report.steps[i].step);
                // A cancel at the very start still counts its step as run but lets no other begin:
                // cancelling in step index 2 gives a count of 3. With 150 ms a short step may
                // already be over, so the exact count is not demanded there.
                if (cut.afterMs == 0) {
                    EXPECT_EQ(ran, long(*cut.step) + 1);
                }
                EXPECT_FALSE(report.Passed());
            }
            // A cancel is not an error: both texts stay empty when the servo and line were put
            // back.
            EXPECT_EQ(report.error, "");
            EXPECT_EQ(report.restoreError, "");
            EXPECT_EQ(Snapshot(rig), before);
            EXPECT_EQ(rig.ServoConfig(), config);
            EXPECT_EQ(rig.session.Record().line, record.line);
            EXPECT_EQ(rig.session.Record().torque, record.torque);

            // On the wire: nothing written below the run-time registers, and
            // the goal, control mode and torque written back last, then the
            // pulse as it was.
            const std::vector<std::string> wire = WireLog(rig.programmer);
            for (const std::string& line : wire) {
                // The address is the two hex digits after "write ": "write 35 01" gives 0x35.
                // Addresses below REG_TORQUE_ENABLE belong to the configuration, which a check
                // must leave unwritten even if it would later restore it; comparing the images
                // alone would miss that.
                if (line.rfind("write ", 0) == 0) {
                    EXPECT_GE(std::stoi(line.substr(6, 2), nullptr, 16), REG_TORQUE_ENABLE) << line;
                }
            }
            char goal[32];
            // The goal goes out low byte first: 600 is 0x0258 and gives "write 37 58 02".
            std::snprintf(goal, sizeof goal, "write 37 %02X %02X", start.goal & 0xFF, start.goal >> 8);
            std::vector<std::string> tail = {goal, "write 35 0" + std::to_string(start.controlMode),
                                             "write 32 0" + std::to_string(start.torque)};
            // From a pulse start the servo is set back to pulse control with torque on before the
            // generator restarts, so "cmd 9" comes last. From a bus start the generator stays off,
            // and the pulse values are expected only if "cmd 7" shows that the check had gone into
            // pulse mode; a run cut before that has none to put back.
            if (start.line == LineMode::Pulse)
                tail = {goal, "write 35 00", "write 32 01", "cmd 7", "pgm 0 A4 06", "pgm 2 20 4E", "pgm 4 00",
                        "cmd 9"};
            else if (std::count(wire.begin(), wire.end(), "cmd 7")) // the page's pulse back in the programmer
                tail.insert(tail.end(), {"pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00"});
            // Stops here if the log is shorter than the tail, as stepping back from `end()` by
            // more than the log holds would be undefined.
            ASSERT_GE(wire.size(), tail.size());
            EXPECT_EQ(std::vector<std::string>(wire.end() - long(tail.size()), wire.end()), tail);
        }
    }
}

TEST(HealthCheck, AServoThatStopsAnsweringEndsTheCheckWithTheReason)
{
    CheckRig rig;
    rig.cancelStep = CheckStep::Centre; // only to find the moment
    CheckEnv env = rig.Env();
    // No cancel may come in this test, so that the end of the check is owed to the error alone.
    env.cancelled = [] { return false; };
    // Detaches the servo as the end-point step begins. The programmer stays connected, so the next
    // status read goes out and ends in a time-out instead of a missing device.
    env.stepStarted = [&rig](CheckStep step) {
        if (step == CheckStep::EndPoints)
            rig.programmer.SetServoAttached(false);
    };
    const CheckReport report = RunHealthCheck(rig.session, GenericCheckProfile(), env);
    EXPECT_EQ(report.error, "reading the status (0x3B) failed: time-out");
    EXPECT_EQ(CheckOutcomeText(report), "ERROR");
    EXPECT_FALSE(report.Passed());
    // The step in which the servo fell silent counts as run, and the dead-band step after it is
    // not started.
    EXPECT_TRUE(report.steps[size_t(CheckStep::EndPoints)].ran);
    EXPECT_FALSE(report.steps[size_t(CheckStep::DeadBand)].ran);
    EXPECT_NE(report.restoreError, ""); // nobody there to take it
}

// ---- profiles ----------------------------------------------------------------

TEST(CheckProfile, ReadsLimitsWithOpenEndsCommentsAndLineEnds)
{
    // One text with the awkward parts together: a UTF-8 byte order mark, CRLF and LF line ends
    // mixed, an indented key, no blanks around '=', and a last line without a line end. The '#'
    // right after the mark is no hex digit, so it closes the last escape.
    const ParsedProfile p = ParseCheckProfile("\xEF\xBB\xBF# a profile\r\n"
                                              "\n"
                                              "centre.error_counts = 0..4  # tight\r\n"
                                              "  speed.up_s60=..0.25\n"
                                              "deadband.up_counts = 2..\n"
                                              "link.failures = 0",
                                              "bench");
    ASSERT_TRUE(p.ok) << p.error.message;
    EXPECT_EQ(p.profile.name, "bench");
    ASSERT_EQ(p.profile.limits.size(), 4u);
    // Text() gives a limit back in the form it was written: an open end stays open, and a single
    // number stays single instead of becoming "0..0".
    EXPECT_EQ(p.profile.Limit("centre.error_counts")->Text(), "0..4");
    EXPECT_EQ(p.profile.Limit("speed.up_s60")->Text(), "..0.25");
    EXPECT_EQ(p.profile.Limit("deadband.up_counts")->Text(), "2..");
    EXPECT_EQ(p.profile.Limit("link.failures")->Text(), "0");
    // A measurement without a limit gives a null pointer, so callers have to test for it before
    // using the limit.
    EXPECT_EQ(p.profile.Limit("hold.drift_counts"), nullptr);
    // The ends of a range belong to it: 0.25 holds for "..0.25" and 0.2501 does not.
    EXPECT_TRUE(p.profile.Limit("speed.up_s60")->Holds(0.25));
    EXPECT_FALSE(p.profile.Limit("speed.up_s60")->Holds(0.2501));
    // NaN stands for a value that was not measured. It must not hold even where the range has an
    // open end, or a missing measurement could pass.
    EXPECT_FALSE(p.profile.Limit("deadband.up_counts")->Holds(std::nan("")));
}

TEST(CheckProfile, EachErrorNamesItsLine)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"# fine\ncentre.error_counts 0..4\n", "line 2: expected `key = min..max`, not \"centre.error_counts 0..4\""},
        {"centre.eror = 0..4\n", "line 1: unknown measurement \"centre.eror\""},
        {"\n\n = 1\n", "line 3: no measurement before '='"},
        {"hold.drift_counts = 1\n# again\nhold.drift_counts = 2\n", "line 3: hold.drift_counts is given twice"},
        {"hold.drift_counts =   # nothing\n", "line 1: hold.drift_counts: no limit after '='"},
        {"hold.drift_counts = 1,5\n", "line 1: hold.drift_counts: \"1,5\" is not a number or a range min..max (numbers from -1000000000 to 1000000000)"},
        {"hold.drift_counts = ..\n", "line 1: hold.drift_counts: a range needs a min, a max or both"},
        {"hold.drift_counts = x..3\n", "line 1: hold.drift_counts: the min \"x\" is not a number from -1000000000 to 1000000000"},
        {"hold.drift_counts = 1..3..4\n", "line 1: hold.drift_counts: the max \"3..4\" is not a number from -1000000000 to 1000000000"},
        {"hold.drift_counts = ..1e10\n", "line 1: hold.drift_counts: the max \"1e10\" is not a number from -1000000000 to 1000000000"},
        {"hold.drift_counts = 2000000000\n",
         "line 1: hold.drift_counts: \"2000000000\" is not a number or a range min..max (numbers from -1000000000 to 1000000000)"},
        {"hold.drift_counts = 5..3\n", "line 1: hold.drift_counts: the min 5 lies above the max 3"},
        {"hold.drift_counts = 1e3\n", "line 1: hold.drift_counts: \"1e3\" is not a number or a range min..max (numbers from -1000000000 to 1000000000)"},
        {"a\r\nb\r\nhold.drift_counts = nan\r\n", "line 1: expected `key = min..max`, not \"a\""},
        {"x = 1\n", "line 1: unknown measurement \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedProfile p = ParseCheckProfile(c.text, "bad");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error.message, c.message);
        // Rebuilds the message from the error's own line number, so the number in the field and
        // the one in the text cannot drift apart.
        EXPECT_EQ(p.error.message, "line " + std::to_string(p.error.line) + ": " +
                                       p.error.message.substr(p.error.message.find(": ") + 2));
        EXPECT_TRUE(p.profile.limits.empty());
    }
}

TEST(CheckProfile, TheGenericProfileJudgesEveryMeasurementButThePositionsAndItsTextReadsBack)
{
    // Holds a locale with a decimal comma for the whole test, since both writing and reading the
    // profile have to keep to the point whatever the locale is.
    DecimalCommaLocale comma;
    const CheckProfile& generic = GenericCheckProfile();
    for (const CheckMeasure& m : CheckMeasures()) {
        // `rfind` with position 0 looks at the start of the key alone, so this asks whether the
        // key begins with "pulse.at_".
        const bool position = std::string(m.key).rfind("pulse.at_", 0) == 0;
        EXPECT_EQ(generic.Limit(m.key) == nullptr, position) << m.key;
    }
    const std::string text = CheckProfileText(generic);
    EXPECT_NE(text.find("speed.up_s60 = 0.03..1.5\n"), std::string::npos) << text;
    // A measurement without a limit is written as a comment line. Reading the text back skips it,
    // which is why the number of limits below comes out the same as in the original.
    EXPECT_NE(text.find("# pulse.at_1000us_counts = 0..\n"), std::string::npos);
    const ParsedProfile back = ParseCheckProfile(text, "generic");
    ASSERT_TRUE(back.ok) << back.error.message;
    // The sizes have to match before the loop indexes both lists; the loop then also requires the
    // same order.
    ASSERT_EQ(back.profile.limits.size(), generic.limits.size());
    for (size_t i = 0; i < generic.limits.size(); ++i) {
        EXPECT_EQ(back.profile.limits[i].key, generic.limits[i].key);
        EXPECT_EQ(back.profile.limits[i].limit.Text(), generic.limits[i].limit.Text());
    }
}

// ---- the report ----------------------------------------------------------------

TEST(CheckReport, JsonCsvAndTextCarryEveryMeasurementInEveryLocale)
{
    CheckRig rig("worn-drift");
    const CheckReport report = rig.Run();
    // Set after the run, so the comma locale covers the writing of the report and not the
    // measuring.
    DecimalCommaLocale comma;

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(CheckReportJson(report)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["verdict"].toString(), "FAIL");
    // The default of true makes a missing "passed" fail here instead of reading as false.
    EXPECT_EQ(root["passed"].toBool(true), false);
    EXPECT_EQ(root["profile"].toString(), "generic");
    // The key has to be there with the value null; for a missing key Qt gives an undefined value,
    // which `isNull()` does not accept.
    EXPECT_TRUE(root["error"].isNull());
    EXPECT_EQ(root["steps"].toArray().size(), int(CHECK_STEP_COUNT));
    const QJsonArray measurements = root["measurements"].toArray();
    ASSERT_EQ(measurements.size(), int(report.lines.size()));
    for (int i = 0; i < measurements.size(); ++i) {
        const QJsonObject m = measurements[i].toObject();
        const CheckLine& line = report.lines[size_t(i)];
        EXPECT_EQ(m["key"].toString().toStdString(), line.measure->key);
        EXPECT_EQ(m["verdict"].toString().toStdString(), CheckVerdictText(line.verdict));
        // JSON has no NaN, so a measurement that was not made is written as null.
        if (std::isnan(line.value)) {
            EXPECT_TRUE(m["value"].isNull());
        } else {
            // The tolerance leaves room for a value rounded to three decimals.
            EXPECT_NEAR(m["value"].toDouble(), line.value, 0.0005);
        }
    }

    const std::string csv = CheckReportCsv(report);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "key,step,value,resolution,unit,limit,verdict,note");
    // One line for the header and one for each measurement. The count also shows that no note
    // brings a line end of its own into the table.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), long(report.lines.size()) + 1);
    EXPECT_NE(csv.find("\nspeed.up_s60,Speed,0.1"), std::string::npos) << csv;
    // A skipped line keeps its row and its limit but leaves value and resolution empty, with the
    // reason in the note.
    EXPECT_NE(csv.find("\npulse.failsafe_error_counts,Pulse following,,,counts,0..15,SKIPPED,Fail-Safe is off\n"),
              std::string::npos)
        << csv;

    const std::string text = CheckReportText(report);
    EXPECT_EQ(text.rfind("Health check: FAIL (profile generic; ", 0), 0u) << text;
    EXPECT_NE(text.find("  hold.drift_counts"), std::string::npos);
}

// ---- faults a check must not hide ------------------------------------------

// A fault on the writes that put torque, control mode and goal back: the
// check ends in ERROR with "passed": false and says what was and was not put
// back, however it was stopped.
TEST(HealthCheck, APutBackThatFailsEndsInErrorAndSaysWhatWasNotPutBack)
{
    // The goal is the first register put back, so a fault on one reply hits the goal alone, and
    // the control mode and torque must still be written after it. With the programmer unplugged
    // none of the three gets through.
    const struct {
        const char* name;
        std::function<void(CSimProgrammer&)> fault;
        const char* notPutBack;
    } cases[] = {
        {"a reply that does not check", [](CSimProgrammer& p) { p.InjectReplyFault(ReplyFault::BadChecksum); },
         "not put back: goal; put back: control mode, torque"},
        {"a lost reply", [](CSimProgrammer& p) { p.InjectReplyFault(ReplyFault::Drop); },
         "not put back: goal; put back: control mode, torque"},
        {"unplugged", [](CSimProgrammer& p) { p.Unplug(); }, "not put back: goal, control mode, torque"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckRig rig;
        CSimClock& clock = rig.backend.Clock();
        bool injected = false;
        CheckEnv env = rig.Env();
        // Reports the cancel from 1.5 s of simulated time on and injects the fault at that same
        // moment, so the next packets to meet it are those that put the servo back. `injected`
        // keeps it to one fault, though the check may ask again.
        const auto stop = [&] {
            if (clock.NowUs() < 1'500'000)
                return false;
            if (!injected)
                c.fault(rig.programmer);
            injected = true;
            return true;
        };
        env.cancelled = stop;
        // The clock moves first and the cancel is looked at after, so a wait that crosses 1.5 s
        // reports it at once. False tells the check that the wait was cut short.
        env.wait = [&](int ms) {
            clock.AdvanceMs(ms);
            return !stop();
        };
        const CheckReport report = RunHealthCheck(rig.session, GenericCheckProfile(), env);
        // The run counts as cancelled, yet its outcome is ERROR: a servo not put back as it was
        // outranks the cancel.
        EXPECT_TRUE(report.cancelled);
        EXPECT_NE(report.restoreError.find(c.notPutBack), std::string::npos) << report.restoreError;
        EXPECT_EQ(CheckOutcomeText(report), "ERROR");
        EXPECT_FALSE(report.Passed());
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(CheckReportJson(report))).object();
        EXPECT_EQ(json["verdict"].toString(), "ERROR");
        EXPECT_FALSE(json["passed"].toBool());
        EXPECT_EQ(json["restore_error"].toString().toStdString(), report.restoreError);
        EXPECT_NE(CheckReportText(report).find("Warning: " + report.restoreError), std::string::npos);
    }
}

// A servo that hunts around its goal and is never still: each step gives up
// its move after a fixed time, fails that step's lines with the reason, and
// the check ends within a bound of servo time.
TEST(HealthCheck, AServoThatHuntsAndIsNeverStillEndsWithinABoundWithThoseLinesFailed)
{
    SimWear hunting;
    hunting.hunt = 3;
    WornServoRig rig(hunting, SimLinkProfile::UsbLowSpeed);
    const CheckReport report = RunHealthCheck(rig.session, GenericCheckProfile(), rig.Env());
    // Giving up a move is a failed measurement and not an error, so the check goes on to its end
    // and still delivers a line for every measure.
    EXPECT_EQ(report.error, "");
    EXPECT_FALSE(report.Passed());
    EXPECT_LE(report.seconds, 60.0);
    EXPECT_EQ(report.lines.size(), CheckMeasures().size());
    // Keys from several steps, as each has to give up for itself; one step that waited on would
    // break the time bound above.
    for (const char* key : {"centre.error_counts", "ends.min_error_counts", "step.small.rise_s", "hold.drift_counts"}) {
        SCOPED_TRACE(key);
        const auto line = std::find_if(report.lines.begin(), report.lines.end(),
                                       [&](const CheckLine& l) { return std::string(l.measure->key) == key; });
        ASSERT_NE(line, report.lines.end());
        EXPECT_EQ(line->verdict, CheckVerdict::Fail);
        EXPECT_NE(line->note.find("never came to a stop"), std::string::npos) << line->note;
    }
}

// Figures with a known answer: a servo that rests N counts short of its goal
// (DeadBand setting 2 + N) reads a centre error of N counts, N x 200/1023
// degrees.
TEST(HealthCheck, ACentreOffsetOfNCountsReadsNCountsAndItsDegrees)
{
    // With n = 0 the setting is 2 and the servo rests on its goal; with n = 6 it is 8 and the
    // servo rests 6 counts short.
    for (const int n : {0, 3, 6}) {
        SCOPED_TRACE(n);
        CheckRig rig;
        rig.programmer.SetReg(REG_DEAD_BAND_1, uint8_t(2 + n));
        // From 300, so that the centre is approached from below.
        ASSERT_TRUE(rig.session.EnterBusMode(1).Ok());
        ASSERT_TRUE(rig.session.WriteGoal(300).Ok());
        // Gives the servo time to get to 300 before the check sends it to the centre.
        rig.backend.Clock().AdvanceMs(500);
        const CheckReport report = rig.Run();
        const auto line = [&](const char* key) {
            return *std::find_if(report.lines.begin(), report.lines.end(),
                                 [&](const CheckLine& l) { return std::string(l.measure->key) == key; });
        };
        EXPECT_EQ(line("centre.error_counts").value, n);
        // 3 counts are 3 x 200 / 1023 = 0.587 degrees, and 6 counts 1.173.
        EXPECT_NEAR(line("centre.error_deg").value, n * 200.0 / 1023.0, 1e-5);
    }
}

// The verdict line names what failed by its plain name, with its limit;
// the counts say what the lines say, INFO counted apart from the passes.
TEST(CheckReport, TheVerdictLineNamesTheFailedLinesAndTheCountsAreTheLinesOwn)
{
    CheckRig rig("worn-overshoot");
    const CheckReport report = rig.Run();
    const std::string text = CheckReportText(report);
    const std::string counts = std::to_string(report.Count(CheckVerdict::Pass)) + " pass, " +
                               std::to_string(report.Count(CheckVerdict::Fail)) + " fail, " +
                               std::to_string(report.Count(CheckVerdict::Skipped)) + " skipped, " +
                               std::to_string(report.Count(CheckVerdict::Info)) + " info";
    EXPECT_EQ(text.rfind("Health check: FAIL (profile generic; " + counts + ";", 0), 0u) << text;
    EXPECT_EQ(report.Count(CheckVerdict::Info), 3u); // the three pulse positions have no limit
    // Cuts out the second line without its line end: with line ends at 80 and 200 it takes 119
    // characters from 81.
    const std::string second = text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n') - 1);
    // The failed lines come in the report's order, so the small step stands first and the medium
    // one follows after a semicolon.
    EXPECT_EQ(second.rfind("Failed: Overshoot, small step: ", 0), 0u) << second;
    EXPECT_NE(second.find(" % (limit 0..20); Overshoot, medium step: "), std::string::npos) << second;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(CheckReportJson(report))).object();
    const QJsonObject c = json["counts"].toObject();
    EXPECT_EQ(size_t(c["pass"].toInt()), report.Count(CheckVerdict::Pass));
    EXPECT_EQ(size_t(c["fail"].toInt()), report.Count(CheckVerdict::Fail));
    EXPECT_EQ(size_t(c["skipped"].toInt()), report.Count(CheckVerdict::Skipped));
    EXPECT_EQ(size_t(c["info"].toInt()), report.Count(CheckVerdict::Info));
    for (const QJsonValue& m : json["measurements"].toArray())
        EXPECT_TRUE(m.toObject().contains("resolution"));
}

// Holding against a load the other way: the load register reads negative,
// the hold's figures give its magnitude.
TEST(HealthCheck, AHoldAgainstANegativeLoadGivesItsMagnitude)
{
    // A steady load of one size, so mean and peak have to agree. A peak taken as the largest
    // signed value would come out as -300 here, or as 0 if it started from zero, and not as 300.
    SimWear wear;
    wear.holdLoad = -300;
    WornServoRig rig(wear, SimLinkProfile::Fast);
    const CheckReport report = RunHealthCheck(rig.session, GenericCheckProfile(), rig.Env());
    const auto line = [&](const char* key) {
        return *std::find_if(report.lines.begin(), report.lines.end(),
                             [&](const CheckLine& l) { return std::string(l.measure->key) == key; });
    };
    EXPECT_EQ(line("hold.load_mean").value, 300);
    EXPECT_EQ(line("hold.load_peak").value, 300);
}
