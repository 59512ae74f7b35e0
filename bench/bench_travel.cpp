// The TEST page's robot mode against the simulated programmer in real time,
// answering each report after 1 ms:
//
//   BM_TravelTick        how regularly the travel test's timer thread ticks,
//                        with the user-interface thread idle or kept busy
//                        (a 1 ms timer that burns 0.5 ms each time, plus the
//                        updates the ticks post);
//   BM_StatusPollingCpu  the process's CPU time while window timer 2 polls
//                        the status every 20 ms, as a share of one core.
//
// Run by hand: build/bench/bench_travel. Each run takes real time (about
// 10 s per travel case), so it is not part of the test suite.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "link/servousb.h"
#include "pages/test/periodictimer.h"
#include "pages/test/servotest.h"
#include "sim/simhid.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TRAVEL_TICKS = 500;       // periods measured per travel case
constexpr int POLLING_SECONDS = 4;      // polling run
constexpr int REPORT_LATENCY_US = 1000; // the simulated programmer's answer time
constexpr int MAX_STAMPS = 4096;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The page's own thread timer, noting when each tick begins and ends. Only
// the timer's thread writes the notes; they are read after Stop.
class CStampingTimer : public CPeriodicTimer {
public:
    void Start(int periodMs, std::function<bool()> tick) override
    {
        m_timer.Start(periodMs, [this, tick = std::move(tick)] {
            const int i = count.load(std::memory_order_relaxed);
            const Clock::time_point begin = Clock::now();
            const bool going = tick();
            if (i < MAX_STAMPS) {
                starts[i] = begin;
                ends[i] = Clock::now();
                count.store(i + 1, std::memory_order_release);
            }
            return going;
        });
    }
    void Stop() override { m_timer.Stop(); }
    bool Running() const override { return m_timer.Running(); }

    std::array<Clock::time_point, MAX_STAMPS> starts;
    std::array<Clock::time_point, MAX_STAMPS> ends;
    std::atomic<int> count{0};

private:
    CThreadTimer m_timer;
};

// The page in bus mode on a real-time simulated programmer.
struct Bench {
    explicit Bench(std::unique_ptr<CPeriodicTimer> timer)
    {
        programmer.SetReportLatencyUs(REPORT_LATENCY_US);
        const bool connected = link.Connect() == 1;
        page = std::make_unique<ServoTest>(nullptr, &link, std::move(timer));
        page->show();
        ok = connected && page->EnterBusMode(1) == 1;
        programmer.ClearLog();
    }

    void Click(int id) { page->Ctl<QAbstractButton>(id)->click(); }

    int GoalWrites() const
    {
        int n = 0;
        for (const std::vector<uint8_t>& p : programmer.Packets())
            if (p.size() > 5 && p[4] == INST_WRITE && p[5] == REG_GOAL_POSITION)
                ++n;
        return n;
    }

    CSimHidBackend backend{SimTime::Real};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    std::unique_ptr<ServoTest> page;
    bool ok = false;
};

// Process CPU time, user and system.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Keeps the user-interface thread about half busy: every millisecond it
// burns half a millisecond.
class CBusyUi {
public:
    CBusyUi()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            const Clock::time_point until = Clock::now() + std::chrono::microseconds(500);
            while (Clock::now() < until) {
            }
        });
        m_timer.start(1);
    }

private:
    QTimer m_timer;
};

// Percentile of sorted values, nearest rank.
double Percentile(const std::vector<double>& sorted, double p)
{
    const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void BM_TravelTick(benchmark::State& state)
{
    const bool busyUi = state.range(0) != 0;
    for (auto _ : state) {
        auto owned = std::make_unique<CStampingTimer>();
        CStampingTimer* timer = owned.get();
        Bench b(std::move(owned));
        if (!b.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        std::unique_ptr<CBusyUi> busy;
        if (busyUi)
            busy = std::make_unique<CBusyUi>();

        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (timer->count.load(std::memory_order_acquire) > TRAVEL_TICKS)
                loop.quit();
        });
        check.start(20);

        const double cpu0 = CpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        b.Click(tp::IDC_TRAVEL_ENABLE);
        b.Click(tp::IDC_ROBOT_START);
        loop.exec();
        b.Click(tp::IDC_ROBOT_START); // STOP: the timer thread has ended
        const double wall = Ms(Clock::now() - wall0) / 1000.0;
        const double cpu = CpuSeconds() - cpu0;

        const int n = timer->count.load();
        std::vector<double> periods;
        std::vector<double> work;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                periods.push_back(Ms(timer->starts[i] - timer->starts[i - 1]));
            work.push_back(Ms(timer->ends[i] - timer->starts[i]));
        }
        std::sort(periods.begin(), periods.end());
        std::sort(work.begin(), work.end());
        const double median = Percentile(periods, 50);

        state.counters["ticks"] = n;
        state.counters["goal_switches"] = b.GoalWrites();
        state.counters["period_median_ms"] = median;
        state.counters["period_p99_minus_median_ms"] = Percentile(periods, 99) - median;
        state.counters["period_min_ms"] = periods.front();
        state.counters["period_max_ms"] = periods.back();
        state.counters["tick_work_median_ms"] = Percentile(work, 50);
        state.counters["tick_work_p99_ms"] = Percentile(work, 99);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_TravelTick)->ArgName("busy_ui")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StatusPollingCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Bench b(nullptr);
        if (!b.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(POLLING_SECONDS * 1000, &loop, &QEventLoop::quit);

        const double cpu0 = CpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        b.Click(tp::IDC_ROBOT_START); // polling: "Enable" is not ticked
        loop.exec();
        b.Click(tp::IDC_ROBOT_START);
        const double wall = Ms(Clock::now() - wall0) / 1000.0;
        const double cpu = CpuSeconds() - cpu0;

        int polls = 0;
        for (const std::vector<uint8_t>& p : b.programmer.Packets())
            if (p.size() > 5 && p[4] == INST_READ && p[5] == STATUS_BLOCK_START)
                ++polls;
        state.counters["polls_per_s"] = polls / wall;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_StatusPollingCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same process with no page running, for comparison.
void BM_IdleEventLoopCpu(benchmark::State& state)
{
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(POLLING_SECONDS * 1000, &loop, &QEventLoop::quit);
        const double cpu0 = CpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        loop.exec();
        const double wall = Ms(Clock::now() - wall0) / 1000.0;
        state.counters["cpu_percent_of_core"] = 100.0 * (CpuSeconds() - cpu0) / wall;
    }
}
BENCHMARK(BM_IdleEventLoopCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
