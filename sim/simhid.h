#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hid/hidbackend.h"
#include "sim/simclock.h"
#include "sim/simlinkprofile.h"
#include "sim/simservo.h"

// The simulated programmer box with one servo behind it, and a HID backend
// that shows such boxes (and other HID devices) to CHid. Everything runs on a
// CSimClock: in virtual time for tests, in real time for the program.

// The identity a programmer box reports, and that CHid looks for.
constexpr uint16_t PROGRAMMER_VENDOR_ID = 0x16C0;
constexpr uint16_t PROGRAMMER_PRODUCT_ID = 0x05DF;
constexpr char16_t PROGRAMMER_MANUFACTURER[] = u"BRELIK";
constexpr char16_t PROGRAMMER_PRODUCT[] = u"Quelmar";

// A device that tells CHid it is a programmer box, as a box does, and leaves
// its report traffic to the subclass: for tests and fuzz targets that answer
// the link's requests themselves.
class CProgrammerLookalike : public CHidDevice {
public:
    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override;
    bool GetManufacturerString(char16_t* buffer, size_t units) override;
    bool GetProductString(char16_t* buffer, size_t units) override;
    void GetReportLengths(int& featureLen, int& inputLen, int& outputLen) override;
};

// One-shot faults applied to the servo's next replies, in the order injected.
enum class ReplyFault {
    Drop,        // no reports at all
    Delay,       // reports due param ms later than usual
    CutShort,    // the last report is missing; a one-report reply keeps only
                 // its first 4 payload bytes, the rest zero
    BadChecksum, // checksum byte inverted
    BadHeader,   // first byte 0xFE
    ErrorByte,   // error byte = param, checksum right
    WrongLength, // one parameter byte (0x00) too many: LENGTH one above what
                 // the request asks for, checksum right; may add a report
    ShortLength, // the byte before the checksum left out: LENGTH one below
                 // what the request asks for, checksum right
    ForeignId,   // sent from id param instead of the servo's own, checksum right
};

// The servo's own state at one instant, as the simulation has it (never
// through the link): t in seconds on the simulation clock, the position in
// counts (the horn where a status read would find it, not rounded), the goal
// the servo drives toward and its load register.
struct SimTrajectoryPoint {
    double t;
    double position;
    int goal;
    int16_t load;
};

struct SimCore;
class CSimProgrammerDevice;

// One programmer box with its servo. Thread-safe: every member takes the
// backend's lock.
//
// Wire behaviour. Feature-report payloads are assembled into request packets:
// a packet starts with a payload that begins FF FF, is LENGTH + 4 bytes long,
// and whatever follows it in the report that completes it is zero fill and
// dropped. Payloads that do not begin FF FF while no packet is being
// assembled are ignored. Packets() logs every packet assembled, checksum
// right or wrong; a wrong checksum, or a LENGTH below 2, is then ignored.
// Id 0xFE with instruction 7..11 is the programmer's own and never answered;
// every other packet goes to the servo only while the line is in packet mode.
// Replies come back as input reports, ready SetReportLatencyUs() after the
// request completed (later for a Delay fault). Like a real box, the programmer
// hands input reports over first in, first out: a report never comes before
// one queued earlier, so a late reply holds up every reply queued after it.
//
// Link timing (SetLinkProfile). Each feature report takes the profile's
// transfer time before the box has it (the clock advances by it in virtual
// time; the sender sleeps in real time), so a request reaches the servo when
// its last report has been sent: the servo takes its sample and obeys the
// request then. With a polling interval, input reports reach the host only
// on the polling grid (phase + k x interval, the phase fixed per connection),
// at most one report a poll: a two-report answer takes two polls. The
// processing time (SetReportLatencyUs) is counted from the request's arrival
// to the answer being ready for the next poll.
//
// The servo answers its own id (CSimServo::ID) and the broadcast id.
class CSimProgrammer {
public:
    // Identity, as the HID layer reports it.
    void SetIds(uint16_t vendorId, uint16_t productId);
    void SetManufacturer(const std::u16string& s);
    void SetProduct(const std::u16string& s);
    void SetManufacturerReadable(bool readable); // false: the device refuses the string
    void SetProductReadable(bool readable);
    void SetOpenable(bool openable);             // false: Open fails with EACCES

    // Servo and line.
    void SetServoAttached(bool attached); // detached: never answers and does not move
    // Another servo on the line in place of this one (a production rig's
    // next servo): factory configuration, run-time initial values, the horn
    // at the centre, no write alteration. Attached or not as before.
    void ReplaceServo();
    // The servo acknowledges writes that cover `address` but keeps `value`
    // there (CSimServo::SetWriteAlteration).
    void AlterWrittenRegister(uint8_t address, uint8_t value);
    // The servo worn as `wear` says (SimWear{}: sound), from now on; a
    // servo put in its place (ReplaceServo) is worn the same way.
    void SetServoWear(const SimWear& wear);
    void Unplug();                        // gone: not enumerated, sends fail, reads -1
    void UnplugAfterFeatureReports(int n); // unplugs once n more reports are taken; n <= 0 now
    bool Plugged() const;
    // Plugged in again after Unplug(): the same identity and settings, its
    // servo attached as before, under the lowest /dev/hidrawN that no
    // present device holds, as the kernel numbers hidraw nodes (the old path
    // when nothing took it). Box and servo start afresh as at power-up:
    // pulse generation, pulse off, programmer registers at their defaults,
    // nothing queued, the servo's run-time registers at their initial values
    // (its configuration and horn position stay). Handles opened before the
    // unplug stay dead. Does nothing while plugged in.
    void PlugIn();
    // The path the box is enumerated under, or was last.
    std::string Path() const;

    // Faults and unsolicited traffic.
    void InjectReplyFault(ReplyFault fault, int param = 0);
    // Due now, or as soon as the reports queued before it have gone.
    void InjectInputReport(const std::array<uint8_t, 8>& payload);
    // The servo's processing time; SetLinkProfile sets it to the profile's.
    void SetReportLatencyUs(int64_t us);

    // The link's timing from now on (Fast unless the backend says otherwise).
    void SetLinkProfile(SimLinkProfile profile);
    SimLinkProfile LinkProfile() const;

    // The servo's true motion, recorded from now on every stepUs of
    // simulated time (a new start forgets what was recorded). Recording
    // never changes the motion.
    void StartTrajectory(int64_t stepUs = 500);
    // The points so far, the motion brought up to now first; empty unless
    // started.
    std::vector<SimTrajectoryPoint> Trajectory() const;
    // Seconds on the simulation clock when the last goal write (a write that
    // covers REG_GOAL_POSITION) reached the servo; NaN before the first.
    double LastGoalArrival() const;

    // What the wire saw: the newest LogCapacity() feature reports and as
    // many packets (older ones are dropped, so a program that runs for hours
    // does not grow with its requests).
    std::vector<std::array<uint8_t, 9>> FeatureReports() const; // report ID first
    std::vector<std::vector<uint8_t>> Packets() const;
    void ClearLog();
    static constexpr size_t DEFAULT_LOG_CAPACITY = size_t(1) << 17;
    // 0: nothing is kept (the programs, which never look).
    void SetLogCapacity(size_t entries);
    size_t LogCapacity() const;
    int OpenCount() const;
    size_t PendingInputReports() const; // queued, due or not

    // Programmer state.
    bool PacketMode() const;
    bool PulseOn() const;
    uint16_t PulseWidth() const;
    uint16_t PulsePeriod() const;
    uint8_t PulseAdjust() const;

    // The box's and its servo's state, as a program that ends keeps it for
    // the next one (SimStateText): the line's mode, the pulse, the
    // programmer's registers and the servo's state brought up to now.
    // Identity, faults, queued replies and logs are not part of it.
    struct State {
        bool packetMode = false;
        bool pulseOn = false;
        std::array<uint8_t, 5> pgmRegs{};
        CSimServo::State servo;
    };
    State Snapshot() const;
    // Puts a state back now; the servo goes on from where it was.
    void Restore(const State& state);

    // The servo's register file 0x00..0x43; reads bring the motion up to now.
    // Setting 0x3B/0x3C places the servo; 0x3D..0x40 are computed and cannot
    // be set. Addresses beyond 0x43 read 0 and are not written.
    uint8_t Reg(uint8_t address) const;
    int16_t Reg16(uint8_t address) const;
    void SetReg(uint8_t address, uint8_t value);
    void SetReg16(uint8_t address, uint16_t value);

    CSimProgrammer(const CSimProgrammer&) = delete;
    CSimProgrammer& operator=(const CSimProgrammer&) = delete;

private:
    friend class CSimHidBackend;
    friend class CSimProgrammerDevice;

    struct InputReport {
        int64_t dueUs;
        std::array<uint8_t, 8> payload;
    };
    struct Fault {
        ReplyFault kind;
        int param;
    };

    CSimProgrammer(std::shared_ptr<SimCore> core, int64_t nowUs);

    // Everything below expects the core's lock held.
    SimLineState Line() const;
    void Sync() const; // motion up to the clock's now
    bool TakeFeatureReport(const uint8_t* report);
    void TakePacket();
    void ObeyProgrammerCommand(const std::vector<uint8_t>& packet);
    void QueueReply(std::vector<uint8_t> status);
    // Ready at readyUs; due then, or at the next free poll with a polling grid.
    void QueueReport(int64_t readyUs, const std::array<uint8_t, 8>& payload);
    // The first poll at or after readyUs that no report took yet.
    int64_t NextPollUs(int64_t readyUs);
    void Connected(); // a new handle: a new polling phase
    void UnplugLocked();
    std::string PathLocked() const;

    std::shared_ptr<SimCore> m_core;

    uint16_t m_vendorId = PROGRAMMER_VENDOR_ID;
    uint16_t m_productId = PROGRAMMER_PRODUCT_ID;
    std::u16string m_manufacturer = PROGRAMMER_MANUFACTURER;
    std::u16string m_product = PROGRAMMER_PRODUCT;
    bool m_manufacturerReadable = true;
    bool m_productReadable = true;
    bool m_openable = true;
    bool m_plugged = true;
    int m_generation = 0;          // plug-ins so far; a handle works in its own only
    size_t m_pathIndex = 0;        // N of its /dev/hidrawN
    bool m_attachedAtUnplug = true; // the servo, for when it is plugged in again
    int m_unplugCountdown = -1; // feature reports left before unplugging; -1 none
    int m_openCount = 0;

    bool m_attached = true;
    bool m_packetMode = false;
    bool m_pulseOn = false;
    std::array<uint8_t, 5> m_pgmRegs{}; // width lo/hi, period lo/hi, adjust
    int64_t m_latencyUs;

    SimLinkProfile m_profile = SimLinkProfile::Fast;
    int64_t m_featureUs = 0;     // transfer time of a feature report
    int64_t m_pollUs = 0;        // host polling interval; 0: reports at once
    int64_t m_pollPhaseUs = 0;   // of this connection's grid
    int64_t m_lastPollUs = -1;   // the last poll that carried a report

    std::vector<uint8_t> m_assembly; // packet being assembled
    std::deque<InputReport> m_input;  // first in, first out; due times never decrease
    std::deque<Fault> m_faults;
    size_t m_logCapacity = DEFAULT_LOG_CAPACITY;
    std::deque<std::array<uint8_t, 9>> m_featureLog;
    std::deque<std::vector<uint8_t>> m_packetLog;

    int64_t m_trajectoryStepUs = 0; // 0: not recording
    mutable int64_t m_trajectoryNextUs = 0;
    mutable std::vector<SimTrajectoryPoint> m_trajectory;
    int64_t m_goalArrivalUs = -1;

    mutable CSimServo m_servo;
    SimWear m_wear;
};

// A HID backend whose devices are simulated programmers and foreign HID
// devices. Thread-safe. Devices it opens hold on to its shared state, so they
// stay usable (if inert) after the backend is gone.
class CSimHidBackend : public CHidBackend {
public:
    explicit CSimHidBackend(SimTime mode = SimTime::Virtual);
    ~CSimHidBackend() override;

    CSimClock& Clock();
    // The link timing of every programmer it has and adds (Fast at first).
    void SetLinkProfile(SimLinkProfile profile);
    // The simulation clock's seconds: what the link stamps its requests with.
    double NowSeconds() const override;

    // Appended in enumeration order, with the default identity and an
    // attached servo. A new backend has none.
    CSimProgrammer& AddProgrammer();
    CSimProgrammer& Programmer(int index = 0); // index among programmers only
    int ProgrammerCount() const;

    // Some other HID device (keyboard, mouse...): enumerated and openable,
    // refuses feature reports and never sends an input report.
    void AddForeignDevice(uint16_t vendorId, uint16_t productId,
                          const std::u16string& manufacturer, const std::u16string& product);

    // "/dev/hidrawN", N counting every device in order of addition (a
    // programmer plugged in again takes the lowest N free), in order of N;
    // unplugged programmers are left out, the others keep their paths.
    std::vector<std::string> Enumerate() override;
    // Unknown or unplugged path: ENOENT; a programmer set not openable: EACCES.
    std::unique_ptr<CHidDevice> Open(const std::string& path, int& error) override;

    // The unplugs and plug-ins since the last call, oldest first, as udev
    // would announce them; devices added with Add... are there from the
    // start and make none. Taken, not copied: a test feeds them to a device
    // watcher of its own.
    struct PlugEvent {
        bool plugged; // false: removed
        std::string path;
    };
    std::vector<PlugEvent> TakePlugEvents();

private:
    struct Entry;
    std::shared_ptr<SimCore> m_core;
    SimLinkProfile m_linkProfile = SimLinkProfile::Fast;
    std::vector<Entry> m_entries;                         // enumeration order
    std::vector<std::shared_ptr<CSimProgrammer>> m_programmers;
};
