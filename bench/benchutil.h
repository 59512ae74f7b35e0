#pragma once

// What the real-time benchmarks share: the clock, process CPU time,
// percentiles, and a user-interface thread kept busy.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

namespace benchutil {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Process CPU time, user and system.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percentile of sorted values, nearest rank.
inline double Percentile(const std::vector<double>& sorted, double p)
{
    const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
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

// The main of a benchmark program that needs a Qt application of type App
// (QCoreApplication or QApplication): runs the benchmarks asked for, then
// `summary`, which prints the figures against their targets. Offscreen
// unless another platform is asked for.
template <class App>
int RunWithQt(int argc, char** argv, void (*summary)())
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    // The application takes the user's locale; the figures print with "." in
    // every one.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}

} // namespace benchutil
