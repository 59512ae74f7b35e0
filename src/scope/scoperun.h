#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scope/stepmetrics.h"

// The servo settings that shape a step response, as read from the servo at
// the start of a run.
struct RunSettings {
    int pHold = 0;
    int pRun = 0;
    int range = 0;
    int acc = 0;
    int dcc = 0;
    int punch = 0;
    int speed = 0;
    int speedEnable = 0;
    int deadBand = 0;
    bool read = false; // false: the read failed, the values mean nothing

    // From a register image indexed by address (0x00..0x43).
    static RunSettings FromImage(const uint8_t* regs);
    // "P(Hold) 8 P(Run) 30 Range 100 ACC 14 DCC 6 Punch 0 Speed 1023 off DB 2",
    // or "settings not read".
    std::string Label() const;
};

// One step and what came of it.
struct ScopeRun {
    int number = 0;
    double stepTime = 0; // seconds, on the samples' clock
    int from = 0;
    int to = 0;
    RunSettings settings;
    StepMetrics metrics;
    std::vector<ScopeSample> samples; // from the step on, for the overlay
    // What the overlay calls the run; empty: "#number". A tuning sweep's
    // runs carry the value they were made with.
    std::string label;
    // More than 1: the run is the merge of that many repeats of the step
    // (MergeStepRepeats): its samples are on the step's time base
    // (stepTime 0) and are drawn as points, not a line through time.
    int repeats = 1;
};

// The merged run of repeats of one step (the same from and to; the first
// one's number, settings and label): their samples merged by the time since
// each one's goal reached the servo, the figures from them.
ScopeRun MergedRun(const std::vector<ScopeRun>& repeats);

// How long a step's run must show the servo at rest before the run ends.
constexpr double RUN_SETTLE_HOLD_S = 0.5;

// True when the samples of the run that stepped from `from` to `to` at
// `stepTime` show the servo at rest over the last RUN_SETTLE_HOLD_S: inside
// the settling band around `to` all that time, or, away from `from`, not
// moving by more than a count (a servo that stops short of the band). The
// samples need only cover that last stretch and the one before it.
bool RunSettled(const std::vector<ScopeSample>& samples, double stepTime, int from, int to);

// The longest a step's run may last before it ends unsettled, in seconds:
// three times the travel at the servo's speed setting plus a second, at
// least two seconds. Without the settings, the slowest speed setting.
double RunLimitSeconds(const RunSettings& settings, int from, int to);
