#include "scope/stepmetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double NOT_REACHED = std::numeric_limits<double>::quiet_NaN();

// The response as the metrics see it: the step point (the step time, still
// at `from`) and then each sample's time, progress along the step (0 at
// `from`, 1 at `to`, whichever way the step goes) and distance from the goal.
struct Response {
    double stepTime = 0;
    int from = 0;
    int to = 0;
    const std::vector<ScopeSample>& samples;

    double Progress(int i) const
    {
        return i < 0 ? 0.0 : double(samples[size_t(i)].position - from) / double(to - from);
    }
    double Distance(int i) const { return std::abs((i < 0 ? from : samples[size_t(i)].position) - to); }
    double Time(int i) const { return i < 0 ? stepTime : samples[size_t(i)].t; }
};

// An event between two points of the response: `before` (-1: the step
// point) and `after`, at `t`, interpolated between them.
struct Event {
    double t = NOT_REACHED;
    int before = -1;
    int after = -1;

    bool Found() const { return after >= 0; }
    double Spacing(const Response& r) const { return r.Time(after) - r.Time(before); }
};

// Where the line between the points `a` (value va) and `b` (value vb) meets
// `level`, which lies between the two values.
double Between(const Response& r, int a, double va, int b, double vb, double level)
{
    const double ta = r.Time(a);
    const double tb = r.Time(b);
    if (va == vb)
        return tb;
    return ta + (level - va) / (vb - va) * (tb - ta);
}

// The first time the progress reaches `level`.
Event Crossing(const Response& r, double level)
{
    Event e;
    for (int i = 0; i < int(r.samples.size()); ++i) {
        if (r.Progress(i) >= level) {
            e.before = i - 1;
            e.after = i;
            e.t = Between(r, i - 1, r.Progress(i - 1), i, r.Progress(i), level);
            return e;
        }
    }
    return e;
}

// The entry into the band around the goal between `outside` (the point
// before, outside the band; -1: the step point) and the sample after it,
// inside the band.
Event BandEntry(const Response& r, int outside)
{
    Event e;
    e.before = outside;
    e.after = outside + 1;
    e.t = Between(r, outside, r.Distance(outside), outside + 1, r.Distance(outside + 1), SETTLE_BAND);
    return e;
}

// The figure of the time from the step to `last`, whose stretch of samples
// begins at the point before `first`.
TimeFigure Figure(double value, const Event& first, const Event& last, double resolution)
{
    TimeFigure f;
    f.value = value;
    f.resolution = resolution;
    f.samples = last.after - std::max(first.before, 0) + 1;
    return f;
}

} // namespace

std::string StepFigureText(const TimeFigure& figure, double scale, const std::string& unit)
{
    const double resolution = figure.resolution * scale;
    int decimals = 0;
    while (decimals < 3 && std::isfinite(resolution) && resolution > 0 && resolution < std::pow(10.0, -decimals) - 1e-12)
        ++decimals;
    return TimeFigureText(figure, scale, decimals, unit);
}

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
    const Response r{stepTime, from, to, samples};
    const int n = int(samples.size());

    const Event c10 = Crossing(r, 0.1);
    const Event c90 = Crossing(r, 0.9);
    if (c10.Found() && c90.Found())
        m.rise = Figure(c90.t - c10.t, c10, c90, std::max(c10.Spacing(r), c90.Spacing(r)));

    double peak = 0;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, r.Progress(i));
    m.overshootPct = peak > 1 ? (peak - 1) * 100 : 0;

    // The last point outside the band; the step point when none is (and
    // the step is larger than the band).
    int lastOutside = -2;
    for (int i = n - 1; i >= -1 && lastOutside == -2; --i) {
        if (r.Distance(i) > SETTLE_BAND)
            lastOutside = i;
    }
    const size_t settledFrom = size_t(lastOutside + 1); // n: never settled
    if (lastOutside >= -1 && lastOutside < n - 1) {
        const Event settled = BandEntry(r, lastOutside);
        const Event& start = c10.Found() && c10.before < settled.before ? c10 : settled;
        m.settling = Figure(settled.t - stepTime, start, settled, settled.Spacing(r));
    }

    // The end of the run: the second half of the samples once settled (the
    // first may still be creeping in), or the last quarter of them when it
    // never settled.
    const size_t count = samples.size();
    const size_t tail = lastOutside >= -1 && settledFrom < count ? settledFrom + (count - settledFrom) / 2
                                                                  : count - (count + 3) / 4;
    double sum = 0;
    for (size_t i = tail; i < count; ++i)
        sum += to - samples[i].position;
    m.steadyError = sum / double(count - tail);

    // Travel: the first time it reached the band's edge on its way; a servo
    // that overshoots may fly through the band between two samples.
    if (r.Distance(-1) > SETTLE_BAND) {
        const Event arrived = Crossing(r, 1.0 - double(SETTLE_BAND) / std::abs(to - from));
        if (arrived.Found()) {
            const Event& start = c10.Found() && c10.before < arrived.before ? c10 : arrived;
            m.travel = Figure(std::max(0.0, arrived.t - stepTime), start, arrived, arrived.Spacing(r));
        }
    }
    if (m.travel.Measured()) {
        m.travelledCounts = std::max(1, std::abs(to - from) - SETTLE_BAND);
        m.speed = TravelSpeedOver(m.travel.value, m.travelledCounts);
        const double perSecond = double(m.speed.secPer60) / m.travel.value; // s/60° per second of travel
        m.secPer60.value = m.speed.secPer60;
        m.secPer60.resolution = std::isfinite(perSecond) ? m.travel.resolution * perSecond : NOT_REACHED;
        m.secPer60.samples = m.travel.samples;
        if (m.speed.rpmFinite) {
            // rpm = 10 / (s/60°): d rpm = 10 / (s/60°)² d (s/60°).
            const double s60 = m.secPer60.value;
            m.rpm.value = m.speed.rpm;
            m.rpm.resolution = 10 / (s60 * s60) * m.secPer60.resolution;
            m.rpm.samples = m.travel.samples;
        }
    }
    return m;
}

std::vector<ScopeSample> MergeStepRepeats(const std::vector<StepRepeat>& repeats)
{
    std::vector<ScopeSample> merged;
    size_t total = 0;
    for (const StepRepeat& r : repeats)
        total += r.samples ? r.samples->size() : 0;
    merged.reserve(total);
    for (const StepRepeat& r : repeats) {
        if (!r.samples)
            continue;
        for (ScopeSample s : *r.samples) {
            s.t -= r.stepTime;
            s.missedBefore = 0;
            s.resumed = false;
            merged.push_back(s);
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const ScopeSample& a, const ScopeSample& b) { return a.t < b.t; });
    return merged;
}
