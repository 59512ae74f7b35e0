#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "decimalcomma.h"
#include "scope/scopebuffer.h"
#include "scope/scopecsv.h"
#include "scope/stepmetrics.h"

namespace {

// ---- Step metrics -----------------------------------------------------------

// Samples every 10 ms from the step at t = 0 to t = 1 s, position from `pos`.
std::vector<ScopeSample> Curve(int goal, const std::function<int(int)>& pos)
{
    std::vector<ScopeSample> samples;
    for (int k = 0; k <= 100; ++k) {
        ScopeSample s;
        s.t = k * 0.01;
        s.goal = static_cast<int16_t>(goal);
        s.position = static_cast<int16_t>(pos(k));
        samples.push_back(s);
    }
    return samples;
}

int RampUp(int k) { return std::min(600, 100 + 10 * k); } // 100 -> 600 in 0.5 s

TEST(ScopeStepMetrics, SyntheticCurvesWithKnownAnswers)
{
    const double never = std::nan("");
    const struct {
        const char* name;
        int from, to;
        std::function<int(int)> pos;
        double rise, overshoot, settling, steadyError, travel;
    } cases[] = {
        // The band's edge (595) between 590 at 0.49 s and 600 at 0.50 s.
        {"clean step", 100, 600, RampUp, 0.40, 0, 0.495, 0, 0.495},
        // Up to 650 at 0.55 s, back down 5 counts a sample: 610 at 0.63 s,
        // 605 (the band's edge) at 0.64 s.
        {"overshoot", 100, 600, [](int k) { return k <= 55 ? 100 + 10 * k : std::max(600, 650 - 5 * (k - 55)); },
         0.40, 10.0, 0.64, 0, 0.495},
        // Swings 590 / 610 for good once there: 2 % over, never settled, no
        // mean error over the last quarter.
        {"never settles", 100, 600, [](int k) { return k <= 50 ? RampUp(k) : (k % 2 ? 590 : 610); },
         0.40, 2.0, never, 0, 0.495},
        {"step down", 600, 100, [](int k) { return std::max(100, 600 - 10 * k); }, 0.40, 0, 0.495, 0, 0.495},
        // Comes to rest 597 +- 2, inside the band from 0.50 s; the later
        // half of the settled samples (0.75 s on, 13 each of 595 and 599) is
        // 3 counts short on average.
        {"noise inside the band", 100, 600, [](int k) { return k < 50 ? std::min(590, RampUp(k)) : (k % 2 ? 599 : 595); },
         0.40, 0, 0.50, 3.0, 0.50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StepMetrics m = ComputeStepMetrics(Curve(c.to, c.pos), 0.0, c.from, c.to);
        ASSERT_TRUE(m.valid);
        EXPECT_NEAR(m.rise.value, c.rise, 1e-9);
        EXPECT_NEAR(m.rise.resolution, 0.01, 1e-9);
        EXPECT_NEAR(m.overshootPct, c.overshoot, 1e-9);
        if (std::isnan(c.settling))
            EXPECT_FALSE(m.settling.Measured()) << m.settling.value;
        else
            EXPECT_NEAR(m.settling.value, c.settling, 1e-9);
        EXPECT_NEAR(m.steadyError, c.steadyError, 1e-9);
        EXPECT_NEAR(m.travel.value, c.travel, 1e-9);
        // Timed to the band, so over the 495 counts to it: 96.77 degrees.
        EXPECT_EQ(m.travelledCounts, 495);
        EXPECT_NEAR(m.secPer60.value, c.travel / 96.7742 * 60, 1e-4);
        EXPECT_NEAR(m.secPer60.resolution, 0.01 / 96.7742 * 60, 1e-4);
        EXPECT_TRUE(m.speed.rpmFinite);
        EXPECT_EQ(m.speed.rpm, 32);
        EXPECT_EQ(m.rpm.value, 32);
        EXPECT_TRUE(m.rise.Resolved() && m.travel.Resolved() && m.secPer60.Resolved());
    }
}

// A position at time t (seconds from the step), before rounding to counts.
using Shape = std::function<double(double)>;

// What the servo's own position (in whole counts) did, looked at every
// 10 us: the moments of 10 % and 90 %, the first and the final entry into
// the band, and the peak.
struct Truth {
    double t10 = 0, t90 = 0, arrived = 0, settled = 0, overshootPct = 0;
};

Truth TruthOf(const Shape& shape, int from, int to, double until)
{
    Truth truth;
    const double dt = 1e-5;
    bool got10 = false, got90 = false, arrived = false;
    double peak = 0;
    for (double t = 0; t <= until; t += dt) {
        const double position = std::round(shape(t));
        const double progress = (position - from) / (to - from);
        peak = std::max(peak, progress);
        if (!got10 && progress >= 0.1) {
            truth.t10 = t;
            got10 = true;
        }
        if (!got90 && progress >= 0.9) {
            truth.t90 = t;
            got90 = true;
        }
        const bool inBand = std::abs(position - to) <= SETTLE_BAND;
        if (!arrived && inBand) {
            truth.arrived = t;
            arrived = true;
        }
        if (!inBand)
            truth.settled = t + dt;
    }
    truth.overshootPct = peak > 1 ? (peak - 1) * 100 : 0;
    return truth;
}

std::vector<ScopeSample> SampleShape(const Shape& shape, double phase, double spacing, double until)
{
    std::vector<ScopeSample> samples;
    for (double t = phase; t <= until; t += spacing) {
        ScopeSample s;
        s.t = t;
        s.position = static_cast<int16_t>(std::lround(shape(t)));
        samples.push_back(s);
    }
    return samples;
}

// Responses of known shape, sampled finely and coarsely (the first sample
// a while after the step): each time figure within its resolution of what
// the servo did, and covered by the samples it says.
TEST(ScopeStepMetrics, EachTimeFigureIsWithinItsResolutionOfTheTruth)
{
    const int from = 300, to = 700;
    const Shape ramp = [](double t) { return 300 + 400 * std::min(1.0, t / 0.16); };
    const Shape firstOrder = [](double t) { return 300 + 400 * (1 - std::exp(-t / 0.03)); };
    const Shape overshooting = [](double t) {
        // zeta 0.5, 50 rad/s: 16 % over.
        const double zeta = 0.5, wn = 50, wd = wn * std::sqrt(1 - zeta * zeta);
        const double x = 1 - std::exp(-zeta * wn * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
        return 300 + 400 * x;
    };
    const struct {
        const char* name;
        const Shape& shape;
        double spacing;
    } cases[] = {
        {"ramp, 1 ms", ramp, 0.001},       {"ramp, 16 ms", ramp, 0.016},
        {"first order, 1 ms", firstOrder, 0.001}, {"first order, 16 ms", firstOrder, 0.016},
        {"overshooting, 1 ms", overshooting, 0.001}, {"overshooting, 16 ms", overshooting, 0.016},
    };
    for (const auto& c : cases) {
        for (const double phase : {0.0, 0.3, 0.7}) {
            SCOPED_TRACE(std::string(c.name) + ", first sample at " + std::to_string(phase) + " of the spacing");
            const Truth truth = TruthOf(c.shape, from, to, 1.0);
            const StepMetrics m = ComputeStepMetrics(SampleShape(c.shape, phase * c.spacing, c.spacing, 1.0), 0.0,
                                                     from, to);
            ASSERT_TRUE(m.valid);
            // At 16 ms the overshooting servo is from 90 % through the band
            // between two samples: that is not resolved, and still within
            // its resolution of the truth.
            for (const TimeFigure* f : {&m.rise, &m.settling, &m.travel}) {
                if (c.spacing < 0.002 || &c.shape != &overshooting) {
                    EXPECT_TRUE(f->Resolved());
                }
                EXPECT_NEAR(f->resolution, c.spacing, 1e-9);
            }
            const double slack = 2e-5; // the truth's own step
            EXPECT_NEAR(m.rise.value, truth.t90 - truth.t10, m.rise.resolution + slack);
            EXPECT_NEAR(m.travel.value, truth.arrived, m.travel.resolution + slack);
            EXPECT_NEAR(m.settling.value, truth.settled, m.settling.resolution + slack);
            const double s60 = truth.arrived / double(float(395 * DEGREES_PER_COUNT)) * 60;
            EXPECT_NEAR(m.secPer60.value, s60, m.secPer60.resolution + 1e-6);
            EXPECT_NEAR(m.rpm.value, 10 / s60, m.rpm.resolution + 1);
            EXPECT_LE(m.overshootPct, truth.overshootPct + 1e-9);
            if (c.spacing < 0.002) {
                EXPECT_NEAR(m.overshootPct, truth.overshootPct, 0.3);
            }
        }
    }
}

// A step with a sample before and one after it has its times, but the link
// sampled too coarsely to say: not resolved.
TEST(ScopeStepMetrics, ASampleEachSideOfTheMotionIsNotResolved)
{
    std::vector<ScopeSample> samples(2);
    samples[0].t = 0.0;
    samples[0].position = 300;
    samples[1].t = 0.025;
    samples[1].position = 700;
    const StepMetrics m = ComputeStepMetrics(samples, 0.0, 300, 700);
    ASSERT_TRUE(m.valid);
    for (const TimeFigure* f : {&m.rise, &m.settling, &m.travel, &m.secPer60, &m.rpm}) {
        EXPECT_TRUE(f->Measured());
        EXPECT_FALSE(f->Resolved());
        EXPECT_EQ(TimeFigureText(*f, 1000, 0, "ms"), "not resolved");
    }
    EXPECT_NEAR(m.rise.resolution, 0.025, 1e-12);
    // One sample in between: the rise still went by between two samples.
    samples.insert(samples.begin() + 1, samples[0]);
    samples[1].t = 0.0125;
    samples[1].position = 690;
    EXPECT_FALSE(ComputeStepMetrics(samples, 0.0, 300, 700).rise.Resolved());
    EXPECT_TRUE(ComputeStepMetrics(samples, 0.0, 300, 700).travel.Resolved());
}

// The same step sampled every 10 ms, with the step at any point between two
// samples, gives the same travel figures within their resolution; the travel
// test's own formula in whole 20 ms ticks is left as it is.
TEST(ScopeStepMetrics, TravelSpeedDoesNotHopWithWhereTheStepFellBetweenSamples)
{
    // 400 counts at 2.5575 counts/ms: 154.45 ms over the 395 counts to the
    // band, 0.120 s/60°.
    std::vector<double> secPer60;
    double resolution = 0;
    for (int phase = 0; phase < 20; ++phase) {
        const double step = phase * 0.0005;
        std::vector<ScopeSample> samples;
        for (int k = 0; k <= 60; ++k) {
            ScopeSample s;
            s.t = k * 0.010;
            const double moved = std::max(0.0, s.t - step) * 2557.5;
            s.position = static_cast<int16_t>(std::lround(std::min(700.0, 300 + moved)));
            samples.push_back(s);
        }
        const StepMetrics m = ComputeStepMetrics(samples, step, 300, 700);
        ASSERT_TRUE(m.valid);
        ASSERT_TRUE(m.secPer60.Resolved()) << phase;
        secPer60.push_back(m.secPer60.value);
        resolution = std::max(resolution, m.secPer60.resolution);
        EXPECT_NEAR(m.secPer60.value, 0.1200, m.secPer60.resolution) << phase;
    }
    const auto [lo, hi] = std::minmax_element(secPer60.begin(), secPer60.end());
    EXPECT_LE(*hi - *lo, resolution) << *lo << " .. " << *hi;

    const TravelSpeed ticks = ComputeTravelSpeed(8, 300, 700);
    EXPECT_FLOAT_EQ(ticks.secPer60, float(160.0 / double(float(400 * DEGREES_PER_COUNT)) * 60 / 1000));
}

TEST(ScopeStepMetrics, NoStepOrNoSamplesAfterItGivesNoFigures)
{
    EXPECT_FALSE(ComputeStepMetrics(Curve(600, RampUp), 0.0, 600, 600).valid);
    EXPECT_FALSE(ComputeStepMetrics(Curve(600, RampUp), 5.0, 100, 600).valid);
}

TEST(ScopeStepMetrics, SamplesBeforeTheStepAreLeftOutAndANeverReachedGoalHasNoTimes)
{
    // Stuck at 100 before the step at 0.3 s, and halfway after it.
    auto samples = Curve(600, [](int k) { return k < 30 ? 100 : std::min(350, 100 + 10 * (k - 30)); });
    const StepMetrics m = ComputeStepMetrics(samples, 0.3, 100, 600);
    ASSERT_TRUE(m.valid);
    EXPECT_FALSE(m.rise.Measured());
    EXPECT_FALSE(m.settling.Measured());
    EXPECT_FALSE(m.travel.Measured());
    EXPECT_FALSE(m.secPer60.Measured());
    EXPECT_NEAR(m.steadyError, 250, 1e-9);
}

// Repeats of one step, each sampled every 16 ms with its own phase, merge
// into one response on the step's time base, sampled as finely as the
// phases spread, with figures of the finer resolution.
TEST(ScopeStepMetrics, RepeatsMergeByTheTimeSinceTheirStep)
{
    const Shape ramp = [](double t) { return 300 + 400 * std::min(1.0, std::max(0.0, t) / 0.16); };
    std::vector<std::vector<ScopeSample>> runs;
    std::vector<StepRepeat> repeats;
    const int n = 8;
    for (int k = 0; k < n; ++k) {
        const double stepTime = 10.0 * (k + 1) + 0.0001 * k;
        std::vector<ScopeSample> samples = SampleShape(ramp, 0.002 * k, 0.016, 0.5);
        for (ScopeSample& s : samples)
            s.t += stepTime;
        samples.front().resumed = true;
        runs.push_back(samples);
    }
    for (int k = 0; k < n; ++k)
        repeats.push_back({&runs[size_t(k)], 10.0 * (k + 1) + 0.0001 * k});
    const std::vector<ScopeSample> merged = MergeStepRepeats(repeats);
    size_t total = 0;
    for (const auto& run : runs)
        total += run.size();
    ASSERT_EQ(merged.size(), total);
    EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end(),
                               [](const ScopeSample& a, const ScopeSample& b) { return a.t < b.t; }));
    EXPECT_TRUE(std::none_of(merged.begin(), merged.end(), GapBefore));
    EXPECT_NEAR(merged.front().t, 0, 1e-9);

    const StepMetrics one = ComputeStepMetrics(runs[3], repeats[3].stepTime, 300, 700);
    const StepMetrics all = ComputeStepMetrics(merged, 0.0, 300, 700);
    EXPECT_NEAR(one.travel.resolution, 0.016, 1e-6);
    for (const TimeFigure* f : {&all.rise, &all.settling, &all.travel})
        EXPECT_NEAR(f->resolution, 0.002, 1e-6);
    const Truth truth = TruthOf(ramp, 300, 700, 0.5);
    EXPECT_NEAR(all.travel.value, truth.arrived, all.travel.resolution + 2e-5);
    EXPECT_NEAR(all.rise.value, truth.t90 - truth.t10, all.rise.resolution + 2e-5);
    EXPECT_TRUE(MergeStepRepeats({}).empty());
}

// A step's run ends once the servo has been at rest for a while: in the band
// around the goal, or still short of it; not while it rings or before it
// has started, and not on samples that do not cover the whole while.
TEST(ScopeRunEnd, ARunEndsWhenTheServoHasComeToRest)
{
    const struct {
        const char* name;
        std::function<int(int)> pos;
        int last; // the newest sample, in 10 ms
        bool settled;
    } cases[] = {
        {"on the goal since 0.50 s", RampUp, 100, true},
        {"not yet for long enough", RampUp, 90, false},
        {"at rest 20 counts short", [](int k) { return std::min(580, RampUp(k)); }, 100, true},
        {"never moved", [](int) { return 100; }, 100, false},
        {"rings around the goal", [](int k) { return k <= 50 ? RampUp(k) : (k % 2 ? 590 : 610); }, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScopeSample> samples = Curve(600, c.pos);
        samples.resize(static_cast<size_t>(c.last + 1));
        EXPECT_EQ(RunSettled(samples, 0.0, 100, 600), c.settled);
        // Only the last stretch: the same answer while it is covered.
        const std::vector<ScopeSample> tail(samples.end() - 55, samples.end());
        EXPECT_EQ(RunSettled(tail, 0.0, 100, 600), c.settled);
        const std::vector<ScopeSample> shorter(samples.end() - 45, samples.end());
        EXPECT_FALSE(RunSettled(shorter, 0.0, 100, 600));
    }
}

// How long a run may take unsettled follows the servo's speed setting and
// the distance: a slow servo's step is not cut off at two seconds.
TEST(ScopeRunEnd, TheLimitFollowsTheSpeedAndTheDistance)
{
    RunSettings fast;
    fast.read = true;
    EXPECT_DOUBLE_EQ(RunLimitSeconds(fast, 300, 700), 2.0);

    RunSettings slow = fast;
    slow.speedEnable = 1;
    slow.speed = 64; // 160 counts/s: 400 counts in 2.5 s
    EXPECT_GE(RunLimitSeconds(slow, 300, 700), 3 * 2.5);
    EXPECT_GT(RunLimitSeconds(slow, 100, 900), RunLimitSeconds(slow, 300, 700));
    // Unknown settings: as slow as a servo can be set.
    EXPECT_GT(RunLimitSeconds(RunSettings(), 300, 700), RunLimitSeconds(slow, 300, 700));
}

// ---- Buffer -----------------------------------------------------------------

ScopeSample At(double t, int position = 0)
{
    ScopeSample s;
    s.t = t;
    s.position = static_cast<int16_t>(position);
    return s;
}

TEST(ScopeBuffer, HoldsAnHourAt100HzAndDropsTheOldestWhenFull)
{
    EXPECT_GE(CScopeBuffer().Capacity(), 360000u);

    CScopeBuffer buffer(5);
    for (int i = 0; i < 8; ++i)
        buffer.Append(At(i, i));
    EXPECT_EQ(buffer.Size(), 5u);
    EXPECT_EQ(buffer.Dropped(), 3u);
    const std::vector<ScopeSample> all = buffer.CopyAll();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().position, 3);
    EXPECT_EQ(all.back().position, 7);

    // Only what is still held can be taken, oldest first.
    const ScopeDelivery d = buffer.TakeNew();
    ASSERT_EQ(d.samples.size(), 5u);
    EXPECT_EQ(d.samples.front().position, 3);
    EXPECT_EQ(d.dropped, 3u);
    buffer.Append(At(8, 8));
    const ScopeDelivery next = buffer.TakeNew();
    ASSERT_EQ(next.samples.size(), 1u);
    EXPECT_EQ(next.samples[0].position, 8);
}

TEST(ScopeBuffer, FailedReadsAreGapsNotSamplesAndTheOwnerIsToldOncePerTake)
{
    CScopeBuffer buffer;
    EXPECT_TRUE(buffer.Append(At(0.00)));
    EXPECT_FALSE(buffer.AppendGap());
    EXPECT_FALSE(buffer.AppendGap());
    EXPECT_FALSE(buffer.Append(At(0.03)));
    ScopeDelivery d = buffer.TakeNew();
    ASSERT_EQ(d.samples.size(), 2u);
    EXPECT_EQ(d.samples[0].missedBefore, 0);
    EXPECT_EQ(d.samples[1].missedBefore, 2);
    EXPECT_EQ(d.failures, 2u);

    // After a take, a lone failure wakes the owner too.
    EXPECT_TRUE(buffer.AppendGap());
    d = buffer.TakeNew();
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.failures, 3u);
}

TEST(ScopeBuffer, DecimatesToTheLeastAndGreatestValuePerColumn)
{
    CScopeBuffer buffer;
    // Columns of 0.1 s over [0, 0.4): 3 samples, none, 1 after a gap, 2.
    for (double t : {0.00, 0.03, 0.06})
        buffer.Append(At(t, static_cast<int>(t * 1000)));
    buffer.AppendGap();
    buffer.Append(At(0.25, 7));
    buffer.Append(At(0.31, -4));
    buffer.Append(At(0.39, 9));
    buffer.Append(At(0.40, 1000)); // beyond the span
    const std::vector<ScopeColumn> cols = buffer.Decimate(0.0, 0.4, 4);
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0].count, 3);
    EXPECT_EQ(cols[0].min[SERIES_POSITION], 0);
    EXPECT_EQ(cols[0].max[SERIES_POSITION], 60);
    EXPECT_EQ(cols[1].count, 0);
    EXPECT_EQ(cols[2].count, 1);
    EXPECT_TRUE(cols[2].breakBefore);
    EXPECT_EQ(cols[3].min[SERIES_POSITION], -4);
    EXPECT_EQ(cols[3].max[SERIES_POSITION], 9);
    EXPECT_FALSE(cols[3].breakBefore);
}

// Sampling stopped and started again (STOP / START, another page, an
// unplug): the next sample says so, and the columns break there as at
// failed reads; a stop before the first sample of all breaks nothing.
TEST(ScopeBuffer, SamplingStoppedAndStartedAgainIsAGap)
{
    CScopeBuffer buffer;
    buffer.MarkResumed();
    buffer.Append(At(0.00, 700));
    buffer.Append(At(0.01, 700));
    buffer.MarkResumed();
    buffer.Append(At(4.61, 700));
    buffer.Append(At(4.62, 700));
    const std::vector<ScopeSample> all = buffer.CopyAll();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_FALSE(GapBefore(all[0]));
    EXPECT_FALSE(GapBefore(all[1]));
    EXPECT_TRUE(GapBefore(all[2]));
    EXPECT_EQ(all[2].missedBefore, 0);
    EXPECT_FALSE(GapBefore(all[3]));

    const std::vector<ScopeColumn> cols = buffer.Decimate(0.0, 5.0, 50);
    int breaks = 0;
    for (const ScopeColumn& c : cols)
        breaks += c.breakBefore ? 1 : 0;
    EXPECT_EQ(breaks, 1);
    EXPECT_TRUE(cols[46].breakBefore);
}

// ---- CSV --------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

TEST(ScopeCsv, SamplesReadBackUnderADecimalCommaLocale)
{
    const DecimalCommaLocale locale;
    if (!locale.Active())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    std::vector<ScopeSample> samples(2);
    samples[0] = {1.5, 511, 498, -120, 360, 0};
    samples[1] = {1234.010001, 1023, 1023, 0, -24, 3};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("samples.csv"));
    ASSERT_TRUE(SaveFileAtomically(path, SamplesCsv(samples)).ok());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "time_s,goal,position,speed,load");
    EXPECT_EQ(lines[1], "1.500000,511,498,-120,360");
    // Three failed reads before it: an empty line marks the gap.
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "1234.010001,1023,1023,0,-24");
    // Parsed as a reader in any locale parses it.
    double t = 0;
    const std::string& l = lines[3];
    const auto r = std::from_chars(l.data(), l.data() + l.size(), t);
    EXPECT_EQ(*r.ptr, ',');
    EXPECT_DOUBLE_EQ(t, 1234.010001);
}

TEST(ScopeCsv, RunsTableQuotesTextFieldsAndLeavesFiguresThatNeverCameEmpty)
{
    const DecimalCommaLocale locale;
    ScopeRun run;
    run.number = 2;
    run.from = 100;
    run.to = 600;
    run.stepTime = 12.25;
    run.settings.pHold = 8;
    run.settings.read = true;
    run.metrics = ComputeStepMetrics(Curve(600, [](int k) { return k <= 50 ? RampUp(k) : (k % 2 ? 590 : 610); }),
                                     0.0, 100, 600);
    // A merged run of two repeats, sampled once before and once after the
    // motion: every time figure "not resolved", its value kept.
    ScopeRun merged;
    merged.number = 3;
    merged.from = 300;
    merged.to = 700;
    merged.repeats = 2;
    std::vector<ScopeSample> two(2);
    two[1].t = 0.025;
    two[0].position = 300;
    two[1].position = 700;
    merged.metrics = ComputeStepMetrics(two, 0.0, 300, 700);
    const std::vector<std::string> lines = Lines(RunsCsv({run, merged}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "run,from,to,settings,p_hold,p_run,range,acc,dcc,punch,speed,speed_enable,dead_band,"
                        "rise_s,rise_resolution_s,overshoot_pct,settling_s,settling_resolution_s,steady_error,"
                        "travel_s,travel_resolution_s,s_per_60,s_per_60_resolution,rpm,rpm_resolution,step_s,repeats");
    EXPECT_EQ(lines[1], "2,100,600,P(Hold) 8 P(Run) 0 Range 0 ACC 0 DCC 0 Punch 0 Speed 0 off DB 0,"
                        "8,0,0,0,0,0,0,0,0,0.400,0.0100,2.0,,,0.0,0.495,0.0100,0.31,0.006,32,0.7,12.250000,1");
    EXPECT_EQ(lines[2], "3,300,700,settings not read,,,,,,,,,,0.020,not resolved,0.0,0.025,not resolved,0.0,"
                        "0.025,not resolved,0.02,not resolved,521,not resolved,0.000000,2");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

TEST(ScopeCsv, AFailedSaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/dir/x.csv"));
    EXPECT_FALSE(SaveFileAtomically(path, "x").ok());
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
