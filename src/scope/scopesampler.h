#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "scope/scopebuffer.h"
#include "scope/scopeclock.h"

class CPeriodicTimer;
class CServoSession;

// How often the sampler reads the status block.
enum class SampleRate {
    Hz50,    // every 20 ms
    Hz100,   // every 10 ms
    Fastest, // the next read as soon as the last one ended
};

// Reads the servo's status block over and over on a thread of its own and
// appends each read to the buffer, stamped with the time its request
// reached the servo (the session's stamp, on the sampler's clock: the servo
// takes its sample then, whenever the reply comes back); the goal is the one
// the session last wrote. A failed
// read is a gap in the buffer. After MAX_FAILURES failures in a row it stops
// by itself and tells its owner once.
//
// The paced rates run on the periodic timer it is given (absolute deadlines,
// so one late read does not shift the ones after it); Fastest runs a plain
// loop on a thread of its own. Both callbacks run on the sampling thread:
// they must only hand the news on (post to their own thread) and return.
class CScopeSampler {
public:
    static constexpr int MAX_FAILURES = 25;

    // Seconds on a clock that runs with the session's (ScopeClock).
    using Clock = ScopeClock;
    // The steady clock, in seconds.
    static double SteadySeconds();

    CScopeSampler(CServoSession& session, CScopeBuffer& buffer, std::unique_ptr<CPeriodicTimer> timer,
                  Clock clock = &CScopeSampler::SteadySeconds);
    ~CScopeSampler();
    CScopeSampler(const CScopeSampler&) = delete;
    CScopeSampler& operator=(const CScopeSampler&) = delete;

    // Starts sampling (stopping a run in progress first); the buffer's next
    // sample is marked as resumed after the stop. `newData` is called
    // when the buffer gets something while nothing was waiting in it;
    // `failedOut` once, when the run stops after MAX_FAILURES failures.
    void Start(SampleRate rate, std::function<void()> newData, std::function<void()> failedOut);
    // No read starts after Stop returns and none is in progress. Not to be
    // called from the callbacks.
    void Stop();
    bool Running() const;

    // No read starts before `until` on the clock (infinity: none until the
    // next call); a read in progress ends as it would. The step runner
    // staggers the first read after a repeated step with it. Any thread.
    void HoldReadsUntil(double until) { m_holdUntil = until; }

    // Failed reads in a row at the moment.
    int FailuresInARow() const { return m_failuresInARow; }

private:
    // One read; false once the run must end.
    bool SampleOnce();

    CServoSession& m_session;
    CScopeBuffer& m_buffer;
    std::unique_ptr<CPeriodicTimer> m_timer;
    Clock m_clock;

    std::function<void()> m_newData;
    std::function<void()> m_failedOut;
    std::thread m_loop;                 // Fastest only
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_loopRunning{false};
    std::atomic<int> m_failuresInARow{0};
    std::atomic<double> m_holdUntil{0};
};
