#include "check/healthcheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbertext.h"
#include "link/linktiming.h"
#include "link/travelspeed.h"
#include "scope/stepmetrics.h"

namespace {

using M = CheckMeasureId;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int CENTRE = 511;
constexpr double POLL_S = 0.010;      // status reads this far apart while the servo moves
constexpr double FASTEST_S = 0.001;   // "as fast as the link answers", on a link that takes no time
constexpr double STILL_S = 0.1;       // no change for this long (and no speed) is a stop
constexpr double MOVE_LIMIT_S = 4;    // a move that has not stopped by then is given up
constexpr int LINK_ROUNDS = 20;       // pings, and as many status reads
constexpr int DEAD_BAND_MAX = 30;     // goal steps tried each way
constexpr double DEAD_BAND_WATCH_S = 0.150; // how long each step is watched for movement
constexpr int APPROACH = 40;          // counts away before approaching a position from one side
constexpr std::array<int, 3> AMPLITUDES = {40, 100, 300};
constexpr const char* AMPLITUDE_NAMES[] = {"small", "medium", "large"};
constexpr M STEP_IDS[3][4] = {
    {M::SmallRise, M::SmallOvershoot, M::SmallSettling, M::SmallError},
    {M::MediumRise, M::MediumOvershoot, M::MediumSettling, M::MediumError},
    {M::LargeRise, M::LargeOvershoot, M::LargeSettling, M::LargeError},
};
constexpr int REPEATS = 5;            // approaches from each side for the repeatability
constexpr int DELAY_STEP = 100;
constexpr double DELAY_LIMIT_S = 0.5;
constexpr double HOLD_S = 3;
constexpr double HOLD_POLL_S = 0.020;
constexpr std::array<int, 3> PULSES = {1000, 1500, 2000};
constexpr double FAIL_SAFE_WAIT_S = 1;
// The step responses and the response delay are repeated until the merged
// samples lie this close around their events, or this often.
constexpr double RESOLVED_SPACING_S = 0.002;
constexpr int MAX_REPEATS = 8;
// A move that stopped this far short of its goal, between where it started
// and the goal, stalled.
constexpr int STALL_SHORT = 3 * SETTLE_BAND;

double Median(std::vector<double> v)
{
    if (v.empty())
        return NaN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NaN;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p / 100 * double(v.size())));
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// The repeat's share of a sampling period by which its goal write is held
// back, so that repeats sample the response at different times since the
// goal: 0, 1/2, 1/4, 3/4, 1/8, 5/8, ... (the repeat's number bit-reversed).
double StaggerFraction(int repeat)
{
    double fraction = 0;
    double bit = 0.5;
    for (int k = repeat; k > 0; k >>= 1, bit /= 2) {
        if (k & 1)
            fraction += bit;
    }
    return fraction;
}

// The repeat's share of a sampling period between its goal write and its
// first read: every other repeat half a period. The goal write's hold-back
// moves its arrival against a link that answers on a fixed grid (USB's
// polls), the first read's moves the reads by whole steps of that grid: the
// two together spread the repeats' samples over the whole period.
double FirstReadFraction(int repeat)
{
    return repeat % 2 ? 0.5 : 0;
}

// How a move ended.
struct Move {
    int from = 0;
    int goal = 0;
    int position = 0;        // the last position read
    bool still = false;      // stopped (false: given up after MOVE_LIMIT_S)
    double stepTime = 0;     // the goal's arrival at the servo
    double stoppedAfter = 0; // seconds from the goal's arrival to the stop
    std::vector<ScopeSample> samples;
    StepMetrics Metrics() const { return ComputeStepMetrics(samples, stepTime, from, goal); }
    // Stopped short of the goal, on the way to it.
    bool Stalled() const
    {
        const int dir = goal > from ? 1 : -1;
        return still && (goal - position) * dir > STALL_SHORT && (position - from) * dir >= 0;
    }
};

class CCheckRun {
public:
    CCheckRun(CServoSession& session, const CheckProfile& profile, const CheckEnv& env, const CheckOptions& options)
        : m_s(session), m_run(session, env), m_profile(profile), m_env(env), m_options(options)
    {
        m_r.profile = profile.name;
        for (size_t i = 0; i < CHECK_STEP_COUNT; ++i)
            m_r.steps.push_back({static_cast<CheckStep>(i), 0, false, 0});
    }

    CheckReport Run();

    bool LinkStep();
    bool CentreStep();
    bool EndPointStep();
    bool DeadBandStep();
    bool SpeedStep();
    bool StepResponseStep();
    bool DelayStep();
    bool HoldStep();
    bool PulseStep();

private:
    bool Begin();
    void Restore();

    // Puts the measurement in, judged by the profile; `note` beside it.
    void Put(M id, double value, const std::string& note = "");
    // A time figure in seconds, put in its measurement's unit (`scale`
    // times); not resolved: SKIPPED with that reason.
    void PutTime(M id, const TimeFigure& figure, double scale, const std::string& note = "");
    void Skip(M id, const std::string& reason);
    // Ends the check with a request that failed.
    bool Failed(const std::string& what, const SessionOutcome& o);
    bool Cancelled();
    bool Wait(double seconds);

    bool Read(StatusBlock& block);
    bool Goal(int goal);
    // The goal written, and the servo watched until it stops; `holdBack`
    // seconds between the read of where it starts and the goal write,
    // `firstRead` seconds from the write to the first read, and reads
    // `poll` apart.
    bool Run(int goal, Move& move, double holdBack = 0, double poll = POLL_S, double firstRead = 0);
    bool WaitStill(Move& move, double poll = POLL_S, double firstRead = 0);
    bool Approach(int position, int side, Move& move);
    void Keep(CheckStep step, const std::string& name, const Move& move);
    void Stall(const Move& move);
    std::string StallNote(const Move& move) const;

    CServoSession& m_s;
    CServoRun m_run;
    const CheckProfile& m_profile;
    const CheckEnv& m_env;
    const CheckOptions& m_options;
    CheckReport m_r;

    int m_min = 0;           // the end points from the configuration
    int m_max = POSITION_MAX;
    double m_fullTravelS = NaN;
    double m_readS = NaN;    // the link's status-read round trip, median
    CheckStep m_step = CheckStep::Link;
    bool m_hunting = false;  // a move of this step never came to a stop

    // What is put back at the end.
    ServoHold m_hold;
    bool m_pulseChanged = false; // the programmer's pulse registers were written
};

void CCheckRun::Put(M id, double value, const std::string& note)
{
    m_r.lines.push_back(JudgeCheckLine(m_profile, id, value, note));
}

void CCheckRun::PutTime(M id, const TimeFigure& figure, double scale, const std::string& note)
{
    m_r.lines.push_back(JudgeCheckLine(m_profile, id, figure, scale, note));
}

void CCheckRun::Skip(M id, const std::string& reason)
{
    const CheckMeasure& measure = CheckMeasureOf(id);
    CheckLine line;
    line.measure = &measure;
    line.value = NaN;
    line.verdict = CheckVerdict::Skipped;
    if (const CheckLimit* limit = m_profile.Limit(measure.key))
        line.limit = limit->Text();
    line.note = reason;
    m_r.lines.push_back(line);
}

bool CCheckRun::Failed(const std::string& what, const SessionOutcome& o)
{
    m_r.error = RunFailureText(o, what);
    return false;
}

bool CCheckRun::Cancelled()
{
    if (m_run.Cancelled())
        m_r.cancelled = true;
    return m_r.cancelled;
}

bool CCheckRun::Wait(double seconds)
{
    if (!m_run.Wait(seconds))
        m_r.cancelled = true;
    return !m_r.cancelled;
}

bool CCheckRun::Read(StatusBlock& block)
{
    if (Cancelled())
        return false;
    ScopeSample sample;
    const SessionOutcome o = m_run.Read(block, sample);
    if (!o.Ok())
        return Failed("reading the status (0x3B)", o);
    m_r.samples.push_back(sample);
    return true;
}

bool CCheckRun::Goal(int goal)
{
    if (Cancelled())
        return false;
    const SessionOutcome o = m_run.WriteGoal(goal);
    if (!o.Ok())
        return Failed("writing the goal (0x37)", o);
    return true;
}

// Reads until the position has not changed for STILL_S with no speed, or
// MOVE_LIMIT_S after the step. A move given up marks the step as hunting.
bool CCheckRun::WaitStill(Move& move, double poll, double firstRead)
{
    double changedAt = move.stepTime;
    int last = move.position;
    double next = m_run.Now() + firstRead;
    for (;;) {
        if (!m_run.WaitUntil(next)) {
            m_r.cancelled = true;
            return false;
        }
        StatusBlock b;
        if (!Read(b))
            return false;
        move.samples.push_back(m_r.samples.back());
        const double t = m_r.samples.back().t;
        next = t + std::max(poll, FASTEST_S);
        if (b.position != last || b.speed != 0) {
            last = b.position;
            changedAt = t;
        }
        move.position = b.position;
        if (t - changedAt >= STILL_S) {
            move.still = true;
            move.stoppedAfter = changedAt - move.stepTime;
            return true;
        }
        if (t - move.stepTime >= MOVE_LIMIT_S) {
            move.stoppedAfter = t - move.stepTime;
            m_hunting = true;
            return false;
        }
    }
}

bool CCheckRun::Run(int goal, Move& move, double holdBack, double poll, double firstRead)
{
    StatusBlock b;
    if (!Read(b))
        return false;
    move = Move();
    move.from = b.position;
    move.position = b.position;
    move.goal = goal;
    if (holdBack > 0 && !Wait(holdBack))
        return false;
    if (!Goal(goal))
        return false;
    move.stepTime = m_run.GoalAt();
    return WaitStill(move, poll, firstRead);
}

// To `position` from `side` (-1 below, +1 above): first APPROACH counts
// beyond it on that side, then onto it.
bool CCheckRun::Approach(int position, int side, Move& move)
{
    Move away;
    return Run(std::clamp(position + side * APPROACH, m_min, m_max), away) && Run(position, move);
}

void CCheckRun::Keep(CheckStep step, const std::string& name, const Move& move)
{
    m_r.traces.push_back({step, name, move.from, move.goal, move.stepTime, move.samples, 1});
}

void CCheckRun::Stall(const Move& move)
{
    if (move.Stalled() && m_r.stall.empty())
        m_r.stall = "stalled at " + std::to_string(move.position) + ", goal " + std::to_string(move.goal);
}

std::string CCheckRun::StallNote(const Move& move) const
{
    return move.Stalled() ? "follows from the stall at " + std::to_string(move.position) : "";
}

bool CCheckRun::Begin()
{
    std::string what;
    const SessionOutcome started = TakeAndReadConfig(m_hold, m_s, m_r.config, what);
    if (!started.Ok())
        return Failed(what, started);
    m_r.configRead = true;
    EndPointsOf(m_r.config, m_min, m_max);
    return true;
}

bool CCheckRun::LinkStep()
{
    std::vector<double> pings;
    std::vector<double> reads;
    int failures = 0;
    for (int i = 0; i < LINK_ROUNDS; ++i) {
        if (Cancelled())
            return false;
        const double t0 = m_run.Now();
        if (m_s.Ping().Ok())
            pings.push_back((m_run.Now() - t0) * 1000);
        else
            ++failures;
    }
    for (int i = 0; i < LINK_ROUNDS; ++i) {
        if (Cancelled())
            return false;
        StatusBlock b;
        const double t0 = m_run.Now();
        if (m_s.ReadStatusBlock(b).Ok())
            reads.push_back((m_run.Now() - t0) * 1000);
        else
            ++failures;
    }
    Put(M::LinkPingMedian, Median(pings));
    Put(M::LinkPingP99, Percentile(pings, 99));
    Put(M::LinkReadMedian, Median(reads));
    Put(M::LinkReadP99, Percentile(reads, 99));
    Put(M::LinkFailures, failures);
    if (pings.empty() && reads.empty()) {
        m_r.error = "the servo answered none of " + std::to_string(2 * LINK_ROUNDS) + " requests";
        return false;
    }
    // Bus control with torque on for the steps that move the servo.
    const SessionOutcome o = m_run.StartBusControl();
    if (!o.Ok())
        return Failed("", o);
    // What the link allows, measured in bus control: it paces the repeats'
    // stagger, and stands beside the response delay.
    const LinkTiming timing = MeasureLinkTiming(m_s);
    m_r.link = LinkTimingText(timing);
    m_readS = timing.readSeconds > 0 ? timing.readSeconds : Median(reads) / 1000;
    if (!m_r.lines.empty())
        m_r.lines[size_t(M::LinkReadMedian)].note = m_r.link;
    return true;
}

bool CCheckRun::CentreStep()
{
    if (CENTRE < m_min || CENTRE > m_max) {
        const std::string why = "511 lies outside the end points " + std::to_string(m_min) + ".." + std::to_string(m_max);
        Skip(M::CentreErrorCounts, why);
        Skip(M::CentreErrorDeg, why);
        return true;
    }
    Move move;
    if (!Run(CENTRE, move))
        return false;
    const double error = std::abs(move.position - CENTRE);
    Put(M::CentreErrorCounts, error);
    Put(M::CentreErrorDeg, error * DEGREES_PER_COUNT);
    return true;
}

bool CCheckRun::EndPointStep()
{
    const auto one = [this](int goal, M errorId, M timeId) {
        Move move;
        if (!Run(goal, move))
            return false;
        Stall(move);
        const std::string stall = StallNote(move);
        const StepMetrics m = move.Metrics();
        Put(errorId, std::abs(move.position - goal), "end point " + std::to_string(goal) + (stall.empty() ? "" : "; " + stall));
        if (move.from == goal)
            Put(timeId, 0, "already there");
        else if (!m.valid || !m.travel.Measured())
            Put(timeId, NaN,
                stall.empty() ? "never within " + std::to_string(SETTLE_BAND) + " counts of " + std::to_string(goal)
                              : stall);
        else
            PutTime(timeId, m.travel, 1);
        return true;
    };
    return one(m_min, M::EndsMinError, M::EndsMinTime) && one(m_max, M::EndsMaxError, M::EndsMaxTime);
}

bool CCheckRun::DeadBandStep()
{
    const int deadBand = m_r.config[REG_DEAD_BAND_1];
    const std::string note = "DeadBand setting " + std::to_string(deadBand);
    const int base = std::clamp(CENTRE, m_min + DEAD_BAND_MAX, m_max - DEAD_BAND_MAX);
    for (const int dir : {+1, -1}) {
        const M id = dir > 0 ? M::DeadBandUp : M::DeadBandDown;
        // Approached from the side the steps go away from, so that the gears
        // already bear the way the steps go and their play stays out of it.
        Move rest;
        if (!Approach(base, -dir, rest))
            return false;
        // Steps from the goal the servo rests at, watched at the position
        // it rests at (which may stand off the goal), each for
        // DEAD_BAND_WATCH_S on the clock from its goal's arrival.
        const int from = rest.position;
        int moved = 0;
        for (int k = 1; k <= DEAD_BAND_MAX && !moved; ++k) {
            if (!Goal(base + dir * k))
                return false;
            const double end = m_run.GoalAt() + DEAD_BAND_WATCH_S;
            double next = m_run.Now();
            while (!moved && m_run.Now() < end) {
                StatusBlock b;
                if (!m_run.WaitUntil(std::min(next, end))) {
                    m_r.cancelled = true;
                    return false;
                }
                if (!Read(b))
                    return false;
                next = m_r.samples.back().t + POLL_S;
                if ((b.position - from) * dir >= 1)
                    moved = k;
            }
        }
        if (moved) {
            Move settle;
            settle.stepTime = m_run.GoalAt();
            settle.position = from;
            if (!WaitStill(settle))
                return false;
            Put(id, moved, note);
        } else {
            Put(id, NaN, "did not move for steps up to " + std::to_string(DEAD_BAND_MAX) + " counts; " + note);
        }
    }
    return true;
}

bool CCheckRun::SpeedStep()
{
    Move move;
    if (!Run(m_min, move))
        return false;
    double secPer60[2] = {NaN, NaN};
    std::string stallNote;
    const M ids[2][2] = {{M::SpeedUpS60, M::SpeedUpRpm}, {M::SpeedDownS60, M::SpeedDownRpm}};
    for (int way = 0; way < 2; ++way) {
        const int goal = way == 0 ? m_max : m_min;
        if (!Run(goal, move))
            return false;
        Keep(CheckStep::Speed, way == 0 ? "up" : "down", move);
        Stall(move);
        const StepMetrics m = move.Metrics();
        if (!m.valid || !m.travel.Measured()) {
            stallNote = StallNote(move);
            const std::string why = stallNote.empty() ? "never within " + std::to_string(SETTLE_BAND) + " counts of " +
                                                            std::to_string(goal)
                                                      : stallNote;
            Put(ids[way][0], NaN, why);
            Put(ids[way][1], NaN, why);
            continue;
        }
        const std::string over = "over " + std::to_string(m.travelledCounts) + " counts";
        secPer60[way] = m.secPer60.value;
        PutTime(ids[way][0], m.secPer60, 1, over);
        PutTime(ids[way][1], m.rpm, 1, over);
        if (way == 0)
            m_fullTravelS = m.travel.value;
        else if (!std::isnan(m_fullTravelS))
            m_fullTravelS = std::max(m_fullTravelS, m.travel.value);
        else
            m_fullTravelS = m.travel.value;
    }
    const double mean = (secPer60[0] + secPer60[1]) / 2;
    if (std::isnan(mean))
        Put(M::SpeedAsymmetry, NaN, "needs both ways" + (stallNote.empty() ? "" : "; " + stallNote));
    else
        Put(M::SpeedAsymmetry, std::abs(secPer60[0] - secPer60[1]) / mean * 100,
            secPer60[0] > secPer60[1] ? "slower up" : secPer60[0] < secPer60[1] ? "slower down" : "");
    return true;
}

bool CCheckRun::StepResponseStep()
{
    // A sampling period of the link, for staggering the repeats' goal writes.
    const double period = std::isnan(m_readS) ? POLL_S : std::max(m_readS, 0.001);
    for (size_t i = 0; i < AMPLITUDES.size(); ++i) {
        const int from = CENTRE - AMPLITUDES[i] / 2;
        const int to = from + AMPLITUDES[i];
        if (from < m_min || to > m_max) {
            for (const M id : STEP_IDS[i])
                Skip(id, "the step " + std::to_string(from) + "→" + std::to_string(to) + " leaves the end points");
            continue;
        }
        // The same step from rest, repeated and merged by the time since its
        // goal reached the servo, until the merged samples resolve the 10 %,
        // 90 % and settling points or MAX_REPEATS are made. The reads go as
        // fast as the link answers.
        std::vector<Move> moves;
        std::vector<ScopeSample> merged;
        StepMetrics m;
        for (int n = 0; n < MAX_REPEATS; ++n) {
            Move back;
            Move move;
            if (!Run(from, back) || !Run(to, move, StaggerFraction(n) * period, 0, FirstReadFraction(n) * period))
                return false;
            moves.push_back(std::move(move));
            std::vector<StepRepeat> repeats;
            for (const Move& r : moves)
                repeats.push_back({&r.samples, r.stepTime});
            merged = MergeStepRepeats(repeats);
            m = ComputeStepMetrics(merged, 0, moves.front().from, to);
            const auto fine = [](const TimeFigure& f) { return f.Resolved() && f.resolution <= RESOLVED_SPACING_S; };
            if (!m.valid || !m.rise.Measured() || (fine(m.rise) && (fine(m.settling) || !m.settling.Measured())))
                break;
        }
        m_r.steps[size_t(CheckStep::Step)].repeats += int(moves.size());
        CheckTrace trace{CheckStep::Step, AMPLITUDE_NAMES[i], moves.front().from, to, 0, merged, int(moves.size())};
        m_r.traces.push_back(trace);
        const std::string note = std::to_string(from) + "→" + std::to_string(to) + ", " +
                                 std::to_string(moves.size()) + (moves.size() == 1 ? " run" : " runs merged");
        if (m.valid)
            PutTime(STEP_IDS[i][0], m.rise, 1, note);
        else
            Put(STEP_IDS[i][0], NaN, note);
        Put(STEP_IDS[i][1], m.valid ? m.overshootPct : NaN, note);
        if (m.valid)
            PutTime(STEP_IDS[i][2], m.settling, 1, note);
        else
            Put(STEP_IDS[i][2], NaN, note);
        Put(STEP_IDS[i][3], m.valid ? std::abs(m.steadyError) : NaN, note);
    }
    return true;
}

bool CCheckRun::DelayStep()
{
    // The delay: from the goal's arrival at the servo to its first
    // movement, bounded by the last read before it (or the arrival itself)
    // and the first read after it; repeated with staggered goal writes until
    // the bounds lie RESOLVED_SPACING_S apart or MAX_REPEATS are made.
    const int from = std::max(m_min, CENTRE - DELAY_STEP / 2);
    const int to = std::min(m_max, from + DELAY_STEP);
    const double period = std::isnan(m_readS) ? POLL_S : std::max(m_readS, 0.001);
    double low = 0;             // no movement yet this long after the arrival, in every repeat
    double high = NaN;          // movement seen this long after it, in some repeat
    int covering = 0;           // the reads that bound the movement, over the repeats
    std::vector<double> onsets; // each repeat's first movement, carried back along its motion
    int repeats = 0;
    int firstMoved = 0;
    for (int n = 0; n < MAX_REPEATS; ++n) {
        Move move;
        if (!Run(from, move))
            return false;
        const int start = move.position;
        if (!Wait(StaggerFraction(n) * period) || !Goal(to))
            return false;
        ++repeats;
        const double t0 = m_run.GoalAt();
        if (!Wait(FirstReadFraction(n) * period))
            return false;
        const size_t paced = onsets.size();
        double before = 0;
        double after = NaN;
        int p1 = 0;
        for (double next = m_run.Now();;) {
            StatusBlock b;
            if (!m_run.WaitUntil(next)) {
                m_r.cancelled = true;
                return false;
            }
            if (!Read(b))
                return false;
            next = m_r.samples.back().t + FASTEST_S;
            const double t = m_r.samples.back().t - t0;
            if (b.position != start) {
                if (std::isnan(after)) {
                    after = t;
                    p1 = b.position;
                    continue; // one more read, for the motion's pace
                }
                if (b.position != p1 && t > after) {
                    // The motion between the two reads carried back to the start.
                    const double onset = after - (p1 - start) * (t - after) / double(b.position - p1);
                    onsets.push_back(std::clamp(onset, before, after));
                }
                break;
            }
            before = t;
            if (t > DELAY_LIMIT_S)
                break;
        }
        if (!std::isnan(after)) {
            covering += (before > 0 ? 2 : 1) + (onsets.size() > paced ? 1 : 0);
            low = std::max(low, before);
            high = std::isnan(high) ? after : std::min(high, after);
        }
        Move settle;
        settle.stepTime = t0;
        settle.position = start;
        if (!WaitStill(settle))
            return false;
        // No read can come between the goal's arrival and its write's reply:
        // a servo that had moved by the first read twice is as resolved as
        // the link allows.
        firstMoved = before == 0 && !std::isnan(after) ? firstMoved + 1 : 0;
        if (std::isnan(after) || high - low <= RESOLVED_SPACING_S || firstMoved >= 2)
            break;
    }
    m_r.steps[size_t(CheckStep::Delay)].repeats += repeats;
    const std::string link = m_r.link.empty() ? "" : "; beside the " + m_r.link;
    if (std::isnan(high)) {
        Put(M::ResponseDelay, NaN, "no movement within " + ShortNumberText(DELAY_LIMIT_S * 1000, 0) + " ms" + link);
    } else {
        // The goal's arrival bounds it too: a servo that moves at once is
        // covered by it and the first read.
        TimeFigure delay;
        low = std::min(low, high);
        delay.value = onsets.empty() ? (low + high) / 2 : std::clamp(Median(onsets), low, high);
        delay.resolution = high - low;
        delay.samples = covering + 1; // and the arrival
        PutTime(M::ResponseDelay, delay, 1000,
                std::to_string(repeats) + (repeats == 1 ? " run" : " runs merged") + link);
    }

    // Repeatability: the centre approached from each side.
    double mean[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        int lo = std::numeric_limits<int>::max();
        int hi = std::numeric_limits<int>::min();
        for (int n = 0; n < REPEATS; ++n) {
            Move at;
            if (!Approach(CENTRE, side == 0 ? -1 : +1, at))
                return false;
            lo = std::min(lo, at.position);
            hi = std::max(hi, at.position);
            mean[side] += double(at.position) / REPEATS;
        }
        Put(side == 0 ? M::SpreadUp : M::SpreadDown, hi - lo);
    }
    Put(M::Hysteresis, std::abs(mean[0] - mean[1]));
    return true;
}

bool CCheckRun::HoldStep()
{
    Move move;
    if (!Approach(CENTRE, -1, move))
        return false;
    const int start = move.position;
    double sum = 0;
    int count = 0;
    int peak = 0;
    int drift = 0;
    // HOLD_S on the clock, however long each read takes.
    Move hold;
    hold.from = hold.goal = start;
    hold.stepTime = m_run.Now();
    const double end = hold.stepTime + HOLD_S;
    double next = hold.stepTime;
    while (m_run.Now() < end) {
        if (!m_run.WaitUntil(std::min(next, end))) {
            m_r.cancelled = true;
            return false;
        }
        StatusBlock b;
        if (!Read(b))
            return false;
        hold.samples.push_back(m_r.samples.back());
        next = m_r.samples.back().t + HOLD_POLL_S;
        sum += std::abs(b.load);
        ++count;
        peak = std::max(peak, std::abs(int(b.load)));
        drift = std::max(drift, std::abs(b.position - start));
    }
    const double held = hold.samples.empty() ? 0 : hold.samples.back().t - hold.samples.front().t;
    Put(M::HoldLoadMean, count ? sum / count : NaN);
    Put(M::HoldLoadPeak, peak);
    Put(M::HoldDrift, drift, "at " + std::to_string(start) + ", read for " + ShortNumberText(held, 2) + " s");
    return true;
}

bool CCheckRun::PulseStep()
{
    // The servo follows the pulse in pulse control; the position is read
    // back in packet mode, which stops the pulse.
    SessionOutcome o = m_s.WriteControlMode(CONTROL_MODE_PULSE);
    if (!o.Ok())
        return Failed("writing pulse control (0x35)", o);
    const double travel = std::isnan(m_fullTravelS) ? 1.0 : std::min(2.0, m_fullTravelS);
    const double settle = std::round(travel * 1000) / 1000 + 0.2;
    const M ids[] = {M::PulseAt1000, M::PulseAt1500, M::PulseAt2000};
    int at[3] = {};
    for (size_t i = 0; i < PULSES.size(); ++i) {
        if (Cancelled())
            return false;
        PulseSettings pulse = m_options.pulse;
        pulse.width = static_cast<uint16_t>(PULSES[i]);
        pulse.outputOn = true;
        m_pulseChanged = true;
        m_s.EnterPulseMode(false, pulse);
        if (!Wait(settle))
            return false;
        o = m_s.EnterPacketMode(false);
        if (!o.Ok())
            return Failed("back to packet mode", o);
        StatusBlock b;
        if (!Read(b))
            return false;
        at[i] = b.position;
        Put(ids[i], at[i]);
    }
    const double slope = double(at[2] - at[0]) / double(PULSES[2] - PULSES[0]);
    Put(M::PulseSlope, std::abs(slope), slope < 0 ? "counts fall as the pulse grows" : "");
    Put(M::PulseLinearity, std::abs(at[1] - (at[0] + at[2]) / 2.0));

    // The pulse has stopped with packet mode: where fail-safe takes it.
    if (m_r.config[REG_FAIL_SAFE] == 0) {
        Skip(M::PulseFailSafe, "Fail-Safe is off");
        return true;
    }
    const int angle = GetReg16(m_r.config.data(), REG_FAIL_SAFE_ANGLE);
    if (!Wait(FAIL_SAFE_WAIT_S))
        return false;
    StatusBlock b;
    if (!Read(b))
        return false;
    Put(M::PulseFailSafe, std::abs(b.position - angle), "Fail-Safe angle " + std::to_string(angle));
    return true;
}

void CCheckRun::Restore()
{
    const std::string why = m_hold.PutBack(m_s, m_options.pulse);
    if (!why.empty())
        m_r.restoreError = why;
    if (m_hold.line != LineMode::Pulse && m_pulseChanged) {
        // The programmer's pulse as the caller has it, for the next time
        // the line goes to pulse generation.
        m_s.WritePulseWidth(m_options.pulse.width);
        m_s.WritePulsePeriod(m_options.pulse.period);
        m_s.WritePulseAdjust(m_options.pulse.adjust);
    }
}

using StepFn = bool (CCheckRun::*)();
struct StepRow {
    CheckStep step;
    StepFn run;
};

} // namespace

// The steps in the order they run, each at its enum's index.
namespace {
constexpr StepRow STEP_TABLE[] = {
    {CheckStep::Link, &CCheckRun::LinkStep},
    {CheckStep::Centre, &CCheckRun::CentreStep},
    {CheckStep::EndPoints, &CCheckRun::EndPointStep},
    {CheckStep::DeadBand, &CCheckRun::DeadBandStep},
    {CheckStep::Speed, &CCheckRun::SpeedStep},
    {CheckStep::Step, &CCheckRun::StepResponseStep},
    {CheckStep::Delay, &CCheckRun::DelayStep},
    {CheckStep::Hold, &CCheckRun::HoldStep},
    {CheckStep::Pulse, &CCheckRun::PulseStep},
};
static_assert(OneRowPerCheckStep(STEP_TABLE), "one row per check step, in the enum's order");

CheckReport CCheckRun::Run()
{
    const double start = m_run.Now();
    bool ok = !Cancelled() && Begin();
    for (size_t i = 0; ok && i < CHECK_STEP_COUNT; ++i) {
        if (Cancelled())
            break;
        m_step = STEP_TABLE[i].step;
        if (m_env.stepStarted)
            m_env.stepStarted(m_step);
        const double t0 = m_run.Now();
        m_r.steps[i].ran = true;
        m_hunting = false;
        ok = (this->*STEP_TABLE[i].run)();
        if (!ok && m_hunting && m_r.error.empty() && !m_r.cancelled) {
            // A move of the step never came to a stop: its figures cannot
            // be taken, and the check goes on with the next step.
            for (const CheckMeasure& measure : CheckMeasures()) {
                const bool put = std::any_of(m_r.lines.begin(), m_r.lines.end(),
                                             [&](const CheckLine& l) { return l.measure == &measure; });
                if (measure.step == m_step && !put)
                    Put(measure.id, NaN,
                        "the servo never came to a stop within " + ShortNumberText(MOVE_LIMIT_S) +
                            " s (it hunts around its goal)");
            }
            ok = true;
        }
        m_r.steps[i].seconds = m_run.Now() - t0;
    }
    Restore();
    // The catalogue's order, whatever order the steps put them in.
    const auto index = [](const CheckLine& l) { return l.measure - CheckMeasures().data(); };
    std::stable_sort(m_r.lines.begin(), m_r.lines.end(),
                     [&](const CheckLine& a, const CheckLine& b) { return index(a) < index(b); });
    m_r.seconds = m_run.Now() - start;
    return m_r;
}

} // namespace

CheckLine JudgeCheckLine(const CheckProfile& profile, CheckMeasureId id, double value, const std::string& note)
{
    const CheckMeasure& measure = CheckMeasureOf(id);
    CheckLine line;
    line.measure = &measure;
    line.value = value;
    line.note = note;
    const CheckLimit* limit = profile.Limit(measure.key);
    if (limit) {
        line.limit = limit->Text();
        line.verdict = limit->Holds(value) ? CheckVerdict::Pass : CheckVerdict::Fail;
    } else {
        line.verdict = CheckVerdict::Info;
    }
    return line;
}

CheckLine JudgeCheckLine(const CheckProfile& profile, CheckMeasureId id, const TimeFigure& figure, double scale,
                         const std::string& note)
{
    const CheckMeasure& measure = CheckMeasureOf(id);
    CheckLine line;
    line.measure = &measure;
    line.value = figure.value * scale;
    line.resolution = figure.resolution * scale;
    line.samples = figure.samples;
    line.note = note;
    const CheckLimit* limit = profile.Limit(measure.key);
    if (limit)
        line.limit = limit->Text();
    if (figure.Measured() && !figure.Resolved()) {
        line.verdict = CheckVerdict::Skipped;
        line.note = "not resolved: " + std::to_string(figure.samples) +
                    (figure.samples == 1 ? " sample" : " samples") + " covered it, " +
                    std::to_string(TIME_FIGURE_MIN_SAMPLES) + " needed" + (note.empty() ? "" : "; " + note);
    } else if (limit) {
        line.verdict = limit->Holds(line.value) ? CheckVerdict::Pass : CheckVerdict::Fail;
    } else {
        line.verdict = CheckVerdict::Info;
    }
    return line;
}

const char* CheckVerdictText(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::Pass: return "PASS";
    case CheckVerdict::Fail: return "FAIL";
    case CheckVerdict::Skipped: return "SKIPPED";
    case CheckVerdict::Info: return "INFO";
    }
    return "";
}

bool CheckReport::Passed() const
{
    return !cancelled && error.empty() && restoreError.empty() && Count(CheckVerdict::Fail) == 0 &&
           std::all_of(steps.begin(), steps.end(), [](const CheckStepTime& s) { return s.ran; });
}

size_t CheckReport::Count(CheckVerdict verdict) const
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [verdict](const CheckLine& l) { return l.verdict == verdict; }));
}

std::vector<const CheckLine*> CheckReport::Failed() const
{
    std::vector<const CheckLine*> failed;
    for (const CheckLine& line : lines) {
        if (line.verdict == CheckVerdict::Fail)
            failed.push_back(&line);
    }
    return failed;
}

CheckReport RunHealthCheck(CServoSession& session, const CheckProfile& profile, const CheckEnv& env,
                           const CheckOptions& options)
{
    return CCheckRun(session, profile, env, options).Run();
}
