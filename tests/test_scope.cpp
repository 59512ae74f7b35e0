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
        int ticks;
    } cases[] = {
        {"clean step", 100, 600, RampUp, 0.40, 0, 0.50, 0, 0.50, 25},
        // Up to 650 at 0.55 s, back down 5 counts a sample: settled at 605
        // at 0.64 s, on the goal from the next sample.
        {"overshoot", 100, 600, [](int k) { return k <= 55 ? 100 + 10 * k : std::max(600, 650 - 5 * (k - 55)); },
         0.40, 10.0, 0.64, 0, 0.50, 25},
        // Swings 590 / 610 for good once there: 2 % over, never settled, no
        // mean error over the last quarter.
        {"never settles", 100, 600, [](int k) { return k <= 50 ? RampUp(k) : (k % 2 ? 590 : 610); },
         0.40, 2.0, never, 0, 0.50, 25},
        {"step down", 600, 100, [](int k) { return std::max(100, 600 - 10 * k); }, 0.40, 0, 0.50, 0, 0.50, 25},
        // Comes to rest 597 +- 2, inside the band: settled at its first
        // sample there; the later half of the settled samples (0.75 s on,
        // 13 each of 595 and 599) is 3 counts short on average.
        {"noise inside the band", 100, 600, [](int k) { return k < 50 ? std::min(590, RampUp(k)) : (k % 2 ? 599 : 595); },
         0.40, 0, 0.50, 3.0, 0.50, 25},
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
        EXPECT_EQ(m.ticks, c.ticks);
        // 500 counts in 25 ticks of 20 ms: 97.75 degrees in 0.5 s.
        EXPECT_NEAR(m.travel.secPer60, 0.3069, 1e-4);
        EXPECT_TRUE(m.travel.rpmFinite);
        EXPECT_EQ(m.travel.rpm, 32);
    }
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
    EXPECT_EQ(m.ticks, 0);
    EXPECT_NEAR(m.steadyError, 250, 1e-9);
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
    ASSERT_TRUE(SaveFileAtomically(path, SamplesCsv(samples)));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time_s,goal,position,speed,load");
    EXPECT_EQ(lines[1], "1.500000,511,498,-120,360");
    EXPECT_EQ(lines[2], "1234.010001,1023,1023,0,-24");
    // Parsed as a reader in any locale parses it.
    double t = 0;
    const std::string& l = lines[2];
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
    run.settings.pHold = 8;
    run.settings.read = true;
    run.metrics = ComputeStepMetrics(Curve(600, [](int k) { return k <= 50 ? RampUp(k) : (k % 2 ? 590 : 610); }),
                                     0.0, 100, 600);
    const std::vector<std::string> lines = Lines(RunsCsv({run}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2,100,600,P(Hold) 8 P(Run) 0 Range 0 ACC 0 DCC 0 Punch 0 Speed 0 off DB 0,"
                        "8,0,0,0,0,0,0,0,0,0.400,2.0,,0.0,0.500,0.31,32");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

TEST(ScopeCsv, AFailedSaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/dir/x.csv"));
    EXPECT_FALSE(SaveFileAtomically(path, "x"));
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
