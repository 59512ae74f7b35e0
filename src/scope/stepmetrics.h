#pragma once

#include <cstdint>
#include <vector>

#include "link/travelspeed.h"
#include "scope/scopesample.h"

// Counts around the goal within which the servo counts as arrived (the
// travel test's margin) and as settled.
constexpr int SETTLE_BAND = 5;

// The figures of one step response. Times are seconds from the step; a time
// that never came (the 90 % level never reached, the servo never stayed in
// the band, never arrived) is NaN.
struct StepMetrics {
    bool valid = false;        // a non-zero step with samples after it
    double riseTime = 0;       // 10 % to 90 % of the step
    double overshootPct = 0;   // beyond the goal, % of the step; 0 without
    double settlingTime = 0;   // from the step until it stays within the band
    double steadyError = 0;    // goal minus the mean position at the end, counts
                               // (the later half of the settled samples)
    double travelTime = 0;     // from the step until first within the band,
                               // interpolated between the samples around it
    TravelSpeed travel{0, 0, false}; // over travelTime and the step's size
};

// s/60° and rpm of `counts` travelled in `seconds`: the travel test's
// formula, with a measured time instead of whole 20 ms ticks.
TravelSpeed TravelSpeedOver(double seconds, int counts);

// The figures of the step from `from` to `to` at time `stepTime`, from the
// samples (in time order) taken after it; samples before the step are
// skipped. Works on its own copy, so the sampler can go on meanwhile.
StepMetrics ComputeStepMetrics(std::vector<ScopeSample> samples, double stepTime, int from, int to);
