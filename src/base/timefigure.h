#pragma once

#include <limits>
#include <string>

// A figure measured in time from samples of the servo (a rise time, a
// settling time, a travel time, a response delay, a speed derived from a
// travel time), with how exact it is.
//
// `resolution` is the effective spacing of the samples around the event the
// figure measures, in the figure's own unit: the figure is known to about
// that much. `samples` counts the samples that covered the event (for a
// crossing: those in the stretch where the signal went through it); a figure
// covered by fewer than TIME_FIGURE_MIN_SAMPLES is not resolved: the link
// sampled too coarsely to say, and a verdict on it would be a guess.
struct TimeFigure {
    double value = std::numeric_limits<double>::quiet_NaN();
    double resolution = std::numeric_limits<double>::quiet_NaN();
    int samples = 0;

    bool Measured() const { return value == value; } // not NaN
    bool Resolved() const;
};

constexpr int TIME_FIGURE_MIN_SAMPLES = 3;

// The figure as people read it, the same in every locale: value and
// resolution multiplied by `scale` (1000 for seconds shown in ms), with
// `decimals` digits, then the unit: "17 ± 2 ms"; "17 ms" when the resolution
// is unknown; "not resolved" when the figure is measured but not resolved;
// "--" when there is no value.
std::string TimeFigureText(const TimeFigure& figure, double scale, int decimals, const std::string& unit);
