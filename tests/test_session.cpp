// The servo session's sequences against the simulated programmer: each step
// failing in turn, the outcome it gives, and the packets that went out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decimalcomma.h"
#include "link/linktiming.h"
#include "link/servosession.h"
#include "linkprofiles.h"
#include "simlink.h"
#include "wirelog.h"

namespace {

using Lines = std::vector<std::string>;

struct SessionRig : SimLink {
    SessionRig()
    {
        link.Connect();
        programmer.ClearLog();
    }
};

// The n-th reply (0 first) is dropped; the ones before it pass.
void DropReply(CSimProgrammer& programmer, int n)
{
    for (int i = 0; i < n; ++i)
        programmer.InjectReplyFault(ReplyFault::Delay, 0);
    programmer.InjectReplyFault(ReplyFault::Drop);
}

TEST(ServoSession, EachStepFailingInTurn)
{
    const Lines busMode = {"cmd 10", "cmd 11", "ping", "write 32 01", "write 35 01", "write 37 FF 01"};
    const Lines pulseMode = {"cmd 10", "cmd 11", "ping", "write 35 00", "write 32 01",
                             "cmd 7",  "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"};
    const struct {
        const char* name;
        int dropReply;      // -1: none; -2: the servo is not there
        SessionStep failed;
        ExchangeOutcome exchange;
        size_t linesSent;   // how much of the sequence went out
        bool pulse;         // the pulse sequence, else the bus one
    } cases[] = {
        {"bus: all steps", -1, SessionStep::None, ExchangeOutcome::Ok, 6, false},
        {"bus: no servo", -2, SessionStep::Ping, ExchangeOutcome::Timeout, 3, false},
        {"bus: ping lost", 0, SessionStep::Ping, ExchangeOutcome::Timeout, 3, false},
        {"bus: torque lost", 1, SessionStep::Torque, ExchangeOutcome::Timeout, 4, false},
        {"bus: control mode lost", 2, SessionStep::ControlMode, ExchangeOutcome::Timeout, 5, false},
        {"bus: goal lost", 3, SessionStep::Goal, ExchangeOutcome::Timeout, 6, false},
        {"pulse: all steps", -1, SessionStep::None, ExchangeOutcome::Ok, 10, true},
        {"pulse: no servo", -2, SessionStep::Ping, ExchangeOutcome::Timeout, 10, true},
        {"pulse: control mode lost, not looked at", 1, SessionStep::None, ExchangeOutcome::Ok, 10, true},
        {"pulse: torque lost", 2, SessionStep::Torque, ExchangeOutcome::Timeout, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        if (c.dropReply == -2)
            rig.programmer.SetServoAttached(false);
        else if (c.dropReply >= 0)
            DropReply(rig.programmer, c.dropReply);

        const SessionOutcome outcome =
            c.pulse ? rig.session.EnterPulseMode(true, PulseSettings{}) : rig.session.EnterBusMode(1);

        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.exchange, c.exchange) << ExchangeOutcomeText(outcome.exchange);
        Lines expected = c.pulse ? pulseMode : busMode;
        if (c.pulse && c.dropReply == -2)
            expected.erase(expected.begin() + 3, expected.begin() + 5); // no answer: no writes
        else
            expected.resize(c.linesSent);
        EXPECT_EQ(WireLog(rig.programmer), expected);
        EXPECT_EQ(rig.session.Record().line, c.pulse ? LineMode::Pulse : LineMode::Bus);
    }
}

TEST(ServoSession, RecordSaysWhatWasLastToldEvenWhenTheServoMissedIt)
{
    SessionRig rig;
    EXPECT_EQ(rig.session.Record().line, LineMode::Unknown);
    ASSERT_TRUE(rig.session.EnterBusMode(0).Ok());
    ASSERT_TRUE(rig.session.WriteGoal(700).Ok());
    rig.programmer.InjectReplyFault(ReplyFault::BadChecksum);
    const SessionOutcome lost = rig.session.WriteGoal(300);
    EXPECT_EQ(lost.failed, SessionStep::Goal);
    EXPECT_EQ(lost.exchange, ExchangeOutcome::BadChecksum);

    const SessionRecord record = rig.session.Record();
    EXPECT_EQ(record.goal, 300);
    EXPECT_EQ(record.torque, 0);
    EXPECT_EQ(record.controlMode, CONTROL_MODE_BUS);
    EXPECT_EQ(record.line, LineMode::Bus);

    // The next bus entry writes that goal again.
    rig.programmer.ClearLog();
    ASSERT_TRUE(rig.session.EnterBusMode(1).Ok());
    EXPECT_EQ(WireLog(rig.programmer).back(), "write 37 2C 01");
}

TEST(ServoSession, ReadsAndTheirFailures)
{
    SessionRig rig;
    rig.link.SendCommand(PGM_CMD_PULSE_OFF);
    rig.link.SendCommand(PGM_CMD_BUS_MODE);
    rig.programmer.SetReg16(REG_MIN_ANGLE, 300);
    rig.programmer.SetReg16(REG_MAX_ANGLE, 700);
    rig.programmer.SetReg16(REG_PRESENT_POSITION, 420);
    rig.programmer.ClearLog();

    StatusBlock block;
    ASSERT_TRUE(rig.session.ReadStatusBlock(block).Ok());
    EXPECT_EQ(block.position, 420);
    EXPECT_EQ(block.bytes[0], 420 & 0xFF);
    int16_t low = 0, high = 0;
    ASSERT_TRUE(rig.session.ReadAngleLimits(low, high).Ok());
    EXPECT_EQ(low, 300);
    EXPECT_EQ(high, 700);
    EXPECT_EQ(WireLog(rig.programmer), (Lines{"read 3B 9", "read 18 2", "read 1A 2"}));

    rig.programmer.ClearLog();
    DropReply(rig.programmer, 1);
    const SessionOutcome lost = rig.session.ReadAngleLimits(low, high);
    EXPECT_EQ(lost.failed, SessionStep::Read);
    EXPECT_EQ(lost.exchange, ExchangeOutcome::Timeout);
    EXPECT_EQ(WireLog(rig.programmer), (Lines{"read 18 2", "read 1A 2"}));

    rig.programmer.Unplug();
    EXPECT_EQ(rig.session.ReadStatusBlock(block).exchange, ExchangeOutcome::DeviceGone);
}


// A status read and a goal write are stamped on the simulation's clock when
// the request went out, before the reply came back: the stamp lies between
// the clock before the call and the clock after it, and a read that is
// answered late keeps its stamp.
TEST(ServoSession, RequestsAreStampedWhenTheyWentOut)
{
    SessionRig rig;
    ASSERT_TRUE(rig.session.EnterPacketMode(true).Ok());
    const double before = rig.session.Now();
    rig.programmer.InjectReplyFault(ReplyFault::Delay, 40);
    StatusBlock block;
    const SessionOutcome read = rig.session.ReadStatusBlock(block);
    const double after = rig.session.Now();
    ASSERT_TRUE(read.Ok());
    EXPECT_GE(read.sentAt, before);
    EXPECT_LE(read.sentAt + 0.040, after);

    const SessionOutcome goal = rig.session.WriteGoal(600);
    ASSERT_TRUE(goal.Ok());
    EXPECT_GE(goal.sentAt, after);
    EXPECT_LE(goal.sentAt, rig.session.Now());
}

} // namespace

// A configuration observer that writes down what it is told, in order.
struct ObserverLog : CConfigObserver {
    void ConfigRead(const uint8_t* image) override { lines.push_back("read " + std::to_string(image[REG_MIN_ANGLE])); }
    void WritesBegin(const std::string& source) override { lines.push_back("begin " + source); }
    void Wrote(uint8_t address, const uint8_t*, size_t count) override
    {
        lines.push_back("wrote " + std::to_string(address) + " x" + std::to_string(count));
    }
    void WritesEnd(const uint8_t*) override { lines.push_back("end"); }
    Lines lines;
};

TEST(ServoSession, ConfigurationTransferIsSeenByItsObservers)
{
    SessionRig rig;
    ObserverLog log;
    rig.session.AttachConfigObserver(&log);
    rig.session.AttachConfigObserver(&log); // once is enough
    ASSERT_TRUE(rig.session.EnterPacketMode(false).Ok());
    EXPECT_EQ(WireLog(rig.programmer), (Lines{"cmd 10", "cmd 11"}));
    EXPECT_EQ(rig.session.Record().line, LineMode::Bus);
    rig.programmer.SetReg(REG_MIN_ANGLE, 42);

    RegisterImage image{};
    ASSERT_TRUE(rig.session.ReadConfig(image.data()).Ok());
    EXPECT_EQ(image[REG_MIN_ANGLE], 42);

    // The second of three writes is lost: the third is never sent, and the
    // observer hears only of the first.
    image[REG_DEAD_BAND_1] = 3;
    image[REG_P_RUN] = 9;
    image[REG_MIN_V] = 7;
    const std::vector<RegWrite> writes = {{REG_DEAD_BAND_1, 1}, {REG_P_RUN, 1}, {REG_MIN_V, 1}};
    rig.programmer.ClearLog();
    rig.programmer.InjectReplyFault(ReplyFault::Delay, 0);
    rig.programmer.InjectReplyFault(ReplyFault::Drop);
    ConfigWriteOutcome written = rig.session.WriteConfig(image.data(), writes, "SET Stretch");
    EXPECT_FALSE(written.Ok());
    EXPECT_EQ(written.written, 1u);
    EXPECT_EQ(written.exchange, ExchangeOutcome::Timeout);
    EXPECT_EQ(WireLog(rig.programmer), (Lines{"write 09 03", "write 29 09"}));

    // A stop asked before the second write: the first goes out, nothing else.
    int asked = 0;
    written = rig.session.WriteConfig(image.data(), writes, "WRITE", [&asked] { return asked++ > 0; });
    EXPECT_TRUE(written.stopped);
    EXPECT_EQ(written.written, 1u);

    rig.session.DetachConfigObserver(&log);
    ASSERT_TRUE(rig.session.WriteConfig(image.data(), writes, "unseen").Ok());
    EXPECT_EQ(log.lines, (Lines{"read 42", "begin SET Stretch", "wrote 9 x1", "end", "begin WRITE", "wrote 9 x1",
                                "end"}));
}

// The servo keeps another value than the one written: the verify names the
// first byte that differs, whether it is the last of a block or a block's
// only byte.
TEST(ServoSession, VerifyFindsTheByteTheServoChanged)
{
    const struct {
        const char* name;
        RegWrite write;
        uint8_t altered;
    } cases[] = {
        {"last byte of WRITE", WRITE_ALL_RANGE, REG_MIN_V},
        {"one-byte write", {REG_P_RUN, 1}, REG_P_RUN},
        {"high byte of a pair", {REG_MAX_ANGLE, 2}, REG_MAX_ANGLE + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        ASSERT_TRUE(rig.session.EnterPacketMode(true).Ok());
        RegisterImage image{};
        ASSERT_TRUE(rig.session.ReadConfig(image.data()).Ok());
        image[c.altered] = 3;
        rig.programmer.AlterWrittenRegister(c.altered, 2);
        ASSERT_TRUE(rig.session.WriteConfig(image.data(), {c.write}, "test").Ok());
        const ConfigVerifyOutcome verify = rig.session.VerifyConfig(image.data(), {c.write});
        EXPECT_TRUE(verify.read.Ok());
        EXPECT_FALSE(verify.matches);
        EXPECT_EQ(verify.address, c.altered);
        EXPECT_EQ(verify.wrote, 3);
        EXPECT_EQ(verify.readBack, 2);
    }
}

// A read with its own reply wait leaves the link's wait as it was.
TEST(ServoSession, ReadWithItsOwnWait)
{
    SessionRig rig;
    rig.programmer.SetServoAttached(false);
    const int64_t before = rig.backend.Clock().NowUs();
    uint8_t byte = 0;
    const SessionOutcome probe = rig.session.ReadRegisters(0x00, 1, &byte, 5000);
    EXPECT_EQ(probe.failed, SessionStep::Read);
    EXPECT_EQ(rig.backend.Clock().NowUs() - before, 5000 * 1000);
    EXPECT_EQ(rig.link.m_nTimeout, 500);
    const int64_t second = rig.backend.Clock().NowUs();
    rig.session.ReadRegisters(0x00, 1, &byte);
    EXPECT_EQ(rig.backend.Clock().NowUs() - second, 500 * 1000);
}

// ---- the programmer's own commands -------------------------------------------

// Commands have no reply: a send that failed is the only sign, and it is the
// outcome where nothing follows to tell it.
TEST(ServoSession, ProgrammerCommandsThatWereNotSentAreTheOutcome)
{
    {
        SessionRig rig;
        rig.programmer.UnplugAfterFeatureReports(1); // command 10 goes, 11 does not
        const SessionOutcome back = rig.session.EnterPacketMode(false);
        EXPECT_EQ(back.failed, SessionStep::Command);
        EXPECT_EQ(back.exchange, ExchangeOutcome::DeviceGone);
        EXPECT_TRUE(std::isnan(back.sentAt));
        EXPECT_EQ(WireLog(rig.programmer), Lines{"cmd 10"});
        for (const SessionOutcome& o : {rig.session.SwitchPulseOutput(true), rig.session.WritePulseWidth(1500),
                                        rig.session.WritePulsePeriod(20000), rig.session.WritePulseAdjust(0)})
            EXPECT_EQ(o.failed, SessionStep::Command);
        // With the ping the ping tells it, as it always did.
        const SessionOutcome probe = rig.session.EnterPacketMode(true);
        EXPECT_EQ(probe.failed, SessionStep::Ping);
        EXPECT_EQ(probe.exchange, ExchangeOutcome::DeviceGone);
    }
    {
        SessionRig rig;
        EXPECT_TRUE(rig.session.EnterPacketMode(false).Ok());
        EXPECT_TRUE(rig.session.SwitchPulseOutput(false).Ok());
        EXPECT_TRUE(rig.session.WritePulseWidth(1200).Ok());
        EXPECT_EQ(WireLog(rig.programmer), (Lines{"cmd 10", "cmd 11", "cmd 10", "pgm 0 B0 04"}));
    }
    {
        SimLink never; // not connected: nothing is sent
        const SessionOutcome o = never.session.EnterPacketMode(false);
        EXPECT_EQ(o.failed, SessionStep::Command);
        EXPECT_EQ(o.exchange, ExchangeOutcome::NotSent);
    }
}

// ---- at every link profile -----------------------------------------------------

struct ProfileRig : SimLink {
    explicit ProfileRig(SimLinkProfile profile) : SimLink(SimTime::Virtual, profile)
    {
        link.Connect();
        programmer.ClearLog();
    }
};

class SessionAtEveryProfile : public LinkProfileTest {};

// A status read's values are the servo's at the read's sentAt, and a goal
// write took effect at its sentAt, however long the replies take.
TEST_P(SessionAtEveryProfile, EachRequestIsStampedWhenTheServoTookIt)
{
    ProfileRig rig(Profile());
    ASSERT_TRUE(rig.session.EnterBusMode(1).Ok());
    rig.programmer.StartTrajectory(100);
    int moving = 0;
    double lateBy = 0; // counts between the sample and the servo at the reply
    for (uint16_t goal : {900, 200, 650}) {
        const SessionOutcome write = rig.session.WriteGoal(goal);
        ASSERT_TRUE(write.Ok());
        EXPECT_EQ(write.sentAt, rig.programmer.LastGoalArrival());
        const double until = rig.session.Now() + 0.25;
        while (rig.session.Now() < until) {
            rig.backend.Clock().AdvanceUs(700); // a sampler's pause, off the polling grid
            StatusBlock block;
            const SessionOutcome read = rig.session.ReadStatusBlock(block);
            ASSERT_TRUE(read.Ok());
            const std::vector<SimTrajectoryPoint> truth = rig.programmer.Trajectory();
            const double at = TrajectoryPositionAt(truth, read.sentAt);
            ASSERT_FALSE(std::isnan(at));
            EXPECT_NEAR(block.position, at, 1.0) << "sent at " << read.sentAt;
            if (block.speed != 0)
                ++moving;
            lateBy = std::max(lateBy, std::abs(truth.back().position - block.position));
        }
    }
    EXPECT_GT(moving, 2);
    // The replies come late enough on the slow links that a stamp taken at
    // the reply would be wrong by far more than a count.
    if (Profile() != SimLinkProfile::Fast) {
        EXPECT_GT(lateBy, 20);
    }
}

TEST_P(SessionAtEveryProfile, LinkTimingIsTheRoundTripOfTheProfile)
{
    const struct {
        SimLinkProfile profile;
        double read, write;
        const char* text;
    } expected[] = {
        {SimLinkProfile::Fast, 0, 0, "link: under 1 ms a read, over 1000 samples/s"},
        // One report out, two polls back; two reports out, one poll back.
        {SimLinkProfile::UsbLowSpeed, 0.016, 0.008, "link: 16 ms a read, at most 62 samples/s"},
        {SimLinkProfile::UsbLowSpeed20, 0.040, 0.020, "link: 40 ms a read, at most 25 samples/s"},
    };
    const auto& e = *std::find_if(std::begin(expected), std::end(expected),
                                  [this](const auto& row) { return row.profile == Profile(); });
    ProfileRig rig(Profile());
    ASSERT_TRUE(rig.session.EnterBusMode(1).Ok());
    ASSERT_TRUE(rig.session.WriteGoal(640).Ok());
    rig.backend.Clock().AdvanceMs(500); // at rest there
    const uint16_t goalBefore = static_cast<uint16_t>(rig.programmer.Reg16(REG_GOAL_POSITION));
    const int16_t positionBefore = rig.programmer.Reg16(REG_PRESENT_POSITION);
    rig.programmer.ClearLog();

    const LinkTiming timing = MeasureLinkTiming(rig.session);
    ASSERT_TRUE(timing.outcome.Ok());
    EXPECT_NEAR(timing.readSeconds, e.read, 1e-9);
    EXPECT_NEAR(timing.writeSeconds, e.write, 1e-9);
    EXPECT_EQ(LinkTimingText(timing), e.text);
    // Five reads, the goal read, five writes of the goal in force: the servo
    // stays where it was.
    const Lines wire = WireLog(rig.programmer);
    ASSERT_EQ(wire.size(), 11u);
    EXPECT_EQ(wire[4], "read 3B 9");
    EXPECT_EQ(wire[5], "read 37 2");
    EXPECT_EQ(wire[10], "write 37 80 02");
    EXPECT_EQ(rig.programmer.Reg16(REG_GOAL_POSITION), goalBefore);
    EXPECT_EQ(rig.programmer.Reg16(REG_PRESENT_POSITION), positionBefore);
    EXPECT_EQ(rig.session.Record().goal, goalBefore);
}

INSTANTIATE_LINK_PROFILES(SessionAtEveryProfile);

TEST(LinkTiming, TextInWholeNumbersInEveryLocaleAndFailuresSaySo)
{
    const DecimalCommaLocale comma;
    LinkTiming t;
    t.readSeconds = 0.0192;
    EXPECT_EQ(LinkTimingText(t), "link: 19 ms a read, at most 52 samples/s");
    t.readSeconds = 0.0006;
    EXPECT_EQ(LinkTimingText(t), "link: 1 ms a read, at most 1666 samples/s");
    t.readSeconds = 0.025; // exactly 40 a second stays 40
    EXPECT_EQ(LinkTimingText(t), "link: 25 ms a read, at most 40 samples/s");

    SessionRig rig;
    ASSERT_TRUE(rig.session.EnterBusMode(1).Ok());
    rig.programmer.UnplugAfterFeatureReports(3); // the third read's request
    const LinkTiming lost = MeasureLinkTiming(rig.session);
    EXPECT_EQ(lost.outcome.failed, SessionStep::Read);
    EXPECT_EQ(lost.outcome.exchange, ExchangeOutcome::DeviceGone);
    EXPECT_TRUE(std::isnan(lost.readSeconds));
    EXPECT_TRUE(std::isnan(lost.writeSeconds));
    EXPECT_EQ(lost.MaxSampleRate(), 0);
    EXPECT_EQ(LinkTimingText(lost), "link: not measured");
}
