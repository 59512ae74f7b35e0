#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "link/servosession.h"
#include "scope/scopebuffer.h"
#include "scope/scopeclock.h"
#include "scope/scoperun.h"

// The step generator: steps of the goal through the servo session, each one
// a run over the sampled history, and the end of each run.
//
// It keeps no timer and no thread: its owner calls Advance() when the clock
// reaches NextDeadline() and whenever new samples have come (a settling run
// ends on what they show). Not thread-safe: every call on one thread. The
// events are told at the end of the call that caused them, in the order
// they happened, once the runner's state is final: a handler may call the
// runner again (start the next step when a run ended, say).
//
// A run is one step of the goal, from the goal in force to the new one. It
// ends when the servo has come to rest, or at the limit for its distance
// and speed setting (a run that settles); an edge of the square wave ends
// with the next edge. Any new step, and Stop(), end the run in progress.
// A goal write that fails is told once, starts nothing and stops the
// generator.
//
// Each run's step time is when its goal write reached the servo (the
// write's stamp, on the runner's clock, which runs with the session's), so
// that the samples, stamped the same way, are timed from the moment the
// servo was told.
//
// Repeats (StartRepeats): the same step from rest at A to B, again and
// again, merged by the time since each goal reached the servo until the
// merged response is sampled finely enough around its 10 %, 90 % and
// settling points (REPEAT_SPACING_S), the number of repeats is reached, or
// REPEATS_NO_FINER repeats in a row made it no finer (a link that cannot);
// one run, the merge, is kept and told. A link whose reads fall on a fixed
// beat after each write would give every repeat the same sample times: each
// repeat's goal write waits for an idle link and a stagger of its own, and
// holds the sampler's reads (SetReadHold) until a stagger after it.
class CStepRunner {
public:
    // Seconds on a clock that runs with the session's.
    using Clock = std::function<double()>;
    // Holds the sampler's reads until a time on the clock (infinity: until
    // the next call): CScopeSampler::HoldReadsUntil.
    using ReadHold = std::function<void(double until)>;

    struct Events {
        // The servo was told `goal`.
        std::function<void(int goal)> goalWritten;
        // A goal write failed; nothing was started and the generator is off.
        std::function<void(const SessionOutcome& outcome)> writeFailed;
        // A run ended, with its samples and figures; Runs() keeps it too.
        std::function<void(const ScopeRun& run)> runEnded;
    };

    static constexpr size_t MAX_RUNS = 100;
    static constexpr int MAX_REPEATS = 64;
    // The merged response is fine enough with its samples at most this far
    // apart around its events.
    static constexpr double REPEAT_SPACING_S = 0.002;
    // Or once this many repeats in a row made it no finer.
    static constexpr int REPEATS_NO_FINER = 8;

    // The runner keeps the `maxRuns` newest ended runs.
    CStepRunner(CServoSession& session, const CScopeBuffer& buffer, Clock clock, Events events = {},
                size_t maxRuns = MAX_RUNS);
    CStepRunner(const CStepRunner&) = delete;
    CStepRunner& operator=(const CStepRunner&) = delete;

    // A run from the goal in force to `to`, now: reads the settings that
    // shape the motion, writes the goal; a run that settles. The generator
    // goes on, unless the write failed.
    SessionOutcome StepTo(int to);
    // The goal to `from` at once (not a run; no write when it is the goal in
    // force), then after `dwellMs` the step to `to`, a run that settles. The
    // generator is active until that run ends.
    SessionOutcome Step(int from, int to, int dwellMs);
    // The goal to `a` at once (not a run), then every `dwellMs` to the other
    // end, first to `b`; each edge a run that ends with the next one. Active
    // until Stop().
    SessionOutcome StartSquare(int a, int b, int dwellMs);
    // The step from `a` to `b` repeated up to `repeats` times (1..MAX_REPEATS),
    // each from rest at `a`: the goal to A, a rest there, the step to B, a
    // run that settles; until the merged response is fine enough. One run,
    // the merge (ScopeRun::repeats), told when it ends; Stop() or a new step
    // keeps the merge of the repeats made so far. Active until then.
    SessionOutcome StartRepeats(int a, int b, int repeats);
    // The stagger before the first read after each repeated step.
    void SetReadHold(ReadHold hold) { m_hold = std::move(hold); }
    // The repeats merged so far while StartRepeats runs (its repeats so far).
    int RepeatsDone() const { return int(m_repeatRuns.size()); }

    // While the generator waits for an edge: the ends it steps between and
    // whether it goes on after the next edge (a square wave) or not (that
    // edge is a run that settles, and the last).
    void Adjust(int a, int b, bool square);
    // Stops the generator and ends the run in progress.
    void Stop();

    // Does what is due at the clock's time: ends a settling run that has
    // come to rest or reached its limit, and makes an edge that is due (one,
    // however late; the edges missed meanwhile are skipped).
    void Advance();
    // When Advance() has something timed to do next (seconds on the clock):
    // the next edge or the settling run's limit; infinity when nothing waits.
    double NextDeadline() const;

    // The generator runs: edges are to come, or its single step's run is open.
    bool Active() const { return m_edges || m_singleRun || m_repeating; }
    bool RunOpen() const { return m_runOpen; }
    // The run in progress, without samples or figures yet (RunOpen()).
    const ScopeRun& Current() const { return m_current; }
    // The ended runs, oldest first, with their samples and figures.
    const std::vector<ScopeRun>& Runs() const { return m_runs; }
    // The numbers of runs go on after a clear.
    void ClearRuns() { m_runs.clear(); }

private:
    SessionOutcome StartEdges(int a, int b, int dwellMs, bool square);
    SessionOutcome MoveTo(int goal);
    // `generatorsLast`: the run is the generator's last edge.
    // `known`: the settings (not read again, so that nothing but the goal
    // write goes out).
    SessionOutcome OpenRun(int to, bool settles, bool generatorsLast, const RunSettings* known = nullptr);
    void EndRun();
    void Edge(double now);
    // Repeats: the return to A, the staggered step, what comes after a run.
    void RepeatReturn();
    void RepeatStep();
    void RepeatRunEnded();
    void FinishRepeats();
    // The open run is a part of the repeats, not numbered as a run.
    void Uncounted();
    bool RepeatsFine();
    bool Settled() const;
    SessionOutcome Failed(const SessionOutcome& outcome);
    void Queue(std::function<void()> event);
    void Tell();

    CServoSession& m_session;
    const CScopeBuffer& m_buffer;
    const Clock m_clock;
    const Events m_events;
    const size_t m_maxRuns;

    // The generator.
    bool m_edges = false;     // edges are to come, the next at m_nextEdge
    bool m_square = false;    // it goes on after the next edge
    bool m_singleRun = false; // the open run is its last edge, which settles
    bool m_high = false;      // the last edge went to B
    int m_a = 0;
    int m_b = 0;
    double m_dwell = 0;       // seconds
    double m_nextEdge = 0;

    // The run in progress.
    bool m_runOpen = false;
    bool m_runSettles = false;
    double m_runLimit = 0;    // when a settling run ends unsettled
    ScopeRun m_current;
    int m_runNumber = 0;

    // Repeats.
    bool m_repeating = false;
    int m_repeatMax = 0;
    enum class RepeatPhase { Returning, Waiting, Stepping } m_repeatPhase = RepeatPhase::Returning;
    double m_repeatWriteAt = 0; // Waiting: when the staggered step is due
    double m_repeatSpacing = 0; // the samples' spacing in the first repeat
    double m_repeatBest = 0;    // the finest the coarser spacing has been
    int m_repeatsNoFiner = 0;   // repeats since it was last made finer
    std::vector<ScopeRun> m_repeatRuns;
    ReadHold m_hold;

    std::vector<ScopeRun> m_runs;
    std::deque<std::function<void()>> m_untold; // events not yet told
};
