/*
 * Runs one read routine, SampleOnce, on either a plain thread or the periodic timer until it
 * returns false or Stop is called. Each read becomes a sample or a gap in the buffer, and the
 * owner is told of new data only when the buffer says it had nothing waiting. Stop requests and
 * holds reach the sampling thread through atomics.
 */
#include "scope/scopesampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "link/servosession.h"
#include "base/periodictimer.h"

double CScopeSampler::SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CScopeSampler::CScopeSampler(CServoSession& session, CScopeBuffer& buffer, std::unique_ptr<CPeriodicTimer> timer,
                             Clock clock)
    : m_session(session), m_buffer(buffer), m_timer(std::move(timer)), m_clock(std::move(clock))
{
}

CScopeSampler::~CScopeSampler()
{
    Stop();
}

void CScopeSampler::Start(SampleRate rate, std::function<void()> newData, std::function<void()> failedOut)
{
    // The old run must have ended before the callbacks are replaced, as the sampling thread calls
    // them without a lock.
    Stop();
    m_newData = std::move(newData);
    m_failedOut = std::move(failedOut);
    m_failuresInARow = 0;
    // Drops a hold left from before, which could be infinite.
    m_holdUntil = 0;
    m_stop = false;
    m_buffer.MarkResumed();
    if (rate == SampleRate::Fastest) {
        // Set before the thread exists, so that Running() does not miss a loop that has yet to
        // begin.
        m_loopRunning = true;
        m_loop = std::thread([this] {
            while (!m_stop && SampleOnce()) {
            }
            m_loopRunning = false;
        });
        return;
    }
    m_timer->Start(rate == SampleRate::Hz100 ? 10 : 20, [this] { return SampleOnce(); });
}

void CScopeSampler::Stop()
{
    m_stop = true;
    // A loop that ended by itself still has to be joined before m_loop can take a new thread.
    if (m_loop.joinable())
        m_loop.join();
    m_timer->Stop();
}

bool CScopeSampler::Running() const
{
    return m_loopRunning || m_timer->Running();
}

bool CScopeSampler::SampleOnce()
{
    // A hold: wait for its end in short sleeps, so that Stop() and a new
    // hold are seen at once.
    for (double wait = m_holdUntil - m_clock(); wait > 0 && !m_stop; wait = m_holdUntil - m_clock())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.001)));
    if (m_stop)
        return false;
    StatusBlock block;
    const SessionOutcome outcome = m_session.ReadStatusBlock(block);
    bool tell;
    if (outcome.Ok()) {
        m_failuresInARow = 0;
        ScopeSample s;
        s.t = StampOnClock(m_clock, m_session, outcome.sentAt);
        s.goal = static_cast<int16_t>(m_session.Record().goal);
        s.position = block.position;
        s.speed = block.speed;
        s.load = block.load;
        tell = m_buffer.Append(s);
    } else {
        ++m_failuresInARow;
        tell = m_buffer.AppendGap();
    }
    if (tell && m_newData)
        m_newData();
    if (m_failuresInARow >= MAX_FAILURES) {
        if (m_failedOut)
            m_failedOut();
        return false;
    }
    return true;
}
