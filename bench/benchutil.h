#pragma once

// What the real-time benchmarks share: the clock, process CPU time,
// percentiles, and a user-interface thread kept busy.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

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

} // namespace benchutil
