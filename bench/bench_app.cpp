// The whole program on the simulated programmer in real time: what it costs
// with the packet monitor open while the TEST page polls the servo's status
// at 50 Hz, and what it costs idle with no programmer.
//
//   BM_PollingCpu      process CPU while status polling runs, the packet
//                      monitor's window shown or not (target: under 3 % of
//                      one core with it shown)
//   BM_IdleCpu         process CPU and wake-ups over 30 s with no programmer:
//                      on the chooser, and in the main window after the
//                      programmer was unplugged (target: 0 %)
//
// Offscreen unless QT_QPA_PLATFORM says otherwise.

#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QAction>
#include <QTabBar>
#include <QTimer>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "benchutil.h"
#include "link/protocol.h"
#include "pages/test/servotest.h"
#include "sim/simhid.h"

using namespace benchutil;

namespace {

constexpr int POLLING_SECONDS = 10;
constexpr int IDLE_SECONDS = 30;
// A full-speed USB programmer answers within a frame or two.
constexpr int64_t REPORT_LATENCY_US = 1000;

struct Figures {
    double pollingCpu[2] = {NAN, NAN}; // monitor hidden, shown; % of a core
    double pollsPerSecond = NAN;
    double idleCpu[2] = {NAN, NAN};    // chooser, main window after an unplug
    double idleWakeups[2] = {NAN, NAN}; // per second, every thread of the process
} g_figures;

// Context switches of the whole process, ended threads included: each is a
// wake-up or a preemption.
long ContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void RunFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program, as far as the main window on the TEST page.
struct Program {
    Program()
    {
        programmer.SetReportLatencyUs(REPORT_LATENCY_US);
        CServoMain::Options options;
        options.simulated = true;
        app = std::make_unique<CQuelmarApp>(backend, options);
        app->InitInstance();
        app->Chooser()->Ctl<QAbstractButton>(md::IDC_TEST_MODE)->click();
    }

    CServoMain& Main() { return *app->MainWindow(); }

    CSimHidBackend backend{SimTime::Real};
    CSimProgrammer& programmer = backend.AddProgrammer();
    std::unique_ptr<CQuelmarApp> app;
};

void BM_PollingCpu(benchmark::State& state)
{
    const bool monitor = state.range(0) != 0;
    for (auto _ : state) {
        Program p;
        if (!p.Main().isVisible()) {
            state.SkipWithError("the main window did not open");
            return;
        }
        if (monitor)
            p.Main().ShowMonitor();
        ServoTest& test = *p.Main().m_pTestPage;
        test.EnterBusMode(1); // robot mode, as its mode switch does
        RunFor(1);            // the windows are drawn once
        p.programmer.ClearLog();

        const double cpu0 = CpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        test.Ctl<QAbstractButton>(tp::IDC_ROBOT_START)->click(); // bus control, polling
        RunFor(POLLING_SECONDS);
        test.Ctl<QAbstractButton>(tp::IDC_ROBOT_START)->click();
        const double wall = Ms(Clock::now() - wall0) / 1000.0;
        const double cpu = CpuSeconds() - cpu0;

        int polls = 0;
        for (const std::vector<uint8_t>& packet : p.programmer.Packets())
            if (packet.size() > 5 && packet[4] == INST_READ && packet[5] == STATUS_BLOCK_START)
                ++polls;
        state.counters["polls_per_s"] = polls / wall;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        g_figures.pollingCpu[monitor] = 100.0 * cpu / wall;
        if (monitor)
            g_figures.pollsPerSecond = polls / wall;
    }
}
BENCHMARK(BM_PollingCpu)->ArgName("monitor")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State& state)
{
    const bool mainWindow = state.range(0) != 0;
    for (auto _ : state) {
        CSimHidBackend backend{SimTime::Real};
        std::unique_ptr<Program> program;
        std::unique_ptr<CQuelmarApp> chooserOnly;
        if (mainWindow) {
            // The main window on TEST; the programmer unplugged and noticed.
            program = std::make_unique<Program>();
            program->programmer.Unplug();
            program->Main().Action(QStringLiteral("reconnect"))->trigger();
            program->Main().m_pTestPage->SetPulseWidth(1600); // fails: found gone
        } else {
            // The chooser, which looks for no programmer until a mode is
            // chosen.
            chooserOnly = std::make_unique<CQuelmarApp>(backend);
            chooserOnly->InitInstance();
        }
        RunFor(2); // what the start-up left to do is done

        const long switches0 = ContextSwitches();
        const double cpu0 = CpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        RunFor(IDLE_SECONDS);
        const double wall = Ms(Clock::now() - wall0) / 1000.0;
        const double cpu = CpuSeconds() - cpu0;
        const long wakeups = ContextSwitches() - switches0;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["wakeups_per_s"] = wakeups / wall;
        g_figures.idleCpu[mainWindow] = 100.0 * cpu / wall;
        g_figures.idleWakeups[mainWindow] = wakeups / wall;
    }
}
BENCHMARK(BM_IdleCpu)->ArgName("main_window")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintSummary()
{
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\n");
    if (!std::isnan(g_figures.pollingCpu[1]))
        std::printf("Status polling at %.1f Hz, whole program: %.2f %% of a core with the packet monitor shown, "
                    "%.2f %% without (target under 3 %%: %s)\n",
                    g_figures.pollsPerSecond, g_figures.pollingCpu[1], g_figures.pollingCpu[0],
                    verdict(g_figures.pollingCpu[1] < 3.0));
    const char* where[] = {"on the chooser", "in the main window after an unplug"};
    for (int i = 0; i < 2; ++i) {
        if (std::isnan(g_figures.idleCpu[i]))
            continue;
        std::printf("Idle %d s with no programmer, %s: %.3f %% of a core, %.2f wake-ups/s (target 0 %%: %s)\n",
                    IDLE_SECONDS, where[i], g_figures.idleCpu[i], g_figures.idleWakeups[i],
                    verdict(g_figures.idleCpu[i] < 0.05));
    }
}

} // namespace

int main(int argc, char** argv)
{
    return RunWithQt<QApplication>(argc, argv, &PrintSummary);
}
