#include "pages/test/periodictimer.h"

#include <chrono>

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
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs);
    auto deadline = Clock::now() + period;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_until(lock, deadline, [this] { return m_stop; }))
                return;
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
