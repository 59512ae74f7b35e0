#pragma once

#include <atomic>
#include <functional>
#include <thread>

// A periodic timer whose callback runs on a thread of its own.
class CPeriodicTimer {
public:
    virtual ~CPeriodicTimer() = default;

    // Calls tick every periodMs milliseconds, the first time one period after
    // the start, until Stop or until a tick returns false. Ticks run one at a
    // time. A running timer is stopped first.
    virtual void Start(int periodMs, std::function<bool()> tick) = 0;

    // No tick starts after Stop returns, and a tick in progress has ended.
    // Never called from a tick (a tick ends its timer by returning false).
    virtual void Stop() = 0;

    virtual bool Running() const = 0;
};

// The travel test's timer: a thread that sleeps until absolute deadlines on
// the monotonic clock, so that one late tick does not shift the ones after
// it. Each deadline is a one-shot timerfd, which the kernel fires on time
// (no timer slack); the thread waits for it, or for Stop, in poll() and uses
// no processor time in between. It asks for the scheduler's shortest slices,
// so that at its deadline it takes a processor from a busy thread (the
// user-interface thread, say) at once rather than when that thread's slice
// ends.
class CThreadTimer : public CPeriodicTimer {
public:
    CThreadTimer();
    ~CThreadTimer() override;
    CThreadTimer(const CThreadTimer&) = delete;
    CThreadTimer& operator=(const CThreadTimer&) = delete;

    void Start(int periodMs, std::function<bool()> tick) override;
    void Stop() override;
    bool Running() const override { return m_running; }

private:
    void Run(int periodMs, std::function<bool()> tick);

    std::thread m_thread;
    int m_timerFd = -1; // the deadline, read and re-armed by the thread only
    int m_stopFd = -1;  // an eventfd that Stop writes to wake the thread
    std::atomic<bool> m_running{false};
};
