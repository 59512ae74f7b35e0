#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/checkprofile.h"
#include "link/registers.h"
#include "link/servosession.h"
#include "scope/scopesample.h"

class CServoSession;

// The health check: a scripted sequence of steps on the servo session, each
// with its measurements judged against a profile. The servo's configuration
// is only read, never written; torque, control mode, goal and the line's
// mode are put back as they were at the start, also after a failure or a
// cancel.

enum class CheckVerdict { Pass, Fail, Skipped };
// "PASS", "FAIL", "SKIPPED"
const char* CheckVerdictText(CheckVerdict verdict);

// One measurement of a check.
struct CheckLine {
    const CheckMeasure* measure = nullptr;
    double value = 0;       // NaN when it could not be measured (then FAIL, or SKIPPED)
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
};

// One move of the check kept whole for a plot: a full travel or a step
// response, from the goal write until the servo stood still.
struct CheckTrace {
    CheckStep step = CheckStep::Speed;
    std::string name;                  // "up", "down"; "small", "medium", "large"
    int from = 0;                      // the position at the goal write
    int goal = 0;
    double stepTime = 0;               // the goal write, on the samples' clock
    std::vector<ScopeSample> samples;  // after the goal write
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
    std::vector<ScopeSample> samples;     // goal and position through the check, for a plot
    std::vector<CheckTrace> traces;       // the full travels and the step responses, in order
    double seconds = 0;                   // the whole check

    // Nothing failed, nothing was cut short.
    bool Passed() const;
    size_t Count(CheckVerdict verdict) const;
};

// Time and waiting, from outside: the machine's clock and real waits in the
// program, the simulation's virtual clock in tests.
struct CheckEnv {
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // Waits `ms` milliseconds; false when the check is to stop instead.
    std::function<bool(int ms)> wait;
    // Whether a stop has been asked for, without waiting.
    std::function<bool()> cancelled;
    // Told when a step begins (optional), on the check's thread.
    std::function<void(CheckStep)> stepStarted;
    // Told of each status read (optional), on the check's thread: goal and
    // position for a live plot. It must only hand the sample on.
    std::function<void(const ScopeSample&)> sampled;
};

struct CheckOptions {
    // The pulse for the pulse-following step (its period and adjustment; the
    // width is the check's own) and for putting a line that was in pulse
    // generation back as it was (all of it).
    PulseSettings pulse;
};

// What a run on the servo (the health check, the endurance run) finds when
// it starts and puts back when it ends: the line's mode, and torque, control
// mode and goal (0x32..0x38) once they were read.
struct ServoHold {
    bool taken = false; // Take was called: there is something to put back
    LineMode line = LineMode::Unknown;
    bool read = false; // torque, control mode and goal are known
    uint8_t torque = 1;
    uint8_t controlMode = CONTROL_MODE_PULSE;
    uint16_t goal = POSITION_MAX / 2;

    // Notes the line's mode, enters packet mode with a ping and reads
    // torque, control mode and goal. On failure `what` names the request.
    SessionOutcome Take(CServoSession& session, std::string& what);
    // Torque, control mode and goal written back (in packet mode), then the
    // line back to pulse generation with `pulse` when it was there; nothing
    // before a Take. Empty, or why torque, control mode and goal could not be
    // put back.
    std::string PutBack(CServoSession& session, const PulseSettings& pulse) const;
};

// Runs the check on `session`, whose servo line may be in any mode. Returns
// when it is done, failed, or env.cancelled() / a false env.wait() stopped it.
CheckReport RunHealthCheck(CServoSession& session, const CheckProfile& profile, const CheckEnv& env,
                           const CheckOptions& options = {});
