/*
 * Reads time from an atomic count that the Advance calls move, or from the steady clock since
 * construction.
 */
#include "simclock.h"

#include <thread>

CSimClock::CSimClock(SimTime mode)
    : m_mode(mode), m_origin(std::chrono::steady_clock::now())
{
}

int64_t CSimClock::NowUs() const
{
    if (m_mode == SimTime::Virtual)
        return m_virtualUs.load();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - m_origin)
        .count();
}

void CSimClock::AdvanceUs(int64_t us)
{
    if (us <= 0)
        return;
    if (m_mode == SimTime::Virtual)
        m_virtualUs.fetch_add(us);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void CSimClock::AdvanceToUs(int64_t us)
{
    if (m_mode == SimTime::Virtual) {
        int64_t now = m_virtualUs.load();
        // A failed exchange reloads now, so another thread's larger advance is kept: with us 500
        // and now 700, time stays 700.
        while (now < us && !m_virtualUs.compare_exchange_weak(now, us)) {
        }
    } else {
        // Returns at once when that instant has already passed.
        std::this_thread::sleep_until(m_origin + std::chrono::microseconds(us));
    }
}
