#include "scope/steprunner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "link/registers.h"

namespace {

constexpr double NEVER = std::numeric_limits<double>::infinity();

// The k-th of a sequence that fills [0, 1) evenly however far it goes, in
// `base`: 0, 1/2, 1/4, 3/4, 1/8, ... in base 2; 0, 1/3, 2/3, 1/9, ... in 3.
double VanDerCorput(unsigned k, unsigned base = 2)
{
    double v = 0;
    for (double f = 1.0 / base; k != 0; k /= base, f /= base)
        v += (k % base) * f;
    return v;
}

// The median time between consecutive samples; 0 without two.
double MedianSpacing(const std::vector<ScopeSample>& samples)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < samples.size(); ++i)
        gaps.push_back(samples[i].t - samples[i - 1].t);
    if (gaps.empty())
        return 0;
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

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
    FinishRepeats();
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
    FinishRepeats();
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
    FinishRepeats();
    EndRun();
    Tell();
}

SessionOutcome CStepRunner::StartRepeats(int a, int b, int repeats)
{
    FinishRepeats();
    m_edges = false;
    EndRun();
    m_a = a;
    m_b = b;
    m_repeatMax = std::clamp(repeats, 1, MAX_REPEATS);
    m_repeatRuns.clear();
    m_repeatSpacing = 0;
    m_repeating = true;
    m_repeatPhase = RepeatPhase::Returning;
    const SessionOutcome outcome = OpenRun(a, true, false);
    if (outcome.Ok())
        Uncounted(); // the return is no run of its own
    else
        FinishRepeats();
    Tell();
    return outcome;
}

void CStepRunner::RepeatReturn()
{
    m_repeatPhase = RepeatPhase::Returning;
    const RunSettings settings = m_repeatRuns.front().settings;
    const SessionOutcome outcome = OpenRun(m_a, true, false, &settings);
    if (outcome.Ok())
        Uncounted();
    else
        FinishRepeats();
}

void CStepRunner::RepeatStep()
{
    // Where in the beat of the reads this repeat's samples fall: the write
    // at a fraction of half the spacing into an idle link (after the reads
    // held at the rest's end have ended: RepeatRunEnded), the first read
    // held for a fraction of the whole spacing after the goal reached the
    // servo. The two fractions come from sequences of different bases
    // (2 here, 3 for the write), so that together they fill the plane of
    // both ever more finely.
    const double u = VanDerCorput(unsigned(m_repeatRuns.size()));
    m_repeatPhase = RepeatPhase::Stepping;
    const RunSettings settings = m_repeatRuns.empty() ? RunSettings() : m_repeatRuns.front().settings;
    const SessionOutcome outcome = OpenRun(m_b, true, false, m_repeatRuns.empty() ? nullptr : &settings);
    if (!outcome.Ok()) {
        FinishRepeats();
        return;
    }
    Uncounted();
    if (m_hold)
        m_hold(m_current.stepTime + u * m_repeatSpacing);
}

void CStepRunner::Uncounted()
{
    m_current.number = 0;
    --m_runNumber;
}

void CStepRunner::RepeatRunEnded()
{
    if (m_repeatPhase == RepeatPhase::Returning) {
        // At rest at A: the reads held while the link goes idle, then the
        // staggered step.
        if (m_repeatSpacing <= 0) {
            double first = 0;
            double last = 0;
            if (m_buffer.Extent(first, last))
                m_repeatSpacing = MedianSpacing(m_buffer.CopySpan(last - RUN_SETTLE_HOLD_S, NEVER));
            m_repeatSpacing = std::clamp(m_repeatSpacing, 0.0, 0.1);
        }
        const double half = VanDerCorput(unsigned(m_repeatRuns.size()), 3) * m_repeatSpacing / 2;
        if (m_hold)
            m_hold(NEVER);
        m_repeatPhase = RepeatPhase::Waiting;
        m_repeatWriteAt = m_clock() + m_repeatSpacing + half;
        return;
    }
    if (int(m_repeatRuns.size()) >= m_repeatMax || RepeatsFine())
        FinishRepeats();
    else
        RepeatReturn();
}

bool CStepRunner::RepeatsFine()
{
    const StepMetrics m = MergedRun(m_repeatRuns).metrics;
    const auto fine = [](const TimeFigure& f) {
        return f.Resolved() && f.resolution <= REPEAT_SPACING_S + 1e-9;
    };
    if (fine(m.rise) && fine(m.settling))
        return true;
    // Some spacing the link never goes below (the time a read takes after
    // a write, before 10 % of a small step): enough once REPEATS_NO_FINER
    // repeats in a row made the coarser of the two no finer.
    const double coarser = std::max(m.rise.Resolved() ? m.rise.resolution : NEVER,
                                    m.settling.Resolved() ? m.settling.resolution : NEVER);
    if (m_repeatRuns.size() == 1 || coarser < m_repeatBest - 1e-9) {
        m_repeatBest = coarser;
        m_repeatsNoFiner = 0;
        return false;
    }
    return ++m_repeatsNoFiner >= REPEATS_NO_FINER;
}

void CStepRunner::FinishRepeats()
{
    if (!m_repeating)
        return;
    EndRun();
    m_repeating = false;
    if (m_hold)
        m_hold(0);
    if (m_repeatRuns.empty())
        return;
    ScopeRun merged = MergedRun(m_repeatRuns);
    m_repeatRuns.clear();
    merged.number = ++m_runNumber;
    m_runs.push_back(std::move(merged));
    if (m_runs.size() > m_maxRuns)
        m_runs.erase(m_runs.begin());
    Queue([this, ended = m_runs.back()] {
        if (m_events.runEnded)
            m_events.runEnded(ended);
    });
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

SessionOutcome CStepRunner::OpenRun(int to, bool settles, bool generatorsLast, const RunSettings* known)
{
    EndRun();
    // The settings that shape the motion, as the servo has them now.
    uint8_t regs[REG_IMAGE_SIZE] = {};
    const bool read = !known && m_session.ReadRegisters(REG_DEAD_BAND_1, REG_RANGE - REG_DEAD_BAND_1 + 1,
                                                        regs + REG_DEAD_BAND_1)
                                    .Ok();
    const int from = m_session.Record().goal;
    const SessionOutcome written = m_session.WriteGoal(static_cast<uint16_t>(to));
    if (!written.Ok())
        return Failed(written);
    m_current = ScopeRun();
    m_current.number = ++m_runNumber;
    m_current.stepTime = StampOnClock(m_clock, m_session, written.sentAt);
    m_current.from = from;
    m_current.to = to;
    if (known)
        m_current.settings = *known;
    else if (read)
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
    if (m_repeating) {
        // A repeat's step is kept for the merge; the return to A is not kept.
        if (m_repeatPhase == RepeatPhase::Stepping)
            m_repeatRuns.push_back(std::move(run));
        return;
    }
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
    if (m_runOpen && m_runSettles && (now >= m_runLimit || Settled())) {
        EndRun();
        if (m_repeating)
            RepeatRunEnded();
    }
    if (m_repeating && m_repeatPhase == RepeatPhase::Waiting && now >= m_repeatWriteAt)
        RepeatStep();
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
    if (m_repeating && m_repeatPhase == RepeatPhase::Waiting)
        next = std::min(next, m_repeatWriteAt);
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
