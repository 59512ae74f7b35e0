#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/registers.h"

// What reaches the servo over its line during a stretch of time.
struct SimLineState {
    bool powered = true; // the servo hangs on the programmer
    bool pulse = false;  // an RC pulse arrives
    int pulseUs = 1500;  // its width in microseconds, adjustment included
};

// A worn servo: faults of the kind a health check is to find, on top of the
// motion model below. A default SimWear is a sound servo, whose motion is
// the model exactly as described.
struct SimWear {
    // Counts: a goal this close to where the servo rests does not move it
    // (once it moves, it goes all the way).
    double deadBand = 0;
    // Speed toward lower counts as a fraction of the speed toward higher ones.
    double slowDown = 1;
    // Each move carries on past its rest point by this fraction of its
    // length, and the hold loop rings it back.
    double overshoot = 0;
    // Counts of play in the gears: the horn (the position reported) lags the
    // motor by up to half of it either way.
    double play = 0;
    // Moving up, the horn sticks at this position (-1: nowhere). The drive
    // pushes on: full load, no speed.
    int stallAt = -1;
    // Counts a second the held position creeps upward after half a second
    // at rest, up to driftMax; any move starts it afresh.
    double driftPerS = 0;
    double driftMax = 0;
    // Counts the reported position hunts either way around where the servo
    // is, with a period of 80 ms, for ever: it is never still.
    double hunt = 0;

    bool Any() const
    {
        return deadBand > 0 || slowDown != 1 || overshoot > 0 || play > 0 || stallAt >= 0 || driftPerS > 0 ||
               hunt > 0;
    }
};

// The simulated servos by name: "healthy" (no wear), "worn-deadband",
// "worn-slow", "worn-overshoot", "worn-gear", "worn-stall", "worn-drift".
// False for an unknown name.
bool SimWearNamed(const std::string& name, SimWear& wear);
// The names SimWearNamed knows, "healthy" first.
std::vector<std::string> SimWearNames();

// The servo behind the simulated programmer: its register file 0x00..0x43,
// its motion and its answers to request packets. Not thread-safe; the
// programmer that owns it serialises every call.
//
// Motion is integrated lazily: between two calls the line and the registers
// are constant, so Advance() only has to work out how far the servo got.
//
// The motion model. This is a model made up for the simulator, simple enough
// to reason about, not a description of any real servo's firmware. The servo
// has a position x and a velocity v (counts per ms) and drives toward a rest
// point: the target, or the near edge of a band around it (dead band).
//
// With the factory settings of the motion groups (ACC 14, DCC 6, P(Run) 30,
// P(Hold) 8, Punch 0, DeadBand 2, speed setting off or not) the model is the
// plain constant-speed motion: the servo runs at its top speed from the
// first instant and stops dead on the target, integrated exactly. Each
// setting moved away from its factory value adds one effect, and with any of
// them the motion is integrated in steps of STEP_US as a second-order system
// with acceleration limits:
//   - Speed (when its Enable is on): the top speed, as in the plain motion.
//   - ACC below 14: a gentler start; the speed ramps up to the top speed in
//     ACC_RAMP_MS per step below 14 (ACC 0: 70 ms).
//   - Punch: the ramp starts from Punch / 255 of the top speed instead of 0.
//   - DCC above 6: a braking ramp before the rest point, following
//     v = sqrt(2 a d) with a the top speed over DCC_RAMP_MS per step above 6
//     (DCC 56: 100 ms to brake from the top speed).
//   - P(Run) above 30: the servo carries (P(Run) - 30) / 100 of its speed
//     (with what P(Hold) and Punch add, at most all of it) past the rest point, and the hold loop pulls it
//     back: a damped spring (damping ratio HOLD_DAMPING) whose period is
//     160 ms - 4 ms x P(Hold) (P(Hold) 0..30: 160..40 ms). A stiffer hold
//     rings faster and overshoots less.
//   - P(Hold) away from 8: a hold out of tune hunts: |P(Hold) - 8| / 50
//     more of the speed is carried past the rest point; a soft hold rings
//     slowly and long, a stiff one briefly (the period below).
//   - Punch: the drive kicks in hard near the target, carrying Punch / 510
//     more of the speed past the rest point.
//   - DeadBand above 2: the servo stops DeadBand - 2 counts short of the
//     target (and does not move at all for a target that close), less
//     Punch / 64 counts: punch pushes it closer.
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

    // The motion model's constants (see above).
    static constexpr int64_t STEP_US = 100;
    static constexpr double ACC_RAMP_MS = 5.0;
    static constexpr double DCC_RAMP_MS = 2.0;
    static constexpr double HOLD_DAMPING = 0.25;
    static constexpr int FACTORY_P_HOLD = 8;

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

    // Where the horn is, as a status read would report it before rounding
    // (play and drift included): the truth the simulation's trajectory keeps.
    double HornPosition() const { return ReportedPosition(); }

    // The servo's whole state: its register file and where its motion is.
    // Taken after Advance(); put back, it goes on from there.
    struct State {
        RegisterImage regs{};
        double position = 0; // counts
        double velocity = 0; // counts/ms
        bool holding = false;
        double holdAt = 0;
    };
    State Snapshot() const;
    // The state put back at nowUs: the motion goes on from there as if no
    // time had passed since it was taken.
    void Restore(const State& state, int64_t nowUs);

    // A servo that does not keep what it is told: every write that covers
    // `address` is acknowledged as usual, but the register then holds
    // `value`. For tests of reading back what was written.
    void SetWriteAlteration(uint8_t address, uint8_t value);

    // Wears the servo as `wear` says (SimWear{}: sound again).
    void SetWear(const SimWear& wear);

private:
    // The motion settings as the model reads them.
    struct Dynamics {
        bool plain = true;        // factory dynamics: constant speed, dead stop
        double vmax = 0;          // counts/ms
        double accel = 0;         // counts/ms^2; 0: instant
        double brake = 0;         // counts/ms^2; 0: instant
        double punchSpeed = 0;    // counts/ms the ramp starts from
        double carry = 0;         // fraction of the speed carried past the rest point
        double omega = 0;         // hold loop, rad/ms
        double shortfall = 0;     // counts short of the target the servo rests
    };

    int Reg16(uint8_t address) const { return GetReg16(m_regs.data(), address); }
    double CountsPerMs() const;
    Dynamics ReadDynamics() const;
    double RestPoint(double target, const Dynamics& d) const;
    // The wear's part: where the drive heads for `target`, the speed for the
    // way it goes, the horn and the drift after the motion up to nowUs.
    double WornTarget(double target) const;
    void WearDynamics(Dynamics& d, double target) const;
    void AfterWornMotion(int64_t nowUs, double before, double target);
    double ReportedPosition() const;
    bool Stalled(const SimLineState& line) const;
    void Step(double dtMs, double target, const Dynamics& d);
    void Refresh(const SimLineState& line);
    static void BuildStatus(uint8_t error, const std::vector<uint8_t>& params,
                            std::vector<uint8_t>& status);

    RegisterImage m_regs{};
    double m_position = 0; // counts, kept fractional between integer reports
    double m_velocity = 0; // counts/ms, in the stepped model
    bool m_holding = false; // the hold loop is pulling back to m_holdAt
    double m_holdAt = 0;
    int64_t m_lastUs;
    int m_alterAddress = -1; // SetWriteAlteration: none while -1
    uint8_t m_alterValue = 0;
    // Wear (SetWear) and what it keeps.
    SimWear m_wear;
    double m_engaged = 0;    // dead band: the target the servo set out for
    double m_moveFrom = 0;   // overshoot: where the present move started
    double m_lastTarget = -1;
    double m_horn = 0;       // play: the horn's position
    int64_t m_restSinceUs = 0; // drift: at rest since then
    double m_drift = 0;
};
