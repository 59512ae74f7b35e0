#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/periodictimer.h"
#include "sim/simclock.h"

// A CThreadTimer's clock on the simulation's virtual clock, which only the
// test moves on: the timer's thread sleeps until the test has let the time
// reach its deadline (RunTo), and its ticks then take the simulated time
// their requests take. Between two RunTo calls the timer's thread is asleep,
// so the test may look at the page and the wire meanwhile.
class CSimTimerClock : public CTimerClock {
public:
    explicit CSimTimerClock(CSimClock& sim) : m_sim(sim) {}

    bool Usable() const override { return true; }
    int64_t NowNs() override { return m_sim.NowUs() * 1000; }
    bool SleepUntil(int64_t deadlineNs) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_sleepingTo = deadlineNs;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_woken || m_allowedNs >= deadlineNs; });
        m_sleepingTo = -1;
        if (m_woken)
            return false;
        m_sim.AdvanceToUs((deadlineNs + 999) / 1000);
        return true;
    }
    void Wake() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_woken = true;
        m_changed.notify_all();
    }
    void ClearWake() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_woken = false;
    }

    // Lets the time run on to `us` on the simulation's clock: every tick of
    // `timer` due by then runs, and this returns once its thread sleeps
    // toward a later deadline, or has ended.
    void RunTo(int64_t us, const CPeriodicTimer& timer)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_allowedNs = us * 1000;
        m_changed.notify_all();
        // A run that ends by itself says so only through Running(), so that
        // is looked at now and then.
        while (!(m_sleepingTo > m_allowedNs) && timer.Running())
            m_changed.wait_for(lock, std::chrono::milliseconds(1));
        lock.unlock();
        m_sim.AdvanceToUs(us);
    }
    void RunFor(int64_t us, const CPeriodicTimer& timer) { RunTo(m_sim.NowUs() + us, timer); }

private:
    CSimClock& m_sim;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_allowedNs = 0;
    int64_t m_sleepingTo = -1;
    bool m_woken = false;
};
