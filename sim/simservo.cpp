#include "simservo.h"

#include <algorithm>
#include <cmath>

#include "link/protocol.h"

namespace {
constexpr uint8_t PRESENT_FIRST = REG_PRESENT_POSITION;   // 0x3B
constexpr uint8_t PRESENT_LAST = REG_PRESENT_TORQUE + 1;  // 0x40
constexpr int CENTRE = 511;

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
    const int speed = std::clamp(Reg16(REG_SPEED), MIN_SPEED_SETTING, POSITION_MAX);
    return FULL_SPEED_COUNTS_PER_MS * speed / POSITION_MAX;
}

double CSimServo::Target(const SimLineState& line) const
{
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
    double angle = w <= cenP ? Lerp(w, minP, cenP, minA, cenA) : Lerp(w, cenP, maxP, cenA, maxA);
    angle = std::round(Clamp(angle, lo, hi));
    if (m_regs[REG_DIRECTION] == 0)
        angle = Clamp(2 * cenA - angle, lo, hi);
    return angle;
}

void CSimServo::Advance(int64_t nowUs, const SimLineState& line)
{
    if (nowUs > m_lastUs) {
        const double target = Target(line);
        const double reach = CountsPerMs() * static_cast<double>(nowUs - m_lastUs) / 1000.0;
        if (std::fabs(target - m_position) <= reach)
            m_position = target;
        else
            m_position += target > m_position ? reach : -reach;
        m_lastUs = nowUs;
    }
    Refresh(line);
}

void CSimServo::Refresh(const SimLineState& line)
{
    const bool driving = line.powered && m_regs[REG_TORQUE_ENABLE] != 0;
    const double target = Target(line);
    const bool moving = driving && target != m_position;

    int speed = 0;
    if (moving) {
        speed = static_cast<int>(std::lround(CountsPerMs() * 1000.0));
        if (target < m_position)
            speed = -speed;
    }
    const int load = !driving ? 0 : moving ? MOVING_LOAD : HOLDING_LOAD;

    SetReg16(m_regs.data(), REG_PRESENT_POSITION,
             static_cast<uint16_t>(static_cast<int16_t>(std::lround(m_position))));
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
    if (address == REG_PRESENT_POSITION || address == REG_PRESENT_POSITION + 1) {
        m_regs[address] = value;
        m_position = GetReg16(m_regs.data(), REG_PRESENT_POSITION);
        return;
    }
    if (!IsPresentValue(address))
        m_regs[address] = value;
}

void CSimServo::BuildStatus(uint8_t error, const std::vector<uint8_t>& params,
                            std::vector<uint8_t>& status)
{
    status.assign({0xFF, 0xFF, ID, static_cast<uint8_t>(params.size() + 2), error});
    status.insert(status.end(), params.begin(), params.end());
    status.push_back(PacketChecksum(status.data() + 2, status.size() - 2));
}

bool CSimServo::Handle(const std::vector<uint8_t>& packet, std::vector<uint8_t>& status)
{
    const uint8_t id = packet[2];
    if (id != BROADCAST_ID && id != ID)
        return false;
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
        for (size_t i = 1; i < paramCount; ++i) {
            const size_t a = params[0] + i - 1;
            if (a >= REG_IMAGE_SIZE)
                error |= ERR_RANGE;
            else if (!IsPresentValue(static_cast<int>(a)))
                m_regs[a] = params[i];
        }
        break;
    case INST_RESET:
        LoadConfigDefaults(m_regs.data());
        break;
    default:
        error = ERR_INSTRUCTION;
        break;
    }
    BuildStatus(error, data, status);
    return true;
}
