#include "scope/stepmetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double NOT_REACHED = std::numeric_limits<double>::quiet_NaN();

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

// The time at which the servo enters the settling band around `to`. A servo
// comes to a stop on the goal, so the sample after the entry may show it
// already stopped there, and a line to it would put the entry too late: the
// entry is where the motion between the two samples before it, carried on,
// meets the band's edge, and never after the first sample inside. Without
// two samples in motion before it, the line between the samples around it.
double Arrival(const std::vector<ScopeSample>& samples, double stepTime, int from, int to)
{
    const double level = 1.0 - double(SETTLE_BAND) / std::abs(to - from);
    double t1 = stepTime, p1 = 0; // the last sample outside the band
    double t0 = stepTime, p0 = 0; // and the one before it
    bool two = false;
    for (const ScopeSample& s : samples) {
        const double p = Progress(s, from, to);
        if (p >= level) {
            if (two && p1 > p0 && t1 > t0) {
                const double at = t1 + (level - p1) * (t1 - t0) / (p1 - p0);
                return std::min(at, s.t);
            }
            if (p == p1)
                return s.t;
            return t1 + (level - p1) / (p - p1) * (s.t - t1);
        }
        two = t1 > stepTime;
        t0 = t1;
        p0 = p1;
        t1 = s.t;
        p1 = p;
    }
    return NOT_REACHED;
}

} // namespace

TravelSpeed TravelSpeedOver(double seconds, int counts)
{
    // The travel test's formula with the time as measured instead of in
    // whole 20 ms ticks.
    const double degrees = double(float(counts * DEGREES_PER_COUNT));
    const double secPer60 = seconds / degrees * 60;
    TravelSpeed speed{float(secPer60), 0, false};
    const double rpm = 1 / (secPer60 * 6) * 60;
    if (std::isfinite(rpm) && rpm >= std::numeric_limits<int32_t>::min() && rpm <= std::numeric_limits<int32_t>::max()) {
        speed.rpm = static_cast<int32_t>(std::trunc(rpm));
        speed.rpmFinite = true;
    }
    return speed;
}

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

    // Arrival: the moment the position enters the band, between samples,
    // so that the figures do not hop with where the step fell between two
    // samples.
    const double arrived = Arrival(samples, stepTime, from, to);
    m.travelTime = std::isnan(arrived) ? NOT_REACHED : std::max(0.0, arrived - stepTime);
    if (!std::isnan(m.travelTime))
        m.travel = TravelSpeedOver(m.travelTime, std::abs(to - from));
    return m;
}
