#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// The travel test's timer: a thread that sleeps to absolute deadlines on the
// steady clock, so that one late tick does not shift the ones after it, and
// spends the last millisecond before each deadline on its core.
class CThreadTimer : public CPeriodicTimer {
public:
    ~CThreadTimer() override;

    void Start(int periodMs, std::function<bool()> tick) override;
    void Stop() override;
    bool Running() const override { return m_running; }

private:
    void Run(int periodMs, std::function<bool()> tick);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_running{false};
};
