#pragma once

#include <cstdint>
#include <vector>

#include "link/registers.h"

// What reaches the servo over its line during a stretch of time.
struct SimLineState {
    bool powered = true; // the servo hangs on the programmer
    bool pulse = false;  // an RC pulse arrives
    int pulseUs = 1500;  // its width in microseconds, adjustment included
};

// The servo behind the simulated programmer: its register file 0x00..0x43,
// its motion and its answers to request packets. Not thread-safe; the
// programmer that owns it serialises every call.
//
// Motion is integrated lazily and exactly: between two calls the line and the
// registers are constant, so the servo runs toward one fixed target at one
// fixed rate, and Advance() only has to work out how far it got.
class CSimServo {
public:
    static constexpr uint8_t ID = 0x01;

    // Bits of the status packet's error byte.
    static constexpr uint8_t ERR_RANGE = 0x08;       // address beyond 0x43
    static constexpr uint8_t ERR_INSTRUCTION = 0x40; // unknown or malformed

    // Full speed: 1023 counts in 400 ms.
    static constexpr double FULL_SPEED_COUNTS_PER_MS = 1023.0 / 400.0;
    // The slowest REG_SPEED honoured when speed setting is on (of 1023).
    static constexpr int MIN_SPEED_SETTING = 16;
    // REG_PRESENT_TORQUE while driving toward a target and while holding.
    static constexpr int MOVING_LOAD = 360;
    static constexpr int HOLDING_LOAD = 24;

    // Powered up at nowUs with the configuration defaults, the run-time
    // initial values and the horn at the centre (511).
    explicit CSimServo(int64_t nowUs = 0);

    // Runs the motion from the previous call up to nowUs with `line` as it
    // was all that time, then recomputes the present-value registers
    // 0x3B..0x40 for the registers and line as they are now. Call it before
    // reading registers and before changing anything the motion depends on.
    void Advance(int64_t nowUs, const SimLineState& line);

    // Obeys one request packet (FF FF id LENGTH instruction params checksum,
    // LENGTH >= 2, checksum already checked). Returns false when the packet
    // is for another id (no answer); otherwise puts the status packet
    // FF FF 01 LENGTH error params checksum into status.
    bool Handle(const std::vector<uint8_t>& packet, std::vector<uint8_t>& status);

    // Register access from outside the protocol (test harness, front panel).
    // Addresses beyond 0x43 read 0 and are not written. Setting 0x3B/0x3C
    // places the servo there at once; 0x3D..0x40 are computed and keep their
    // values.
    uint8_t Reg(uint8_t address) const;
    void SetReg(uint8_t address, uint8_t value);

    // Where the servo would settle with the line as given; equals the present
    // position while it holds still.
    double Target(const SimLineState& line) const;

private:
    int Reg16(uint8_t address) const { return GetReg16(m_regs.data(), address); }
    double CountsPerMs() const;
    void Refresh(const SimLineState& line);
    static void BuildStatus(uint8_t error, const std::vector<uint8_t>& params,
                            std::vector<uint8_t>& status);

    RegisterImage m_regs{};
    double m_position = 0; // counts, kept fractional between integer reports
    int64_t m_lastUs;
};
