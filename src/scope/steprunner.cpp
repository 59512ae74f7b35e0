#include "scope/steprunner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "link/registers.h"

namespace {

constexpr double NEVER = std::numeric_limits<double>::infinity();

} // namespace

CStepRunner::CStepRunner(CServoSession& session, const CScopeBuffer& buffer, Clock clock, Events events,
                         size_t maxRuns)
    : m_session(session),
      m_buffer(buffer),
      m_clock(std::move(clock)),
      m_events(std::move(events)),
      m_maxRuns(std::max<size_t>(maxRuns, 1))
{
}

SessionOutcome CStepRunner::StepTo(int to)
{
    const SessionOutcome outcome = OpenRun(to, true, false);
    Tell();
    return outcome;
}

SessionOutcome CStepRunner::Step(int from, int to, int dwellMs)
{
    const SessionOutcome outcome = StartEdges(from, to, dwellMs, false);
    Tell();
    return outcome;
}

SessionOutcome CStepRunner::StartSquare(int a, int b, int dwellMs)
{
    const SessionOutcome outcome = StartEdges(a, b, dwellMs, true);
    Tell();
    return outcome;
}

SessionOutcome CStepRunner::StartEdges(int a, int b, int dwellMs, bool square)
{
    const SessionOutcome moved = MoveTo(a);
    if (!moved.Ok())
        return moved;
    m_a = a;
    m_b = b;
    m_square = square;
    m_high = false;
    m_dwell = std::max(dwellMs, 1) / 1000.0;
    m_nextEdge = m_clock() + m_dwell;
    m_edges = true;
    return moved;
}

void CStepRunner::Adjust(int a, int b, bool square)
{
    if (!m_edges)
        return;
    m_a = a;
    m_b = b;
    m_square = square;
}

void CStepRunner::Stop()
{
    m_edges = false;
    EndRun();
    Tell();
}

SessionOutcome CStepRunner::MoveTo(int goal)
{
    m_edges = false;
    EndRun();
    if (goal == m_session.Record().goal)
        return {};
    const SessionOutcome written = m_session.WriteGoal(static_cast<uint16_t>(goal));
    if (!written.Ok())
        return Failed(written);
    Queue([this, goal] {
        if (m_events.goalWritten)
            m_events.goalWritten(goal);
    });
    return written;
}

SessionOutcome CStepRunner::OpenRun(int to, bool settles, bool generatorsLast)
{
    EndRun();
    // The settings that shape the motion, as the servo has them now.
    uint8_t regs[REG_IMAGE_SIZE] = {};
    const bool read = m_session.ReadRegisters(REG_DEAD_BAND_1, REG_RANGE - REG_DEAD_BAND_1 + 1, regs + REG_DEAD_BAND_1)
                          .Ok();
    const int from = m_session.Record().goal;
    const SessionOutcome written = m_session.WriteGoal(static_cast<uint16_t>(to));
    if (!written.Ok())
        return Failed(written);
    m_current = ScopeRun();
    m_current.number = ++m_runNumber;
    m_current.stepTime = m_clock();
    m_current.from = from;
    m_current.to = to;
    if (read)
        m_current.settings = RunSettings::FromImage(regs);
    m_runOpen = true;
    m_runSettles = settles;
    m_runLimit = settles ? m_current.stepTime + RunLimitSeconds(m_current.settings, from, to) : NEVER;
    m_singleRun = generatorsLast;
    Queue([this, to] {
        if (m_events.goalWritten)
            m_events.goalWritten(to);
    });
    return written;
}

SessionOutcome CStepRunner::Failed(const SessionOutcome& outcome)
{
    m_edges = false;
    Queue([this, outcome] {
        if (m_events.writeFailed)
            m_events.writeFailed(outcome);
    });
    return outcome;
}

void CStepRunner::EndRun()
{
    // The generator's single step ends with its run, however the run ends.
    m_singleRun = false;
    if (!m_runOpen)
        return;
    m_runOpen = false;
    ScopeRun run = std::move(m_current);
    m_current = ScopeRun();
    run.samples = m_buffer.CopySpan(run.stepTime, NEVER);
    run.metrics = ComputeStepMetrics(run.samples, run.stepTime, run.from, run.to);
    m_runs.push_back(std::move(run));
    if (m_runs.size() > m_maxRuns)
        m_runs.erase(m_runs.begin());
    Queue([this, ended = m_runs.back()] {
        if (m_events.runEnded)
            m_events.runEnded(ended);
    });
}

bool CStepRunner::Settled() const
{
    double first = 0;
    double last = 0;
    if (!m_buffer.Extent(first, last))
        return false;
    // The last stretch of the run, and a little before it.
    const double since = std::max(m_current.stepTime, last - RUN_SETTLE_HOLD_S - 0.1);
    return RunSettled(m_buffer.CopySpan(since, NEVER), m_current.stepTime, m_current.from, m_current.to);
}

void CStepRunner::Advance()
{
    const double now = m_clock();
    if (m_runOpen && m_runSettles && (now >= m_runLimit || Settled()))
        EndRun();
    if (m_edges && now >= m_nextEdge)
        Edge(now);
    Tell();
}

void CStepRunner::Edge(double now)
{
    // The next edge keeps to the dwell's beat; those already past are skipped.
    m_nextEdge += m_dwell;
    if (m_nextEdge <= now)
        m_nextEdge += (std::floor((now - m_nextEdge) / m_dwell) + 1) * m_dwell;
    m_high = !m_high;
    const bool last = !m_square;
    if (last)
        m_edges = false;
    OpenRun(m_high ? m_b : m_a, last, last);
}

double CStepRunner::NextDeadline() const
{
    double next = m_edges ? m_nextEdge : NEVER;
    if (m_runOpen && m_runSettles)
        next = std::min(next, m_runLimit);
    return next;
}

void CStepRunner::Queue(std::function<void()> event)
{
    m_untold.push_back(std::move(event));
}

void CStepRunner::Tell()
{
    // First in, first told, also when a handler calls the runner and so
    // tells the rest from inside.
    while (!m_untold.empty()) {
        const std::function<void()> event = std::move(m_untold.front());
        m_untold.pop_front();
        event();
    }
}
