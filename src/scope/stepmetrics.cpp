#include "scope/stepmetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double NOT_REACHED = std::numeric_limits<double>::quiet_NaN();
constexpr double TICK_SECONDS = 0.020;

// Progress of a position along the step: 0 at `from`, 1 at `to`, whichever
// way the step goes.
double Progress(const ScopeSample& s, int from, int to)
{
    return double(s.position - from) / double(to - from);
}

// The time at which the progress first reaches `level`, interpolated between
// the two samples around it; the first sample's time when it starts beyond.
double Crossing(const std::vector<ScopeSample>& samples, int from, int to, double level, double stepTime)
{
    double prevT = stepTime;
    double prevP = 0;
    for (const ScopeSample& s : samples) {
        const double p = Progress(s, from, to);
        if (p >= level) {
            if (p == prevP)
                return s.t;
            return prevT + (level - prevP) / (p - prevP) * (s.t - prevT);
        }
        prevT = s.t;
        prevP = p;
    }
    return NOT_REACHED;
}

} // namespace

StepMetrics ComputeStepMetrics(std::vector<ScopeSample> samples, double stepTime, int from, int to)
{
    StepMetrics m;
    samples.erase(samples.begin(),
                  std::find_if(samples.begin(), samples.end(), [&](const ScopeSample& s) { return s.t >= stepTime; }));
    if (from == to || samples.empty())
        return m;
    m.valid = true;

    const double t10 = Crossing(samples, from, to, 0.1, stepTime);
    const double t90 = Crossing(samples, from, to, 0.9, stepTime);
    m.riseTime = t90 - t10; // NaN when either never came

    double peak = 0;
    for (const ScopeSample& s : samples)
        peak = std::max(peak, Progress(s, from, to));
    m.overshootPct = peak > 1 ? (peak - 1) * 100 : 0;

    // Settled from the first sample after the last one outside the band.
    size_t settledFrom = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i].position - to) > SETTLE_BAND)
            settledFrom = i + 1;
    }
    m.settlingTime = settledFrom < samples.size() ? samples[settledFrom].t - stepTime : NOT_REACHED;

    // The end of the run: the second half of the samples once settled (the
    // first may still be creeping in), or the last quarter of them when it
    // never settled.
    const size_t tail = settledFrom < samples.size() ? settledFrom + (samples.size() - settledFrom) / 2
                                                     : samples.size() - (samples.size() + 3) / 4;
    double sum = 0;
    for (size_t i = tail; i < samples.size(); ++i)
        sum += to - samples[i].position;
    m.steadyError = sum / double(samples.size() - tail);

    m.travelTime = NOT_REACHED;
    for (const ScopeSample& s : samples) {
        if (std::abs(s.position - to) <= SETTLE_BAND) {
            m.travelTime = s.t - stepTime;
            break;
        }
    }
    if (!std::isnan(m.travelTime)) {
        // The travel test counts 20 ms ticks from the goal write and looks
        // for arrival at each: a run that arrives within its n-th tick took
        // n ticks. So the travel time, in ticks, rounded up (a hair of
        // floating-point noise above a whole tick does not make one more).
        m.ticks = static_cast<int>(std::ceil(m.travelTime / TICK_SECONDS - 1e-9));
        // The travel test passes its end points; a step passes its own, in
        // order, so the span is the step's size.
        m.travel = ComputeTravelSpeed(m.ticks, static_cast<int16_t>(std::min(from, to)),
                                      static_cast<int16_t>(std::max(from, to)));
    }
    return m;
}
