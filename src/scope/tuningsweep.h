#pragma once

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "link/servosession.h"
#include "scope/scopebuffer.h"
#include "scope/scoperun.h"
#include "scope/steprunner.h"
#include "settings/settingcatalog.h"

// The tuning sweep: one motion setting tried at a list of values, each with
// a few step runs between two goals, and the value that did best by a rule.
//
// Each value is written through the servo session's configuration write
// (so the history keeps it, like a SET), then the runs are made by a
// CStepRunner of the sweep's own: for each run the servo goes to A and
// comes to rest there (a run the sweep does not count), then steps to B
// (the run it counts). At the end, on Cancel and after a failure the
// servo's original bytes of every register the sweep wrote are written back,
// unless a value was applied: then that value stays.
//
// Like the step runner it keeps no timer and no thread: its owner fills the
// buffer with samples, and calls Advance() at NextDeadline() and whenever
// new samples came. Not thread-safe: every call on one thread. The servo
// must be under bus control with torque on (SCOPE is; the command line puts
// it there).

// The settings a sweep may try: P(Run), P(Hold), ACC, DCC, Punch, DeadBand.
bool SweepableSetting(const SettingInfo& setting);
// Their keys, in that order, as `quelmar-cli set` takes them.
const std::vector<const SettingInfo*>& SweepableSettings();

// The values of a text: numbers apart by spaces or commas ("10 20 30"), and
// ranges "FROM..TO" with an optional "step N" after them ("10..50 step 10";
// without a step, 1). Each value is checked against the setting's range.
struct SweepValues {
    bool ok = false;
    std::vector<int> values; // register values, in the text's order
    std::string error;       // "70 is out of range: 0 to 50", "no values"
};
SweepValues ParseSweepValues(const SettingInfo& setting, std::string_view text);

// The rule that picks the best value.
enum class SweepBestBy {
    Settling,  // the shortest mean settling time
    Rise,      // the shortest mean rise time
    Overshoot, // the least mean overshoot
};
// "settling", "rise", "overshoot".
const char* SweepBestByName(SweepBestBy rule);
// A rule by its name; false for none.
bool ParseSweepBestBy(std::string_view name, SweepBestBy& rule);

struct SweepPlan {
    const SettingInfo* setting = nullptr;
    std::vector<int> values;     // register values
    int steps = 3;               // runs per value, 1..MAX_STEPS
    // Each run the merge of up to this many repeats of the step (1: a
    // single step), as SCOPE's "Repeat ×N": 1..CStepRunner::MAX_REPEATS.
    int repeats = 1;
    int a = 300;                 // each run steps from A to B
    int b = 700;
    SweepBestBy bestBy = SweepBestBy::Settling;
    // A value is eligible for best only when no run of it overshot by more
    // than this (percent of the step); negative: no limit.
    double maxOvershootPct = -1;
    // At the end, write the best value and keep it instead of the original
    // (the command line's --apply); the original when no value was best.
    bool applyBest = false;
    // What the history calls the writes: "SCOPE sweep", "quelmar-cli tune".
    std::string source = "sweep";

    static constexpr int MAX_STEPS = 100;
    static constexpr size_t MAX_VALUES = 256;
};

// Mean or worst of a value's runs. A figure no run had (never settled,
// never reached 90 %) has no value in the mean when no run had it; in the
// worst it has none when any run lacked it; a value without runs has none.
// A time figure's mean carries the coarsest resolution of the runs and is
// resolved only when every run's was; the worst is the worst run's figure.
struct SweepFigures {
    TimeFigure rise;
    double overshootPct = std::numeric_limits<double>::quiet_NaN();
    TimeFigure settling;
    double steadyError = std::numeric_limits<double>::quiet_NaN(); // the mean of the errors; the worst: the largest in size
    TimeFigure secPer60;    // the travel speed; the worst: the slowest
};

struct SweepValueResult {
    int value = 0;                 // register value
    std::vector<ScopeRun> runs;    // the counted runs, A to B, with samples
    int validRuns = 0;             // runs with figures
    SweepFigures mean;
    SweepFigures worst;
    bool eligible = false;         // every run had the rule's figure and kept to the limit
};

// The mean and worst of the value's runs and whether it is eligible as best
// by the plan (all its runs made, the rule's figure in every run, the worst
// overshoot within the limit).
void SummariseRuns(SweepValueResult& result, const SweepPlan& plan);

class CTuningSweep {
public:
    using Clock = CStepRunner::Clock;

    enum class State {
        Idle,      // not started
        Running,
        Done,      // every value tried; the final value written
        Cancelled, // Cancel(), or Apply() while it ran; the final value written
        Failed,    // a write or a read failed; the original was tried back
    };

    struct Events {
        // A value was written through the session (index into the plan's values).
        std::function<void(size_t index)> valueWritten;
        // A counted run of value `index` ended; Results() has it.
        std::function<void(size_t index, const ScopeRun& run)> runEnded;
        // The sweep ended (Done, Cancelled or Failed), the final write made.
        std::function<void()> ended;
    };

    CTuningSweep(CServoSession& session, const CScopeBuffer& buffer, Clock clock, Events events = {});
    CTuningSweep(const CTuningSweep&) = delete;
    CTuningSweep& operator=(const CTuningSweep&) = delete;

    // Checks the plan (a sweepable setting, values in its range, 1..MAX_STEPS
    // runs, A and B apart and in 0..1023) before anything is sent; then reads
    // the configuration, writes the first value and starts its first run.
    // False with Error() when the plan is refused (PlanError: nothing sent,
    // the last sweep's state and results kept) or the first read or write
    // failed (Failed, the original tried back, the end told).
    bool Start(const SweepPlan& plan);
    // Why Start would refuse the plan; empty when it would not.
    static std::string PlanError(const SweepPlan& plan);
    // Stops the runs and writes the original back, unless a value was applied.
    void Cancel();
    // Writes value `index` of the plan and keeps it: while the sweep runs it
    // ends it (nothing more is tried, the original is not written back);
    // after it ended, the value is written now. False with Error() when the
    // write failed or nothing was started.
    bool Apply(size_t index);

    // Holds the sampler's reads for the repeats' stagger (CStepRunner).
    void SetReadHold(CStepRunner::ReadHold hold) { m_runner.SetReadHold(std::move(hold)); }
    // Does what is due: ends a run that came to rest or reached its limit,
    // and makes the next step, value or the end.
    void Advance();
    // When Advance() has something timed to do next; infinity when nothing waits.
    double NextDeadline() const;

    State CurrentState() const { return m_state; }
    bool Running() const { return m_state == State::Running; }
    const SweepPlan& Plan() const { return m_plan; }
    // One result per value tried so far, in the plan's order.
    const std::vector<SweepValueResult>& Results() const { return m_results; }
    // The value being tried (index into the plan's values) while running.
    size_t CurrentIndex() const { return m_index; }
    // The best value by the plan's rule among those with every run done, or -1.
    int BestIndex() const;
    // The servo's value when the sweep started (register value).
    int OriginalValue() const { return m_original; }
    // The value the servo was left with (register value); the original
    // unless one was applied or the restore failed.
    int FinalValue() const { return m_final; }
    // Whether the sweep wrote anything to the servo (and so had something to put back).
    bool Wrote() const { return !m_touched.empty(); }
    // The value applied, or -1.
    int AppliedIndex() const { return m_applied; }
    // Why the plan was refused, or the sweep failed; empty otherwise.
    const std::string& Error() const { return m_error; }
    // Why writing the original (or the applied value) back failed; empty when it went.
    const std::string& RestoreError() const { return m_restoreError; }

private:
    enum class Phase { Returning, Stepping };

    // Writes register value `raw` of the setting; false with m_error.
    bool WriteValue(int raw, const std::string& what);
    void BeginValue();
    void NextRun();
    void OnRunEnded(const ScopeRun& run);
    void Fail(const std::string& why);
    // Stops the runs and writes the final value: the applied or the original.
    void Finish(State state);

    CServoSession& m_session;
    const CScopeBuffer& m_buffer;
    const Clock m_clock;
    const Events m_events;
    CStepRunner m_runner;

    SweepPlan m_plan;
    State m_state = State::Idle;
    Phase m_phase = Phase::Returning;
    size_t m_index = 0;
    int m_run = 0;                  // counted runs of the current value so far
    RegisterImage m_originalImage{}; // the servo's configuration at the start
    RegisterImage m_image{};         // what the servo holds now, as far as the sweep wrote
    std::vector<RegWrite> m_touched; // every register the sweep wrote
    int m_original = 0;
    int m_final = 0;
    int m_applied = -1;
    std::vector<SweepValueResult> m_results;
    std::string m_error;
    std::string m_restoreError;
};

// The table SCOPE shows and `quelmar-cli tune` prints: the header and one
// row of texts per value tried, the best one marked.
struct SweepTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    int bestRow = -1;
};
SweepTable SweepTableOf(const CTuningSweep& sweep);
// The table as aligned text columns, one line each.
std::string SweepTableText(const SweepTable& table);
// The sweep as JSON (the command line's --json; its shape is in the README).
std::string SweepJson(const CTuningSweep& sweep);
