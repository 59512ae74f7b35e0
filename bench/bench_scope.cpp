// The SCOPE page and the data below it, on the simulated programmer in real
// time answering each report after 1 ms:
//
//   BM_ScopeFastest       samples per second at the Fastest rate, against
//                         one over the measured time of a single status
//                         request (target: at least 95 %);
//   BM_Scope100HzBusyUi   the sampler's period at 100 Hz while the
//                         user-interface thread is kept half busy and the
//                         page redraws (target: median within 0.05 ms of
//                         10 ms, p99 - median < 0.5 ms);
//   BM_ScopeRedraw        one redraw of the chart with an hour at 100 Hz in
//                         memory (360,000 samples, 4 series), 1200 px wide,
//                         all of it decimated and drawn and the whole chart
//                         painted offscreen (target: <= 8 ms a frame);
//   BM_ScopeRedrawFollow  the same hour followed at 100 Hz with the buffer
//                         full: 4 new samples a frame, the redraw and the
//                         painting of what changed (target: <= 8 ms);
//   BM_ScopeLiveCpu       the process's CPU time while the page samples at
//                         100 Hz and plots live (target: < 10 % of a core);
//   BM_ScopeCsvExport     the samples CSV of 360,000 samples, formatted and
//                         saved (target: < 1 s);
//   BM_ScopeFastestUsbLowSpeed  the same as BM_ScopeFastest on the simulated
//                         programmer with the real box's timing
//                         (usb-low-speed), against the link's own status
//                         request rate (target: at least 95 %);
//   BM_ScopeMergedStep    the merged step response of 8 repeats of a step
//                         sampled every 16 ms (1.5 s each): merged, its
//                         figures computed and drawn in the runs overlay,
//                         800 x 400 px offscreen (target: < 50 ms).
//
// A summary at the end sets the figures against their targets. Run by hand:
// build/bench/bench_scope (about 15 s); not part of the test suite.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>

#include "link/servosession.h"
#include "link/servousb.h"
#include "pages/scope/scopechart.h"
#include "pages/scope/scopepage.h"
#include "base/periodictimer.h"
#include "scope/scopecsv.h"
#include "scope/scoperun.h"
#include "sim/simlinkprofile.h"
#include "sim/simhid.h"

#include "benchutil.h"

namespace {

using namespace benchutil;

constexpr int REPORT_LATENCY_US = 1000;
constexpr int PERIODS = 1000; // 10 s at 100 Hz
constexpr int MAX_STAMPS = 4096;

struct Figures {
    double fastestRatio = NAN;
    double fastestRate = NAN;
    double requestMs = NAN;
    double median = NAN;
    double p99Gap = NAN;
    double redrawMs = NAN;
    double followMs = NAN;
    double liveCpu = NAN;
    double csvMs = NAN;
    double lowSpeedRatio = NAN;
    double lowSpeedRate = NAN;
    double lowSpeedRequestMs = NAN;
    double mergedMs = NAN;
};
Figures g_figures;

// The sampler's thread timer, noting when each tick begins.
class CStampingTimer : public CPeriodicTimer {
public:
    void Start(int periodMs, std::function<bool()> tick) override
    {
        m_timer.Start(periodMs, [this, tick = std::move(tick)] {
            const int i = count.load(std::memory_order_relaxed);
            if (i < MAX_STAMPS) {
                starts[i] = Clock::now();
                count.store(i + 1, std::memory_order_release);
            }
            return tick();
        });
    }
    void Stop() override { m_timer.Stop(); }
    bool Running() const override { return m_timer.Running(); }

    std::array<Clock::time_point, MAX_STAMPS> starts;
    std::atomic<int> count{0};

private:
    CThreadTimer m_timer;
};

// The SCOPE page on a real-time simulated programmer, under bus control.
struct Rig {
    explicit Rig(std::unique_ptr<CPeriodicTimer> timer = std::make_unique<CThreadTimer>(),
                 SimLinkProfile profile = SimLinkProfile::Fast)
    {
        programmer.SetLinkProfile(profile);
        if (profile == SimLinkProfile::Fast)
            programmer.SetReportLatencyUs(REPORT_LATENCY_US);
        const bool connected = link.Connect() == 1;
        page = std::make_unique<CScopePage>(nullptr, session, std::move(timer));
        page->resize(1200, 700);
        page->show();
        ok = connected && session.EnterBusMode(1).Ok();
    }
    void Run(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    CSimHidBackend backend{SimTime::Real};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    CServoSession session{link};
    std::unique_ptr<CScopePage> page;
    bool ok = false;
};

void BM_ScopeFastest(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        // One status request, measured alone.
        constexpr int REQUESTS = 300;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < REQUESTS; ++i) {
            StatusBlock block;
            rig.session.ReadStatusBlock(block);
        }
        const double requestMs = Ms(Clock::now() - t0) / REQUESTS;

        rig.page->m_pRate->setCurrentIndex(2); // Fastest
        const size_t before = rig.page->Buffer().Size();
        const Clock::time_point s0 = Clock::now();
        rig.page->StartSampling();
        rig.Run(3000);
        rig.page->StopSampling();
        const double seconds = Ms(Clock::now() - s0) / 1000.0;
        const double rate = static_cast<double>(rig.page->Buffer().Size() - before) / seconds;
        state.counters["request_ms"] = requestMs;
        state.counters["samples_per_s"] = rate;
        state.counters["ratio"] = rate * requestMs / 1000.0;
        g_figures.requestMs = requestMs;
        g_figures.fastestRate = rate;
        g_figures.fastestRatio = rate * requestMs / 1000.0;
    }
}
BENCHMARK(BM_ScopeFastest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Fastest at usb-low-speed: back-to-back reads against the link's own
// request rate, one status request measured alone in the same way.
void BM_ScopeFastestUsbLowSpeed(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig(std::make_unique<CThreadTimer>(), SimLinkProfile::UsbLowSpeed);
        if (!rig.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        constexpr int REQUESTS = 100;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < REQUESTS; ++i) {
            StatusBlock block;
            rig.session.ReadStatusBlock(block);
        }
        const double requestMs = Ms(Clock::now() - t0) / REQUESTS;

        rig.page->m_pRate->setCurrentIndex(2); // Fastest
        rig.page->StartSampling();             // measures the link first
        const size_t before = rig.page->Buffer().Size();
        const Clock::time_point s0 = Clock::now();
        rig.Run(4000);
        rig.page->StopSampling();
        const double seconds = Ms(Clock::now() - s0) / 1000.0;
        const double rate = static_cast<double>(rig.page->Buffer().Size() - before) / seconds;
        state.counters["request_ms"] = requestMs;
        state.counters["samples_per_s"] = rate;
        state.counters["ratio"] = rate * requestMs / 1000.0;
        g_figures.lowSpeedRequestMs = requestMs;
        g_figures.lowSpeedRate = rate;
        g_figures.lowSpeedRatio = rate * requestMs / 1000.0;
    }
}
BENCHMARK(BM_ScopeFastestUsbLowSpeed)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight repeats of a 300 -> 700 step, each sampled every 16 ms with its own
// phase, merged, measured and drawn.
void BM_ScopeMergedStep(benchmark::State& state)
{
    std::vector<ScopeRun> repeats;
    for (int k = 0; k < 8; ++k) {
        ScopeRun run;
        run.number = 1;
        run.from = 300;
        run.to = 700;
        run.stepTime = 10.0 * (k + 1);
        for (double t = 0.002 * k; t < 1.5; t += 0.016) {
            ScopeSample s;
            s.t = run.stepTime + t;
            s.goal = 700;
            s.position = static_cast<int16_t>(std::lround(300 + 400 * (1 - std::exp(-t / 0.04))));
            run.samples.push_back(s);
        }
        repeats.push_back(std::move(run));
    }
    CRunsChart chart;
    chart.resize(800, 400);
    std::vector<double> ms;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const std::vector<ScopeRun> merged{MergedRun(repeats)};
        chart.Show(merged);
        const QPixmap pixmap = chart.grab();
        benchmark::DoNotOptimize(pixmap.cacheKey());
        ms.push_back(Ms(Clock::now() - t0));
        benchmark::DoNotOptimize(merged.front().metrics.rise.value);
    }
    std::sort(ms.begin(), ms.end());
    g_figures.mergedMs = ms[ms.size() / 2];
    state.counters["median_ms"] = g_figures.mergedMs;
}
BENCHMARK(BM_ScopeMergedStep)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Scope100HzBusyUi(benchmark::State& state)
{
    for (auto _ : state) {
        auto owned = std::make_unique<CStampingTimer>();
        CStampingTimer* timer = owned.get();
        Rig rig(std::move(owned));
        if (!rig.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        CBusyUi busy;
        rig.page->m_pRate->setCurrentIndex(1); // 100 Hz
        rig.page->StartSampling();
        rig.Run(PERIODS * 10 + 50);
        rig.page->StopSampling();
        const int n = std::min(timer->count.load(), PERIODS + 1);
        std::vector<double> periods;
        for (int i = 1; i < n; ++i)
            periods.push_back(Ms(timer->starts[i] - timer->starts[i - 1]));
        std::sort(periods.begin(), periods.end());
        const double median = Percentile(periods, 50);
        state.counters["periods"] = static_cast<double>(periods.size());
        state.counters["median_ms"] = median;
        state.counters["p99_minus_median_ms"] = Percentile(periods, 99) - median;
        state.counters["max_ms"] = periods.back();
        g_figures.median = median;
        g_figures.p99Gap = Percentile(periods, 99) - median;
    }
}
BENCHMARK(BM_Scope100HzBusyUi)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An hour at 100 Hz, the servo stepping every 2 s.
ScopeSample HourSample(size_t i)
{
    ScopeSample s;
    s.t = i * 0.01;
    s.goal = static_cast<int16_t>((i / 200) % 2 ? 700 : 300);
    s.position = static_cast<int16_t>(500 + 200 * std::sin(i * 0.001));
    s.speed = static_cast<int16_t>(1000 * std::cos(i * 0.003));
    s.load = static_cast<int16_t>(300 * std::sin(i * 0.01));
    return s;
}

// The chart shown with 1200 pixel columns of plot, the axes beside them.
void Size1200(CScopeChart& chart)
{
    chart.resize(1400, 500);
    chart.show();
    chart.grab(); // lays the chart out once
    chart.resize(chart.width() + 1200 - chart.Columns(), 500);
    chart.grab();
}

// Everything decimated and drawn again (a zoom, a pan, a new size), and the
// whole chart painted, axes and all.
void BM_ScopeRedraw(benchmark::State& state)
{
    CScopeBuffer buffer;
    for (size_t i = 0; i < CScopeBuffer::HOUR_AT_100HZ; ++i)
        buffer.Append(HourSample(i));
    CScopeChart chart;
    Size1200(chart);
    std::vector<double> frames;
    std::vector<double> redraws; // without the painting
    bool shifted = false;
    for (auto _ : state) {
        // A third of a column further each frame, as a pan by the user:
        // nothing of the last image can be kept.
        shifted = !shifted;
        chart.TimeAxis()->setRange(shifted ? 1 : 0, shifted ? 3601 : 3600);
        const Clock::time_point t0 = Clock::now();
        chart.Redraw(buffer);
        const Clock::time_point t1 = Clock::now();
        const QPixmap frame = chart.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        frames.push_back(Ms(Clock::now() - t0));
        redraws.push_back(Ms(t1 - t0));
        if (!chart.LastDrawn().whole)
            state.SkipWithError("not drawn whole");
    }
    std::sort(frames.begin(), frames.end());
    std::sort(redraws.begin(), redraws.end());
    state.counters["plot_columns"] = chart.Columns();
    state.counters["redraw_median_ms"] = Percentile(redraws, 50);
    state.counters["frame_median_ms"] = Percentile(frames, 50);
    state.counters["frame_max_ms"] = frames.back();
    g_figures.redrawMs = Percentile(frames, 50);
}
BENCHMARK(BM_ScopeRedraw)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Following at 100 Hz with the hour in view and the buffer full: each frame
// 4 new samples (40 ms), the oldest 4 let go, the span moved to the newest;
// the redraw and the painting of what it changed, as the window does it.
void BM_ScopeRedrawFollow(benchmark::State& state)
{
    CScopeBuffer buffer;
    size_t next = 0;
    for (; next < CScopeBuffer::HOUR_AT_100HZ; ++next)
        buffer.Append(HourSample(next));
    CScopeChart chart;
    Size1200(chart);
    const auto follow = [&] {
        const double last = (next - 1) * 0.01;
        chart.SetSpan(last - 3600, last);
        chart.Redraw(buffer);
        QCoreApplication::processEvents(); // paints the region it changed
    };
    follow();
    std::vector<double> frames;
    int columns = 0;
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k)
            buffer.Append(HourSample(next++));
        const Clock::time_point t0 = Clock::now();
        follow();
        frames.push_back(Ms(Clock::now() - t0));
        columns += chart.LastDrawn().end - chart.LastDrawn().first;
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frame_median_ms"] = Percentile(frames, 50);
    state.counters["frame_max_ms"] = frames.back();
    state.counters["columns_drawn_per_frame"] = double(columns) / double(frames.size());
    g_figures.followMs = Percentile(frames, 50);
}
BENCHMARK(BM_ScopeRedrawFollow)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScopeLiveCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        // The servo moving from end to end, so that every frame changes.
        QTimer ends;
        QObject::connect(&ends, &QTimer::timeout, [&rig, high = true]() mutable {
            rig.page->SetGoal(high ? 700 : 300);
            high = !high;
        });
        ends.start(500);
        rig.page->m_pRate->setCurrentIndex(1);
        rig.page->StartSampling();
        rig.Run(500);
        const double cpu0 = CpuSeconds();
        const Clock::time_point t0 = Clock::now();
        rig.Run(5000);
        const double wall = Ms(Clock::now() - t0) / 1000.0;
        const double cpu = CpuSeconds() - cpu0;
        rig.page->StopSampling();
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["samples"] = static_cast<double>(rig.page->Buffer().Size());
        g_figures.liveCpu = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_ScopeLiveCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScopeCsvExport(benchmark::State& state)
{
    std::vector<ScopeSample> samples(CScopeBuffer::HOUR_AT_100HZ);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = {1000.0 + i * 0.01, 700, static_cast<int16_t>(i % 1024), -1234, 360, 0};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("samples.csv"));
    std::vector<double> times;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const bool saved = SaveFileAtomically(path, SamplesCsv(samples)).ok();
        times.push_back(Ms(Clock::now() - t0));
        if (!saved)
            state.SkipWithError("cannot save");
    }
    std::sort(times.begin(), times.end());
    state.counters["export_median_ms"] = Percentile(times, 50);
    g_figures.csvMs = Percentile(times, 50);
}
BENCHMARK(BM_ScopeCsvExport)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintSummary()
{
    const Figures& f = g_figures;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    if (!std::isnan(f.fastestRatio))
        std::printf("Fastest: %.0f samples/s, one request %.3f ms: %.1f %% of 1/request (target >= 95: %s)\n",
                    f.fastestRate, f.requestMs, 100 * f.fastestRatio, verdict(f.fastestRatio >= 0.95));
    if (!std::isnan(f.median))
        std::printf("100 Hz, UI busy: median %.3f ms (target 10 +/- 0.05: %s), p99 - median %.3f ms "
                    "(target < 0.5: %s)\n",
                    f.median, verdict(std::fabs(f.median - 10) <= 0.05), f.p99Gap, verdict(f.p99Gap < 0.5));
    if (!std::isnan(f.redrawMs))
        std::printf("redraw, 360,000 x 4, 1200 px, all of it and the whole chart painted: %.2f ms a frame "
                    "(target <= 8: %s)\n",
                    f.redrawMs, verdict(f.redrawMs <= 8));
    if (!std::isnan(f.followMs))
        std::printf("redraw following the hour at 100 Hz, what changed painted: %.2f ms a frame (target <= 8: "
                    "%s)\n",
                    f.followMs, verdict(f.followMs <= 8));
    if (!std::isnan(f.liveCpu))
        std::printf("live plotting at 100 Hz: %.2f %% of a core (target < 10: %s)\n", f.liveCpu,
                    verdict(f.liveCpu < 10));
    if (!std::isnan(f.lowSpeedRatio))
        std::printf("Fastest at usb-low-speed: %.1f samples/s, one request %.2f ms: %.1f %% of the link's request "
                    "rate (target >= 95: %s)\n",
                    f.lowSpeedRate, f.lowSpeedRequestMs, 100 * f.lowSpeedRatio, verdict(f.lowSpeedRatio >= 0.95));
    if (!std::isnan(f.mergedMs))
        std::printf("merged step response of 8 repeats, measured and drawn: %.2f ms (target < 50: %s)\n",
                    f.mergedMs, verdict(f.mergedMs < 50));
    if (!std::isnan(f.csvMs))
        std::printf("CSV export of 360,000 samples: %.1f ms (target < 1000: %s)\n", f.csvMs, verdict(f.csvMs < 1000));
}

} // namespace

int main(int argc, char** argv)
{
    return benchutil::RunWithQt<QApplication>(argc, argv, PrintSummary);
}
