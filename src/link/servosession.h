#pragma once

#include <cstdint>
#include <mutex>

#include "link/exchange.h"
#include "link/registers.h"

class CServoUsb;

// Which mode the servo line is in, as the program last put it.
enum class LineMode : uint8_t {
    Unknown, // nothing sent yet since the programmer was connected
    Pulse,   // the programmer generates the RC pulse (command 7)
    Bus,     // the programmer relays packets (commands 10 and 11)
};

// The step of a sequence that failed.
enum class SessionStep : uint8_t {
    None,        // every step went through
    Ping,        // the servo did not answer the ping
    Torque,      // the torque write (0x32)
    ControlMode, // the control-mode write (0x35)
    Goal,        // the goal write (0x37)
    Read,        // a register read
};

// How a sequence ended: the step that failed, and how its request ended.
struct SessionOutcome {
    SessionStep failed = SessionStep::None;
    ExchangeOutcome exchange = ExchangeOutcome::Ok;
    bool Ok() const { return failed == SessionStep::None; }
};

// What the programmer's pulse is set to.
struct PulseSettings {
    uint16_t width = 1500;   // microseconds
    uint16_t period = 20000; // microseconds
    uint8_t adjust = 0;      // microseconds, as the programmer takes it
    bool outputOn = true;    // false: the output is switched off (fail-safe test)
};

// One read of the status block (0x3B, 9 bytes).
struct StatusBlock {
    int16_t position = 0;
    int16_t speed = 0;
    int16_t load = 0;
    uint8_t bytes[STATUS_BLOCK_COUNT] = {};
};

// What the pages share about the servo line and the servo's run-time
// registers, as the program last wrote them.
struct SessionRecord {
    LineMode line = LineMode::Unknown;
    uint8_t torque = 1;                          // REG_TORQUE_ENABLE
    uint8_t controlMode = CONTROL_MODE_PULSE;    // REG_CONTROL_MODE
    uint16_t goal = 511;                         // REG_GOAL_POSITION
};

// The servo-line sequences that more than one window (and the command line)
// needs, on the one link, with no window of its own: it shows nothing and
// returns an outcome that says which step failed. It owns the run-time record
// the pages share; any thread may call it (each request holds the link lock,
// the record has a lock of its own) and read the record as a snapshot.
class CServoSession {
public:
    explicit CServoSession(CServoUsb& link);

    CServoUsb& Link() { return m_link; }

    // Commands 10 and 11, a ping, torque `torque`, bus control, and the last
    // goal written. Stops at the first step that fails.
    SessionOutcome EnterBusMode(int torque);

    // With `probe`: commands 10 and 11 and a ping; when the servo answers,
    // pulse control and torque on. Then command 7, the pulse width, period
    // and adjustment, and command 9 when the output is on: the pulse goes
    // out whatever the probe found, and the record says pulse control.
    // The outcome is the probe's: Ping when the servo did not answer, else
    // the torque write's (a failed control-mode write is not looked at);
    // without a probe, Ok.
    SessionOutcome EnterPulseMode(bool probe, const PulseSettings& pulse);

    SessionOutcome WriteTorque(int on);
    SessionOutcome WriteControlMode(uint8_t mode);
    SessionOutcome WriteGoal(uint16_t position);

    // The status block into `block`.
    SessionOutcome ReadStatusBlock(StatusBlock& block);
    // REG_MIN_ANGLE, then REG_MAX_ANGLE; each is stored as soon as it came.
    SessionOutcome ReadAngleLimits(int16_t& minimum, int16_t& maximum);

    // The programmer's pulse registers.
    void WritePulseWidth(uint16_t width);
    void WritePulsePeriod(uint16_t period);
    void WritePulseAdjust(uint8_t adjust);

    SessionRecord Record() const;

    // The programmer was opened again (plugged in again, or another one
    // chosen): it is in its power-up state, whatever the record said.
    void ForgetLineMode();

private:
    CServoUsb& m_link;
    mutable std::mutex m_recordLock;
    SessionRecord m_record;
};
