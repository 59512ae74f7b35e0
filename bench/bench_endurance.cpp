// The endurance run on the simulated programmer in real time (each report
// answered after 1 ms), sampling at 50 Hz:
//   - the process's CPU time over the run, as a share of one core (target:
//     under 3 %); the simulated programmer and servo run in the same
//     process, so the figure holds their share too;
//   - the CSV log's bytes per cycle at 1 s cycles, and what 12 hours of them
//     come to (target: under 200 MB).
// Run by hand: build/bench/bench_endurance [SECONDS] (default 30).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QTemporaryDir>

#include "check/endurance.h"
#include "link/protocol.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "sim/simhid.h"

#include "benchutil.h"

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    CSimHidBackend backend(SimTime::Real);
    CSimProgrammer& programmer = backend.AddProgrammer();
    programmer.SetReportLatencyUs(1000);
    CServoUsb link(nullptr, backend);
    if (!link.Connect()) {
        std::fprintf(stderr, "no simulated programmer\n");
        return 1;
    }
    CServoSession session(link);
    QTemporaryDir dir;

    RunEnv env;
    const auto origin = benchutil::Clock::now();
    env.wait = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    };
    env.cancelled = [] { return false; };

    // 257 counts take 0.1 s; with a dwell of 0.9 s a cycle takes a second.
    EnduranceOptions options;
    options.seconds = seconds;
    options.dwellMs = 900;
    options.csvPath = dir.filePath("run.csv").toStdString();
    const double cpu0 = benchutil::CpuSeconds();
    const double wall0 = benchutil::Ms(benchutil::Clock::now() - origin) / 1000;
    const EnduranceReport r = RunEndurance(session, options, env);
    const double cpu = benchutil::CpuSeconds() - cpu0;
    const double wall = benchutil::Ms(benchutil::Clock::now() - origin) / 1000 - wall0;

    if (!r.Passed() || r.cycles.empty()) {
        std::fprintf(stderr, "the run did not pass:\n%s", EnduranceReportText(r).c_str());
        return 1;
    }
    const double perCycle = double(r.csvBytes) / double(r.cycles.size());
    const double cycleS = wall / double(r.cycles.size());
    const double twelveHours = perCycle * 12 * 3600;
    std::printf("endurance run, 50 Hz sampling, %.1f s real time, %zu cycles of %.3f s:\n", wall, r.cycles.size(),
                cycleS);
    std::printf("  CPU %.3f s = %.2f %% of a core (target < 3 %%), simulated programmer included\n", cpu,
                100 * cpu / wall);
    std::printf("  CSV %zu bytes = %.1f bytes a cycle; 12 h of 1 s cycles: %.2f MB (target < 200 MB)\n",
                r.csvBytes, perCycle, twelveHours / 1e6);
    return 0;
}
