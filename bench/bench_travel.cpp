// The TEST page's robot mode against the simulated programmer in real time,
// answering each report after 1 ms:
//
//   BM_TravelTick        how regularly the travel test's timer thread ticks,
//                        with the user-interface thread idle or kept busy
//                        (a 1 ms timer that burns 0.5 ms each time, plus the
//                        updates the ticks post);
//   BM_StatusPollingCpu  the process's CPU time while window timer 2 polls
//                        the status every 20 ms, as a share of one core:
//                        with the servo standing still (its labels stay as
//                        they are), and with it sent from end to end every
//                        200 ms as the travel test sends it (its labels
//                        change at every poll, as they do in the travel
//                        test).
//
// At the end a summary sets the figures against their targets: with the
// user-interface thread busy, the period's median within 0.05 ms of 20 ms
// and its 99th percentile less than 0.25 ms above the median; with it idle,
// the travel test's CPU at most twice that of status polling.
//
// Run by hand: build/bench/bench_travel. Each run takes real time (about
// 10 s per travel case), so it is not part of the test suite.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "link/servosession.h"
#include "link/servousb.h"
#include "base/periodictimer.h"
#include "pages/test/servotest.h"
#include "sim/simhid.h"

#include "benchutil.h"

namespace {

using namespace benchutil;

constexpr int TRAVEL_TICKS = 500;       // periods measured per travel case
constexpr int POLLING_SECONDS = 4;      // polling run
constexpr int REPORT_LATENCY_US = 1000; // the simulated programmer's answer time
constexpr int MAX_STAMPS = 4096;

// CPU time of the calling thread.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The figures the summary sets against their targets; NaN until measured.
struct Figures {
    double idleCpu = NAN;      // travel test, user-interface thread idle, % of a core
    double busyMedian = NAN;   // travel period with the user-interface thread busy, ms
    double busyP99Gap = NAN;   // its 99th percentile minus its median, ms
    double pollingCpu = NAN;   // status polling, servo standing still, % of a core
    double movingPollingCpu = NAN; // status polling, servo moving, % of a core
};
Figures g_figures;

// The page's own thread timer, noting when each tick begins and ends. Only
// the timer's thread writes the notes; they are read after Stop. After
// `enough` ticks it ends `loop`.
class CStampingTimer : public CPeriodicTimer {
public:
    CStampingTimer(QEventLoop& loop, int enough) : m_loop(loop), m_enough(enough) {}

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
            if (i == 0)
                threadCpu0 = ThreadCpuSeconds();
            if (i + 1 == m_enough) {
                threadCpu = ThreadCpuSeconds() - threadCpu0;
                QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
            }
            return going;
        });
    }
    void Stop() override { m_timer.Stop(); }
    bool Running() const override { return m_timer.Running(); }

    std::array<Clock::time_point, MAX_STAMPS> starts;
    std::array<Clock::time_point, MAX_STAMPS> ends;
    std::atomic<int> count{0};
    // The timer thread's own CPU time from the first tick to the last
    // counted one; read after Stop.
    double threadCpu0 = 0.0;
    double threadCpu = 0.0;

private:
    QEventLoop& m_loop;
    const int m_enough;
    CThreadTimer m_timer;
};

// The page in bus mode on a real-time simulated programmer.
struct Bench {
    explicit Bench(std::unique_ptr<CPeriodicTimer> timer)
    {
        programmer.SetReportLatencyUs(REPORT_LATENCY_US);
        const bool connected = link.Connect() == 1;
        page = std::make_unique<ServoTest>(nullptr, &session, std::move(timer));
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
    CServoSession session{link};
    std::unique_ptr<ServoTest> page;
    bool ok = false;
};

void BM_TravelTick(benchmark::State& state)
{
    const bool busyUi = state.range(0) != 0;
    for (auto _ : state) {
        QEventLoop loop;
        auto owned = std::make_unique<CStampingTimer>(loop, TRAVEL_TICKS + 1);
        CStampingTimer* timer = owned.get();
        Bench b(std::move(owned));
        if (!b.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        std::unique_ptr<CBusyUi> busy;
        if (busyUi)
            busy = std::make_unique<CBusyUi>();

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
        state.counters["timer_thread_cpu_percent"] = 100.0 * timer->threadCpu / (Ms(timer->starts[TRAVEL_TICKS] - timer->starts[0]) / 1000.0);
        if (busyUi) {
            g_figures.busyMedian = median;
            g_figures.busyP99Gap = Percentile(periods, 99) - median;
        } else {
            g_figures.idleCpu = 100.0 * cpu / wall;
        }
    }
}
BENCHMARK(BM_TravelTick)->ArgName("busy_ui")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StatusPollingCpu(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    for (auto _ : state) {
        Bench b(nullptr);
        if (!b.ok) {
            state.SkipWithError("no servo on the simulated programmer");
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(POLLING_SECONDS * 1000, &loop, &QEventLoop::quit);
        // The goal goes straight into the simulated servo: no request.
        QTimer ends;
        QObject::connect(&ends, &QTimer::timeout, [&b, toMax = true]() mutable {
            b.programmer.SetReg16(REG_GOAL_POSITION, toMax ? 767 : 256);
            toMax = !toMax;
        });
        if (moving)
            ends.start(200);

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
        (moving ? g_figures.movingPollingCpu : g_figures.pollingCpu) = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_StatusPollingCpu)->ArgName("moving")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// The figures against their targets, for the benchmarks that ran.
void PrintSummary()
{
    const Figures& f = g_figures;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    if (!std::isnan(f.busyMedian)) {
        std::printf("travel period, UI busy: median %.3f ms (target 20 +/- 0.05: %s), p99 - median %.3f ms "
                    "(target < 0.25: %s)\n",
                    f.busyMedian, verdict(std::fabs(f.busyMedian - 20.0) <= 0.05), f.busyP99Gap,
                    verdict(f.busyP99Gap < 0.25));
    }
    for (const auto& [polling, servo] : {std::pair{f.pollingCpu, "standing"}, std::pair{f.movingPollingCpu, "moving"}}) {
        if (std::isnan(f.idleCpu) || std::isnan(polling))
            continue;
        std::printf("CPU, UI idle: travel test %.2f %% of a core, status polling (servo %s) %.2f %%, ratio %.2f "
                    "(target <= 2: %s)\n",
                    f.idleCpu, servo, polling, f.idleCpu / polling, verdict(f.idleCpu <= 2.0 * polling));
    }
}

} // namespace

int main(int argc, char** argv)
{
    return benchutil::RunWithQt<QApplication>(argc, argv, PrintSummary);
}
