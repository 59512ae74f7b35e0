/*
 * Measures how a servo follows a sine: it drives the goal at a series of frequencies, reads the
 * position back, and works out gain and phase for each. CResponseRun talks to the servo; Begin
 * plans the frequencies from the measured link, ToCentre parks the servo, and Drive records one
 * trace per frequency. AnalyseResponseTrace fits a sine to the goals and one to the positions and
 * compares them, and SummariseResponse reads bandwidth, 90 degree point and resonance from the
 * points. The fits and the analysis work on recorded data alone and need no servo. Times are in
 * seconds, positions in counts.
 */
#include "response/freqresponse.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numbertext.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = 3.14159265358979323846;
// Turns a natural logarithm of an amplitude ratio into decibels: half the amplitude is ln 0.5 =
// -0.693, times 8.686 gives -6.02 dB.
constexpr double DB_PER_NEPER = 20 / 2.302585092994046; // 20 / ln 10
// The move to the centre before the first frequency: done within this many
// counts, or given up (the settling period takes what is left).
constexpr int CENTRE_BAND = 2;
constexpr double CENTRE_LIMIT_S = 2;

// Takes a copy because it sorts. An even count gives the mean of the middle two, and an empty list
// gives NaN, which the caller has to catch.
double Median(std::vector<double> v)
{
    if (v.empty())
        return NaN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Solves the symmetric n x n system `m` x = `rhs` and leaves m's inverse in
// `inverse`; false when m is singular.
template <size_t N>
bool SolveNormal(std::array<std::array<double, N>, N> m, std::array<double, N>& rhs,
                 std::array<std::array<double, N>, N>& inverse)
{
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j)
            inverse[i][j] = i == j ? 1 : 0;
    double scale = 0;
    for (size_t i = 0; i < N; ++i)
        scale = std::max(scale, std::fabs(m[i][i]));
    for (size_t c = 0; c < N; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < N; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        // The limit is relative to the largest diagonal element, so it means the same for 10
        // samples as for 10000. The negated test also rejects a NaN pivot and an all-zero matrix.
        // `rhs` may be half changed by then, so callers drop it on false.
        if (!(std::fabs(m[pivot][c]) > 1e-12 * scale))
            return false;
        std::swap(m[c], m[pivot]);
        std::swap(inverse[c], inverse[pivot]);
        std::swap(rhs[c], rhs[pivot]);
        const double p = m[c][c];
        for (size_t j = 0; j < N; ++j) {
            m[c][j] /= p;
            inverse[c][j] /= p;
        }
        rhs[c] /= p;
        for (size_t r = 0; r < N; ++r) {
            if (r == c || m[r][c] == 0)
                continue;
            const double f = m[r][c];
            for (size_t j = 0; j < N; ++j) {
                m[r][j] -= f * m[c][j];
                inverse[r][j] -= f * inverse[c][j];
            }
            rhs[r] -= f * rhs[c];
        }
    }
    return true;
}

// Amplitude and phase of a sin + b cos, with their uncertainties from the
// covariance of (a, b).
void Polar(SineFit& fit, double vaa, double vbb, double vab)
{
    const double a = fit.a[0];
    const double b = fit.b[0];
    const double r2 = a * a + b * b;
    fit.amplitude = std::sqrt(r2);
    fit.phase = std::atan2(b, a);
    if (r2 > 0) {
        fit.amplitudeU = std::sqrt(std::max(0.0, (a * a * vaa + b * b * vbb + 2 * a * b * vab) / r2));
        fit.phaseU = std::sqrt(std::max(0.0, (b * b * vaa + a * a * vbb - 2 * a * b * vab) / (r2 * r2)));
    } else {
        fit.amplitudeU = fit.phaseU = NaN;
    }
}

// Into (-180, 180].
double Wrap180(double degrees)
{
    double d = std::fmod(degrees, 360.0);
    if (d <= -180)
        d += 360;
    else if (d > 180)
        d -= 360;
    return d;
}

std::string HzText(double hz)
{
    return ShortNumberText(hz, hz < 1 ? 3 : hz < 10 ? 2 : 1) + " Hz";
}

} // namespace

double SineFit::Harmonic(int k) const
{
    if (k < 1 || k > 3)
        return NaN;
    return std::hypot(a[k - 1], b[k - 1]);
}

// Linear least squares at a known frequency: the sampling times need not be even, as the basis is
// computed at each sample's own time. Harmonics 2 and 3 are fitted along with the first so that
// distortion is not counted as noise, and AnalyseResponseTrace can report it. On a failure the fit
// comes back without `ok` set.
SineFit FitSampledSine(const std::vector<double>& t, const std::vector<double>& x, double hz)
{
    constexpr size_t TERMS = 7; // offset, then sine and cosine of harmonics 1..3
    SineFit fit;
    const size_t n = std::min(t.size(), x.size());
    // At least 8 samples: 7 would be fitted exactly, leaving nothing to estimate the noise from
    // and a division by zero in the variance.
    if (n <= TERMS || !(hz > 0))
        return fit;
    const double w = 2 * PI * hz;
    std::array<std::array<double, TERMS>, TERMS> m{};
    std::array<double, TERMS> rhs{};
    // The mean taken out first keeps the normal equations well scaled.
    double mean = 0;
    for (size_t i = 0; i < n; ++i)
        mean += x[i] / double(n);
    std::array<double, TERMS> row{};
    const auto basis = [&](double ti) {
        row[0] = 1;
        for (int k = 1; k <= 3; ++k) {
            // Sine k sits at index 2k-1 and cosine k at 2k; the copying of the coefficients into
            // a[] and b[] below depends on this order.
            row[2 * k - 1] = std::sin(k * w * ti);
            row[2 * k] = std::cos(k * w * ti);
        }
    };
    for (size_t i = 0; i < n; ++i) {
        basis(t[i]);
        const double xi = x[i] - mean;
        for (size_t r = 0; r < TERMS; ++r) {
            rhs[r] += row[r] * xi;
            // Only the upper triangle is summed; the matrix is symmetric, so the rest is mirrored
            // afterwards.
            for (size_t c = r; c < TERMS; ++c)
                m[r][c] += row[r] * row[c];
        }
    }
    for (size_t r = 0; r < TERMS; ++r)
        for (size_t c = 0; c < r; ++c)
            m[r][c] = m[c][r];
    std::array<std::array<double, TERMS>, TERMS> inverse{};
    std::array<double, TERMS> coef = rhs;
    if (!SolveNormal(m, coef, inverse))
        return fit;
    double rss = 0;
    for (size_t i = 0; i < n; ++i) {
        basis(t[i]);
        double model = 0;
        for (size_t r = 0; r < TERMS; ++r)
            model += row[r] * coef[r];
        const double e = x[i] - mean - model;
        rss += e * e;
    }
    // Seven degrees of freedom went into the coefficients. This variance times the inverse matrix
    // is the covariance of the coefficients; elements 1 and 2 belong to the fundamental's sine and
    // cosine, which is what Polar needs.
    const double variance = rss / double(n - TERMS);
    fit.ok = true;
    fit.offset = mean + coef[0];
    for (int k = 0; k < 3; ++k) {
        fit.a[k] = coef[1 + 2 * k];
        fit.b[k] = coef[2 + 2 * k];
    }
    fit.sigma = std::sqrt(variance);
    Polar(fit, variance * inverse[1][1], variance * inverse[2][2], variance * inverse[1][2]);
    return fit;
}

// Fits the goal as the servo received it, a staircase: x[k] holds from t[k] until t[k+1], the last
// one until `end`. The sums of a sampled fit become integrals over the window. Treating the writes
// as points would miss that a held sine lags by about half a hold and has a slightly smaller
// fundamental, and that error would be charged to the servo.
SineFit FitHeldSine(const std::vector<double>& t, const std::vector<double>& x, double from, double end, double hz)
{
    SineFit fit;
    const size_t n = std::min(t.size(), x.size());
    if (n == 0 || !(end > from) || !(hz > 0))
        return fit;
    const double w = 2 * PI * hz;
    // The integrals of 1, sin, cos and their products over [t0, t1].
    struct Integrals {
        double one, s, c, ss, cc, sc;
    };
    const auto over = [w](double t0, double t1) {
        const double s0 = std::sin(w * t0), s1 = std::sin(w * t1);
        const double c0 = std::cos(w * t0), c1 = std::cos(w * t1);
        const double d = t1 - t0;
        // From sin^2 = (1 - cos 2wt) / 2 and its counterpart for cos^2. Over a whole period this
        // term vanishes, `ss` and `cc` are both half the duration, and the mixed integrals are
        // zero.
        const double s2 = (std::sin(2 * w * t1) - std::sin(2 * w * t0)) / (4 * w);
        return Integrals{d, (c0 - c1) / w, (s1 - s0) / w, d / 2 - s2, d / 2 + s2, (s1 * s1 - s0 * s0) / (2 * w)};
    };
    const Integrals g = over(from, end);
    std::array<std::array<double, 3>, 3> m{{{g.one, g.s, g.c}, {g.s, g.ss, g.sc}, {g.c, g.sc, g.cc}}};
    std::array<double, 3> rhs{};
    // Before the first stamp nothing was held: the window must start after it.
    if (t[0] > from)
        return fit;
    // Weighted by time, not by the number of writes: 100 held for 0.3 s and 200 for 0.7 s of a 1 s
    // window average 170.
    double mean = 0;
    for (size_t k = 0; k < n; ++k) {
        // Each hold is clipped to the window. One that ended before it or began after it has no
        // length left and is skipped, while one that spans the edge counts for the part inside.
        const double t0 = std::max(t[k], from);
        const double t1 = std::min(k + 1 < n ? t[k + 1] : end, end);
        if (t1 <= t0)
            continue;
        mean += x[k] * (t1 - t0) / (end - from);
    }
    for (size_t k = 0; k < n; ++k) {
        const double t0 = std::max(t[k], from);
        const double t1 = std::min(k + 1 < n ? t[k + 1] : end, end);
        if (t1 <= t0)
            continue;
        const Integrals i = over(t0, t1);
        const double xk = x[k] - mean;
        rhs[0] += xk * i.one;
        rhs[1] += xk * i.s;
        rhs[2] += xk * i.c;
    }
    std::array<std::array<double, 3>, 3> inverse{};
    std::array<double, 3> coef = rhs;
    if (!SolveNormal(m, coef, inverse))
        return fit;
    double rss = 0; // the mean square of what the sine leaves, over the window
    for (size_t k = 0; k < n; ++k) {
        const double t0 = std::max(t[k], from);
        const double t1 = std::min(k + 1 < n ? t[k + 1] : end, end);
        if (t1 <= t0)
            continue;
        const Integrals i = over(t0, t1);
        const double r = x[k] - mean - coef[0];
        // (r - a s - b c)^2 integrated
        rss += r * r * i.one + coef[1] * coef[1] * i.ss + coef[2] * coef[2] * i.cc - 2 * r * coef[1] * i.s -
               2 * r * coef[2] * i.c + 2 * coef[1] * coef[2] * i.sc;
    }
    fit.ok = true;
    fit.offset = mean + coef[0];
    fit.a[0] = coef[1];
    fit.b[0] = coef[2];
    // The integral is a sum of large terms that nearly cancel for a good fit, so it can come out
    // slightly negative.
    fit.sigma = std::sqrt(std::max(0.0, rss / (end - from)));
    // The goal is known exactly as it was held: no uncertainty of its own.
    Polar(fit, 0, 0, 0);
    return fit;
}

ResponseLinkLimit ResponseLinkLimitOf(const LinkTiming& timing)
{
    ResponseLinkLimit limit;
    limit.readSeconds = timing.readSeconds;
    limit.writeSeconds = timing.writeSeconds;
    // Negated so that NaN is turned away too. The limit then carries just the two times it was
    // given.
    if (!(timing.readSeconds >= 0) || !(timing.writeSeconds >= 0))
        return limit;
    // The goal is held for a cycle with the sample in its middle: half a
    // cycle for the write's round trip, half for the read's.
    limit.cycleSeconds = 2 * std::max({timing.readSeconds, timing.writeSeconds, RESPONSE_FASTEST_CYCLE_S / 2});
    limit.updatesPerSecond = 1 / limit.cycleSeconds;
    limit.maxHz = std::min(limit.updatesPerSecond / (RESPONSE_UPDATES_PER_PERIOD * RESPONSE_RATE_HEADROOM),
                           RESPONSE_MAX_HZ);
    return limit;
}

std::vector<double> ResponseFrequencies(double fromHz, double toHz, int points)
{
    std::vector<double> hz;
    if (points <= 0 || !(fromHz > 0))
        return hz;
    // A single point is dealt with before the ratio, which would divide by zero. A range that is
    // empty or reversed gives the lower frequency alone.
    if (points == 1 || !(toHz > fromHz))
        return {fromHz};
    // Equal steps in the logarithm: 5 points from 1 to 16 Hz are 1, 2, 4, 8 and 16. The last is
    // set to `toHz` itself, so rounding cannot carry it past the limit.
    const double ratio = std::log(toHz / fromHz) / (points - 1);
    for (int i = 0; i < points; ++i)
        hz.push_back(i == points - 1 ? toHz : fromHz * std::exp(ratio * i));
    return hz;
}

ResponsePeriods ResponsePeriodsOf(double hz)
{
    ResponsePeriods p;
    // Settling is counted in half periods, which halves the wasted time at low frequencies and
    // still ends where the sine crosses its centre. If the settling time covers 0.7 periods, 1.4
    // halves are rounded up to 2. The 1e-9 stops a product a hair above a whole number from
    // costing one more.
    p.settleHalves = std::max(1, static_cast<int>(std::ceil(2 * RESPONSE_SETTLE_S * hz - 1e-9)));
    p.measure = std::max(RESPONSE_MIN_PERIODS, static_cast<int>(std::ceil(RESPONSE_MEASURE_S * hz - 1e-9)));
    return p;
}

ResponsePoint AnalyseResponseTrace(const ResponseTrace& trace, int updatesNeeded)
{
    ResponsePoint p;
    p.hz = trace.hz;
    const double from = trace.measureFrom;
    const double to = trace.measureTo;
    p.periods = static_cast<int>(std::lround((to - from) * trace.hz));
    std::vector<double> t;
    std::vector<double> x;
    // Folded by phase: which tenth of the period the samples fall in.
    std::vector<int> bins(static_cast<size_t>(std::max(updatesNeeded, 1)), 0);
    for (const ScopeSample& s : trace.samples) {
        if (s.t < from || s.t > to)
            continue;
        // Times are taken from the trace's start for samples and goals alike, so that the two
        // fitted phases share an origin and can be subtracted.
        t.push_back(s.t - trace.start);
        x.push_back(s.position);
        double phase = std::fmod((s.t - trace.start) * trace.hz + trace.phase / (2 * PI), 1.0);
        if (phase < 0)
            phase += 1;
        // The min() is for a phase that rounds up to exactly 1, which would index one past the
        // end.
        bins[std::min(bins.size() - 1, static_cast<size_t>(phase * double(bins.size())))]++;
    }
    p.samples = static_cast<int>(t.size());
    std::vector<double> gt;
    std::vector<double> gx;
    for (const ScopeSample& g : trace.goals) {
        // Goals from before the window are kept for the fit, because the one in force when the
        // window opens was written earlier and FitHeldSine refuses a window with no goal at its
        // start. They are left out of the update count.
        if (g.t < to) {
            gt.push_back(g.t - trace.start);
            gx.push_back(g.goal);
        }
        if (g.t >= from && g.t < to)
            ++p.updates;
    }
    p.perPeriod = p.periods > 0 ? double(p.samples) / p.periods : 0;
    const double updatesPerPeriod = p.periods > 0 ? double(p.updates) / p.periods : 0;
    const bool covered = std::all_of(bins.begin(), bins.end(), [](int n) { return n > 0; });
    const SineFit goal = FitHeldSine(gt, gx, from - trace.start, to - trace.start, trace.hz);
    const SineFit position = FitSampledSine(t, x, trace.hz);
    // A successful goal fit also means that trace.goals is not empty, which the indexing with `k`
    // below relies on.
    if (goal.ok && position.ok && goal.amplitude > 0 && position.amplitude > 0) {
        // What the samples' spacing leaves open: each goal is seen by one
        // sample, `unseen` after it reached the servo, so how the servo got
        // there inside that stretch is not known: a lag of up to `unseen`
        // (uniform: unseen / sqrt(12) as a standard uncertainty) and the
        // goal's hold either followed as a staircase or smoothed (their
        // fundamentals differ by sinc(pi f hold)).
        std::vector<double> unseen;
        std::vector<double> holds;
        size_t k = 0;
        for (const ScopeSample& s : trace.samples) {
            if (s.t < from || s.t > to)
                continue;
            // `k` moves forward only, so goals and samples must both be in time order, as Drive
            // records them.
            while (k + 1 < trace.goals.size() && trace.goals[k + 1].t <= s.t)
                ++k;
            if (trace.goals[k].t <= s.t)
                unseen.push_back(s.t - trace.goals[k].t);
        }
        for (size_t i = 1; i < trace.goals.size(); ++i)
            if (trace.goals[i].t >= from && trace.goals[i].t <= to)
                holds.push_back(trace.goals[i].t - trace.goals[i - 1].t);
        const double x = PI * trace.hz * Median(holds);
        const double sinc = x > 0 ? std::sin(x) / x : 1;
        // How far a staircase's fundamental falls below that of a smooth sine. At 5 Hz with holds
        // of 20 ms, x is 0.314, sinc is 0.984 and the allowance is about 0.14 dB.
        const double gainSpacing = sinc > 0 ? -DB_PER_NEPER * std::log(sinc) : NaN;
        // At 5 Hz a sample 10 ms after its goal leaves 18 degrees open, a standard uncertainty of
        // 5.2 degrees.
        const double phaseSpacing = 360 * trace.hz * Median(unseen) / std::sqrt(12.0);
        p.goalAmplitude = goal.amplitude;
        p.amplitude = position.amplitude;
        // A position swing of 40 counts for a goal swing of 50 is -1.94 dB. The phase below is
        // negative when the servo lags.
        p.gainDb = DB_PER_NEPER * std::log(position.amplitude / goal.amplitude);
        // Relative amplitude uncertainties add in quadrature, first with each other and then with
        // the spacing's share. A share that could not be computed counts as zero rather than
        // spoiling the figure.
        p.gainDbU = RESPONSE_COVERAGE * std::hypot(DB_PER_NEPER * std::hypot(position.amplitudeU / position.amplitude,
                                                                             goal.amplitudeU / goal.amplitude),
                                                   std::isfinite(gainSpacing) ? gainSpacing : 0);
        p.phaseDeg = Wrap180((position.phase - goal.phase) * 180 / PI);
        p.phaseDegU = RESPONSE_COVERAGE *
                      std::hypot(std::hypot(position.phaseU, goal.phaseU) * 180 / PI,
                                 std::isfinite(phaseSpacing) ? phaseSpacing : 0);
        // Harmonics of 3 and 4 counts on an amplitude of 100 give 5 percent.
        p.distortionPct = 100 * std::hypot(position.Harmonic(2), position.Harmonic(3)) / position.amplitude;
    }
    // The first reason that applies becomes the note, and a point with a note is unresolved. Its
    // figures are kept for display, but SummariseResponse draws no conclusions from them.
    const std::string needed = std::to_string(updatesNeeded) + " needed";
    if (p.samples == 0)
        p.note = "no samples";
    // One update or sample may fall just outside the window's edges.
    else if (std::min(p.samples, p.updates) < updatesNeeded * p.periods - 1)
        p.note = ShortNumberText(std::min(p.perPeriod, updatesPerPeriod), 1) + " goal updates and samples a period, " +
                 needed;
    else if (!covered)
        p.note = "the samples leave part of the period bare";
    else if (!std::isfinite(p.gainDb))
        p.note = "the fit failed";
    p.resolved = p.note.empty();
    return p;
}

// Changes the phases in `points` in place, so that they may run below -180. The points must be in
// order of rising frequency.
ResponseSummary SummariseResponse(std::vector<ResponsePoint>& points)
{
    // Phases unwrapped along the frequencies, each within half a turn of the
    // one before.
    double last = NaN;
    for (ResponsePoint& p : points) {
        if (!std::isfinite(p.phaseDeg))
            continue;
        // After -170 a phase of 175 is a step of 345, which wraps to -15, so the point becomes
        // -185. Unresolved points with a phase take part as well, which keeps the steps between
        // neighbours small.
        if (std::isfinite(last))
            p.phaseDeg = last + Wrap180(p.phaseDeg - last);
        last = p.phaseDeg;
    }
    // Holds pointers into `points`, so that vector must not grow or be reordered from here on.
    std::vector<const ResponsePoint*> resolved;
    for (const ResponsePoint& p : points)
        if (p.resolved)
            resolved.push_back(&p);
    ResponseSummary s;
    if (resolved.empty()) {
        s.bandwidth.text = s.phase90.text = s.resonance.text = "not resolved";
        return s;
    }
    const std::string lowest = HzText(resolved.front()->hz);
    const std::string highest = HzText(resolved.back()->hz);
    // Where `value` of the points first falls below `level`, interpolated
    // between the two points around it on a log frequency axis; `other` at
    // the same place.
    const auto crossing = [&](ResponseFigure& figure, auto value, double level, auto other) {
        for (size_t i = 0; i < resolved.size(); ++i) {
            const double v1 = value(*resolved[i]);
            if (!(v1 < level))
                continue;
            // Already below at the lowest frequency: the crossing lies somewhere under the
            // measured range, and there is no earlier point to interpolate from.
            if (i == 0) {
                figure.text = "not resolved: below " + lowest;
                return;
            }
            const ResponsePoint& a = *resolved[i - 1];
            const ResponsePoint& b = *resolved[i];
            const double v0 = value(a);
            // With -2 dB at 4 Hz and -4 dB at 8 Hz, the level -3 gives f = 0.5 and a crossing at
            // 5.66 Hz, the geometric middle.
            const double f = v0 == v1 ? 0 : (level - v0) / (v1 - v0);
            figure.value = std::exp(std::log(a.hz) + f * (std::log(b.hz) - std::log(a.hz)));
            figure.second = other(a) + f * (other(b) - other(a));
            figure.text = HzText(figure.value);
            return;
        }
        figure.text = "not resolved: above " + highest;
    };
    const auto gain = [](const ResponsePoint& p) { return p.gainDb; };
    const auto phase = [](const ResponsePoint& p) { return p.phaseDeg; };
    // The level counts from 0 dB, where the servo's swing equals the goal's, not from the gain at
    // the lowest frequency.
    crossing(s.bandwidth, gain, -3.0, phase);
    crossing(s.phase90, phase, -90.0, gain);
    const ResponsePoint* peak = *std::max_element(resolved.begin(), resolved.end(),
                                                  [](const ResponsePoint* a, const ResponsePoint* b) {
                                                      return a->gainDb < b->gainDb;
                                                  });
    // A peak has to rise above 0 dB by more than its own uncertainty, or noise on a flat response
    // would be reported as a resonance.
    if (peak->gainDb > 0 && peak->gainDb > (std::isfinite(peak->gainDbU) ? peak->gainDbU : 0)) {
        s.resonance.value = peak->hz;
        s.resonance.second = peak->gainDb;
        s.resonance.text = "+" + ShortNumberText(peak->gainDb, 2) + " dB at " + HzText(peak->hz);
    } else {
        s.resonance.text = "none";
    }
    return s;
}

namespace {

// One object serves one run. Its steps return false to end the run, with the reason already stored
// by Failed or Stopped, so a step can return either call directly. It keeps references to the
// session and the environment, which have to outlive it.
class CResponseRun {
public:
    CResponseRun(CServoSession& session, const ResponseOptions& options, const ResponseEnv& env)
        : m_s(session), m_run(session, env), m_env(env)
    {
        m_r.options = options;
    }

    ResponseResult Run();

private:
    bool Begin();
    bool ToCentre();
    bool Drive(double hz, ResponseTrace& trace);
    bool Failed(const std::string& what, const SessionOutcome& o)
    {
        m_r.error = RunFailureText(o, what);
        return false;
    }
    bool Stopped()
    {
        m_r.cancelled = true;
        return false;
    }

    CServoSession& m_s;
    CServoRun m_run;
    const ResponseEnv& m_env;
    ResponseResult m_r;
    ServoHold m_hold;
    // From a request's start to its arrival at the servo, as last seen.
    double m_writeLead = 0;
    double m_readLead = 0;
    double m_phase = 0; // the sine's phase where the next frequency begins
};

bool CResponseRun::Begin()
{
    const ResponseOptions& o = m_r.options;
    std::string what;
    const SessionOutcome started = TakeAndReadConfig(m_hold, m_s, m_r.config, what);
    if (!started.Ok())
        return Failed(what, started);
    m_r.configRead = true;
    EndPointsOf(m_r.config, m_r.minAngle, m_r.maxAngle);
    // A negative centre asks for the middle between the end points, which is why the configuration
    // has to be read first.
    m_r.centre = o.centre >= 0 ? o.centre : (m_r.minAngle + m_r.maxAngle) / 2;
    // The limits themselves are allowed: with end points 100 and 900 and a centre of 500, an
    // amplitude of 400 passes and 401 is refused. This comes before the goal is first written.
    if (o.amplitude < 1 || m_r.centre - o.amplitude < m_r.minAngle || m_r.centre + o.amplitude > m_r.maxAngle) {
        m_r.error = "the sine " + std::to_string(m_r.centre) + " ± " + std::to_string(o.amplitude) +
                    " counts leaves the end points " + std::to_string(m_r.minAngle) + ".." +
                    std::to_string(m_r.maxAngle);
        return false;
    }
    if (m_run.Cancelled())
        return Stopped();
    const SessionOutcome bus = m_run.StartBusControl();
    if (!bus.Ok())
        return Failed("", bus);
    const LinkTiming timing = MeasureLinkTiming(m_s);
    if (!timing.outcome.Ok())
        return Failed("measuring the link", timing.outcome);
    m_r.link = ResponseLinkLimitOf(timing);
    // Without an upper frequency the sweep goes as high as the link can carry. One that was given
    // is used as it is; whether its points had enough updates is judged afterwards in
    // AnalyseResponseTrace.
    const double to = o.toHz > 0 ? o.toHz : m_r.link.maxHz;
    if (!(to >= o.fromHz)) {
        m_r.error = "the link allows at most " + HzText(m_r.link.maxHz) + " (" +
                    std::to_string(RESPONSE_UPDATES_PER_PERIOD) + " goal updates a period, " +
                    ShortNumberText(m_r.link.updatesPerSecond, 0) + " a second), below the lowest frequency " +
                    HzText(o.fromHz);
        return false;
    }
    m_r.planned = ResponseFrequencies(o.fromHz, to, o.points);
    return true;
}

bool CResponseRun::ToCentre()
{
    if (m_run.Cancelled())
        return Stopped();
    const double t0 = m_run.Now();
    const SessionOutcome o = m_run.WriteGoal(m_r.centre);
    if (!o.Ok())
        return Failed("writing the goal (0x37)", o);
    // The first estimate of the write's travel time; Drive needs one before it has written
    // anything.
    m_writeLead = std::max(0.0, m_run.GoalAt() - t0);
    for (double next = m_run.Now();;) {
        if (!m_run.WaitUntil(next))
            return Stopped();
        StatusBlock b;
        ScopeSample sample;
        const SessionOutcome r = m_run.Read(b, sample);
        if (!r.Ok())
            return Failed("reading the status (0x3B)", r);
        // Giving up after the limit is not an error: the sweep starts anyway. The time runs from
        // the goal's arrival, not from the call.
        if (std::abs(b.position - m_r.centre) <= CENTRE_BAND || sample.t - m_run.GoalAt() >= CENTRE_LIMIT_S)
            return true;
        next = sample.t + RESPONSE_FASTEST_CYCLE_S;
    }
}

// Records one frequency as a loop of write, wait, read: each goal is timed to reach the servo on a
// grid point and each sample to fall midway to the next. The trace keeps the times at which things
// really happened, so a late write costs density but does not distort the result.
bool CResponseRun::Drive(double hz, ResponseTrace& trace)
{
    const ResponsePeriods periods = ResponsePeriodsOf(hz);
    const double period = 1 / hz;
    const double amplitude = m_r.options.amplitude;
    const double hold = m_r.link.cycleSeconds;
    const double phase0 = m_phase;
    trace.hz = hz;
    trace.phase = phase0;
    double start = NaN;
    double end = NaN;
    // The writes on a grid of whole holds from the first (absolute
    // deadlines: a write that came late does not push the others back).
    double arrival = m_run.Now() + m_writeLead; // where the next write is to reach the servo
    for (long k = 0;; ) {
        if (!m_run.WaitUntil(arrival - m_writeLead))
            return Stopped();
        const double w0 = m_run.Now();
        // The goal for where the sine is when this write reaches the servo;
        // its own stamp is what the analysis goes by.
        const double at = std::isnan(start) ? 0 : arrival - start;
        const int goal =
            static_cast<int>(std::lround(m_r.centre + amplitude * std::sin(2 * PI * hz * at + phase0)));
        const SessionOutcome w = m_run.WriteGoal(goal);
        if (!w.Ok())
            return Failed("writing the goal (0x37)", w);
        m_writeLead = std::max(0.0, m_run.GoalAt() - w0);
        const double wrote = m_run.GoalAt();
        if (std::isnan(start)) {
            start = wrote;
            // With 3 settling halves and 5 measured periods at 2 Hz, the window opens 0.75 s after
            // the start and closes at 3.25 s. Whole periods matter, as they keep the offset from
            // mixing with the sine.
            end = start + (periods.settleHalves / 2.0 + periods.measure) * period;
            trace.start = start;
            trace.measureFrom = start + periods.settleHalves / 2.0 * period;
            trace.measureTo = end;
        }
        ScopeSample g;
        g.t = wrote;
        g.goal = static_cast<int16_t>(goal);
        trace.goals.push_back(g);
        // The next grid point this write leaves time for.
        k = std::max(k + 1, static_cast<long>(std::ceil((wrote - start) / hold + 0.5)));
        const double next = start + double(k) * hold;
        // The sample in the middle of the goal's hold.
        if (!m_run.WaitUntil((wrote + next) / 2 - m_readLead))
            return Stopped();
        const double r0 = m_run.Now();
        StatusBlock b;
        ScopeSample sample;
        const SessionOutcome r = m_run.Read(b, sample);
        if (!r.Ok())
            return Failed("reading the status (0x3B)", r);
        m_readLead = std::max(0.0, sample.t - r0);
        trace.samples.push_back(sample);
        // The loop ends on a sample at or past the window's end, so goals and samples cover the
        // window in full; AnalyseResponseTrace leaves out what lies beyond.
        if (sample.t >= end)
            break;
        arrival = next;
    }
    // The next frequency goes on from the phase this one ended at (a whole
    // number of half periods): the goal never jumps.
    m_phase = std::fmod(phase0 + PI * periods.settleHalves, 2 * PI);
    return true;
}

// A failure or a cancel does not return early: the loop is skipped or left, and the servo is still
// put back and the finished points summarised. The frequency being driven at that moment is
// dropped.
ResponseResult CResponseRun::Run()
{
    const double start = m_run.Now();
    bool ok = !m_run.Cancelled() && Begin();
    // Covers a cancel that came before Begin was called, where no step had the chance to record
    // it.
    if (!ok && m_run.Cancelled())
        m_r.cancelled = true;
    ok = ok && ToCentre();
    for (size_t i = 0; ok && i < m_r.planned.size(); ++i) {
        const double hz = m_r.planned[i];
        if (m_env.frequencyStarted)
            m_env.frequencyStarted(int(i), int(m_r.planned.size()), hz);
        ResponseTrace trace;
        ok = Drive(hz, trace);
        if (ok) {
            // The analysis has to come before the trace is moved into the result.
            m_r.points.push_back(AnalyseResponseTrace(trace));
            m_r.traces.push_back(std::move(trace));
        }
    }
    // Reached on each path through the run. Its failure has a field of its own, so it does not
    // hide the error that ended the sweep.
    const std::string why = m_hold.PutBack(m_s, m_r.options.pulse);
    if (!why.empty())
        m_r.restoreError = why;
    m_r.summary = SummariseResponse(m_r.points);
    // Taken last, so the duration includes putting the servo back.
    m_r.seconds = m_run.Now() - start;
    return m_r;
}

} // namespace

ResponseResult RunFrequencyResponse(CServoSession& session, const ResponseOptions& options, const ResponseEnv& env)
{
    return CResponseRun(session, options, env).Run();
}
