/*
 * Simulates a servo whose motion is caught up on demand: AdvanceDrive carries position and
 * velocity from m_lastUs to the given time, and Refresh then derives the present-value registers.
 * Target turns registers and line state into a goal, ReadDynamics turns the tuning registers into
 * model figures, and Step integrates them when the exact constant-speed path does not apply. Wear
 * bends the target, the dynamics and the reported position around that core. Handle changes
 * registers without moving the servo, so Advance has to run first, or the time already elapsed
 * would be played out with the new settings.
 */
#include "simservo.h"

#include <algorithm>
#include <cmath>

#include "link/protocol.h"

namespace {
constexpr uint8_t PRESENT_FIRST = REG_PRESENT_POSITION;   // 0x3B
constexpr uint8_t PRESENT_LAST = REG_PRESENT_TORQUE + 1;  // 0x40
constexpr int CENTRE = 511;

// These registers are outputs of Refresh. A protocol write that spans them drops their bytes
// without an error bit and still stores the bytes on either side.
bool IsPresentValue(int address)
{
    return address >= PRESENT_FIRST && address <= PRESENT_LAST;
}

double Clamp(double v, double lo, double hi)
{
    return std::max(lo, std::min(hi, v));
}

// Linear map of x from [x0, x1] onto [y0, y1]; a zero-width interval maps
// everything on its far side to y1 and the rest to y0.
double Lerp(double x, double x0, double x1, double y0, double y1)
{
    if (x1 == x0)
        return x < x0 ? y0 : y1;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}
} // namespace

CSimServo::CSimServo(int64_t nowUs) : m_position(CENTRE), m_lastUs(nowUs)
{
    LoadConfigDefaults(m_regs.data());
    LoadRuntimeDefaults(m_regs.data());
    Refresh(SimLineState{});
}

double CSimServo::CountsPerMs() const
{
    if (m_regs[REG_SPEED_ENABLE] == 0)
        return FULL_SPEED_COUNTS_PER_MS;
    // The lower bound keeps a setting of 0 from freezing the servo: it counts as 16, which gives
    // 16 / 400 = 0.04 counts per ms.
    const int speed = std::clamp(Reg16(REG_SPEED), MIN_SPEED_SETTING, POSITION_MAX);
    return FULL_SPEED_COUNTS_PER_MS * speed / POSITION_MAX;
}

CSimServo::State CSimServo::Snapshot() const
{
    State state;
    state.regs = m_regs;
    state.position = m_position;
    state.velocity = m_velocity;
    state.holding = m_holding;
    state.holdAt = m_holdAt;
    return state;
}

void CSimServo::Restore(const State& state, int64_t nowUs)
{
    m_regs = state.regs;
    m_position = state.position;
    m_velocity = state.velocity;
    m_holding = state.holding;
    m_holdAt = state.holdAt;
    m_lastUs = nowUs;
}

double CSimServo::Target(const SimLineState& line) const
{
    // An undriven servo has its own position as target, so it counts as settled wherever it
    // stands.
    if (!line.powered || m_regs[REG_TORQUE_ENABLE] == 0)
        return m_position;

    // End points as set, put in order and kept on the scale.
    const int a = Reg16(REG_MIN_ANGLE);
    const int b = Reg16(REG_MAX_ANGLE);
    const double lo = Clamp(std::min(a, b), 0, POSITION_MAX);
    const double hi = Clamp(std::max(a, b), 0, POSITION_MAX);

    if (m_regs[REG_CONTROL_MODE] != CONTROL_MODE_PULSE)
        return Clamp(Reg16(REG_GOAL_POSITION), lo, hi);

    if (!line.pulse) {
        // The fail-safe angle is limited to the scale only, not to the end points.
        if (m_regs[REG_FAIL_SAFE] != 0)
            return Clamp(Reg16(REG_FAIL_SAFE_ANGLE), 0, POSITION_MAX);
        return m_position;
    }

    const double w = line.pulseUs;
    const double minP = Reg16(REG_MIN_PULSE);
    const double cenP = Reg16(REG_CENTRE_PULSE);
    const double maxP = Reg16(REG_MAX_PULSE);
    const double minA = Reg16(REG_MIN_ANGLE);
    const double cenA = Reg16(REG_CENTRE_ANGLE);
    const double maxA = Reg16(REG_MAX_ANGLE);
    // Two slopes meet at the centre pulse, so the centre angle need not lie midway. With pulses
    // 500/1500/2500 and angles 0/511/1023, a pulse of 2000 gives 511 + 500 * 512 / 1000 = 767. The
    // angles go in unsorted, so swapped end points reverse the travel.
    double angle = w <= cenP ? Lerp(w, minP, cenP, minA, cenA) : Lerp(w, cenP, maxP, cenA, maxA);
    angle = std::round(Clamp(angle, lo, hi));
    // Mirrors around the centre angle: 767 with centre 511 becomes 255. Off-centre end points can
    // push the mirrored angle outside them, hence the second clamp.
    if (m_regs[REG_DIRECTION] == 0)
        angle = Clamp(2 * cenA - angle, lo, hi);
    return angle;
}

CSimServo::Dynamics CSimServo::ReadDynamics() const
{
    Dynamics d;
    d.vmax = CountsPerMs();
    const int acc = m_regs[REG_ACC_1];
    const int dcc = m_regs[REG_DCC_1];
    const int pRun = m_regs[REG_P_RUN];
    // The cap keeps the ring period below at 40 ms or more; an uncapped 40 would divide by zero.
    const int pHold = std::min<int>(m_regs[REG_P_HOLD_1], 30);
    const int punch = std::clamp(Reg16(REG_PUNCH), 0, 255);
    const int deadBand = m_regs[REG_DEAD_BAND_1];
    // ACC 10 ramps up in 5 * 4 = 20 ms. From 14 upward accel stays 0, which Step reads as instant.
    if (acc < 14)
        d.accel = d.vmax / (ACC_RAMP_MS * (14 - acc));
    if (dcc > 6)
        d.brake = d.vmax / (DCC_RAMP_MS * (dcc - 6));
    d.punchSpeed = d.vmax * punch / 255.0;
    double carry = 0;
    if (pRun > 30)
        carry += (pRun - 30) / 100.0;
    // The shares add up: P(Run) 50, P(Hold) 13 and Punch 51 carry 0.2 + 0.1 + 0.1 = 0.4 of the
    // speed.
    carry += std::abs(pHold - FACTORY_P_HOLD) / 50.0;
    carry += punch / 510.0;
    d.carry = std::min(1.0, carry);
    constexpr double PI = 3.14159265358979323846;
    d.omega = 2 * PI / (160.0 - 4.0 * pHold);
    // DeadBand 10 with Punch 128 rests 10 - 2 - 2 = 6 counts short. The floor of 0 stops a strong
    // punch from placing the rest point beyond the target.
    d.shortfall = std::max(0.0, deadBand - 2 - punch / 64.0);
    // Comparing doubles with 0 is exact here, because factory settings leave or compute these
    // fields as true zeros.
    d.plain = d.accel == 0 && d.brake == 0 && d.carry == 0 && d.shortfall == 0;
    return d;
}

// ---- wear -------------------------------------------------------------------

namespace {
// The peak of the hold loop's ring, as a fraction of v0 / omega, for a ring
// that starts at the rest point with the speed v0 (damping HOLD_DAMPING).
constexpr double RING_PEAK = 0.711;
constexpr double DRIFT_AFTER_S = 0.5;
} // namespace

bool SimWearNamed(const std::string& name, SimWear& wear)
{
    // Filled in a local first, so an unknown name leaves the caller's wear untouched.
    SimWear w;
    if (name == "worn-deadband")
        w.deadBand = 12;
    else if (name == "worn-slow")
        w.slowDown = 1.0 / 3.0;
    else if (name == "worn-overshoot")
        w.overshoot = 0.35;
    else if (name == "worn-gear")
        w.play = 6;
    else if (name == "worn-stall")
        w.stallAt = 720;
    else if (name == "worn-drift")
        w.driftPerS = 4, w.driftMax = 20;
    else if (name != "healthy")
        return false;
    wear = w;
    return true;
}

std::vector<std::string> SimWearNames()
{
    return {"healthy", "worn-deadband", "worn-slow", "worn-overshoot", "worn-gear", "worn-stall", "worn-drift"};
}

void CSimServo::SetWear(const SimWear& wear)
{
    m_wear = wear;
    // All remembered positions restart at the present one, so no gear lag or move length from the
    // earlier wear leaks into the new one.
    m_engaged = m_lastTarget = m_moveFrom = m_horn = m_position;
    m_restSinceUs = m_lastUs;
    m_drift = 0;
    // -1 means no goal has been driven yet and, below, that none is waiting out its latency.
    m_drivenGoal = -1;
    m_goalSeenUs = -1;
}

double CSimServo::WornTarget(double target) const
{
    // The stall binds only from below: a servo already more than half a count above it moves
    // freely.
    if (m_wear.stallAt >= 0 && m_position <= m_wear.stallAt + 0.5 && target > m_wear.stallAt)
        target = m_wear.stallAt;
    // m_engaged lets a move that has begun finish. With a dead band of 12 at position 500, goal
    // 510 is ignored; goal 520 sets the servo off, and at 509 it still heads for 520 because that
    // is the engaged target.
    if (m_wear.deadBand > 0 && target != m_engaged && std::fabs(target - m_position) <= m_wear.deadBand)
        return m_position;
    return target;
}

void CSimServo::WearDynamics(Dynamics& d, double target) const
{
    if (target < m_position)
        d.vmax *= m_wear.slowDown;
    // The plain path stops dead on the target, so overshoot has to force the stepped one.
    if (m_wear.overshoot > 0)
        d.plain = false;
}

// Asks Target rather than WornTarget, which has already cut the goal back to the stall position
// and would hide that the drive is still pushing.
bool CSimServo::Stalled(const SimLineState& line) const
{
    return m_wear.stallAt >= 0 && line.powered && m_regs[REG_TORQUE_ENABLE] != 0 &&
           Target(line) > m_wear.stallAt && std::fabs(m_position - m_wear.stallAt) <= 0.5;
}

void CSimServo::AfterWornMotion(int64_t nowUs, double before, double target)
{
    // The motor drags the horn only once the slack is used up. With play 6, a move from 500 to 510
    // leaves the horn at 507; going back to 505 does not move it, and at 503 it follows to 506.
    const double half = m_wear.play / 2;
    if (m_position - m_horn > half)
        m_horn = m_position - half;
    else if (m_horn - m_position > half)
        m_horn = m_position + half;
    const bool still = m_position == before && m_velocity == 0 && !m_holding && target == m_position;
    if (!still) {
        m_restSinceUs = nowUs;
        m_drift = 0;
    } else if (m_wear.driftPerS > 0) {
        // At 4 counts per second, 3 s of rest give (3 - 0.5) * 4 = 10 counts of drift; the first
        // half second counts for nothing.
        const double rest = static_cast<double>(nowUs - m_restSinceUs) / 1e6 - DRIFT_AFTER_S;
        m_drift = std::min(m_wear.driftMax, std::max(0.0, rest * m_wear.driftPerS));
    }
}

double CSimServo::ReportedPosition() const
{
    if (!m_wear.Any())
        return m_position;
    // A hunting servo swings around its position, in the simulation's time.
    constexpr double HUNT_PERIOD_US = 80000;
    // The phase comes from m_lastUs, so repeated reads at the same simulated time agree.
    const double hunt =
        m_wear.hunt > 0 ? m_wear.hunt * std::sin(2 * 3.14159265358979 * double(m_lastUs) / HUNT_PERIOD_US) : 0;
    return (m_wear.play > 0 ? m_horn : m_position) + m_drift + hunt;
}

// With a shortfall of 6, target 600 is approached to 594 from below and to 606 from above. Inside
// the band a ringing servo keeps m_holdAt, so that its own swing is not taken for a new goal in
// Step.
double CSimServo::RestPoint(double target, const Dynamics& d) const
{
    const double e = target - m_position;
    if (std::fabs(e) <= d.shortfall)
        return m_holding ? m_holdAt : m_position;
    return target - (e > 0 ? d.shortfall : -d.shortfall);
}

// One step of the second-order model (see the class comment).
void CSimServo::Step(double dtMs, double target, const Dynamics& d)
{
    const double rest = RestPoint(target, d);
    if (m_holding && rest != m_holdAt)
        m_holding = false; // a new goal: the run profile takes over
    if (m_holding) {
        // Velocity is updated first and the position then uses the new value; the old velocity
        // would feed energy into the ring and weaken its damping.
        const double a = -d.omega * d.omega * (m_position - m_holdAt) - 2 * HOLD_DAMPING * d.omega * m_velocity;
        m_velocity += a * dtMs;
        m_position += m_velocity * dtMs;
        // Both limits are needed: the servo crosses the rest point at speed, and it is momentarily
        // slow at each turning point. Snapping to the rest point lets later calls see it as
        // settled.
        if (std::fabs(m_position - m_holdAt) < 0.5 && std::fabs(m_velocity) < 0.005) {
            m_position = m_holdAt;
            m_velocity = 0;
            m_holding = false;
        }
        return;
    }
    const double e = rest - m_position;
    if (e == 0) {
        m_velocity = 0;
        return;
    }
    const double dir = e > 0 ? 1 : -1;
    double wanted = d.vmax;
    // The highest speed from which the remaining distance still suffices to brake: with brake 0.02
    // and 25 counts to go, sqrt(2 * 0.02 * 25) = 1 count per ms.
    if (d.brake > 0)
        wanted = std::min(wanted, std::sqrt(2 * d.brake * std::fabs(e)));
    double v = m_velocity * dir; // speed toward the rest point; negative: away
    if (v < wanted) {
        if (d.accel == 0) {
            v = wanted;
        } else {
            // punchSpeed is at least 0, so any speed away from the rest point is dropped at once
            // instead of being ramped down.
            v = std::max(v, std::min(wanted, d.punchSpeed)) + d.accel * dtMs;
            v = std::min(v, wanted);
        }
    } else {
        v = wanted; // braking follows its curve
    }
    const double step = v * dtMs;
    // A step that would reach or pass the rest point lands exactly on it, and only the carried
    // speed takes the servo beyond, under the hold loop. Without carried speed this is a dead
    // stop.
    if (step >= std::fabs(e)) {
        m_position = rest;
        m_velocity = v * dir * d.carry;
        // Replaces the carried speed by the one whose ring peaks at the wanted height. A fraction
        // of 0.35 on a move of 100 counts asks for a 35-count peak; with P(Hold) 8 that takes 35 *
        // 0.0491 / 0.711, about 2.4 counts per ms.
        if (m_wear.overshoot > 0)
            m_velocity = dir * m_wear.overshoot * std::fabs(rest - m_moveFrom) * d.omega / RING_PEAK;
        if (m_velocity != 0) {
            m_holding = true;
            m_holdAt = rest;
        }
        return;
    }
    m_position += step * dir;
    m_velocity = v * dir;
}

void CSimServo::Advance(int64_t nowUs, const SimLineState& line)
{
    if (m_wear.latencyMs <= 0 || nowUs <= m_lastUs) {
        AdvanceDrive(nowUs, line);
        return;
    }
    // Latency: a goal that arrived drives the servo latencyMs later; until
    // then the drive acts on the goal before, as if the register held it.
    const int goal = Reg16(REG_GOAL_POSITION);
    if (m_drivenGoal < 0)
        m_drivenGoal = goal;
    if (goal == m_drivenGoal) {
        m_goalSeenUs = -1;
        AdvanceDrive(nowUs, line);
        return;
    }
    if (m_goalSeenUs < 0)
        m_goalSeenUs = m_lastUs; // advanced to the write's arrival before it was taken
    const int64_t actsAt = m_goalSeenUs + static_cast<int64_t>(std::lround(m_wear.latencyMs * 1000));
    // Swaps the held goal into the register so that Target and Refresh both see it, then puts the
    // written goal back so that reads return what was written.
    const auto withGoal = [&](int held, int64_t untilUs) {
        SetReg16(m_regs.data(), REG_GOAL_POSITION, static_cast<uint16_t>(held));
        AdvanceDrive(untilUs, line);
        SetReg16(m_regs.data(), REG_GOAL_POSITION, static_cast<uint16_t>(goal));
    };
    if (nowUs < actsAt) {
        withGoal(m_drivenGoal, nowUs);
        return;
    }
    // An interval that spans the moment of action is split there. A goal seen at 100 ms with 30 ms
    // latency, advanced to 150 ms, drives the old goal until 130 ms and the new one for the last
    // 20 ms.
    if (actsAt > m_lastUs)
        withGoal(m_drivenGoal, actsAt);
    m_drivenGoal = goal;
    m_goalSeenUs = -1;
    AdvanceDrive(nowUs, line);
}

void CSimServo::AdvanceDrive(int64_t nowUs, const SimLineState& line)
{
    if (nowUs > m_lastUs) {
        const bool worn = m_wear.Any();
        double target = Target(line);
        Dynamics d = ReadDynamics();
        const double before = m_position;
        if (worn) {
            target = WornTarget(target);
            // Recorded before the motion, so the next call knows this target was already being
            // pursued and does not apply the dead band to it.
            if (target != m_position)
                m_engaged = target;
            if (target != m_lastTarget) {
                m_moveFrom = m_position;
                m_lastTarget = target;
            }
            WearDynamics(d, target);
        }
        const bool driving = line.powered && m_regs[REG_TORQUE_ENABLE] != 0;
        // Losing power or torque in mid-move stops the servo on the spot, with no coasting.
        if (!driving) {
            m_velocity = 0;
            m_holding = false;
        } else if (d.plain && !m_holding) {
            // Constant speed, exactly.
            const double reach = d.vmax * static_cast<double>(nowUs - m_lastUs) / 1000.0;
            if (std::fabs(target - m_position) <= reach) {
                m_position = target;
                m_velocity = 0;
            } else {
                m_velocity = target > m_position ? d.vmax : -d.vmax;
                m_position += target > m_position ? reach : -reach;
            }
        } else {
            // Whole steps from the last call's time; the clock never stops
            // between them, so the remainder carries over to the next call.
            int64_t t = m_lastUs;
            // Advancing from 0 to 250 us takes two steps and leaves the clock at 200, so the last
            // 50 us count toward the next call.
            for (; t + STEP_US <= nowUs; t += STEP_US) {
                // Once settled, further steps change nothing, so a long idle stretch is skipped.
                // The clock still lands on the same step boundary the loop would have reached.
                if (!m_holding && m_velocity == 0 && RestPoint(target, d) == m_position) {
                    t = nowUs - (nowUs - t) % STEP_US;
                    break;
                }
                Step(STEP_US / 1000.0, target, d);
            }
            // From here on nowUs is the time actually integrated; storing the requested time
            // instead would lose the remainder at every call.
            nowUs = t;
        }
        if (worn)
            AfterWornMotion(nowUs, before, target);
        m_lastUs = nowUs;
    }
    // Runs even when no time has passed, since registers or the line may have changed since the
    // last call.
    Refresh(line);
}

void CSimServo::Refresh(const SimLineState& line)
{
    const bool driving = line.powered && m_regs[REG_TORQUE_ENABLE] != 0;
    double target = Target(line);
    Dynamics d = ReadDynamics();
    if (m_wear.Any()) {
        target = WornTarget(target);
        WearDynamics(d, target);
    }
    int speed = 0;
    bool moving;
    if (d.plain && !m_holding) {
        moving = driving && target != m_position;
        if (moving) {
            // Taken from the dynamics, not from m_velocity, which is still 0 when a new goal has
            // just been written and no time has passed.
            speed = static_cast<int>(std::lround(d.vmax * 1000.0));
            if (target < m_position)
                speed = -speed;
        }
    } else {
        moving = driving && (m_holding || m_velocity != 0 || RestPoint(target, d) != m_position);
        if (moving)
            speed = static_cast<int>(std::lround(m_velocity * 1000.0));
    }
    const int holding = m_wear.holdLoad != 0 ? m_wear.holdLoad : HOLDING_LOAD;
    // A stalled servo is not moving, yet it reports the full load because the drive keeps pushing.
    const int load = !driving ? 0 : moving || Stalled(line) ? MOVING_LOAD : holding;

    // Values pass through a signed 16-bit type, so negative ones are stored as two's complement:
    // -1 becomes 0xFFFF.
    SetReg16(m_regs.data(), REG_PRESENT_POSITION,
             static_cast<uint16_t>(static_cast<int16_t>(std::lround(ReportedPosition()))));
    SetReg16(m_regs.data(), REG_PRESENT_SPEED, static_cast<uint16_t>(static_cast<int16_t>(speed)));
    SetReg16(m_regs.data(), REG_PRESENT_TORQUE, static_cast<uint16_t>(static_cast<int16_t>(load)));
}

uint8_t CSimServo::Reg(uint8_t address) const
{
    return address < REG_IMAGE_SIZE ? m_regs[address] : 0;
}

void CSimServo::SetReg(uint8_t address, uint8_t value)
{
    if (address >= REG_IMAGE_SIZE)
        return;
    // Each byte places the servo by itself, so setting both passes through a position made of one
    // new and one old byte. Motion and wear memory restart there, as if the servo had been at
    // rest.
    if (address == REG_PRESENT_POSITION || address == REG_PRESENT_POSITION + 1) {
        m_regs[address] = value;
        m_position = GetReg16(m_regs.data(), REG_PRESENT_POSITION);
        m_velocity = 0;
        m_holding = false;
        m_engaged = m_lastTarget = m_moveFrom = m_horn = m_position;
        m_drift = 0;
        return;
    }
    if (!IsPresentValue(address))
        m_regs[address] = value;
}

void CSimServo::BuildStatus(uint8_t error, const std::vector<uint8_t>& params,
                            std::vector<uint8_t>& status)
{
    // LENGTH counts the error byte and the checksum besides the parameters: two data bytes give 4.
    status.assign({0xFF, 0xFF, ID, static_cast<uint8_t>(params.size() + 2), error});
    status.insert(status.end(), params.begin(), params.end());
    // The checksum covers everything from the id on, leaving out the two leading FF bytes.
    status.push_back(PacketChecksum(status.data() + 2, status.size() - 2));
}

bool CSimServo::Handle(const std::vector<uint8_t>& packet, std::vector<uint8_t>& status)
{
    const uint8_t id = packet[2];
    if (id != BROADCAST_ID && id != ID)
        return false;
    // LENGTH also counts the instruction and the checksum. A write of two bytes has LENGTH 5 and
    // so three parameters, the start address and two values. A LENGTH below 2 would wrap around.
    const size_t paramCount = packet[3] - 2u;
    const uint8_t* params = packet.data() + 5;

    uint8_t error = 0;
    std::vector<uint8_t> data;
    switch (packet[4]) {
    case INST_PING:
        break;
    case INST_READ: {
        // The status must fit its 8-bit LENGTH.
        if (paramCount < 2 || params[1] > 253) {
            error = ERR_INSTRUCTION;
            break;
        }
        for (int a = params[0]; a < params[0] + params[1]; ++a) {
            if (a < static_cast<int>(REG_IMAGE_SIZE)) {
                data.push_back(m_regs[a]);
            } else {
                // Addresses past the image still fill a byte, so the answer has the length that
                // was asked for.
                data.push_back(0);
                error |= ERR_RANGE;
            }
        }
        break;
    }
    case INST_WRITE:
        if (paramCount < 1) {
            error = ERR_INSTRUCTION;
            break;
        }
        // A write that runs past the image keeps the bytes that fit and reports the range error
        // for the rest.
        for (size_t i = 1; i < paramCount; ++i) {
            const size_t a = params[0] + i - 1;
            if (a >= REG_IMAGE_SIZE)
                error |= ERR_RANGE;
            else if (!IsPresentValue(static_cast<int>(a)))
                m_regs[a] = static_cast<int>(a) == m_alterAddress ? m_alterValue : params[i];
        }
        break;
    case INST_RESET:
        // Position and velocity stay as they are; the servo heads for whatever target the reloaded
        // settings give at the next Advance.
        LoadConfigDefaults(m_regs.data());
        break;
    default:
        error = ERR_INSTRUCTION;
        break;
    }
    BuildStatus(error, data, status);
    return true;
}

void CSimServo::SetWriteAlteration(uint8_t address, uint8_t value)
{
    m_alterAddress = address;
    m_alterValue = value;
}
