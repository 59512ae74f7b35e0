#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "check/checkprofile.h"
#include "check/runcore.h"
#include "base/timefigure.h"
#include "link/registers.h"
#include "link/servosession.h"
#include "scope/scopesample.h"

class CServoSession;

// The health check: a scripted sequence of steps on the servo session, each
// with its measurements judged against a profile. The servo's configuration
// is only read, never written; torque, control mode, goal and the line's
// mode are put back as they were at the start, also after a failure or a
// cancel.

// PASS and FAIL judge a figure against the profile's limit; INFO is a
// figure the profile sets no limit for (reported, not judged, never counted
// among the passes); SKIPPED was not judged for its reason (not measurable
// here, or not resolved: too few samples covered its event).
enum class CheckVerdict { Pass, Fail, Skipped, Info };
// "PASS", "FAIL", "SKIPPED", "INFO"
const char* CheckVerdictText(CheckVerdict verdict);

// One measurement of a check.
struct CheckLine {
    const CheckMeasure* measure = nullptr;
    double value = 0;       // NaN when it could not be measured (then FAIL, or SKIPPED)
    // A time figure's resolution, in the value's unit (NaN: none known, or
    // not a time figure), and the samples that covered its event.
    double resolution = std::numeric_limits<double>::quiet_NaN();
    int samples = 0;
    CheckVerdict verdict = CheckVerdict::Pass;
    std::string limit;      // the profile's, "0..10"; "" when the profile sets none
    std::string note;       // SKIPPED: the reason; FAIL without a value: why;
                            // otherwise what it stands beside ("DeadBand setting 2")
};

// How long a step took, on the check's clock.
struct CheckStepTime {
    CheckStep step;
    double seconds = 0;
    bool ran = false; // false: never started (cancelled or failed before it)
    int repeats = 0;  // moves repeated to resolve its time figures (0: none)
};

// One move of the check kept whole for a plot: a full travel or a step
// response, from the goal write until the servo stood still.
struct CheckTrace {
    CheckStep step = CheckStep::Speed;
    std::string name;                  // "up", "down"; "small", "medium", "large"; "hold"
    int from = 0;                      // the position at the goal write
    int goal = 0;
    double stepTime = 0;               // the goal's arrival at the servo, on the samples' clock
    std::vector<ScopeSample> samples;  // after the goal write (a step response: the
                                       // repeats merged, stepTime 0)
    int repeats = 1;                   // the moves merged into it
};

struct CheckReport {
    std::string profile;
    std::vector<CheckLine> lines;         // in the catalogue's order, as far as the check came
    std::vector<CheckStepTime> steps;     // one per step, in order
    RegisterImage config{};               // the configuration as read at the start
    bool configRead = false;
    bool cancelled = false;
    std::string error;                    // a request that failed and ended the check
    std::string restoreError;             // putting torque, mode or goal back failed
    std::string link;                     // "link: 19 ms a read, at most 52 samples/s"
    std::string stall;                    // "stalled at 720, goal 767"; "" without a stall
    std::vector<ScopeSample> samples;     // goal and position through the check, for a plot
    std::vector<CheckTrace> traces;       // the full travels and the step responses, in order
    double seconds = 0;                   // the whole check

    // Nothing failed, nothing was cut short.
    bool Passed() const;
    size_t Count(CheckVerdict verdict) const;
    // The lines that failed, in the catalogue's order.
    std::vector<const CheckLine*> Failed() const;
};

// Waits, the stop and the samples from outside (the run core's), and who is
// told when a step begins. Time is the session's clock.
struct CheckEnv : RunEnv {
    // Told when a step begins (optional), on the check's thread.
    std::function<void(CheckStep)> stepStarted;
};

struct CheckOptions {
    // The pulse for the pulse-following step (its period and adjustment; the
    // width is the check's own) and for putting a line that was in pulse
    // generation back as it was (all of it).
    PulseSettings pulse;
};

// A measurement judged by `profile`: `figure` times `scale` in the
// measurement's unit. A figure measured but not resolved (fewer than
// TIME_FIGURE_MIN_SAMPLES covered it) is SKIPPED with that reason; without a
// limit INFO; otherwise PASS or FAIL (FAIL for no value).
CheckLine JudgeCheckLine(const CheckProfile& profile, CheckMeasureId id, const TimeFigure& figure, double scale,
                         const std::string& note);
// A figure that is no time figure: INFO without a limit, else PASS or FAIL.
CheckLine JudgeCheckLine(const CheckProfile& profile, CheckMeasureId id, double value, const std::string& note);

// Runs the check on `session`, whose servo line may be in any mode. Returns
// when it is done, failed, or env.cancelled() / a false env.wait() stopped it. Its
// time is the session's clock (CServoSession::Now).
CheckReport RunHealthCheck(CServoSession& session, const CheckProfile& profile, const CheckEnv& env,
                           const CheckOptions& options = {});
