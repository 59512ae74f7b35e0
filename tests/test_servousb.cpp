// CServoUsb end to end: real CHid and CServoUsb over the simulated programmer.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/registers.h"
#include "link/servousb.h"
#include "sim/simhid.h"

namespace {

using Report = std::array<uint8_t, 9>;
using Bytes = std::vector<uint8_t>;

// At namespace scope, so the capture-by-reference lambdas below can pass its address without a
// local copy.
const uint8_t kOne = 1;

// Splits a packet into the feature reports that carry it: 0x00, then 8 bytes,
// the last report zero-filled.
std::vector<Report> Carried(const Bytes& packet)
{
    // Each report starts as all zeros, which supplies both the leading 0x00 and the tail of the
    // last one. A 9-byte packet gives two reports, the second with its one byte at r[1].
    std::vector<Report> reports;
    for (size_t at = 0; at < packet.size(); at += 8) {
        Report r = {};
        for (size_t i = 0; i < 8 && at + i < packet.size(); ++i)
            r[1 + i] = packet[at + i];
        reports.push_back(r);
    }
    return reports;
}

// Connects a real link to one simulated programmer on a virtual clock. Time-outs cost no real time
// and can be checked to the microsecond through the backend's clock.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // unconnected link.
        ASSERT_EQ(link.Connect(), 1);
        // Put the servo line into packet mode, as the pages do.
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
        // Drops what the set-up sent, so a test can count and compare its own reports from an
        // empty log.
        programmer.ClearLog();
    }

    // The order of these members matters: the programmer comes from the backend and the link is
    // built on it. Destruction runs in reverse, so the link goes while the backend still exists.
    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CServoUsb link{nullptr, backend};
};

// One request and the whole packet it must produce, from the FF FF header to the checksum. The
// 0x00 report prefix and the zero tail are left out, as Carried() adds them.
struct WireCase {
    const char* name;
    std::function<int(CServoUsb&)> request;
    Bytes packet;
};

// The expected packets are written out by hand, so a mistake in the link's own packing can't hide.
// The byte after the id counts what follows it: for "goal 511" that is the instruction, address,
// two data bytes and checksum, 5. The last byte is the inverted low byte of the sum from the id
// on: for "ping" FE + 02 + 01 = 0x101, and ~0x01 = 0xFE.
TEST_F(LinkTest, RequestsGoOutByteForByte)
{
    uint8_t sink[64] = {};
    const uint8_t one = 1, zero = 0;
    // Two-byte values travel low byte first: 511 is 0x01FF, so FF 01.
    const uint8_t goal511[] = {0xFF, 0x01};
    const uint8_t width1500[] = {0xDC, 0x05};
    const uint8_t period20000[] = {0x20, 0x4E};
    const uint8_t period4000[] = {0xA0, 0x0F};
    // A negative adjustment is sent as two's complement in one byte: 256 - 5 = 251 = 0xFB.
    const uint8_t adjustMinus5 = 0xFB;

    const WireCase cases[] = {
        {"ping", [](CServoUsb& l) { return l.Ping(BROADCAST_ID); }, {0xFF, 0xFF, 0xFE, 0x02, 0x01, 0xFE}},
        {"read config", [&](CServoUsb& l) { return l.ReadData(BROADCAST_ID, 0x00, 50, sink); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x00, 0x32, 0xC9}},
        {"torque on", [&](CServoUsb& l) { return l.WriteData(BROADCAST_ID, 0x32, 1, &one); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x03, 0x32, 0x01, 0xC7}},
        {"torque off", [&](CServoUsb& l) { return l.WriteData(BROADCAST_ID, 0x32, 1, &zero); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x03, 0x32, 0x00, 0xC8}},
        {"bus control", [&](CServoUsb& l) { return l.WriteData(BROADCAST_ID, 0x35, 1, &one); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x03, 0x35, 0x01, 0xC4}},
        {"pulse control", [&](CServoUsb& l) { return l.WriteData(BROADCAST_ID, 0x35, 1, &zero); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x03, 0x35, 0x00, 0xC5}},
        {"goal 511", [&](CServoUsb& l) { return l.WriteData(BROADCAST_ID, 0x37, 2, goal511); },
         {0xFF, 0xFF, 0xFE, 0x05, 0x03, 0x37, 0xFF, 0x01, 0xC2}},
        {"status block", [&](CServoUsb& l) { return l.ReadData(BROADCAST_ID, 0x3B, 9, sink); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x3B, 0x09, 0xB7}},
        {"min angle", [&](CServoUsb& l) { return l.ReadData(BROADCAST_ID, 0x18, 2, sink); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x18, 0x02, 0xE1}},
        {"max angle", [&](CServoUsb& l) { return l.ReadData(BROADCAST_ID, 0x1A, 2, sink); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x02, 0x1A, 0x02, 0xDF}},
        {"pulse off", [](CServoUsb& l) { return l.SendCommand(PGM_CMD_PULSE_OFF); }, {0xFF, 0xFF, 0xFE, 0x02, 0x0A, 0xF5}},
        {"pulse on", [](CServoUsb& l) { return l.SendCommand(PGM_CMD_PULSE_ON); }, {0xFF, 0xFF, 0xFE, 0x02, 0x09, 0xF6}},
        {"width 1500", [&](CServoUsb& l) { return l.WriteProgrammer(PGM_REG_PULSE_WIDTH, 2, width1500); },
         {0xFF, 0xFF, 0xFE, 0x05, 0x08, 0x00, 0xDC, 0x05, 0x13}},
        {"period 20000", [&](CServoUsb& l) { return l.WriteProgrammer(PGM_REG_PULSE_PERIOD, 2, period20000); },
         {0xFF, 0xFF, 0xFE, 0x05, 0x08, 0x02, 0x20, 0x4E, 0x84}},
        {"period 4000", [&](CServoUsb& l) { return l.WriteProgrammer(PGM_REG_PULSE_PERIOD, 2, period4000); },
         {0xFF, 0xFF, 0xFE, 0x05, 0x08, 0x02, 0xA0, 0x0F, 0x43}},
        {"adjust 0", [&](CServoUsb& l) { return l.WriteProgrammer(PGM_REG_PULSE_ADJUST, 1, &zero); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x08, 0x04, 0x00, 0xF1}},
        {"adjust -5", [&](CServoUsb& l) { return l.WriteProgrammer(PGM_REG_PULSE_ADJUST, 1, &adjustMinus5); },
         {0xFF, 0xFF, 0xFE, 0x04, 0x08, 0x04, 0xFB, 0xF6}},
    };

    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log accumulates, so without this the second case would also see the first one's
        // reports.
        programmer.ClearLog();
        // Success differs by request: a read returns its byte count, such as 50, the others 1.
        // Failure is 0 or -1, so "above 0" covers them all.
        EXPECT_GT(c.request(link), 0);
        EXPECT_EQ(programmer.FeatureReports(), Carried(c.packet));
    }
    // The programmer's own commands leave the line in packet mode here.
    EXPECT_TRUE(programmer.PacketMode());
}

// Two data bytes make a 9-byte packet, one more than a report holds, so the checksum 0x13 travels
// alone in the second report.
TEST_F(LinkTest, WidthWriteTakesTwoReportsWithZeroTail)
{
    const uint8_t width[] = {0xDC, 0x05};
    ASSERT_EQ(link.WriteProgrammer(PGM_REG_PULSE_WIDTH, 2, width), 1);
    const std::vector<Report> expected = {
        {0x00, 0xFF, 0xFF, 0xFE, 0x05, 0x08, 0x00, 0xDC, 0x05},
        {0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(programmer.FeatureReports(), expected);
    // Shows that the simulated programmer put the two reports together again: DC 05 is 0x05DC,
    // 1500.
    EXPECT_EQ(programmer.PulseWidth(), 1500);
}

TEST_F(LinkTest, ReadConfigurationAreaTakesSevenReports)
{
    RegisterImage image = {};
    // A value other than the factory one, so the comparison below can't pass on defaults alone.
    programmer.SetReg16(REG_MIN_ANGLE, 20);
    ASSERT_EQ(link.ReadData(BROADCAST_ID, CONFIG_AREA_START, CONFIG_AREA_SIZE, image.data()), 50);

    RegisterImage expected = {};
    LoadConfigDefaults(expected.data());
    SetReg16(expected.data(), REG_MIN_ANGLE, 20);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 50, expected.begin()));
    EXPECT_EQ(image[50], 0) << "nothing past the requested count is written";
    // LENGTH is 52 on the wire, but m_status.length holds the count of data bytes here.
    EXPECT_EQ(link.m_status.length, 50);
    EXPECT_EQ(link.m_status.id, 0x01);
    // The status of a 50-byte read is LENGTH 52, 56 bytes in 7 reports: all
    // of them taken, and no wait for an eighth.
    EXPECT_EQ(programmer.PendingInputReports(), 0u);
    // Compared with zero, not with a start time, so this also shows that connecting and the set-up
    // commands took no virtual time.
    EXPECT_EQ(backend.Clock().NowUs(), 0);
}

TEST_F(LinkTest, WriteAllIsOnePacketInSixReports)
{
    uint8_t data[WRITE_ALL_COUNT];
    // Values that count up from 1 differ from register to register, so data shifted by a byte or
    // sent twice would show.
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(link.WriteData(BROADCAST_ID, WRITE_ALL_START, WRITE_ALL_COUNT, data), 1);

    const auto packets = programmer.Packets();
    ASSERT_EQ(packets.size(), 1u);
    // 37 data bytes plus 7 around them: two header bytes, id, LENGTH, instruction, address and
    // checksum. At 8 bytes a report, 44 bytes need six.
    EXPECT_EQ(packets[0].size(), 44u);
    EXPECT_EQ(programmer.FeatureReports().size(), 6u);
    for (size_t i = 0; i < sizeof data; ++i)
        EXPECT_EQ(programmer.Reg(static_cast<uint8_t>(WRITE_ALL_START + i)), data[i]);
}

TEST_F(LinkTest, StatusFromAnyIdIsAcceptedForBroadcastOnly)
{
    // The simulated servo answers its own id, 0x01, and the broadcast id,
    // always from 0x01.
    EXPECT_EQ(link.Ping(BROADCAST_ID), 1);
    EXPECT_EQ(link.Ping(0x01), 1);
    // No servo has this id, so nothing answers and the ping times out.
    EXPECT_EQ(link.Ping(0x05), 0);

    // A status from 0x02: any id will do for the broadcast id, not for 0x01.
    const std::function<int()> requests[] = {
        [&] { return link.Ping(0x01); },
        [&] { return link.ResetServo(0x01); },
        [&] { return link.WriteData(0x01, REG_TORQUE_ENABLE, 1, &kOne); },
    };
    // One request of each kind that returns 1 or 0. The fault is injected anew in each round
    // because it spoils a single reply.
    for (const auto& request : requests) {
        programmer.InjectReplyFault(ReplyFault::ForeignId, 0x02);
        EXPECT_EQ(request(), 0);
        // The refused status stays in m_status, so a caller can still see who answered.
        EXPECT_EQ(link.m_status.id, 0x02);
    }
    programmer.InjectReplyFault(ReplyFault::ForeignId, 0x02);
    EXPECT_EQ(link.Ping(BROADCAST_ID), 1);
    programmer.InjectReplyFault(ReplyFault::ForeignId, 0x02);
    EXPECT_EQ(link.ResetServo(BROADCAST_ID), 1);
    EXPECT_EQ(link.m_status.id, 0x02);
}

// Reads whose status is spoilt once, in every way a status can be wrong: a
// status is accepted only with header FF FF, the LENGTH the request expects,
// the id asked for (any for the broadcast id) and the right checksum, and
// only once every report it takes has come.
TEST_F(LinkTest, StatusAcceptance)
{
    constexpr uint8_t kAny = BROADCAST_ID;
    // The expected outcome covers more than the result: how much virtual time the read took and
    // what it left in the queue show at which point the link gave up.
    struct Case {
        const char* name;
        uint8_t id, address, count;
        ReplyFault fault; // Delay 0 leaves the status as it is
        int param;
        bool accepted;
        // Counts reports that are still on their way too: in "too late" the read ends at 500 ms,
        // the reply is due at 600 ms, and its 2 reports are counted.
        size_t reportsLeft; // input reports still queued afterwards
        int waitedMs;
    };
    // A status takes 6 bytes besides its data, and LENGTH is the data count plus 2. For 50 bytes
    // that is LENGTH 52 and 7 reports. LENGTH 53 makes 57 bytes and an eighth report, which the
    // read leaves behind, hence reportsLeft 1. With 9 bytes, one more still fits in 2 reports, so
    // nothing is left.
    const Case cases[] = {
        // The status block: 15 bytes in 2 reports.
        {"as sent", kAny, 0x3B, 9, ReplyFault::Delay, 0, true, 0, 0},
        {"error byte set", kAny, 0x3B, 9, ReplyFault::ErrorByte, 0x20, true, 0, 0}, // never judged
        {"bad checksum", kAny, 0x3B, 9, ReplyFault::BadChecksum, 0, false, 0, 0},
        {"bad header", kAny, 0x3B, 9, ReplyFault::BadHeader, 0, false, 0, 0},
        {"LENGTH one above", kAny, 0x3B, 9, ReplyFault::WrongLength, 0, false, 0, 0},
        {"LENGTH one below", kAny, 0x3B, 9, ReplyFault::ShortLength, 0, false, 0, 0},
        {"second report missing", kAny, 0x3B, 9, ReplyFault::CutShort, 0, false, 0, 500},
        {"dropped", kAny, 0x3B, 9, ReplyFault::Drop, 0, false, 0, 500},
        {"too late", kAny, 0x3B, 9, ReplyFault::Delay, 600, false, 2, 500},
        {"the servo's id asked", 0x01, 0x3B, 9, ReplyFault::Delay, 0, true, 0, 0},
        {"another id, broadcast asked", kAny, 0x3B, 9, ReplyFault::ForeignId, 0x02, true, 0, 0},
        {"another id than asked", 0x01, 0x3B, 9, ReplyFault::ForeignId, 0x02, false, 0, 0},
        // The configuration area: LENGTH 52, 56 bytes in exactly 7 reports.
        {"50 bytes", kAny, 0x00, 50, ReplyFault::Delay, 0, true, 0, 0},
        {"50 bytes, LENGTH 51", kAny, 0x00, 50, ReplyFault::ShortLength, 0, false, 0, 0},
        {"50 bytes, LENGTH 53 in 8 reports", kAny, 0x00, 50, ReplyFault::WrongLength, 0, false, 1, 0},
        {"50 bytes, 7th report missing", kAny, 0x00, 50, ReplyFault::CutShort, 0, false, 0, 500},
        {"50 bytes from another id than asked", 0x01, 0x00, 50, ReplyFault::ForeignId, 0x02, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 64> dest;
        // A marker value: bytes the link doesn't write stay 0xAA, both after a refusal and beyond
        // the count of an accepted read.
        dest.fill(0xAA);
        programmer.InjectReplyFault(c.fault, c.param);
        const int64_t start = backend.Clock().NowUs();
        const int n = link.ReadData(c.id, c.address, c.count, dest.data());
        // Faults found in reports that have come are refused at once; the full 500 ms pass only
        // where a report is awaited in vain.
        EXPECT_EQ(backend.Clock().NowUs() - start, c.waitedMs * 1000LL);
        EXPECT_EQ(programmer.PendingInputReports(), c.reportsLeft);
        EXPECT_EQ(n, c.accepted ? c.count : -1);
        std::array<uint8_t, 64> want;
        want.fill(0xAA);
        // With a refused status the loop doesn't run, so `want` stays all 0xAA and the destination
        // must be untouched.
        for (size_t i = 0; c.accepted && i < c.count; ++i)
            want[i] = programmer.Reg(static_cast<uint8_t>(c.address + i));
        EXPECT_EQ(dest, want);

        // Whatever went wrong, the next request is read in step again.
        backend.Clock().AdvanceMs(1000);
        // By now any late reports have arrived. The request has to discard them before it sends,
        // or it would take them for its own status.
        EXPECT_EQ(link.ReadData(BROADCAST_ID, REG_MIN_ANGLE, 2, dest.data()), 2);
        // Index 0, not the register address: a read puts its first byte at the start of the
        // destination. 256 is the factory minimum angle.
        EXPECT_EQ(GetReg16(dest.data(), 0), 256);
    }
}

TEST_F(LinkTest, WaitIsTimeoutPerReport)
{
    // With no servo there is no reply, so a request waits out exactly one time-out, for its first
    // report.
    programmer.SetServoAttached(false);
    uint8_t dest[64];

    const int64_t before = backend.Clock().NowUs();
    EXPECT_EQ(link.Ping(BROADCAST_ID), 0);
    EXPECT_EQ(backend.Clock().NowUs() - before, 500 * 1000);

    // In milliseconds, and read afresh by the requests that follow, without a new connection.
    link.m_nTimeout = 5000;
    const int64_t later = backend.Clock().NowUs();
    EXPECT_EQ(link.ReadData(BROADCAST_ID, 0, 1, dest), -1);
    EXPECT_EQ(backend.Clock().NowUs() - later, 5000 * 1000);
}

TEST_F(LinkTest, OneLateReplyDoesNotSpoilTheNextRequest)
{
    // 700 ms is past the 500 ms time-out, so the ping fails. Advancing 300 ms more brings the
    // clock to 800 ms, with the stale status queued.
    programmer.InjectReplyFault(ReplyFault::Delay, 700);
    EXPECT_EQ(link.Ping(BROADCAST_ID), 0);

    // The late status arrives while nobody waits for it.
    backend.Clock().AdvanceMs(300);

    uint8_t angles[2] = {};
    // Works only if the stale status is thrown away first: it has LENGTH 2, while this read
    // expects 4.
    EXPECT_EQ(link.ReadData(BROADCAST_ID, REG_MAX_ANGLE, 2, angles), 2);
    EXPECT_EQ(GetReg16(angles, 0), 767);
    EXPECT_EQ(link.Ping(BROADCAST_ID), 1);
}

TEST_F(LinkTest, LateReplyArrivingDuringTheNextWaitIsRefusedByThatRequest)
{
    programmer.InjectReplyFault(ReplyFault::Delay, 700);
    EXPECT_EQ(link.Ping(BROADCAST_ID), 0); // gives up after 500 ms

    // The read goes out at once. The ping's status (LENGTH 2) comes in at
    // 700 ms, while the read waits, and ahead of the read's own status.
    const int64_t start = backend.Clock().NowUs();
    uint8_t angles[2] = {0xAA, 0xAA};
    EXPECT_EQ(link.ReadData(BROADCAST_ID, REG_MAX_ANGLE, 2, angles), -1);
    // The ping gave up at 500 ms and its status comes at 700 ms, so the read ends after 200 ms
    // instead of its own full time-out.
    EXPECT_EQ(backend.Clock().NowUs() - start, 200 * 1000);
    EXPECT_EQ(link.m_status.length, 2) << "refused for the ping's LENGTH";
    EXPECT_EQ(angles[0], 0xAA);
    EXPECT_EQ(programmer.PendingInputReports(), 1u) << "the read's own status";

    // The request after it works.
    EXPECT_EQ(link.ReadData(BROADCAST_ID, REG_MAX_ANGLE, 2, angles), 2);
    EXPECT_EQ(GetReg16(angles, 0), 767);
    EXPECT_EQ(link.Ping(BROADCAST_ID), 1);
}

TEST_F(LinkTest, UnsolicitedReportIsNotTakenForTheReply)
{
    // A well-formed status from id 0x01 with LENGTH 2 and a right checksum (01 + 02 + 00 = 03,
    // inverted FC). It is queued before the request goes out, so it can't be the answer.
    programmer.InjectInputReport({0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC, 0x00, 0x00});
    uint8_t value = 0;
    EXPECT_EQ(link.ReadData(BROADCAST_ID, REG_DIRECTION, 1, &value), 1);
    EXPECT_EQ(value, 1);
}

TEST_F(LinkTest, OversizedRequestsFailWithoutSending)
{
    std::vector<uint8_t> data(200, 0);
    // One byte over the limit each time. The failure value follows the kind of request: 0 for
    // writes, -1 for reads.
    EXPECT_EQ(link.WriteData(BROADCAST_ID, 0, WRITE_DATA_MAX + 1, data.data()), 0);
    EXPECT_EQ(link.ReadData(BROADCAST_ID, 0, READ_DATA_MAX + 1, data.data()), -1);
    EXPECT_EQ(link.WriteProgrammer(0, WRITE_DATA_MAX + 1, data.data()), 0);
    // The size is checked before the first report goes out, so the device never sees part of a
    // packet.
    EXPECT_TRUE(programmer.FeatureReports().empty());

    // The largest ones fill the 16 reports exactly.
    link.WriteData(BROADCAST_ID, 0x44, WRITE_DATA_MAX, data.data());
    EXPECT_EQ(programmer.FeatureReports().size(), 16u);
    programmer.ClearLog();
    // The result isn't checked, only that the request went out as one packet; the log was cleared
    // so that the write above doesn't count.
    link.ReadData(BROADCAST_ID, 0, READ_DATA_MAX, data.data());
    EXPECT_EQ(programmer.Packets().size(), 1u);
}

TEST_F(LinkTest, RequestsWithoutReplyNeverWait)
{
    // With the servo gone, a request that waited for a status would move the clock by its
    // time-out.
    programmer.SetServoAttached(false);
    const uint8_t width[] = {0xDC, 0x05};
    const int64_t before = backend.Clock().NowUs();
    EXPECT_EQ(link.SendCommand(PGM_CMD_PULSE_MODE), 1);
    EXPECT_EQ(link.WriteProgrammer(PGM_REG_PULSE_WIDTH, 2, width), 1);
    EXPECT_EQ(backend.Clock().NowUs(), before);
    // PGM_CMD_PULSE_MODE took the line out of the packet mode that SetUp had put it in.
    EXPECT_FALSE(programmer.PacketMode());
}

TEST_F(LinkTest, UnpluggedProgrammerFailsEveryRequest)
{
    // Unplugged after a successful Connect(), so the failures come from the device and not from
    // the check for a connection.
    programmer.Unplug();
    uint8_t dest[4] = {1, 2, 3, 4};
    EXPECT_EQ(link.Ping(BROADCAST_ID), 0);
    EXPECT_EQ(link.ReadData(BROADCAST_ID, 0, 4, dest), -1);
    EXPECT_EQ(link.WriteData(BROADCAST_ID, 0x32, 1, dest), 0);
    EXPECT_EQ(link.SendCommand(PGM_CMD_PULSE_ON), 0);
    EXPECT_EQ(link.WriteProgrammer(0, 2, dest), 0);
    EXPECT_EQ(dest[0], 1);
    // The flag is no sign that the device is still there; callers have to go by the results of
    // their requests.
    EXPECT_EQ(link.m_bConnected, 1) << "nothing notices the unplug";
}

TEST_F(LinkTest, UnplugInTheMiddleOfAMultiReportRequest)
{
    uint8_t data[WRITE_ALL_COUNT] = {};
    // The packet needs six reports. The link must stop at the first one that can't be sent and
    // report failure, so three are logged.
    programmer.UnplugAfterFeatureReports(3);
    EXPECT_EQ(link.WriteData(BROADCAST_ID, WRITE_ALL_START, WRITE_ALL_COUNT, data), 0);
    EXPECT_EQ(programmer.FeatureReports().size(), 3u);
}

TEST(LinkUnconnected, RequestsFailWithoutTouchingTheDevice)
{
    CSimHidBackend backend;
    CSimProgrammer& programmer = backend.AddProgrammer();
    // Connect() is left out on purpose: requests must fail on their own check, without opening the
    // device or waiting.
    CServoUsb link(nullptr, backend);
    uint8_t dest[4] = {};
    EXPECT_EQ(link.Ping(BROADCAST_ID), 0);
    EXPECT_EQ(link.ReadData(BROADCAST_ID, 0, 4, dest), -1);
    EXPECT_EQ(link.WriteData(BROADCAST_ID, 0, 4, dest), 0);
    EXPECT_EQ(link.SendCommand(PGM_CMD_BUS_MODE), 0);
    EXPECT_EQ(link.WriteProgrammer(0, 1, dest), 0);
    EXPECT_EQ(programmer.OpenCount(), 0);
    EXPECT_EQ(backend.Clock().NowUs(), 0);
}

// The two requests expect different LENGTHs, 11 and 52, so a reply taken by the wrong thread is
// refused and counted as a failure.
TEST_F(LinkTest, RequestsFromTwoThreadsNeverInterleave)
{
    // One thread polls the status block while the other reads the
    // configuration area; every reply must belong to its own request.
    RegisterImage config = {};
    LoadConfigDefaults(config.data());
    // Atomic because both threads add to it.
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};

    std::thread poller([&] {
        // Spins until the main thread is ready, so the two loops overlap instead of one finishing
        // while the other starts.
        while (!go) {
        }
        for (int i = 0; i < 5000; ++i) {
            uint8_t block[STATUS_BLOCK_COUNT];
            if (link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block) != STATUS_BLOCK_COUNT)
                ++failures;
        }
    });
    go = true;
    for (int i = 0; i < 5000; ++i) {
        uint8_t area[CONFIG_AREA_SIZE];
        // The bytes are compared only after a full read, since a failed one leaves `area`
        // uninitialised. Nothing writes to the servo meanwhile, so the area must equal the
        // defaults.
        if (link.ReadData(BROADCAST_ID, CONFIG_AREA_START, CONFIG_AREA_SIZE, area) != CONFIG_AREA_SIZE
            || !std::equal(area, area + CONFIG_AREA_SIZE, config.begin()))
            ++failures;
    }
    // Join before looking at the count, or the poller could still add to it.
    poller.join();
    EXPECT_EQ(failures, 0);
}

} // namespace

namespace {

// A device that answers every read with arbitrary bytes: whatever arrives,
// a request either fails or returns exactly what it asked for, and never
// writes past its destination.
class NoiseDevice : public CProgrammerLookalike {
public:
    // The seed fixes the whole sequence, so a failing run can be repeated.
    explicit NoiseDevice(uint32_t seed)
        : m_state(seed)
    {
    }
    // Sending succeeds, so that a request gets as far as reading its status.
    bool SendFeatureReport(const uint8_t*, size_t) override { return true; }
    int ReadInputReport(uint8_t* report, size_t length, int timeoutMs) override
    {
        if (timeoutMs == 0)
            return 0; // nothing stale to discard
        const uint32_t r = Next();
        // One draw in 50 brings no report: multiples of 100 give an error (200 returns -1), the
        // other multiples of 50 a time-out (150 returns 0).
        if (r % 50 == 0)
            return r % 100 == 0 ? -1 : 0;
        // Mostly plausible headers, so that the deeper checks are reached too.
        for (size_t k = 1; k < length; ++k)
            report[k] = static_cast<uint8_t>(Next());
        // About two reports in three get the FF FF header; the rest stay random, so the header
        // check is exercised as well.
        if (r % 3 != 0) {
            report[1] = report[2] = 0xFF;
        }
        return 1;
    }
    bool SendOutputReport(const uint8_t*, size_t, int) override { return true; }
    bool GetFeatureReport(uint8_t*, size_t) override { return false; }

    uint32_t Next()
    {
        // A linear congruential generator; unsigned arithmetic wraps modulo 2^32 by definition.
        // The lowest bits of such a generator repeat after a few steps, so they are shifted out
        // before callers take remainders such as r % 3.
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

private:
    uint32_t m_state;
};

class NoiseBackend : public CHidBackend {
public:
    std::vector<std::string> Enumerate() override { return {"noise"}; }
    std::unique_ptr<CHidDevice> Open(const std::string&, int& error) override
    {
        error = 0;
        // Always the same seed, whatever the path, so the link meets the same noise in each run.
        return std::make_unique<NoiseDevice>(12345);
    }
};

TEST(LinkNoise, ArbitraryReportsNeverCorruptTheDestination)
{
    NoiseBackend backend;
    CServoUsb link(nullptr, backend);
    ASSERT_EQ(link.Connect(), 1);

    // Used only as a source of numbers, apart from the link's own device, so drawing counts
    // doesn't change the noise that arrives.
    NoiseDevice counts(99);
    for (int i = 0; i < 20000; ++i) {
        // About one count in eight is forced to 0, the edge case where success returns 0 and not a
        // positive number; the others run from 0 to READ_DATA_MAX inclusive.
        const auto count = static_cast<uint8_t>(counts.Next() % 8 == 0 ? 0 : counts.Next() % (READ_DATA_MAX + 1));
        // Larger than any count a uint8_t can hold, so a write past the end of the request lands
        // on marked bytes and is seen.
        std::array<uint8_t, 256> dest;
        dest.fill(0xA5);
        const int n = link.ReadData(BROADCAST_ID, 0, count, dest.data());
        ASSERT_TRUE(n == -1 || n == count) << n;
        if (n == -1) {
            // On failure even a partial copy counts as an error: the status must be checked in
            // full before the first byte is copied.
            ASSERT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == 0xA5; }));
        } else {
            // On success the first `count` bytes may hold anything, so only those after them are
            // checked.
            ASSERT_TRUE(std::all_of(dest.begin() + count, dest.end(), [](uint8_t b) { return b == 0xA5; }));
        }
        const int p = link.Ping(BROADCAST_ID);
        ASSERT_TRUE(p == 0 || p == 1);
    }
}

} // namespace
