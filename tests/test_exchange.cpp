// The link's exchange records: one per request, with the bytes that went
// out and came back, and an outcome that says which check failed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/registers.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "linkprofiles.h"
#include "sim/simhid.h"
#include "simlink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps a copy of every exchange, as an observer may.
struct Recorder : CExchangeObserver {
    void OnExchange(const CExchange& exchange) override { exchanges.push_back(exchange); }
    std::vector<CExchange> exchanges;
};

Bytes Sent(const CExchange& e)
{
    return Bytes(e.sent.begin(), e.sent.begin() + e.sentLength);
}
Bytes Reply(const CExchange& e)
{
    return Bytes(e.reply.begin(), e.reply.begin() + e.replyLength);
}

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.Connect(), 1);
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
        link.AttachObserver(&recorder);
    }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
    Recorder recorder;
};

TEST_F(ExchangeTest, EachRequestMakesOneRecordWithBothPackets)
{
    programmer.SetReg16(REG_PRESENT_POSITION, 512);
    backend.Clock().AdvanceMs(1000); // let the servo settle there
    uint8_t block[STATUS_BLOCK_COUNT] = {};
    ExchangeOutcome outcome = ExchangeOutcome::Timeout;
    ASSERT_EQ(link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block, &outcome),
              STATUS_BLOCK_COUNT);
    EXPECT_EQ(outcome, ExchangeOutcome::Ok);
    const uint8_t one = 1;
    ASSERT_EQ(link.WriteData(BROADCAST_ID, REG_TORQUE_ENABLE, 1, &one), 1);
    ASSERT_EQ(link.SendCommand(PGM_CMD_PULSE_ON, &outcome), 1);
    EXPECT_EQ(outcome, ExchangeOutcome::Ok);

    ASSERT_EQ(recorder.exchanges.size(), 3u);
    const CExchange& read = recorder.exchanges[0];
    EXPECT_EQ(Sent(read), (Bytes{0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x3B, 0x09, 0xB7}));
    EXPECT_TRUE(read.expectsReply);
    ASSERT_EQ(read.replyLength, 15);
    Bytes status = {0xFF, 0xFF, 0x01, 0x0B, 0x00};
    status.insert(status.end(), block, block + STATUS_BLOCK_COUNT);
    status.push_back(PacketChecksum(status.data() + 2, status.size() - 2));
    EXPECT_EQ(Reply(read), status);
    EXPECT_LE(read.start, read.end);

    EXPECT_EQ(Sent(recorder.exchanges[1]), (Bytes{0xFF, 0xFF, 0xFE, 0x04, 0x03, 0x32, 0x01, 0xC7}));
    const CExchange& command = recorder.exchanges[2];
    EXPECT_EQ(Sent(command), (Bytes{0xFF, 0xFF, 0xFE, 0x02, 0x09, 0xF6}));
    EXPECT_FALSE(command.expectsReply);
    EXPECT_EQ(command.replyLength, 0);
    EXPECT_LE(recorder.exchanges[0].end, recorder.exchanges[1].start);

    // Detached, it hears nothing more.
    link.DetachObserver(&recorder);
    link.Ping(BROADCAST_ID);
    EXPECT_EQ(recorder.exchanges.size(), 3u);
}

// Every fault the simulated programmer can put on a reply, and the outcome
// it gives; the request's result agrees with the outcome.
TEST_F(ExchangeTest, EachReplyFaultGivesItsOutcome)
{
    constexpr uint8_t kServo = 0x01;
    const struct {
        const char* name;
        uint8_t id;
        ReplyFault fault;
        int param;
        ExchangeOutcome outcome;
    } cases[] = {
        {"as sent", BROADCAST_ID, ReplyFault::Delay, 0, ExchangeOutcome::Ok},
        {"dropped", BROADCAST_ID, ReplyFault::Drop, 0, ExchangeOutcome::Timeout},
        {"too late", BROADCAST_ID, ReplyFault::Delay, 600, ExchangeOutcome::Timeout},
        {"cut short", BROADCAST_ID, ReplyFault::CutShort, 0, ExchangeOutcome::Timeout},
        {"bad checksum", BROADCAST_ID, ReplyFault::BadChecksum, 0, ExchangeOutcome::BadChecksum},
        {"bad header", BROADCAST_ID, ReplyFault::BadHeader, 0, ExchangeOutcome::BadHeader},
        {"LENGTH above", BROADCAST_ID, ReplyFault::WrongLength, 0, ExchangeOutcome::WrongLength},
        {"LENGTH below", BROADCAST_ID, ReplyFault::ShortLength, 0, ExchangeOutcome::WrongLength},
        {"error byte", BROADCAST_ID, ReplyFault::ErrorByte, 0x20, ExchangeOutcome::ErrorByte},
        {"another id, broadcast asked", BROADCAST_ID, ReplyFault::ForeignId, 0x02, ExchangeOutcome::Ok},
        {"another id than asked", kServo, ReplyFault::ForeignId, 0x02, ExchangeOutcome::WrongId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.exchanges.clear();
        programmer.InjectReplyFault(c.fault, c.param);
        uint8_t block[STATUS_BLOCK_COUNT];
        ExchangeOutcome outcome = ExchangeOutcome::NotSent;
        const int n = link.ReadData(c.id, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block, &outcome);
        EXPECT_EQ(outcome, c.outcome) << ExchangeOutcomeText(outcome);
        EXPECT_EQ(n == STATUS_BLOCK_COUNT, ExchangeAnswered(c.outcome));
        ASSERT_EQ(recorder.exchanges.size(), 1u);
        EXPECT_EQ(recorder.exchanges[0].outcome, c.outcome);
        backend.Clock().AdvanceMs(1000); // late reports come and go
    }
}

// A device that is gone is told apart from a reply that did not come, for
// requests with and without a reply; nothing sent makes no record.
TEST_F(ExchangeTest, DeviceGoneIsNotATimeOut)
{
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    uint8_t too_much[READ_DATA_MAX + 1];
    EXPECT_EQ(link.ReadData(BROADCAST_ID, 0, READ_DATA_MAX + 1, too_much, &outcome), -1);
    EXPECT_EQ(outcome, ExchangeOutcome::NotSent);
    EXPECT_TRUE(recorder.exchanges.empty());

    programmer.Unplug();
    EXPECT_EQ(link.Ping(BROADCAST_ID, &outcome), 0);
    EXPECT_EQ(outcome, ExchangeOutcome::DeviceGone);
    EXPECT_EQ(link.SendCommand(PGM_CMD_PULSE_OFF, &outcome), 0);
    EXPECT_EQ(outcome, ExchangeOutcome::DeviceGone);
    ASSERT_EQ(recorder.exchanges.size(), 2u);
    EXPECT_EQ(recorder.exchanges[0].outcome, ExchangeOutcome::DeviceGone);
    EXPECT_EQ(recorder.exchanges[1].outcome, ExchangeOutcome::DeviceGone);

    CServoUsb unconnected{nullptr, backend};
    unconnected.AttachObserver(&recorder);
    EXPECT_EQ(unconnected.Ping(BROADCAST_ID, &outcome), 0);
    EXPECT_EQ(outcome, ExchangeOutcome::NotSent);
    EXPECT_EQ(recorder.exchanges.size(), 2u);
}

} // namespace

// The record's sentAt is the moment the servo had the request, at every link
// timing: a goal write's is when the goal reached the servo, and a status
// read's values are the servo's then.
class ExchangeAtEveryProfile : public LinkProfileTest {};

TEST_P(ExchangeAtEveryProfile, SentAtIsWhenTheServoHadTheRequest)
{
    SimLink sim(SimTime::Virtual, Profile());
    ASSERT_EQ(sim.ConnectInPacketMode(), 1);
    ASSERT_TRUE(sim.session.EnterBusMode(1).Ok());
    Recorder recorder;
    sim.link.AttachObserver(&recorder);
    sim.programmer.StartTrajectory(100);

    ASSERT_TRUE(sim.session.WriteGoal(1000).Ok());
    ASSERT_EQ(recorder.exchanges.size(), 1u);
    EXPECT_EQ(recorder.exchanges[0].sentAt, sim.programmer.LastGoalArrival());
    sim.backend.Clock().AdvanceMs(30);
    StatusBlock block;
    const SessionOutcome read = sim.session.ReadStatusBlock(block);
    ASSERT_TRUE(read.Ok());
    ASSERT_EQ(recorder.exchanges.size(), 2u);
    EXPECT_EQ(recorder.exchanges[1].sentAt, read.sentAt);
    EXPECT_NEAR(block.position, TrajectoryPositionAt(sim.programmer.Trajectory(), read.sentAt), 1.0);
    // On the slow links the reply came well after the sample.
    EXPECT_EQ(sim.session.Now() > read.sentAt, Profile() != SimLinkProfile::Fast);
    sim.link.DetachObserver(&recorder);
}

INSTANTIATE_LINK_PROFILES(ExchangeAtEveryProfile);
