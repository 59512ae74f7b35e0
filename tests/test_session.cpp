// The servo session's sequences against the simulated programmer: each step
// failing in turn, the outcome it gives, and the packets that went out.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/servosession.h"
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
    CServoSession session{link};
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

} // namespace
