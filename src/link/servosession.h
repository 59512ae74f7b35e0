#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
    Write,       // a configuration write (see ConfigWriteOutcome)
    Verify,      // a byte read back differs from the one written
    Command,     // a programmer command or register write was not sent
};

// How a sequence ended: the step that failed, and how its request ended.
// `sentAt`: when the last request of the sequence that went out reached the
// servo (its last feature report sent), in seconds on the session's clock
// (CServoSession::Now); NaN when nothing was sent. A status read's values
// were taken then, and a goal write took effect then.
struct SessionOutcome {
    SessionStep failed = SessionStep::None;
    ExchangeOutcome exchange = ExchangeOutcome::Ok;
    double sentAt = std::numeric_limits<double>::quiet_NaN();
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

// Told of every configuration transfer of a session, on the thread that
// made it: a whole configuration read, and the writes of one action between
// WritesBegin and WritesEnd (only the writes that went through). The history
// journal is one; it must not call the session back.
class CConfigObserver {
public:
    virtual ~CConfigObserver() = default;
    // image: the configuration area, registers from 0x00, as it came.
    virtual void ConfigRead(const uint8_t* image) = 0;
    // `source` names the action: "WRITE", "SET Speed", "quelmar-cli write a.dat".
    virtual void WritesBegin(const std::string& source) = 0;
    virtual void Wrote(uint8_t address, const uint8_t* bytes, size_t count) = 0;
    // image: the caller's register image from 0x00 (what it meant to write).
    virtual void WritesEnd(const uint8_t* image) = 0;
};

// How a list of configuration writes went. The writes before `failedIndex`
// went through; the one at `failedIndex` failed with `exchange` (it may still
// have reached the servo unless it was NotSent); those after it were never
// sent. `stopped`: the caller asked to stop before `failedIndex`, which was
// then not sent either.
struct ConfigWriteOutcome {
    size_t written = 0;      // writes that went through
    size_t count = 0;        // writes asked for
    ExchangeOutcome exchange = ExchangeOutcome::Ok;
    bool stopped = false;
    bool Ok() const { return written == count; }
};

// The first byte that read back other than written, or how the read failed.
struct ConfigVerifyOutcome {
    SessionOutcome read;     // failed: Read, with the read's outcome
    bool matches = true;
    uint8_t address = 0;     // the first byte that differs
    uint8_t wrote = 0;
    uint8_t readBack = 0;
    bool Ok() const { return read.Ok() && matches; }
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

    // Seconds on the clock the link stamps its requests with (the devices'
    // clock: the machine's, or the simulation's). Every time figure taken
    // from the session's stamps is measured on this clock.
    double Now() const;

    // The servo line to packet traffic: commands 10 and 11, then, with
    // `ping`, one ping. Every way into bus control starts here. Both
    // commands are always sent. Without `ping`, a command that was not sent
    // is the outcome (Command, with how its send ended); with it, the ping
    // follows as ever and says how the link is (a gone programmer fails it).
    SessionOutcome EnterPacketMode(bool ping);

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

    // One ping to every servo on the line; Ok when one answered.
    SessionOutcome Ping();
    // The id of the servo that answered the last request.
    uint8_t LastReplyId() const;

    SessionOutcome WriteTorque(int on);
    SessionOutcome WriteControlMode(uint8_t mode);
    // Bus control (0x35), then torque on (0x32), for a run that moves the
    // servo by its goal; stops at the first that fails (ControlMode or
    // Torque).
    SessionOutcome StartBusControl();
    SessionOutcome WriteGoal(uint16_t position);

    // The status block into `block`.
    SessionOutcome ReadStatusBlock(StatusBlock& block);
    // REG_MIN_ANGLE, then REG_MAX_ANGLE; each is stored as soon as it came.
    SessionOutcome ReadAngleLimits(int16_t& minimum, int16_t& maximum);

    // ---- configuration transfer ------------------------------------------
    // Every read of the whole configuration and every configuration write of
    // the windows and the command line goes through these, so that the
    // observers attached (the history) see each one.

    // The configuration area 0x00..0x31 into image[0x00..0x31] in one read;
    // the image is untouched when it fails. Observers are told of a good read.
    SessionOutcome ReadConfig(uint8_t* image);

    // Each write of `writes` in order, from `image` (indexed by address);
    // stops at the first that fails, or before the next one once `stop`
    // returns true. Observers see the action `source` and every write that
    // went through.
    ConfigWriteOutcome WriteConfig(const uint8_t* image, const std::vector<RegWrite>& writes,
                                   const std::string& source, const std::function<bool()>& stop = {});

    // Reads back everything `writes` covers in one read and compares each
    // written byte with `image`.
    ConfigVerifyOutcome VerifyConfig(const uint8_t* image, const std::vector<RegWrite>& writes);

    // count bytes from `address` with a reply wait of `timeoutMs` for this
    // request alone (0: the link's own). A read of part of the
    // configuration that nobody keeps: the motion settings, a probe.
    SessionOutcome ReadRegisters(uint8_t address, uint8_t count, uint8_t* dest, int timeoutMs = 0);

    // Observers of the configuration transfers; attaching one twice or
    // detaching one not attached does nothing.
    void AttachConfigObserver(CConfigObserver* observer);
    void DetachConfigObserver(CConfigObserver* observer);

    // The programmer's pulse output on (command 9) or off (command 10); the
    // line stays in pulse generation. Command when it was not sent.
    SessionOutcome SwitchPulseOutput(bool on);

    // The programmer was found unplugged and not opened again yet.
    bool ProgrammerLost() const;

    // The programmer's pulse registers; Command when the write was not sent.
    SessionOutcome WritePulseWidth(uint16_t width);
    SessionOutcome WritePulsePeriod(uint16_t period);
    SessionOutcome WritePulseAdjust(uint8_t adjust);

    SessionRecord Record() const;

    // The programmer was opened again (plugged in again, or another one
    // chosen): it is in its power-up state, whatever the record said.
    void ForgetLineMode();

private:
    // A copy, so that an observer is called without the record lock held.
    std::vector<CConfigObserver*> ConfigObservers() const;

    CServoUsb& m_link;
    mutable std::mutex m_observerLock;
    std::vector<CConfigObserver*> m_configObservers;
    mutable std::mutex m_recordLock;
    SessionRecord m_record;
};

// The step as a message names it: "the ping", "the torque write (0x32)",
// "the control-mode write (0x35)", "the goal write (0x37)", ...
const char* SessionStepText(SessionStep step);
