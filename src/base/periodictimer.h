#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// The clock a CThreadTimer keeps its deadlines on, and how its thread
// sleeps until one: the monotonic clock in the program, virtual time in the
// tests.
class CTimerClock {
public:
    virtual ~CTimerClock() = default;

    // False when the clock cannot sleep (the process was out of
    // descriptors); a timer on it stays stopped.
    virtual bool Usable() const = 0;
    // Nanoseconds from a fixed moment; never goes back.
    virtual int64_t NowNs() = 0;
    // Sleeps until NowNs() reaches deadlineNs and returns true (at once for
    // a deadline already past); returns false as soon as Wake has been
    // called, or when it cannot sleep. Called on the timer's thread only.
    virtual bool SleepUntil(int64_t deadlineNs) = 0;
    // Ends the sleep in progress, or the next one. Called from another thread.
    virtual void Wake() = 0;
    // Forgets a Wake of a run that has ended, before the next run.
    virtual void ClearWake() = 0;
};

// CLOCK_MONOTONIC. Each sleep is a one-shot timerfd, which the kernel fires
// on time (no timer slack); the thread waits for it, or for Wake (an
// eventfd), in poll() and uses no processor time in between.
class CMonotonicTimerClock : public CTimerClock {
public:
    CMonotonicTimerClock();
    ~CMonotonicTimerClock() override;
    CMonotonicTimerClock(const CMonotonicTimerClock&) = delete;
    CMonotonicTimerClock& operator=(const CMonotonicTimerClock&) = delete;

    bool Usable() const override { return m_timerFd >= 0 && m_wakeFd >= 0; }
    int64_t NowNs() override;
    bool SleepUntil(int64_t deadlineNs) override;
    void Wake() override;
    void ClearWake() override;

private:
    int m_timerFd = -1; // the deadline, armed by the sleeping thread only
    int m_wakeFd = -1;  // an eventfd that Wake writes to
};

// The travel test's and the scope sampler's timer: a thread that sleeps
// until absolute deadlines, so that one late tick does not shift the ones
// after it: each deadline is the one before plus the period, never "now"
// plus the period. A tick that ran past the next deadlines has those ticks
// skipped, not fired back to back: the next tick is at the first deadline
// not yet past. The thread asks for the scheduler's shortest slices, so
// that at its deadline it takes a processor from a busy thread (the
// user-interface thread, say) at once rather than when that thread's slice
// ends.
class CThreadTimer : public CPeriodicTimer {
public:
    // On the monotonic clock when `clock` is null.
    explicit CThreadTimer(std::unique_ptr<CTimerClock> clock = nullptr);
    ~CThreadTimer() override;
    CThreadTimer(const CThreadTimer&) = delete;
    CThreadTimer& operator=(const CThreadTimer&) = delete;

    void Start(int periodMs, std::function<bool()> tick) override;
    void Stop() override;
    bool Running() const override { return m_running; }

private:
    void Run(int periodMs, std::function<bool()> tick);

    const std::unique_ptr<CTimerClock> m_clock;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};
