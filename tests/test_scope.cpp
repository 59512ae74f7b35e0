#include <gtest/gtest.h>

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
        // Arrival between samples: the motion of 10 counts a sample, carried
        // on from 590 at 0.49 s, meets the band (595) at 0.495 s.
        {"clean step", 100, 600, RampUp, 0.40, 0, 0.50, 0, 0.495},
        // Up to 650 at 0.55 s, back down 5 counts a sample: settled at 605
        // at 0.64 s, on the goal from the next sample.
        {"overshoot", 100, 600, [](int k) { return k <= 55 ? 100 + 10 * k : std::max(600, 650 - 5 * (k - 55)); },
         0.40, 10.0, 0.64, 0, 0.495},
        // Swings 590 / 610 for good once there: 2 % over, never settled, no
        // mean error over the last quarter.
        {"never settles", 100, 600, [](int k) { return k <= 50 ? RampUp(k) : (k % 2 ? 590 : 610); },
         0.40, 2.0, never, 0, 0.495},
        {"step down", 600, 100, [](int k) { return std::max(100, 600 - 10 * k); }, 0.40, 0, 0.50, 0, 0.495},
        // Comes to rest 597 +- 2, inside the band: settled at its first
        // sample there; the later half of the settled samples (0.75 s on,
        // 13 each of 595 and 599) is 3 counts short on average.
        {"noise inside the band", 100, 600, [](int k) { return k < 50 ? std::min(590, RampUp(k)) : (k % 2 ? 599 : 595); },
         0.40, 0, 0.50, 3.0, 0.495},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StepMetrics m = ComputeStepMetrics(Curve(c.to, c.pos), 0.0, c.from, c.to);
        ASSERT_TRUE(m.valid);
        EXPECT_NEAR(m.riseTime, c.rise, 1e-9);
        EXPECT_NEAR(m.overshootPct, c.overshoot, 1e-9);
        if (std::isnan(c.settling))
            EXPECT_TRUE(std::isnan(m.settlingTime)) << m.settlingTime;
        else
            EXPECT_NEAR(m.settlingTime, c.settling, 1e-9);
        EXPECT_NEAR(m.steadyError, c.steadyError, 1e-9);
        EXPECT_NEAR(m.travelTime, c.travel, 1e-9);
        // 500 counts are 97.75 degrees.
        EXPECT_NEAR(m.travel.secPer60, c.travel / 97.7517 * 60, 1e-4);
        EXPECT_TRUE(m.travel.rpmFinite);
        EXPECT_EQ(m.travel.rpm, 32);
    }
}

// The same step sampled every 10 ms, with the step at any point between two
// samples, gives the same travel figures; the travel test's own formula in
// whole 20 ms ticks is left as it is.
TEST(ScopeStepMetrics, TravelSpeedDoesNotHopWithWhereTheStepFellBetweenSamples)
{
    // 400 counts at 2.5575 counts/ms: 154.4 ms to 5 counts short.
    std::vector<double> secPer60;
    std::vector<int> rpm;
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
        ASSERT_FALSE(std::isnan(m.travelTime)) << phase;
        secPer60.push_back(m.travel.secPer60);
        rpm.push_back(m.travel.rpm);
    }
    const auto [lo, hi] = std::minmax_element(secPer60.begin(), secPer60.end());
    EXPECT_LT(*hi / *lo, 1.02) << *lo << " .. " << *hi;
    const auto [rlo, rhi] = std::minmax_element(rpm.begin(), rpm.end());
    EXPECT_LE(*rhi - *rlo, 1);
    EXPECT_NEAR(*lo, 0.1185, 0.002);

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
    EXPECT_TRUE(std::isnan(m.riseTime));
    EXPECT_TRUE(std::isnan(m.settlingTime));
    EXPECT_TRUE(std::isnan(m.travelTime));
    EXPECT_NEAR(m.steadyError, 250, 1e-9);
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
    const std::vector<std::string> lines = Lines(RunsCsv({run}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2,100,600,P(Hold) 8 P(Run) 0 Range 0 ACC 0 DCC 0 Punch 0 Speed 0 off DB 0,"
                        "8,0,0,0,0,0,0,0,0,0.400,2.0,,0.0,0.495,0.30,32,12.250000");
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
