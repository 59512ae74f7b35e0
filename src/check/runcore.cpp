/*
 * Takes a servo for a timed run, times the waits and requests of that run, and gives the servo
 * back afterwards. ServoHold::Take notes the line's mode and the servo's settings before the run
 * changes them, and PutBack restores from those notes. In between, CServoRun measures the waits,
 * reads and goal writes on the session's clock. The goal it last wrote successfully is kept, and
 * each sample that Read makes carries it. PutBack goes by the taken and read flags, so it also
 * fits a start that broke off half-way.
 */
#include "check/runcore.h"

#include <algorithm>

#include <cmath>

SessionOutcome ServoHold::Take(CServoSession& s, std::string& what)
{
    // Set before the first request, so that PutBack still restores the line's mode when entering
    // packet mode or the read below fails.
    taken = true;
    line = s.Record().line;
    SessionOutcome o = s.EnterPacketMode(true);
    if (!o.Ok()) {
        what = SessionStepText(o.failed);
        return o;
    }
    // Torque (0x32), control mode (0x35) and goal (0x37), to put back.
    uint8_t runtime[7] = {};
    // One read covers all three settings; each offset is the register's address less 0x32, so
    // control mode is byte 3 and the goal starts at byte 5.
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
        // Each write is tried whatever the one before did, so that as much as
        // can be is put back, and the message says which were not.
        const struct {
            // A braced list is evaluated in order, so the goal and control mode are sent before
            // torque.
            const char* name;
            SessionOutcome outcome;
        } writes[] = {
            {"goal", s.WriteGoal(goal)},
            {"control mode", s.WriteControlMode(controlMode)},
            {"torque", s.WriteTorque(torque)},
        };
        std::string done;
        std::string failed;
        // Keeps the reason of the first failed write only; later failures just add their names to
        // the list.
        ExchangeOutcome first = ExchangeOutcome::Ok;
        for (const auto& w : writes) {
            std::string& list = w.outcome.Ok() ? done : failed;
            list += (list.empty() ? "" : ", ") + std::string(w.name);
            if (!w.outcome.Ok() && first == ExchangeOutcome::Ok)
                first = w.outcome.exchange;
        }
        if (!failed.empty())
            why = std::string("putting back torque, control mode and goal failed: ") + ExchangeOutcomeText(first) +
                  " (not put back: " +
                  failed + (done.empty() ? "" : "; put back: " + done) + ")";
    }
    // Goes by the mode noted in Take, and also runs when the settings were never read.
    if (line == LineMode::Pulse)
        s.EnterPulseMode(false, pulse);
    return why;
}

std::string RunFailureText(const SessionOutcome& o, const std::string& what)
{
    return (what.empty() ? std::string(SessionStepText(o.failed)) : what) + " failed: " + ExchangeOutcomeText(o.exchange);
}

bool CServoRun::Cancelled()
{
    if (!m_cancelled && m_env.cancelled && m_env.cancelled())
        m_cancelled = true;
    return m_cancelled;
}

bool CServoRun::WaitUntil(double deadline)
{
    for (;;) {
        if (Cancelled())
            return false;
        const double left = deadline - Now();
        // A deadline a rounding error ahead (a sum of seconds against the
        // clock's whole microseconds) is reached, not another millisecond off.
        if (left <= 1e-9)
            return true;
        // Whole milliseconds, rounded up: the deadline is never cut short.
        const int ms = std::max(1, static_cast<int>(std::ceil(left * 1000 - 1e-9)));
        // The time left is measured again after each wait, so 12.3 ms left asks for 13 ms, and an
        // early return goes round once more.
        if (!m_env.wait(ms)) {
            m_cancelled = true;
            return false;
        }
    }
}

SessionOutcome CServoRun::Read(StatusBlock& block, ScopeSample& sample)
{
    const SessionOutcome o = m_s.ReadStatusBlock(block);
    if (!o.Ok())
        return o;
    sample.t = std::isnan(o.sentAt) ? Now() : o.sentAt;
    sample.goal = static_cast<int16_t>(m_goal);
    sample.position = block.position;
    sample.speed = block.speed;
    sample.load = block.load;
    if (m_env.sampled)
        m_env.sampled(sample);
    return o;
}

SessionOutcome CServoRun::WriteGoal(int goal)
{
    const SessionOutcome o = m_s.WriteGoal(static_cast<uint16_t>(goal));
    // A failed write leaves the previous goal and its time in force, so later samples are still
    // stamped with that goal.
    if (o.Ok()) {
        m_goal = goal;
        m_goalAt = std::isnan(o.sentAt) ? Now() : o.sentAt;
    }
    return o;
}

SessionOutcome TakeAndReadConfig(ServoHold& hold, CServoSession& session, RegisterImage& config,
                                 std::string& what)
{
    const SessionOutcome held = hold.Take(session, what);
    if (!held.Ok())
        return held;
    const SessionOutcome read = session.ReadConfig(config.data());
    if (!read.Ok())
        what = "reading the configuration (0x00..0x31)";
    return read;
}

void EndPointsOf(const RegisterImage& config, int& low, int& high)
{
    const int a = GetReg16(config.data(), REG_MIN_ANGLE);
    const int b = GetReg16(config.data(), REG_MAX_ANGLE);
    // Sorted before clamping: MinAngle 700 with MaxAngle 100 gives low 100 and high 700.
    low = std::clamp(std::min(a, b), 0, int(POSITION_MAX));
    high = std::clamp(std::max(a, b), 0, int(POSITION_MAX));
}
