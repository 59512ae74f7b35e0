/*
 * Turns servo operations into sequences of requests on one link, and the way each request ended
 * into an outcome that names its step. Servo writes store their value in the record under its own
 * lock, let go of that lock, and only then start the exchange; the longer sequences are built from
 * these single writes. Programmer commands and pulse registers go through Posted, since they have
 * no reply to wait for. Configuration transfers follow a second path: they leave the record alone
 * and report to a copied list of observers.
 */
#include "link/servosession.h"

#include <algorithm>

#include "link/servousb.h"

namespace {

SessionOutcome Failed(SessionStep step, ExchangeOutcome exchange, double sentAt)
{
    SessionOutcome outcome;
    outcome.failed = step;
    outcome.exchange = exchange;
    outcome.sentAt = sentAt;
    return outcome;
}

SessionOutcome Went(double sentAt)
{
    SessionOutcome outcome;
    outcome.sentAt = sentAt;
    return outcome;
}

// Start value of the send stamps: SendRead and SendWrite refuse a bad count or a null pointer
// before they set the stamp, and the NaN then reaches the caller.
constexpr double NOT_SENT = std::numeric_limits<double>::quiet_NaN();

// A programmer command or register write: no reply, only whether it went.
SessionOutcome Posted(ExchangeOutcome exchange)
{
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Command, exchange, NOT_SENT);
    return {};
}

} // namespace

CServoSession::CServoSession(CServoUsb& link)
    : m_link(link)
{
}

double CServoSession::Now() const
{
    return m_link.NowSeconds();
}

SessionRecord CServoSession::Record() const
{
    const std::lock_guard<std::mutex> lock(m_recordLock);
    return m_record;
}

SessionOutcome CServoSession::EnterPacketMode(bool ping)
{
    const SessionOutcome off = Posted(m_link.SendProgrammerCommand(PGM_CMD_PULSE_OFF));
    const SessionOutcome bus = Posted(m_link.SendProgrammerCommand(PGM_CMD_BUS_MODE));
    {
        const std::lock_guard<std::mutex> lock(m_recordLock);
        m_record.line = LineMode::Bus;
    }
    // The earlier failure wins: if both commands fail, the outcome carries how command 10 ended;
    // if only command 11 fails, off is Ok and bus is returned.
    if (!ping)
        return off.Ok() ? bus : off;
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange = m_link.SendPing(BROADCAST_ID, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Ping, exchange, sentAt);
    return Went(sentAt);
}

SessionOutcome CServoSession::EnterBusMode(int torque)
{
    SessionOutcome outcome = EnterPacketMode(true);
    if (outcome.Ok())
        outcome = WriteTorque(torque);
    if (outcome.Ok())
        outcome = WriteControlMode(CONTROL_MODE_BUS);
    // Record() hands back a copy and has released the lock by the time WriteGoal takes it; the
    // mutex is not recursive. Before any goal was written this sends the record's initial 511.
    if (outcome.Ok())
        outcome = WriteGoal(Record().goal);
    return outcome;
}

SessionOutcome CServoSession::EnterPulseMode(bool probe, const PulseSettings& pulse)
{
    SessionOutcome outcome;
    if (probe) {
        outcome = EnterPacketMode(true);
        if (outcome.Ok()) {
            WriteControlMode(CONTROL_MODE_PULSE);
            outcome = WriteTorque(1);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(m_recordLock);
        m_record.controlMode = CONTROL_MODE_PULSE;
    }
    // Has to follow the probe: the ping and the servo writes need the programmer to relay packets,
    // which this command ends by starting pulse generation. How it and the pulse writes below end
    // does not show in the outcome.
    m_link.SendProgrammerCommand(PGM_CMD_PULSE_MODE);
    {
        const std::lock_guard<std::mutex> lock(m_recordLock);
        m_record.line = LineMode::Pulse;
    }
    WritePulseWidth(pulse.width);
    WritePulsePeriod(pulse.period);
    WritePulseAdjust(pulse.adjust);
    if (pulse.outputOn)
        m_link.SendProgrammerCommand(PGM_CMD_PULSE_ON);
    return outcome;
}

SessionOutcome CServoSession::Ping()
{
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange = m_link.SendPing(BROADCAST_ID, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Ping, exchange, sentAt);
    return Went(sentAt);
}

uint8_t CServoSession::LastReplyId() const
{
    return m_link.m_status.id;
}

// Each write stores its value in the record first: the record says what the
// program last told the servo, whether or not the servo took it.
SessionOutcome CServoSession::WriteTorque(int on)
{
    const auto value = static_cast<uint8_t>(on);
    {
        // The block ends the lock before the exchange, which may wait for a reply; Record() is not
        // held up meanwhile, and the session does not hold this lock while it asks for the link's.
        const std::lock_guard<std::mutex> lock(m_recordLock);
        m_record.torque = value;
    }
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange = m_link.SendWrite(BROADCAST_ID, REG_TORQUE_ENABLE, 1, &value, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Torque, exchange, sentAt);
    return Went(sentAt);
}

SessionOutcome CServoSession::WriteControlMode(uint8_t mode)
{
    {
        const std::lock_guard<std::mutex> lock(m_recordLock);
        m_record.controlMode = mode;
    }
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange = m_link.SendWrite(BROADCAST_ID, REG_CONTROL_MODE, 1, &mode, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::ControlMode, exchange, sentAt);
    return Went(sentAt);
}

// Sends no programmer command, so the line has to be relaying packets already, as EnterPacketMode
// leaves it. Unlike EnterBusMode it sets the mode before the torque and writes no goal.
SessionOutcome CServoSession::StartBusControl()
{
    SessionOutcome outcome = WriteControlMode(CONTROL_MODE_BUS);
    if (outcome.Ok())
        outcome = WriteTorque(1);
    return outcome;
}

SessionOutcome CServoSession::WriteGoal(uint16_t position)
{
    {
        const std::lock_guard<std::mutex> lock(m_recordLock);
        m_record.goal = position;
    }
    uint8_t bytes[2];
    SetReg16(bytes, 0, position);
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange = m_link.SendWrite(BROADCAST_ID, REG_GOAL_POSITION, 2, bytes, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Goal, exchange, sentAt);
    return Went(sentAt);
}

SessionOutcome CServoSession::ReadStatusBlock(StatusBlock& block)
{
    uint8_t bytes[STATUS_BLOCK_COUNT];
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange =
        m_link.SendRead(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, bytes, 0, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Read, exchange, sentAt);
    std::copy(bytes, bytes + STATUS_BLOCK_COUNT, block.bytes);
    // An index into the block is the register's address less the block's start: with the block at
    // 0x3B, a register at 0x3D would be read from bytes[2] and bytes[3].
    block.position = GetReg16(bytes, REG_PRESENT_POSITION - STATUS_BLOCK_START);
    block.speed = GetReg16(bytes, REG_PRESENT_SPEED - STATUS_BLOCK_START);
    block.load = GetReg16(bytes, REG_PRESENT_TORQUE - STATUS_BLOCK_START);
    return Went(sentAt);
}

SessionOutcome CServoSession::ReadAngleLimits(int16_t& minimum, int16_t& maximum)
{
    uint8_t bytes[2];
    ExchangeOutcome exchange = m_link.SendRead(BROADCAST_ID, REG_MIN_ANGLE, 2, bytes);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Read, exchange, NOT_SENT);
    minimum = GetReg16(bytes, 0);
    // If this second read fails, minimum already holds the new value and maximum still the
    // caller's old one.
    exchange = m_link.SendRead(BROADCAST_ID, REG_MAX_ANGLE, 2, bytes);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Read, exchange, NOT_SENT);
    maximum = GetReg16(bytes, 0);
    return {};
}

// ---- configuration transfer ------------------------------------------------

std::vector<CConfigObserver*> CServoSession::ConfigObservers() const
{
    // The copy also lets an observer attach or detach from inside its own call, which would
    // otherwise lock this non-recursive mutex twice. An observer detached during a transfer can
    // still be called from the copy and has to outlive that transfer.
    const std::lock_guard<std::mutex> lock(m_observerLock);
    return m_configObservers;
}

void CServoSession::AttachConfigObserver(CConfigObserver* observer)
{
    const std::lock_guard<std::mutex> lock(m_observerLock);
    if (observer && std::find(m_configObservers.begin(), m_configObservers.end(), observer) == m_configObservers.end())
        m_configObservers.push_back(observer);
}

void CServoSession::DetachConfigObserver(CConfigObserver* observer)
{
    const std::lock_guard<std::mutex> lock(m_observerLock);
    m_configObservers.erase(std::remove(m_configObservers.begin(), m_configObservers.end(), observer),
                            m_configObservers.end());
}

SessionOutcome CServoSession::ReadConfig(uint8_t* image)
{
    uint8_t bytes[CONFIG_AREA_SIZE];
    ExchangeOutcome exchange = m_link.SendRead(BROADCAST_ID, CONFIG_AREA_START, CONFIG_AREA_SIZE, bytes);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Read, exchange, NOT_SENT);
    std::copy(bytes, bytes + CONFIG_AREA_SIZE, image + CONFIG_AREA_START);
    for (CConfigObserver* observer : ConfigObservers())
        observer->ConfigRead(image);
    return {};
}

ConfigWriteOutcome CServoSession::WriteConfig(const uint8_t* image, const std::vector<RegWrite>& writes,
                                              const std::string& source, const std::function<bool()>& stop)
{
    // One copy serves the whole transfer, so the observers told of WritesBegin are the same ones
    // that get WritesEnd, even if the list changes in between.
    const std::vector<CConfigObserver*> observers = ConfigObservers();
    for (CConfigObserver* observer : observers)
        observer->WritesBegin(source);
    ConfigWriteOutcome result;
    result.count = writes.size();
    // Say three writes are asked for and the second fails: written is 1, count 3, exchange holds
    // the second's ending, and Ok() is false. An empty list ends with 0 of 0, which is Ok, and
    // observers still see a begin and an end.
    for (const RegWrite& w : writes) {
        if (stop && stop()) {
            result.stopped = true;
            result.exchange = ExchangeOutcome::NotSent;
            break;
        }
        ExchangeOutcome exchange = m_link.SendWrite(BROADCAST_ID, w.address, w.width, image + w.address);
        if (!ExchangeAnswered(exchange)) {
            result.exchange = exchange;
            break;
        }
        ++result.written;
        for (CConfigObserver* observer : observers)
            observer->Wrote(w.address, image + w.address, w.width);
    }
    // Reached after a failure or a stop as well, so an action cut short is closed too.
    for (CConfigObserver* observer : observers)
        observer->WritesEnd(image);
    return result;
}

ConfigVerifyOutcome CServoSession::VerifyConfig(const uint8_t* image, const std::vector<RegWrite>& writes)
{
    ConfigVerifyOutcome result;
    if (writes.empty())
        return result;
    // One read over everything written; only the written bytes are compared.
    unsigned first = writes.front().address;
    unsigned end = first;
    // Writes of 2 bytes at 0x06 and 1 byte at 0x0A give first 0x06, end 0x0B and one read of 5
    // bytes; 0x08 and 0x09 come along uncompared. The span has to fit READ_DATA_MAX, or SendRead
    // refuses it and the read fails with NotSent.
    for (const RegWrite& w : writes) {
        first = std::min<unsigned>(first, w.address);
        end = std::max<unsigned>(end, w.address + w.width);
    }
    uint8_t back[REG_IMAGE_SIZE] = {};
    const auto count = static_cast<uint8_t>(end - first);
    result.read = ReadRegisters(static_cast<uint8_t>(first), count, back + first);
    if (!result.read.Ok())
        return result;
    // Goes in the order of the writes, so the difference reported is the first in that order and
    // not necessarily the lowest address.
    for (const RegWrite& w : writes) {
        for (unsigned a = w.address; a < unsigned(w.address) + w.width; ++a) {
            if (back[a] == image[a])
                continue;
            result.matches = false;
            result.address = static_cast<uint8_t>(a);
            result.wrote = image[a];
            result.readBack = back[a];
            return result;
        }
    }
    return result;
}

SessionOutcome CServoSession::ReadRegisters(uint8_t address, uint8_t count, uint8_t* dest, int timeoutMs)
{
    double sentAt = NOT_SENT;
    ExchangeOutcome exchange = m_link.SendRead(BROADCAST_ID, address, count, dest, timeoutMs, &sentAt);
    if (!ExchangeAnswered(exchange))
        return Failed(SessionStep::Read, exchange, sentAt);
    return Went(sentAt);
}

SessionOutcome CServoSession::SwitchPulseOutput(bool on)
{
    return Posted(m_link.SendProgrammerCommand(on ? PGM_CMD_PULSE_ON : PGM_CMD_PULSE_OFF));
}

bool CServoSession::ProgrammerLost() const
{
    return m_link.DeviceLost();
}

SessionOutcome CServoSession::WritePulseWidth(uint16_t width)
{
    uint8_t bytes[2];
    SetReg16(bytes, 0, width);
    return Posted(m_link.SendProgrammerWrite(PGM_REG_PULSE_WIDTH, 2, bytes));
}

SessionOutcome CServoSession::WritePulsePeriod(uint16_t period)
{
    uint8_t bytes[2];
    SetReg16(bytes, 0, period);
    return Posted(m_link.SendProgrammerWrite(PGM_REG_PULSE_PERIOD, 2, bytes));
}

SessionOutcome CServoSession::WritePulseAdjust(uint8_t adjust)
{
    return Posted(m_link.SendProgrammerWrite(PGM_REG_PULSE_ADJUST, 1, &adjust));
}

// Resets the line alone: torque, control mode and goal stand for the servo's registers, and
// EnterBusMode needs the goal to write it again.
void CServoSession::ForgetLineMode()
{
    std::lock_guard<std::mutex> lock(m_recordLock);
    m_record.line = LineMode::Unknown;
}

const char* SessionStepText(SessionStep step)
{
    switch (step) {
    case SessionStep::None: return "no step";
    case SessionStep::Ping: return "the ping";
    case SessionStep::Torque: return "the torque write (0x32)";
    case SessionStep::ControlMode: return "the control-mode write (0x35)";
    case SessionStep::Goal: return "the goal write (0x37)";
    case SessionStep::Read: return "the register read";
    case SessionStep::Write: return "the configuration write";
    case SessionStep::Verify: return "the read-back";
    }
    return "a step";
}
