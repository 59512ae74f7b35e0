#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "check/runcore.h"
#include "link/linktiming.h"
#include "link/registers.h"
#include "link/servosession.h"
#include "scope/scopesample.h"

// The servo's frequency response: under bus control its goal follows a sine
// of a chosen amplitude around a chosen centre, at frequencies log-spaced
// from a lowest to a highest; per frequency the gain and phase of the
// position's fundamental against the goal the servo was given, and the
// harmonic distortion; over them the -3 dB bandwidth, the -90 degree
// crossing and a resonance peak. The configuration is only read; torque,
// control mode, goal and the line are put back at the end, after a failure
// and on Cancel (ServoHold).

// Goal updates (and samples) a period that a frequency needs to be resolved.
constexpr int RESPONSE_UPDATES_PER_PERIOD = 10;
// The shortest cycle of goal write and status read, on a link that takes no
// time: 2 ms, the read 1 ms after the write.
constexpr double RESPONSE_FASTEST_CYCLE_S = 0.002;
// The uncertainties given are expanded ones: twice the standard
// uncertainty (about 95 %).
constexpr double RESPONSE_COVERAGE = 2;
// The highest frequency planned leaves this share of its goal updates
// spare, for waits that come late on a busy machine.
constexpr double RESPONSE_RATE_HEADROOM = 1.05;
// No frequency above this is planned, however fast the link.
constexpr double RESPONSE_MAX_HZ = 50;
constexpr double RESPONSE_MIN_HZ = 0.05;

struct ResponseOptions {
    double fromHz = 0.2;
    double toHz = 0;          // 0: the highest the link allows (ResponsePlan)
    int points = 12;
    int amplitude = 40;       // counts
    int centre = -1;          // counts; -1: the middle of the end points
    // For putting a line that was in pulse generation back as it was.
    PulseSettings pulse;
};

// What the link allows: a goal write and a status read make one cycle, the
// goal is updated once a cycle and held for it, the sample taken in the
// middle of the hold, so a cycle is twice the slower round trip; a frequency
// needs RESPONSE_UPDATES_PER_PERIOD cycles a period.
struct ResponseLinkLimit {
    double readSeconds = std::numeric_limits<double>::quiet_NaN();
    double writeSeconds = std::numeric_limits<double>::quiet_NaN();
    double cycleSeconds = std::numeric_limits<double>::quiet_NaN();
    double updatesPerSecond = 0;
    // The highest frequency planned: updatesPerSecond / (N x headroom), at
    // most RESPONSE_MAX_HZ.
    double maxHz = 0;
};
ResponseLinkLimit ResponseLinkLimitOf(const LinkTiming& timing);

// `points` frequencies log-spaced from `fromHz` to `toHz`, both included
// (one point: fromHz).
std::vector<double> ResponseFrequencies(double fromHz, double toHz, int points);

// How long one frequency is driven: whole half periods to settle (at least
// one and at least RESPONSE_SETTLE_S), then whole periods measured (at least
// RESPONSE_MIN_PERIODS and at least RESPONSE_MEASURE_S).
constexpr double RESPONSE_SETTLE_S = 0.5;
constexpr double RESPONSE_MEASURE_S = 1.5;
constexpr int RESPONSE_MIN_PERIODS = 3;
struct ResponsePeriods {
    int settleHalves = 1;
    int measure = RESPONSE_MIN_PERIODS;
};
ResponsePeriods ResponsePeriodsOf(double hz);

// One frequency's stretch of the run: the goals written (each `t` when it
// reached the servo, `goal` what it held from then on) and the status reads
// (each `t` when the servo took it), from the start of the settling to the
// end of the measured periods.
struct ResponseTrace {
    double hz = 0;
    double start = 0;        // the first goal's arrival, where the sine is at `phase`
    double phase = 0;        // radians, 0 or pi
    double measureFrom = 0;  // the measured whole periods, on the session's clock
    double measureTo = 0;
    std::vector<ScopeSample> goals;   // t and goal only
    std::vector<ScopeSample> samples; // t, goal in force, position, speed, load
};

// One frequency's figures.
struct ResponsePoint {
    double hz = 0;
    bool resolved = false;
    std::string note;          // why not resolved; "" when resolved
    double gainDb = std::numeric_limits<double>::quiet_NaN();
    double gainDbU = std::numeric_limits<double>::quiet_NaN();
    double phaseDeg = std::numeric_limits<double>::quiet_NaN(); // unwrapped along the frequencies
    double phaseDegU = std::numeric_limits<double>::quiet_NaN();
    double distortionPct = std::numeric_limits<double>::quiet_NaN(); // 2nd and 3rd against the fundamental
    double goalAmplitude = std::numeric_limits<double>::quiet_NaN(); // counts, of the goal's fundamental
    double amplitude = std::numeric_limits<double>::quiet_NaN();     // counts, of the position's
    int samples = 0;           // status reads in the measured periods
    int updates = 0;           // goal writes in them
    int periods = 0;
    double perPeriod = 0;      // samples a period
};

// A sine, cosine and offset fitted by least squares at a known frequency:
// x(t) = offset + a sin(wt) + b cos(wt), with harmonics 2 and 3 beside the
// fundamental where asked. `sigma` is the residual's standard deviation.
struct SineFit {
    bool ok = false;
    double offset = 0;
    double a[3] = {0, 0, 0}; // sine terms of harmonics 1..3
    double b[3] = {0, 0, 0}; // cosine terms
    double amplitude = 0;    // of the fundamental
    double phase = 0;        // radians: x = R sin(wt + phase)
    double amplitudeU = 0;   // standard uncertainty, counts
    double phaseU = 0;       // radians
    double sigma = 0;
    double Harmonic(int k) const; // amplitude of harmonic k (1..3)
};
// To points (t, x): the fundamental, harmonics 2 and 3, and the offset, by
// the normal equations; the uncertainties from the residual through the
// fit's covariance, so that where the samples leave part of the period bare
// the figures are known less well. Needs more points than terms.
SineFit FitSampledSine(const std::vector<double>& t, const std::vector<double>& x, double hz);
// To a signal held from each t[k] to t[k+1] at x[k] (the last up to `end`),
// over [from, end]: the least-squares fit of the fundamental and offset to
// the signal as it was held, not to its corners.
SineFit FitHeldSine(const std::vector<double>& t, const std::vector<double>& x, double from, double end, double hz);

// The figures of one frequency from its trace; `updatesNeeded` a period.
ResponsePoint AnalyseResponseTrace(const ResponseTrace& trace, int updatesNeeded = RESPONSE_UPDATES_PER_PERIOD);

// A summary figure: a value, or why there is none.
struct ResponseFigure {
    double value = std::numeric_limits<double>::quiet_NaN();
    double second = std::numeric_limits<double>::quiet_NaN(); // the phase at the bandwidth, a peak's gain
    std::string text; // "18.3 Hz", "not resolved: above 5.9 Hz", "none"
    bool Found() const { return value == value; }
};

struct ResponseSummary {
    ResponseFigure bandwidth; // Hz; second: the phase there, degrees
    ResponseFigure phase90;   // Hz
    ResponseFigure resonance; // Hz; second: its gain, dB
};
// From the points in frequency order (their phases unwrapped first).
ResponseSummary SummariseResponse(std::vector<ResponsePoint>& points);

struct ResponseResult {
    ResponseOptions options;
    int centre = 0;
    int minAngle = 0;
    int maxAngle = POSITION_MAX;
    ResponseLinkLimit link;
    std::vector<double> planned;           // the frequencies, in the order run
    std::vector<ResponsePoint> points;     // one per frequency run to its end
    std::vector<ResponseTrace> traces;     // the same, whole
    ResponseSummary summary;
    RegisterImage config{};                // the configuration as read at the start
    bool configRead = false;
    bool cancelled = false;
    std::string error;                     // a request or a setting that ended the run
    std::string restoreError;              // putting torque, mode, goal or the line back failed
    double seconds = 0;                    // the whole run, on the session's clock

    bool Done() const { return !cancelled && error.empty() && restoreError.empty(); }
};

// The run core's waits and stop, and who is told when a frequency begins.
struct ResponseEnv : RunEnv {
    // Told when frequency `index` (0-based) of `count` begins, on the run's
    // thread (optional).
    std::function<void(int index, int count, double hz)> frequencyStarted;
};

// Runs the response on `session`, whose line may be in any mode. Returns
// when done, failed, or cancelled (env.cancelled(), a false env.wait()).
ResponseResult RunFrequencyResponse(CServoSession& session, const ResponseOptions& options, const ResponseEnv& env);
