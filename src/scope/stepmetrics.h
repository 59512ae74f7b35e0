#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timefigure.h"
#include "link/travelspeed.h"
#include "scope/scopesample.h"

// Counts around the goal within which the servo counts as arrived (the
// travel test's margin) and as settled.
constexpr int SETTLE_BAND = 5;

// The figures of one step response. Times are seconds from the step, each a
// TimeFigure: the moment of its event interpolated between the samples on
// either side of it, its resolution the spacing of those two samples (for
// the rise, the larger of the spacings at 10 % and at 90 %), its sample
// count the samples of the motion that led to it: from the one before the
// 10 % crossing to the one after the event. A time that never came (the 90 % level never reached, the
// servo never stayed in the band, never arrived) has no value (NaN).
//
// The step itself is a point of the response: at the step time the servo is
// still where it was (`from`), so the first crossing after it is
// interpolated from there when no sample lies between; that point is no
// sample and is not counted.
struct StepMetrics {
    bool valid = false;        // a non-zero step with samples after it
    TimeFigure rise;           // 10 % to 90 % of the step
    double overshootPct = 0;   // beyond the goal, % of the step; 0 without
    TimeFigure settling;       // from the step until it entered the band for
                               // good (between the last sample outside and
                               // the first inside)
    double steadyError = 0;    // goal minus the mean position at the end, counts
                               // (the later half of the settled samples)
    TimeFigure travel;         // from the step until it first reached the
                               // band's edge on its way
    int travelledCounts = 0;   // from `from` to the band's edge
    TravelSpeed speed{0, 0, false}; // over travel and travelledCounts
    TimeFigure secPer60;       // speed.secPer60, with travel's resolution
                               // carried through (seconds per 60 degrees)
    TimeFigure rpm;            // speed.rpm (when finite), with the resolution
                               // carried through to first order
};

// A step figure as people read it (TimeFigureText), with as many decimals
// as its resolution needs once multiplied by `scale`: none down to 1, one
// down to 0.1, then two, three at most ("17 ± 2 ms", "0.12 ± 0.01 s/60°").
std::string StepFigureText(const TimeFigure& figure, double scale, const std::string& unit);

// s/60° and rpm of `counts` travelled in `seconds`: the travel test's
// formula, with a measured time instead of whole 20 ms ticks.
TravelSpeed TravelSpeedOver(double seconds, int counts);

// The figures of the step from `from` to `to` at time `stepTime`, from the
// samples (in time order) taken after it; samples before the step are
// skipped. Works on its own copy, so the sampler can go on meanwhile.
StepMetrics ComputeStepMetrics(std::vector<ScopeSample> samples, double stepTime, int from, int to);

// One repeat of a step: its samples (in time order) and its step time, when
// its goal write reached the servo (the write's `sentAt`).
struct StepRepeat {
    const std::vector<ScopeSample>* samples = nullptr;
    double stepTime = 0;
};

// The equivalent-time merge of repeats of the same step (the same from and
// to, each from rest): every sample of every repeat at its time since that
// repeat's step, so the step is at 0, in time order (repeats in the order
// given where times tie). A servo that repeats itself gives one response
// sampled as finely as the repeats' samples fall apart in that time; the
// merged list has no gaps (each repeat is whole on its own).
std::vector<ScopeSample> MergeStepRepeats(const std::vector<StepRepeat>& repeats);
