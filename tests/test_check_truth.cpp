// The health check against the simulated servo's true trajectory, at every
// link profile, in virtual time: each time figure within its stated
// resolution of the truth (plus a stated model tolerance), every verdict the
// same at every profile, the hold and the watches as long on the clock as
// they say, and a figure the link cannot resolve SKIPPED, never judged.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "check/checkreport.h"
#include "check/healthcheck.h"
#include "linkprofiles.h"
#include "scope/stepmetrics.h"
#include "wornservo.h"

namespace {

// What the figures may differ from the truth by beyond their resolution:
// the trajectory's own step (0.5 ms), the servo's whole-count positions,
// and an interpolation between samples of a motion that is not a straight
// line (a braking or ringing servo).
constexpr double TIME_TOLERANCE_S = 0.0015;
// Overshoot: the peak may fall between the merged samples.
constexpr double OVERSHOOT_TOLERANCE_PCT = 3;

struct Servo {
    const char* name;
    SimWear wear;
};

SimWear Wear(double deadBand, double play = 0)
{
    SimWear w;
    w.deadBand = deadBand;
    w.play = play;
    return w;
}

std::vector<Servo> Servos()
{
    std::vector<Servo> servos;
    servos.push_back({"healthy", SimWear()});
    for (const double d : {4.0, 8.0, 12.0})
        servos.push_back({d == 4 ? "deadband4" : d == 8 ? "deadband8" : "deadband12", Wear(d)});
    servos.push_back({"play3", Wear(0, 3)});
    servos.push_back({"play6", Wear(0, 6)});
    servos.push_back({"deadband8play6", Wear(8, 6)});
    for (const double o : {0.10, 0.25, 0.35}) {
        SimWear w;
        w.overshoot = o;
        servos.push_back({o == 0.10 ? "overshoot10" : o == 0.25 ? "overshoot25" : "overshoot35", w});
    }
    SimWear slow;
    slow.slowDown = 0.75;
    servos.push_back({"slowdown075", slow});
    for (const double d : {1.0, 4.0}) {
        SimWear w;
        w.driftPerS = d;
        w.driftMax = 20;
        servos.push_back({d == 1 ? "drift1" : "drift4", w});
    }
    SimWear stall;
    stall.stallAt = 720;
    servos.push_back({"stall720", stall});
    return servos;
}

struct CheckRun {
    CheckReport report;
    std::vector<SimTrajectoryPoint> truth;
};

CheckRun CheckAt(const SimWear& wear, SimLinkProfile profile)
{
    WornServoRig rig(wear, profile);
    rig.programmer.StartTrajectory(500);
    CheckRun run;
    run.report = RunHealthCheck(rig.session, GenericCheckProfile(), rig.Env());
    run.truth = rig.programmer.Trajectory();
    return run;
}

const CheckLine* Line(const CheckReport& report, const char* key)
{
    for (const CheckLine& line : report.lines) {
        if (std::string(line.measure->key) == key)
            return &line;
    }
    return nullptr;
}

// The true response to the first goal step from `from` to `to`: the
// trajectory from the goal's arrival until the goal changes again, as a
// servo read without any link would give it (whole counts), measured by the
// same definitions.
StepMetrics TrueStep(const std::vector<SimTrajectoryPoint>& truth, int from, int to, double* arrival = nullptr,
                     int* start = nullptr)
{
    for (size_t i = 1; i < truth.size(); ++i) {
        if (truth[i].goal != to || truth[i - 1].goal != from)
            continue;
        // The goal arrived between the two points.
        const double t0 = (truth[i - 1].t + truth[i].t) / 2;
        std::vector<ScopeSample> samples;
        for (size_t j = i; j < truth.size() && truth[j].goal == to; ++j) {
            ScopeSample s;
            s.t = truth[j].t;
            s.goal = int16_t(to);
            s.position = int16_t(std::lround(truth[j].position));
            samples.push_back(s);
        }
        const int at = int(std::lround(truth[i - 1].position));
        if (arrival)
            *arrival = t0;
        if (start)
            *start = at;
        return ComputeStepMetrics(samples, t0, at, to);
    }
    return StepMetrics();
}

// The first movement after the first goal step from `from` to `to`.
double TrueDelay(const std::vector<SimTrajectoryPoint>& truth, int from, int to)
{
    for (size_t i = 1; i < truth.size(); ++i) {
        if (truth[i].goal != to || truth[i - 1].goal != from)
            continue;
        const double t0 = (truth[i - 1].t + truth[i].t) / 2;
        const long at = std::lround(truth[i - 1].position);
        for (size_t j = i; j < truth.size() && truth[j].goal == to; ++j) {
            if (std::lround(truth[j].position) != at)
                return std::max(0.0, truth[j].t - 0.0005 - t0);
        }
    }
    return NAN;
}

// The measured time figure lies within its resolution (and the tolerance,
// both in the line's unit) of the truth; both unmeasured is agreement too.
void ExpectNear(const CheckLine* line, double truth, double tolerance, const std::string& what)
{
    ASSERT_NE(line, nullptr) << what;
    SCOPED_TRACE(what);
    if (std::isnan(truth)) {
        EXPECT_TRUE(std::isnan(line->value) || line->verdict == CheckVerdict::Skipped) << line->value;
        return;
    }
    ASSERT_FALSE(std::isnan(line->value)) << line->note;
    ASSERT_FALSE(std::isnan(line->resolution)) << line->note;
    EXPECT_NEAR(line->value, truth, line->resolution + tolerance)
        << "resolution " << line->resolution << "; " << line->note;
}

class CheckTruth : public testing::TestWithParam<Servo> {};

} // namespace

TEST_P(CheckTruth, EveryFigureWithinItsResolutionOfTheTruthAndEveryVerdictTheSameAtEveryProfile)
{
    const Servo& servo = GetParam();
    std::map<std::string, std::string> verdicts[3];
    for (size_t p = 0; p < 3; ++p) {
        const SimLinkProfile profile = ALL_SIM_LINK_PROFILES[p];
        SCOPED_TRACE(SimLinkProfileName(profile));
        const CheckRun run = CheckAt(servo.wear, profile);
        const CheckReport& r = run.report;
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.lines.size(), CheckMeasures().size()) << CheckReportText(r);
        for (const CheckLine& line : r.lines)
            verdicts[p][line.measure->key] = CheckVerdictText(line.verdict);

        // The step responses against the true ones.
        const struct {
            const char* name;
            int from, to;
            const char *rise, *settling, *overshoot;
        } steps[] = {
            {"small", 491, 531, "step.small.rise_s", "step.small.settling_s", "step.small.overshoot_pct"},
            {"medium", 461, 561, "step.medium.rise_s", "step.medium.settling_s", "step.medium.overshoot_pct"},
            {"large", 361, 661, "step.large.rise_s", "step.large.settling_s", "step.large.overshoot_pct"},
        };
        for (const auto& s : steps) {
            SCOPED_TRACE(s.name);
            const StepMetrics truth = TrueStep(run.truth, s.from, s.to);
            ASSERT_TRUE(truth.valid);
            ExpectNear(Line(r, s.rise), truth.rise.value, TIME_TOLERANCE_S, "rise");
            ExpectNear(Line(r, s.settling), truth.settling.value, TIME_TOLERANCE_S, "settling");
            EXPECT_NEAR(Line(r, s.overshoot)->value, truth.overshootPct, OVERSHOOT_TOLERANCE_PCT);
        }
        // The full travels: s/60° over the counts to the band.
        const StepMetrics up = TrueStep(run.truth, 256, 767);
        const StepMetrics down = TrueStep(run.truth, 767, 256);
        for (const auto& [key, truth] : {std::pair<const char*, StepMetrics>{"speed.up_s60", up},
                                         std::pair<const char*, StepMetrics>{"speed.down_s60", down}}) {
            const double perSecond = truth.secPer60.value / truth.travel.value; // s/60° per second of travel
            ExpectNear(Line(r, key), truth.secPer60.value, TIME_TOLERANCE_S * perSecond, key);
        }
        // The response delay, from the goal's arrival to the first movement.
        ExpectNear(Line(r, "response.delay_ms"), TrueDelay(run.truth, 461, 561) * 1000, TIME_TOLERANCE_S * 1000, "delay");

        // The dead band as the wear has it, whatever the gears' play.
        if (servo.wear.deadBand > 0) {
            EXPECT_NEAR(Line(r, "deadband.up_counts")->value, servo.wear.deadBand, 1);
            EXPECT_NEAR(Line(r, "deadband.down_counts")->value, servo.wear.deadBand, 1);
        }
        // A stall is named, and the lines it fails say so.
        if (servo.wear.stallAt >= 0) {
            EXPECT_EQ(r.stall, "stalled at 720, goal 767");
            EXPECT_NE(Line(r, "ends.max_error_counts")->note.find("follows from the stall at 720"), std::string::npos);
            EXPECT_NE(Line(r, "speed.up_s60")->note.find("follows from the stall at 720"), std::string::npos);
        } else {
            EXPECT_EQ(r.stall, "");
        }

        // The hold lasts its 3 s on the clock, at most a read or two short.
        const std::string& held = Line(r, "hold.drift_counts")->note;
        const double heldS = std::stod(held.substr(held.find("read for ") + 9));
        EXPECT_LE(heldS, 3.0);
        EXPECT_GE(heldS, 2.9);
        // Each dead-band watch of a goal step inside the dead band lasts its
        // 150 ms from the goal's arrival, however long a read takes: its
        // samples span at most that, and at least that less two reads.
        if (servo.wear.deadBand >= 4) {
            const double read = 0.002 * (p == 0 ? 1 : p == 1 ? 8 : 20);
            int watches = 0;
            for (size_t i = 0; i < r.samples.size();) {
                size_t j = i;
                while (j + 1 < r.samples.size() && r.samples[j + 1].goal == r.samples[i].goal)
                    ++j;
                const int step = std::abs(r.samples[i].goal - 511);
                if (step >= 1 && step < servo.wear.deadBand) {
                    ++watches;
                    EXPECT_LE(r.samples[j].t - r.samples[i].t, 0.150 + 1e-9);
                    EXPECT_GE(r.samples[j].t - r.samples[i].t, 0.150 - 2 * read);
                }
                i = j + 1;
            }
            EXPECT_GE(watches, 2 * (int(servo.wear.deadBand) - 2));
        }
    }
    for (size_t p = 1; p < 3; ++p)
        EXPECT_EQ(verdicts[p], verdicts[0]) << SimLinkProfileName(ALL_SIM_LINK_PROFILES[p]);
}

INSTANTIATE_TEST_SUITE_P(Servos, CheckTruth, testing::ValuesIn(Servos()),
                         [](const testing::TestParamInfo<Servo>& info) { return std::string(info.param.name); });

// A time figure covered by two samples is not resolved: SKIPPED with the
// reason, shown as such, never PASS or FAIL.
TEST(CheckTruthFigure, AFigureCoveredByTwoSamplesIsNotResolvedAndSkipped)
{
    TimeFigure two;
    two.value = 0.025;
    two.resolution = 0.02;
    two.samples = 2;
    const CheckLine line = JudgeCheckLine(GenericCheckProfile(), CheckMeasureId::SmallRise, two, 1, "491→531");
    EXPECT_EQ(line.verdict, CheckVerdict::Skipped);
    EXPECT_EQ(line.note, "not resolved: 2 samples covered it, 3 needed; 491→531");
    EXPECT_EQ(CheckValueText(line), "not resolved");
    TimeFigure three = two;
    three.samples = 3;
    const CheckLine judged = JudgeCheckLine(GenericCheckProfile(), CheckMeasureId::SmallRise, three, 1, "");
    EXPECT_EQ(judged.verdict, CheckVerdict::Pass);
    EXPECT_EQ(CheckValueText(judged), "0.025 ± 0.020");
    // Without a limit: INFO.
    CheckProfile none;
    EXPECT_EQ(JudgeCheckLine(none, CheckMeasureId::SmallRise, three, 1, "").verdict, CheckVerdict::Info);
}

// A servo that starts to move a known time after its goal arrives: the
// response delay lies within its resolution of that time at every link
// profile, the link's own round trip not in it.
class CheckDelay : public LinkProfileTest {};

TEST_P(CheckDelay, AKnownLatencyReadsWithinItsResolution)
{
    for (const double latencyMs : {0.0, 5.0, 20.0}) {
        SCOPED_TRACE(latencyMs);
        SimWear wear;
        wear.latencyMs = latencyMs;
        const CheckRun run = CheckAt(wear, Profile());
        const CheckLine* delay = Line(run.report, "response.delay_ms");
        ASSERT_NE(delay, nullptr);
        ASSERT_FALSE(std::isnan(delay->value)) << delay->note;
        EXPECT_NEAR(delay->value, latencyMs, delay->resolution + TIME_TOLERANCE_S * 1000) << delay->note;
        EXPECT_NE(delay->note.find("beside the link: "), std::string::npos) << delay->note;
        std::printf("latency %.0f ms at %s: delay %s ms (%s)\n", latencyMs, SimLinkProfileName(Profile()),
                    CheckValueText(*delay).c_str(), delay->note.c_str());
    }
}

INSTANTIATE_LINK_PROFILES(CheckDelay);
