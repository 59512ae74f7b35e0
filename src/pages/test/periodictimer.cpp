#include "pages/test/periodictimer.h"

#include <chrono>

#ifdef __linux__
#include <sys/prctl.h>
#endif

CThreadTimer::~CThreadTimer()
{
    Stop();
}

void CThreadTimer::Start(int periodMs, std::function<bool()> tick)
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_running = true;
    m_thread = std::thread(&CThreadTimer::Run, this, periodMs, std::move(tick));
}

void CThreadTimer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void CThreadTimer::Run(int periodMs, std::function<bool()> tick)
{
#ifdef __linux__
    // Wake at the deadline itself, not up to the default 50 us slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs);
    const auto kSpin = std::chrono::microseconds(1000);
    auto deadline = Clock::now() + period;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_until(lock, deadline - kSpin, [this] { return m_stop; }))
                return;
        }
        // A thread woken while other threads keep the cores busy can wait a
        // scheduler slice (about a millisecond) for one. Waking a little
        // early and holding the core until the deadline keeps the period
        // even, for about 5 % of one core while the timer runs.
        while (Clock::now() < deadline) {
        }
        if (!tick()) {
            m_running = false;
            return;
        }
        deadline += period;
        // After a tick that overran whole periods, skip the missed ones
        // rather than firing them back to back.
        const auto now = Clock::now();
        while (deadline <= now)
            deadline += period;
    }
}
