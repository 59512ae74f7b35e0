#include "check/healthcheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "link/travelspeed.h"
#include "scope/stepmetrics.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int CENTRE = 511;
constexpr int POLL_MS = 10;          // status reads this far apart while the servo moves
constexpr double STILL_S = 0.1;      // no change for this long (and no speed) is a stop
constexpr double MOVE_LIMIT_S = 4;   // a move that has not stopped by then is given up
constexpr int LINK_ROUNDS = 20;      // pings, and as many status reads
constexpr int DEAD_BAND_MAX = 30;    // goal steps tried each way
constexpr int DEAD_BAND_WAIT_MS = 150; // how long each step is watched for movement
constexpr int APPROACH = 40;         // counts away before approaching a position from one side
constexpr std::array<int, 3> AMPLITUDES = {40, 100, 300};
constexpr const char* AMPLITUDE_NAMES[] = {"small", "medium", "large"};
constexpr int REPEATS = 5;
constexpr int DELAY_STEP = 100;
constexpr int DELAY_LIMIT_MS = 500;
constexpr int HOLD_MS = 3000;
constexpr int HOLD_POLL_MS = 20;
constexpr std::array<int, 3> PULSES = {1000, 1500, 2000};
constexpr int FAIL_SAFE_WAIT_MS = 1000;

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

std::string Reason(const SessionOutcome& o)
{
    return ExchangeOutcomeText(o.exchange);
}

// How a move ended.
struct Move {
    int from = 0;
    int goal = 0;
    int position = 0;       // the last position read
    bool still = false;     // stopped (false: given up after MOVE_LIMIT_S)
    double stepTime = 0;
    double stoppedAfter = 0; // seconds from the goal write to the stop
    std::vector<ScopeSample> samples;
    StepMetrics Metrics() const { return ComputeStepMetrics(samples, stepTime, from, goal); }
};

class CCheckRun {
public:
    CCheckRun(CServoSession& session, const CheckProfile& profile, const CheckEnv& env, const CheckOptions& options)
        : m_s(session), m_profile(profile), m_env(env), m_options(options)
    {
        m_r.profile = profile.name;
        for (size_t i = 0; i < CHECK_STEP_COUNT; ++i)
            m_r.steps.push_back({static_cast<CheckStep>(i), 0, false});
    }

    CheckReport Run();

private:
    bool Begin();
    void Restore();

    bool LinkStep();
    bool CentreStep();
    bool EndPointStep();
    bool DeadBandStep();
    bool SpeedStep();
    bool StepResponseStep();
    bool DelayStep();
    bool HoldStep();
    bool PulseStep();

    // Puts the measurement in, judged by the profile; `note` beside it.
    void Put(const char* key, double value, const std::string& note = "");
    void Skip(const char* key, const std::string& reason);
    // Ends the check with a request that failed.
    bool Failed(const std::string& what, const SessionOutcome& o);
    bool Cancelled();
    bool Wait(int ms);

    bool Read(StatusBlock& block);
    bool Goal(int goal);
    bool Run(int goal, Move& move);
    bool WaitStill(Move& move);
    bool Approach(int position, int side, Move& move);
    void Keep(CheckStep step, const std::string& name, const Move& move);

    CServoSession& m_s;
    const CheckProfile& m_profile;
    const CheckEnv& m_env;
    const CheckOptions& m_options;
    CheckReport m_r;

    int16_t m_goal = CENTRE; // the goal in force, for the samples
    int m_min = 0;           // the end points from the configuration
    int m_max = POSITION_MAX;
    double m_fullTravelS = NaN;

    // What is put back at the end.
    ServoHold m_hold;
    bool m_pulseChanged = false; // the programmer's pulse registers were written
};

void CCheckRun::Put(const char* key, double value, const std::string& note)
{
    CheckLine line;
    line.measure = FindCheckMeasure(key);
    line.value = value;
    line.note = note;
    const CheckLimit* limit = m_profile.Limit(key);
    if (limit) {
        line.limit = limit->Text();
        line.verdict = limit->Holds(value) ? CheckVerdict::Pass : CheckVerdict::Fail;
    } else {
        line.verdict = CheckVerdict::Pass;
    }
    m_r.lines.push_back(line);
}

void CCheckRun::Skip(const char* key, const std::string& reason)
{
    CheckLine line;
    line.measure = FindCheckMeasure(key);
    line.value = NaN;
    line.verdict = CheckVerdict::Skipped;
    if (const CheckLimit* limit = m_profile.Limit(key))
        line.limit = limit->Text();
    line.note = reason;
    m_r.lines.push_back(line);
}

bool CCheckRun::Failed(const std::string& what, const SessionOutcome& o)
{
    m_r.error = what + " failed: " + Reason(o);
    return false;
}

bool CCheckRun::Cancelled()
{
    if (m_r.cancelled || (m_env.cancelled && m_env.cancelled()))
        m_r.cancelled = true;
    return m_r.cancelled;
}

bool CCheckRun::Wait(int ms)
{
    if (Cancelled())
        return false;
    if (!m_env.wait(ms))
        m_r.cancelled = true;
    return !m_r.cancelled;
}

bool CCheckRun::Read(StatusBlock& block)
{
    if (Cancelled())
        return false;
    const SessionOutcome o = m_s.ReadStatusBlock(block);
    if (!o.Ok())
        return Failed("reading the status (0x3B)", o);
    ScopeSample sample;
    sample.t = m_env.now();
    sample.goal = m_goal;
    sample.position = block.position;
    sample.speed = block.speed;
    sample.load = block.load;
    m_r.samples.push_back(sample);
    if (m_env.sampled)
        m_env.sampled(sample);
    return true;
}

bool CCheckRun::Goal(int goal)
{
    if (Cancelled())
        return false;
    const SessionOutcome o = m_s.WriteGoal(static_cast<uint16_t>(goal));
    if (!o.Ok())
        return Failed("writing the goal (0x37)", o);
    m_goal = static_cast<int16_t>(goal);
    return true;
}

// Reads until the position has not changed for STILL_S with no speed, or
// MOVE_LIMIT_S after the step.
bool CCheckRun::WaitStill(Move& move)
{
    double changedAt = m_env.now();
    int last = move.position;
    for (;;) {
        if (!Wait(POLL_MS))
            return false;
        StatusBlock b;
        if (!Read(b))
            return false;
        move.samples.push_back(m_r.samples.back());
        const double t = m_r.samples.back().t;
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
            return true;
        }
    }
}

// The goal written, and the servo watched until it stops.
bool CCheckRun::Run(int goal, Move& move)
{
    StatusBlock b;
    if (!Read(b))
        return false;
    move = Move();
    move.from = b.position;
    move.position = b.position;
    move.goal = goal;
    if (!Goal(goal))
        return false;
    move.stepTime = m_env.now();
    return WaitStill(move);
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
    m_r.traces.push_back({step, name, move.from, move.goal, move.stepTime, move.samples});
}

bool CCheckRun::Begin()
{
    std::string what;
    const SessionOutcome held = m_hold.Take(m_s, what);
    if (!held.Ok())
        return Failed(what, held);
    const SessionOutcome config = m_s.ReadConfig(m_r.config.data());
    if (!config.Ok())
        return Failed("reading the configuration (0x00..0x31)", config);
    m_r.configRead = true;
    const int a = GetReg16(m_r.config.data(), REG_MIN_ANGLE);
    const int b = GetReg16(m_r.config.data(), REG_MAX_ANGLE);
    m_min = std::clamp(std::min(a, b), 0, int(POSITION_MAX));
    m_max = std::clamp(std::max(a, b), 0, int(POSITION_MAX));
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
        const double t0 = m_env.now();
        if (m_s.Ping().Ok())
            pings.push_back((m_env.now() - t0) * 1000);
        else
            ++failures;
    }
    for (int i = 0; i < LINK_ROUNDS; ++i) {
        if (Cancelled())
            return false;
        StatusBlock b;
        const double t0 = m_env.now();
        if (m_s.ReadStatusBlock(b).Ok())
            reads.push_back((m_env.now() - t0) * 1000);
        else
            ++failures;
    }
    Put("link.ping_median_ms", Median(pings));
    Put("link.ping_p99_ms", Percentile(pings, 99));
    Put("link.read_median_ms", Median(reads));
    Put("link.read_p99_ms", Percentile(reads, 99));
    Put("link.failures", failures);
    if (pings.empty() && reads.empty()) {
        m_r.error = "the servo answered none of " + std::to_string(2 * LINK_ROUNDS) + " requests";
        return false;
    }
    // Bus control with torque on for the steps that move the servo.
    SessionOutcome o = m_s.WriteControlMode(CONTROL_MODE_BUS);
    if (!o.Ok())
        return Failed("writing bus control (0x35)", o);
    o = m_s.WriteTorque(1);
    if (!o.Ok())
        return Failed("writing torque on (0x32)", o);
    return true;
}

bool CCheckRun::CentreStep()
{
    if (CENTRE < m_min || CENTRE > m_max) {
        const std::string why = "511 lies outside the end points " + std::to_string(m_min) + ".." + std::to_string(m_max);
        Skip("centre.error_counts", why);
        Skip("centre.error_deg", why);
        return true;
    }
    Move move;
    if (!Run(CENTRE, move))
        return false;
    const double error = std::abs(move.position - CENTRE);
    Put("centre.error_counts", error);
    Put("centre.error_deg", error * DEGREES_PER_COUNT);
    return true;
}

bool CCheckRun::EndPointStep()
{
    const auto one = [this](int goal, const char* errorKey, const char* timeKey) {
        Move move;
        if (!Run(goal, move))
            return false;
        const StepMetrics m = move.Metrics();
        Put(errorKey, std::abs(move.position - goal), "end point " + std::to_string(goal));
        if (move.from == goal)
            Put(timeKey, 0, "already there");
        else if (!m.travel.Measured())
            Put(timeKey, NaN, "never within " + std::to_string(SETTLE_BAND) + " counts of " + std::to_string(goal));
        else
            Put(timeKey, m.travel.value);
        return true;
    };
    return one(m_min, "ends.min_error_counts", "ends.min_time_s") &&
           one(m_max, "ends.max_error_counts", "ends.max_time_s");
}

bool CCheckRun::DeadBandStep()
{
    const int deadBand = m_r.config[REG_DEAD_BAND_1];
    const std::string note = "DeadBand setting " + std::to_string(deadBand);
    const int base = std::clamp(CENTRE, m_min + DEAD_BAND_MAX, m_max - DEAD_BAND_MAX);
    for (const int dir : {+1, -1}) {
        const char* key = dir > 0 ? "deadband.up_counts" : "deadband.down_counts";
        Move rest;
        if (!Approach(base, -dir, rest))
            return false;
        // Steps from the goal the servo rests at, watched at the position
        // it rests at (which may stand off the goal).
        const int from = rest.position;
        int moved = 0;
        for (int k = 1; k <= DEAD_BAND_MAX && !moved; ++k) {
            if (!Goal(base + dir * k))
                return false;
            for (int waited = 0; waited < DEAD_BAND_WAIT_MS && !moved; waited += POLL_MS) {
                StatusBlock b;
                if (!Wait(POLL_MS) || !Read(b))
                    return false;
                if ((b.position - from) * dir >= 1)
                    moved = k;
            }
        }
        if (moved) {
            Move settle;
            settle.stepTime = m_env.now();
            if (!WaitStill(settle))
                return false;
            Put(key, moved, note);
        } else {
            Put(key, NaN, "did not move for steps up to " + std::to_string(DEAD_BAND_MAX) + " counts; " + note);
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
    const char* keys[2][2] = {{"speed.up_s60", "speed.up_rpm"}, {"speed.down_s60", "speed.down_rpm"}};
    for (int way = 0; way < 2; ++way) {
        const int goal = way == 0 ? m_max : m_min;
        if (!Run(goal, move))
            return false;
        Keep(CheckStep::Speed, way == 0 ? "up" : "down", move);
        const StepMetrics m = move.Metrics();
        if (!m.valid || !m.travel.Measured()) {
            const std::string why = "never within " + std::to_string(SETTLE_BAND) + " counts of " + std::to_string(goal);
            Put(keys[way][0], NaN, why);
            Put(keys[way][1], NaN, why);
            continue;
        }
        const std::string over = "over " + std::to_string(std::abs(goal - move.from)) + " counts";
        secPer60[way] = m.speed.secPer60;
        Put(keys[way][0], m.speed.secPer60, over);
        Put(keys[way][1], m.speed.rpmFinite ? m.speed.rpm : NaN, over);
        if (way == 0)
            m_fullTravelS = m.travel.value;
        else if (!std::isnan(m_fullTravelS))
            m_fullTravelS = std::max(m_fullTravelS, m.travel.value);
        else
            m_fullTravelS = m.travel.value;
    }
    const double mean = (secPer60[0] + secPer60[1]) / 2;
    if (std::isnan(mean))
        Put("speed.asymmetry_pct", NaN, "needs both ways");
    else
        Put("speed.asymmetry_pct", std::abs(secPer60[0] - secPer60[1]) / mean * 100,
            secPer60[0] > secPer60[1] ? "slower up" : secPer60[0] < secPer60[1] ? "slower down" : "");
    return true;
}

bool CCheckRun::StepResponseStep()
{
    for (size_t i = 0; i < AMPLITUDES.size(); ++i) {
        const std::string prefix = std::string("step.") + AMPLITUDE_NAMES[i] + ".";
        const std::string keys[4] = {prefix + "rise_s", prefix + "overshoot_pct", prefix + "settling_s",
                                     prefix + "error_counts"};
        const int from = CENTRE - AMPLITUDES[i] / 2;
        const int to = from + AMPLITUDES[i];
        if (from < m_min || to > m_max) {
            for (const std::string& k : keys)
                Skip(k.c_str(), "the step " + std::to_string(from) + "→" + std::to_string(to) +
                                    " leaves the end points");
            continue;
        }
        Move move;
        if (!Run(from, move) || !Run(to, move))
            return false;
        Keep(CheckStep::Step, AMPLITUDE_NAMES[i], move);
        const StepMetrics m = move.Metrics();
        const std::string note = std::to_string(from) + "→" + std::to_string(to);
        Put(keys[0].c_str(), m.valid ? m.rise.value : NaN, note);
        Put(keys[1].c_str(), m.valid ? m.overshootPct : NaN, note);
        Put(keys[2].c_str(), m.valid ? m.settling.value : NaN, note);
        Put(keys[3].c_str(), m.valid ? std::abs(m.steadyError) : NaN, note);
    }
    return true;
}

bool CCheckRun::DelayStep()
{
    // The delay: polled as fast as the link answers.
    const int from = std::max(m_min, CENTRE - DELAY_STEP / 2);
    const int to = std::min(m_max, from + DELAY_STEP);
    Move move;
    if (!Run(from, move))
        return false;
    const int start = move.position;
    if (!Goal(to))
        return false;
    const double t0 = m_env.now();
    double delay = NaN;
    while ((m_env.now() - t0) * 1000 < DELAY_LIMIT_MS) {
        StatusBlock b;
        if (!Wait(1) || !Read(b))
            return false;
        if (b.position != start) {
            delay = (m_r.samples.back().t - t0) * 1000;
            break;
        }
    }
    Put("response.delay_ms", delay,
        std::isnan(delay) ? "no movement within " + std::to_string(DELAY_LIMIT_MS) + " ms" : "");
    Move settle;
    settle.stepTime = m_env.now();
    if (!WaitStill(settle))
        return false;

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
        Put(side == 0 ? "repeat.spread_up_counts" : "repeat.spread_down_counts", hi - lo);
    }
    Put("repeat.hysteresis_counts", std::abs(mean[0] - mean[1]));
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
    for (int waited = 0; waited < HOLD_MS; waited += HOLD_POLL_MS) {
        StatusBlock b;
        if (!Wait(HOLD_POLL_MS) || !Read(b))
            return false;
        sum += std::abs(b.load);
        ++count;
        peak = std::max(peak, std::abs(int(b.load)));
        drift = std::max(drift, std::abs(b.position - start));
    }
    Put("hold.load_mean", count ? sum / count : NaN);
    Put("hold.load_peak", peak);
    Put("hold.drift_counts", drift, "at " + std::to_string(start));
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
    const int settleMs = static_cast<int>(std::lround(travel * 1000)) + 200;
    int at[3] = {};
    for (size_t i = 0; i < PULSES.size(); ++i) {
        if (Cancelled())
            return false;
        PulseSettings pulse = m_options.pulse;
        pulse.width = static_cast<uint16_t>(PULSES[i]);
        pulse.outputOn = true;
        m_pulseChanged = true;
        m_s.EnterPulseMode(false, pulse);
        if (!Wait(settleMs))
            return false;
        o = m_s.EnterPacketMode(false);
        if (!o.Ok())
            return Failed("back to packet mode", o);
        StatusBlock b;
        if (!Read(b))
            return false;
        at[i] = b.position;
        const char* keys[] = {"pulse.at_1000us_counts", "pulse.at_1500us_counts", "pulse.at_2000us_counts"};
        Put(keys[i], at[i]);
    }
    const double slope = double(at[2] - at[0]) / double(PULSES[2] - PULSES[0]);
    Put("pulse.slope_counts_per_us", std::abs(slope), slope < 0 ? "counts fall as the pulse grows" : "");
    Put("pulse.linearity_counts", std::abs(at[1] - (at[0] + at[2]) / 2.0));

    // The pulse has stopped with packet mode: where fail-safe takes it.
    if (m_r.config[REG_FAIL_SAFE] == 0) {
        Skip("pulse.failsafe_error_counts", "Fail-Safe is off");
        return true;
    }
    const int angle = GetReg16(m_r.config.data(), REG_FAIL_SAFE_ANGLE);
    if (!Wait(FAIL_SAFE_WAIT_MS))
        return false;
    StatusBlock b;
    if (!Read(b))
        return false;
    Put("pulse.failsafe_error_counts", std::abs(b.position - angle), "Fail-Safe angle " + std::to_string(angle));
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

} // namespace

SessionOutcome ServoHold::Take(CServoSession& s, std::string& what)
{
    taken = true;
    line = s.Record().line;
    SessionOutcome o = s.EnterPacketMode(true);
    if (!o.Ok()) {
        what = "the ping";
        return o;
    }
    // Torque (0x32), control mode (0x35) and goal (0x37), to put back.
    uint8_t runtime[7] = {};
    o = s.ReadRegisters(REG_TORQUE_ENABLE, sizeof runtime, runtime);
    if (!o.Ok()) {
        what = "reading torque, control mode and goal (0x32..0x38)";
        return o;
    }
    torque = runtime[0];
    controlMode = runtime[REG_CONTROL_MODE - REG_TORQUE_ENABLE];
    goal = GetReg16(runtime, REG_GOAL_POSITION - REG_TORQUE_ENABLE);
    read = true;
    return o;
}

std::string ServoHold::PutBack(CServoSession& s, const PulseSettings& pulse) const
{
    std::string why;
    if (!taken)
        return why;
    // Registers can be written in packet mode only.
    if (s.Record().line == LineMode::Pulse)
        s.EnterPacketMode(false);
    if (read) {
        SessionOutcome o = s.WriteGoal(goal);
        if (o.Ok())
            o = s.WriteControlMode(controlMode);
        if (o.Ok())
            o = s.WriteTorque(torque);
        if (!o.Ok())
            why = "putting back torque, control mode and goal failed: " + Reason(o);
    }
    if (line == LineMode::Pulse)
        s.EnterPulseMode(false, pulse);
    return why;
}

namespace {

CheckReport CCheckRun::Run()
{
    const double start = m_env.now();
    using Fn = bool (CCheckRun::*)();
    const Fn steps[CHECK_STEP_COUNT] = {&CCheckRun::LinkStep,     &CCheckRun::CentreStep, &CCheckRun::EndPointStep,
                                        &CCheckRun::DeadBandStep, &CCheckRun::SpeedStep,
                                        &CCheckRun::StepResponseStep, &CCheckRun::DelayStep,
                                        &CCheckRun::HoldStep,     &CCheckRun::PulseStep};
    bool ok = !Cancelled() && Begin();
    for (size_t i = 0; ok && i < CHECK_STEP_COUNT; ++i) {
        if (Cancelled())
            break;
        if (m_env.stepStarted)
            m_env.stepStarted(static_cast<CheckStep>(i));
        const double t0 = m_env.now();
        m_r.steps[i].ran = true;
        ok = (this->*steps[i])();
        m_r.steps[i].seconds = m_env.now() - t0;
    }
    Restore();
    // The catalogue's order, whatever order the steps put them in.
    const auto index = [](const CheckLine& l) { return l.measure - CheckMeasures().data(); };
    std::stable_sort(m_r.lines.begin(), m_r.lines.end(),
                     [&](const CheckLine& a, const CheckLine& b) { return index(a) < index(b); });
    m_r.seconds = m_env.now() - start;
    return m_r;
}

} // namespace

const char* CheckVerdictText(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::Pass: return "PASS";
    case CheckVerdict::Fail: return "FAIL";
    case CheckVerdict::Skipped: return "SKIPPED";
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

CheckReport RunHealthCheck(CServoSession& session, const CheckProfile& profile, const CheckEnv& env,
                           const CheckOptions& options)
{
    return CCheckRun(session, profile, env, options).Run();
}
