// The simulated programmer and servo, driven through the HID seam
// (CHidBackend / CHidDevice) the way the link drives a real box.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "link/protocol.h"
#include "link/registers.h"
#include "sim/simhid.h"
#include "wirelog.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;
using Payload = std::array<uint8_t, 8>;

namespace {

Bytes Packet(uint8_t id, uint8_t instruction, const Bytes& params = {})
{
    Bytes p{0xFF, 0xFF, id, static_cast<uint8_t>(params.size() + 2), instruction};
    p.insert(p.end(), params.begin(), params.end());
    p.push_back(PacketChecksum(p.data() + 2, p.size() - 2));
    return p;
}

Bytes Command(uint8_t code)
{
    return Packet(BROADCAST_ID, code);
}

class SimTest : public testing::Test {
protected:
    void SetUp() override
    {
        box = &sim.AddProgrammer();
        int error = -1;
        dev = sim.Open("/dev/hidraw0", error);
        ASSERT_TRUE(dev);
    }

    int64_t NowMs() { return sim.Clock().NowUs() / 1000; }

    // Sends bytes as CHid does: 8 per report after report ID 0, the last
    // report zero-filled.
    bool Send(const Bytes& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += 8) {
            std::array<uint8_t, 9> report{};
            for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i)
                report[1 + i] = bytes[at + i];
            if (!dev->SendFeatureReport(report.data(), report.size()))
                return false;
        }
        return true;
    }

    std::optional<Payload> Read(int timeoutMs = 500)
    {
        std::array<uint8_t, 9> report;
        report.fill(0xAA);
        const int r = dev->ReadInputReport(report.data(), report.size(), timeoutMs);
        if (r != 1)
            return std::nullopt;
        EXPECT_EQ(report[0], 0x00);
        Payload p;
        std::copy(report.begin() + 1, report.end(), p.begin());
        return p;
    }

    // All input reports that arrive now, joined.
    Bytes Drain()
    {
        Bytes all;
        while (auto p = Read(0))
            all.insert(all.end(), p->begin(), p->end());
        return all;
    }

    Bytes Ask(const Bytes& packet)
    {
        EXPECT_TRUE(Send(packet));
        return Drain();
    }

    void EnterBus()
    {
        ASSERT_TRUE(Send(Command(PGM_CMD_PULSE_OFF)));
        ASSERT_TRUE(Send(Command(PGM_CMD_BUS_MODE)));
    }

    void WriteReg16(uint8_t address, int value)
    {
        Ask(Packet(BROADCAST_ID, INST_WRITE,
                   {address, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)}));
    }

    CSimHidBackend sim;
    CSimProgrammer* box = nullptr;
    std::unique_ptr<CHidDevice> dev;
};

const Bytes kPingReply{0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC, 0x00, 0x00};

} // namespace

// --- Devices and identity ---------------------------------------------------

TEST(SimBackend, EnumeratesDevicesInOrderWithTheirIdentities)
{
    CSimHidBackend sim;
    EXPECT_TRUE(sim.Enumerate().empty());

    sim.AddForeignDevice(0x046D, 0xC31C, u"Logitech", u"Keyboard");
    CSimProgrammer& box = sim.AddProgrammer();
    EXPECT_THAT(sim.Enumerate(), ElementsAre("/dev/hidraw0", "/dev/hidraw1"));

    int error = -1;
    auto keyboard = sim.Open("/dev/hidraw0", error);
    ASSERT_TRUE(keyboard);
    uint16_t vid = 0, pid = 0;
    EXPECT_TRUE(keyboard->GetAttributes(vid, pid));
    EXPECT_EQ(vid, 0x046D);
    EXPECT_EQ(pid, 0xC31C);
    const uint8_t report[9] = {0, 0xFF, 0xFF, 0xFE, 0x02, 0x01, 0xFE};
    EXPECT_FALSE(keyboard->SendFeatureReport(report, sizeof report));

    auto dev = sim.Open("/dev/hidraw1", error);
    ASSERT_TRUE(dev);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(box.OpenCount(), 1);
    EXPECT_TRUE(dev->GetAttributes(vid, pid));
    EXPECT_EQ(vid, 0x16C0);
    EXPECT_EQ(pid, 0x05DF);
    char16_t text[16];
    EXPECT_TRUE(dev->GetManufacturerString(text, 16));
    EXPECT_EQ(std::u16string(text), u"BRELIK");
    EXPECT_TRUE(dev->GetProductString(text, 4)); // truncated to the buffer, terminator included
    EXPECT_EQ(std::u16string(text), u"Que");
    int f = 0, in = 0, out = 0;
    dev->GetReportLengths(f, in, out);
    EXPECT_EQ(f, 9);
    EXPECT_EQ(in, 9);
    EXPECT_EQ(out, 9);

    box.SetIds(0x1234, 0x5678);
    box.SetManufacturer(u"BR\u0141LIK");
    box.SetProductReadable(false);
    EXPECT_TRUE(dev->GetAttributes(vid, pid));
    EXPECT_EQ(vid, 0x1234);
    EXPECT_EQ(pid, 0x5678);
    EXPECT_TRUE(dev->GetManufacturerString(text, 16));
    EXPECT_EQ(std::u16string(text), u"BR\u0141LIK");
    EXPECT_FALSE(dev->GetProductString(text, 16));
}

TEST(SimBackend, OpenFailsForUnknownUnopenableAndUnpluggedDevices)
{
    CSimHidBackend sim;
    CSimProgrammer& first = sim.AddProgrammer();
    CSimProgrammer& second = sim.AddProgrammer();
    EXPECT_EQ(&sim.Programmer(1), &second);

    int error = 0;
    EXPECT_FALSE(sim.Open("/dev/hidraw7", error));
    EXPECT_EQ(error, ENOENT);

    first.SetOpenable(false);
    EXPECT_FALSE(sim.Open("/dev/hidraw0", error));
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(first.OpenCount(), 0);

    second.Unplug();
    EXPECT_FALSE(second.Plugged());
    EXPECT_THAT(sim.Enumerate(), ElementsAre("/dev/hidraw0"));
    EXPECT_FALSE(sim.Open("/dev/hidraw1", error));
    EXPECT_EQ(error, ENOENT);
}

// --- Request assembly and the programmer's own commands ---------------------

TEST_F(SimTest, AssemblesPacketsAcrossReportsAndDropsFillAndGarbage)
{
    std::array<uint8_t, 9> garbage{0, 0x12, 0x34, 0xFF, 0xFF, 0xFE, 0x02, 0x01, 0xFE};
    std::array<uint8_t, 9> zeros{};
    ASSERT_TRUE(dev->SendFeatureReport(garbage.data(), 9));
    ASSERT_TRUE(dev->SendFeatureReport(zeros.data(), 9));

    // Programmer register 0 written with 1234 µs: a 9-byte packet in two
    // reports; the second report's tail holds what looks like another header.
    std::array<uint8_t, 9> r1{0, 0xFF, 0xFF, 0xFE, 0x05, 0x08, 0x00, 0xD2, 0x04};
    std::array<uint8_t, 9> r2{0, 0x1E, 0xFF, 0xFF, 0xFE, 0x02, 0x0B, 0xF4, 0x00};
    ASSERT_TRUE(dev->SendFeatureReport(r1.data(), 9));
    ASSERT_TRUE(dev->SendFeatureReport(r2.data(), 9));

    EXPECT_THAT(box->Packets(), ElementsAre(ElementsAre(0xFF, 0xFF, 0xFE, 0x05, 0x08, 0x00, 0xD2, 0x04, 0x1E)));
    EXPECT_THAT(box->FeatureReports(), ElementsAre(garbage, zeros, r1, r2));
    EXPECT_EQ(box->PulseWidth(), 1234);
    EXPECT_FALSE(box->PacketMode()); // the command 11 in the fill was not obeyed

    // A wrong checksum is logged and ignored.
    box->ClearLog();
    Bytes bad = Command(PGM_CMD_BUS_MODE);
    bad.back() ^= 1;
    ASSERT_TRUE(Send(bad));
    EXPECT_THAT(box->Packets(), ElementsAre(bad));
    EXPECT_FALSE(box->PacketMode());

    // Reports of the wrong size or report ID are refused and not taken.
    std::array<uint8_t, 9> wrongId{1, 0xFF, 0xFF, 0xFE, 0x02, 0x0B, 0xF4};
    EXPECT_FALSE(dev->SendFeatureReport(wrongId.data(), 9));
    EXPECT_FALSE(dev->SendFeatureReport(r1.data(), 8));
    EXPECT_EQ(box->FeatureReports().size(), 1u);
}

TEST_F(SimTest, ObeysProgrammerCommandsWithoutAnswering)
{
    EXPECT_FALSE(box->PacketMode());
    EXPECT_FALSE(box->PulseOn());
    EXPECT_EQ(box->PulseWidth(), 1500);
    EXPECT_EQ(box->PulsePeriod(), 20000);
    EXPECT_EQ(box->PulseAdjust(), 0);

    Send(Command(PGM_CMD_PULSE_ON));
    EXPECT_TRUE(box->PulseOn());
    Send(Command(PGM_CMD_BUS_MODE));
    EXPECT_TRUE(box->PacketMode());
    Send(Command(PGM_CMD_PULSE_OFF));
    EXPECT_FALSE(box->PulseOn());
    Send(Command(PGM_CMD_PULSE_ON));
    Send(Command(PGM_CMD_PULSE_MODE)); // back to pulse generation, output left as it was
    EXPECT_FALSE(box->PacketMode());
    EXPECT_TRUE(box->PulseOn());

    // One write running on from register 0 through 4: width 1800, period 4000, adjust -5.
    Send(Packet(BROADCAST_ID, INST_PGM_WRITE, {0x00, 0x08, 0x07, 0xA0, 0x0F, 0xFB}));
    EXPECT_EQ(box->PulseWidth(), 1800);
    EXPECT_EQ(box->PulsePeriod(), 4000);
    EXPECT_EQ(box->PulseAdjust(), 0xFB);
    Send(Packet(BROADCAST_ID, INST_PGM_WRITE, {0x02, 0x40, 0x9C})); // period 40000 alone
    EXPECT_EQ(box->PulsePeriod(), 40000);
    EXPECT_EQ(box->PulseWidth(), 1800);

    // None of them is answered, in packet mode either.
    Send(Command(PGM_CMD_BUS_MODE));
    Send(Packet(BROADCAST_ID, INST_PGM_WRITE, {0x04, 0x00}));
    Send(Command(PGM_CMD_PULSE_OFF));
    EXPECT_EQ(box->PendingInputReports(), 0u);
    EXPECT_EQ(box->Packets().size(), 10u);
}

TEST_F(SimTest, ServoAnswersOnlyOnAPacketModeLineForItsIds)
{
    EXPECT_TRUE(Ask(Packet(BROADCAST_ID, INST_PING)).empty()); // the line carries the pulse

    EnterBus();
    EXPECT_EQ(Ask(Packet(BROADCAST_ID, INST_PING)), kPingReply);
    EXPECT_EQ(Ask(Packet(0x01, INST_PING)), kPingReply);
    EXPECT_TRUE(Ask(Packet(0x05, INST_PING)).empty());
    // Instruction 8 to the servo's own id is not the programmer's.
    EXPECT_THAT(Ask(Packet(0x01, INST_PGM_WRITE, {0x00, 0x01})),
                ElementsAre(0xFF, 0xFF, 0x01, 0x02, 0x40, 0xBC, 0, 0));

    box->SetServoAttached(false);
    EXPECT_TRUE(Ask(Packet(BROADCAST_ID, INST_PING)).empty());
    box->SetServoAttached(true);
    EXPECT_EQ(Ask(Packet(BROADCAST_ID, INST_PING)), kPingReply);

    Send(Command(PGM_CMD_PULSE_MODE));
    EXPECT_TRUE(Ask(Packet(BROADCAST_ID, INST_PING)).empty());
}

// --- Servo instructions ----------------------------------------------------

TEST_F(SimTest, StatusPacketsByteForByte)
{
    EnterBus();
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply; // joined input reports, fill included
    };
    const Case cases[] = {
        {"ping", Packet(0xFE, INST_PING), kPingReply},
        {"read min angle", Packet(0xFE, INST_READ, {REG_MIN_ANGLE, 2}),
         {0xFF, 0xFF, 0x01, 0x04, 0x00, 0x00, 0x01, 0xF9}},
        {"read past the end", Packet(0xFE, INST_READ, {0x42, 3}),
         {0xFF, 0xFF, 0x01, 0x05, 0x08, 0x00, 0x00, 0x00, 0xF1, 0, 0, 0, 0, 0, 0, 0}},
        {"write torque off", Packet(0xFE, INST_WRITE, {REG_TORQUE_ENABLE, 0x00}), kPingReply},
        {"write past the end", Packet(0xFE, INST_WRITE, {0x43, 0x07, 0x09}),
         {0xFF, 0xFF, 0x01, 0x02, 0x08, 0xF4, 0, 0}},
        {"write present position", Packet(0xFE, INST_WRITE, {REG_PRESENT_POSITION, 0x00, 0x00}), kPingReply},
        {"unknown instruction", Packet(0xFE, 0x20), {0xFF, 0xFF, 0x01, 0x02, 0x40, 0xBC, 0, 0}},
        {"status block", Packet(0xFE, INST_READ, {STATUS_BLOCK_START, STATUS_BLOCK_COUNT}),
         {0xFF, 0xFF, 0x01, 0x0B, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xEC, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(c.request), c.reply) << c.what;

    EXPECT_EQ(box->Reg(REG_TORQUE_ENABLE), 0);
    EXPECT_EQ(box->Reg(0x43), 0x07);
    EXPECT_EQ(box->Reg16(REG_PRESENT_POSITION), 511);
}

TEST_F(SimTest, InstructionSixRestoresTheConfigurationOnly)
{
    EnterBus();
    WriteReg16(REG_MIN_ANGLE, 100);
    WriteReg16(REG_MAX_PULSE, 2400);
    Ask(Packet(0xFE, INST_WRITE, {REG_CONTROL_MODE, CONTROL_MODE_BUS}));
    ASSERT_EQ(box->Reg16(REG_MIN_ANGLE), 100);

    EXPECT_EQ(Ask(Packet(0xFE, INST_RESET)), kPingReply);

    RegisterImage defaults{};
    LoadConfigDefaults(defaults.data());
    for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a)
        EXPECT_EQ(box->Reg(a), defaults[a]) << "address " << int(a);
    EXPECT_EQ(box->Reg(REG_CONTROL_MODE), CONTROL_MODE_BUS);
}

// --- Reply faults ----------------------------------------------------------

TEST_F(SimTest, EachReplyFaultSpoilsExactlyOneReply)
{
    EnterBus();
    struct Case {
        ReplyFault fault;
        int param;
        Bytes reply;
    };
    const Case cases[] = {
        {ReplyFault::Drop, 0, {}},
        {ReplyFault::CutShort, 0, {0xFF, 0xFF, 0x01, 0x02, 0, 0, 0, 0}},
        {ReplyFault::BadChecksum, 0, {0xFF, 0xFF, 0x01, 0x02, 0x00, 0x03, 0, 0}},
        {ReplyFault::BadHeader, 0, {0xFE, 0xFF, 0x01, 0x02, 0x00, 0xFC, 0, 0}},
        {ReplyFault::ErrorByte, 0x20, {0xFF, 0xFF, 0x01, 0x02, 0x20, 0xDC, 0, 0}},
        {ReplyFault::WrongLength, 0, {0xFF, 0xFF, 0x01, 0x03, 0x00, 0x00, 0xFB, 0}},
        {ReplyFault::ShortLength, 0, {0xFF, 0xFF, 0x01, 0x01, 0xFD, 0, 0, 0}},
        {ReplyFault::ForeignId, 0x02, {0xFF, 0xFF, 0x02, 0x02, 0x00, 0xFB, 0, 0}},
    };
    for (const Case& c : cases) {
        box->InjectReplyFault(c.fault, c.param);
        EXPECT_EQ(Ask(Packet(0xFE, INST_PING)), c.reply) << static_cast<int>(c.fault);
        EXPECT_EQ(Ask(Packet(0xFE, INST_PING)), kPingReply) << static_cast<int>(c.fault);
    }

    // Queued faults apply in order; requests that get no answer leave them be.
    box->InjectReplyFault(ReplyFault::CutShort);
    box->InjectReplyFault(ReplyFault::WrongLength);
    box->InjectReplyFault(ReplyFault::ShortLength);
    Send(Command(PGM_CMD_PULSE_OFF));
    Send(Packet(0x05, INST_PING));
    // 4-byte read: 10 bytes in 2 reports, cut to the first.
    EXPECT_THAT(Ask(Packet(0xFE, INST_READ, {REG_MIN_ANGLE, 4})),
                ElementsAre(0xFF, 0xFF, 0x01, 0x06, 0x00, 0x00, 0x01, 0xFF));
    // 2-byte read made one byte longer: 9 bytes, spilling into a second report.
    EXPECT_THAT(Ask(Packet(0xFE, INST_READ, {REG_MIN_ANGLE, 2})),
                ElementsAre(0xFF, 0xFF, 0x01, 0x05, 0x00, 0x00, 0x01, 0x00, 0xF8, 0, 0, 0, 0, 0, 0, 0));
    // 2-byte read made one byte shorter: the high byte of the angle is left out.
    EXPECT_THAT(Ask(Packet(0xFE, INST_READ, {REG_MIN_ANGLE, 2})),
                ElementsAre(0xFF, 0xFF, 0x01, 0x03, 0x00, 0x00, 0xFB, 0));
}

TEST_F(SimTest, DelayedReplyArrivesLateAndHoldsUpTheRepliesAfterIt)
{
    EnterBus();
    box->InjectReplyFault(ReplyFault::Delay, 700);
    const int64_t start = NowMs();
    Send(Packet(0xFE, INST_PING));
    EXPECT_FALSE(Read(500));
    EXPECT_EQ(NowMs() - start, 500);

    // First in, first out: the next request's reply, due at once, comes only
    // after the stale one, at 700 ms.
    Send(Packet(0xFE, INST_READ, {REG_MIN_ANGLE, 2}));
    auto stale = Read(500);
    ASSERT_TRUE(stale);
    EXPECT_EQ(Bytes(stale->begin(), stale->end()), kPingReply);
    EXPECT_EQ(NowMs() - start, 700);
    auto fresh = Read(0);
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)[3], 0x04);
    EXPECT_EQ(NowMs() - start, 700);

    // A report injected behind a late one waits for it too.
    box->InjectReplyFault(ReplyFault::Delay, 300);
    Send(Packet(0xFE, INST_PING));
    box->InjectInputReport({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(Read(0));
    auto late = Read(500);
    ASSERT_TRUE(late);
    EXPECT_EQ(Bytes(late->begin(), late->end()), kPingReply);
    EXPECT_EQ(NowMs() - start, 1000);
    EXPECT_EQ(Read(0), (Payload{1, 2, 3, 4, 5, 6, 7, 8}));
}

// --- Time -------------------------------------------------------------------

TEST_F(SimTest, VirtualReadsMoveTheClockOnlyAsFarAsNeeded)
{
    EXPECT_FALSE(Read(0));
    EXPECT_EQ(NowMs(), 0);
    EXPECT_FALSE(Read(250));
    EXPECT_EQ(NowMs(), 250);

    box->SetReportLatencyUs(3000);
    EnterBus();
    Send(Packet(0xFE, INST_PING));
    EXPECT_FALSE(Read(0)); // not due yet
    EXPECT_FALSE(Read(2));
    EXPECT_EQ(sim.Clock().NowUs(), 252000);
    EXPECT_TRUE(Read(500));
    EXPECT_EQ(sim.Clock().NowUs(), 253000);

    const Payload junk{1, 2, 3, 4, 5, 6, 7, 8};
    box->InjectInputReport(junk);
    EXPECT_EQ(Read(0), junk);
    EXPECT_EQ(NowMs(), 253);
}

// Real time, judged on the simulation's own clock and by what wakes a reader
// that waits for ever: nothing here depends on how busy the machine is (a
// reader that is not woken hangs the test, which its time-out reports).
TEST(SimRealTime, RepliesAfterTheLatencyAndWakesForInjectedReports)
{
    CSimHidBackend sim(SimTime::Real);
    CSimProgrammer& box = sim.AddProgrammer();
    int error = 0;
    auto dev = sim.Open("/dev/hidraw0", error);
    ASSERT_TRUE(dev);
    const auto nowUs = [&sim] { return sim.Clock().NowUs(); };

    std::array<uint8_t, 9> report{};
    for (const Bytes& p : {Command(PGM_CMD_PULSE_OFF), Command(PGM_CMD_BUS_MODE), Packet(0xFE, INST_PING)}) {
        std::copy(p.begin(), p.end(), report.begin() + 1);
        ASSERT_TRUE(dev->SendFeatureReport(report.data(), 9));
        report.fill(0);
    }
    ASSERT_EQ(dev->ReadInputReport(report.data(), 9, -1), 1); // after the default 1 ms
    EXPECT_THAT(report, ElementsAre(0, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC, 0, 0));

    // Each bound below is a lower one: a busy machine only makes it longer.
    std::array<uint8_t, 9> ping{};
    const Bytes pingPacket = Packet(0xFE, INST_PING);
    std::copy(pingPacket.begin(), pingPacket.end(), ping.begin() + 1);
    box.SetReportLatencyUs(15000);
    int64_t before = nowUs();
    ASSERT_TRUE(dev->SendFeatureReport(ping.data(), 9));
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, -1), 1);
    EXPECT_GE(nowUs() - before, 15000); // due 15 ms after the request was taken

    before = nowUs();
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, 20), 0);
    EXPECT_GE(nowUs() - before, 20000);

    // The real box's timing: each feature report makes its sender wait.
    box.SetLinkProfile(SimLinkProfile::UsbLowSpeed);
    before = nowUs();
    ASSERT_TRUE(dev->SendFeatureReport(ping.data(), 9));
    EXPECT_GE(nowUs() - before, 2000);
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, -1), 1);
    EXPECT_THAT(report, ElementsAre(0, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFC, 0, 0));
    box.SetLinkProfile(SimLinkProfile::Fast);

    // A reader waiting for ever in another thread is woken by a new report.
    std::thread injector([&box] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        box.InjectInputReport({9, 9, 9, 9, 9, 9, 9, 9});
    });
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, -1), 1);
    EXPECT_EQ(report[1], 9);
    injector.join();

    // And by the unplug.
    std::thread unplugger([&box] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        box.Unplug();
    });
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, -1), -1);
    unplugger.join();
}

// --- Unplugging --------------------------------------------------------------

TEST_F(SimTest, UnpluggedBoxRefusesEverythingAtOnce)
{
    EnterBus();
    Send(Packet(0xFE, INST_PING)); // its reply is still queued
    box->Unplug();
    EXPECT_TRUE(sim.Enumerate().empty());
    EXPECT_FALSE(Send(Command(PGM_CMD_PULSE_ON)));
    std::array<uint8_t, 9> report{};
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, 500), -1);
    EXPECT_EQ(NowMs(), 0);
    uint16_t vid, pid;
    EXPECT_FALSE(dev->GetAttributes(vid, pid));
}

TEST_F(SimTest, UnplugsAfterTheGivenNumberOfFeatureReports)
{
    EnterBus();
    box->UnplugAfterFeatureReports(2);
    // A 9-byte write of two registers: both reports are taken and obeyed.
    EXPECT_TRUE(Send(Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION, 0x00, 0x02, 0x00})));
    EXPECT_FALSE(box->Plugged());
    EXPECT_EQ(box->Reg16(REG_GOAL_POSITION), 512);
    EXPECT_FALSE(Send(Packet(0xFE, INST_PING)));
    EXPECT_EQ(box->FeatureReports().size(), 4u); // 10, 11 and the write's two
    std::array<uint8_t, 9> report{};
    EXPECT_EQ(dev->ReadInputReport(report.data(), 9, 500), -1);
}

// --- Motion ------------------------------------------------------------------

class SimMotionTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        EnterBus();
        WriteReg16(REG_MIN_ANGLE, 0);
        WriteReg16(REG_MAX_ANGLE, 1023);
    }

    void BusGoal(int goal)
    {
        Ask(Packet(0xFE, INST_WRITE, {REG_CONTROL_MODE, CONTROL_MODE_BUS}));
        WriteReg16(REG_GOAL_POSITION, goal);
    }

    // Back to pulse generation, as the test page does.
    void Pulse(int widthUs, bool on = true)
    {
        EnterBus();
        Ask(Packet(0xFE, INST_WRITE, {REG_CONTROL_MODE, CONTROL_MODE_PULSE}));
        Send(Command(PGM_CMD_PULSE_MODE));
        Send(Packet(BROADCAST_ID, INST_PGM_WRITE,
                    {PGM_REG_PULSE_WIDTH, static_cast<uint8_t>(widthUs & 0xFF), static_cast<uint8_t>(widthUs >> 8)}));
        Send(Command(on ? PGM_CMD_PULSE_ON : PGM_CMD_PULSE_OFF));
    }

    int Position() { return box->Reg16(REG_PRESENT_POSITION); }
    int SettleAt() // position once it has come to rest
    {
        sim.Clock().AdvanceMs(2000);
        EXPECT_EQ(box->Reg16(REG_PRESENT_SPEED), 0);
        return Position();
    }
};

TEST_F(SimMotionTest, BusControlTravelsFullScaleInWellUnderASecond)
{
    box->SetReg16(REG_PRESENT_POSITION, 0);
    EXPECT_EQ(box->Reg16(REG_PRESENT_TORQUE), CSimServo::HOLDING_LOAD);
    BusGoal(1023);

    sim.Clock().AdvanceMs(100);
    EXPECT_NEAR(Position(), 256, 2);
    EXPECT_GT(box->Reg16(REG_PRESENT_SPEED), 0);
    EXPECT_GT(box->Reg16(REG_PRESENT_TORQUE), CSimServo::HOLDING_LOAD);

    sim.Clock().AdvanceMs(320);
    EXPECT_EQ(Position(), 1023);
    EXPECT_EQ(box->Reg16(REG_PRESENT_SPEED), 0);
    EXPECT_EQ(box->Reg16(REG_PRESENT_TORQUE), CSimServo::HOLDING_LOAD);

    // The way back reports a negative speed; the goal is held to the end points.
    WriteReg16(REG_MIN_ANGLE, 300);
    WriteReg16(REG_GOAL_POSITION, 0);
    sim.Clock().AdvanceMs(50);
    EXPECT_LT(box->Reg16(REG_PRESENT_SPEED), 0);
    EXPECT_EQ(SettleAt(), 300);

    // Speed setting slows it down.
    Ask(Packet(0xFE, INST_WRITE, {REG_SPEED_ENABLE, 1}));
    WriteReg16(REG_SPEED, 256);
    WriteReg16(REG_GOAL_POSITION, 1023);
    sim.Clock().AdvanceMs(400);
    EXPECT_NEAR(Position(), 300 + 256, 2);
}

TEST_F(SimMotionTest, TorqueOffStopsTheServoAndItsLoad)
{
    box->SetReg16(REG_PRESENT_POSITION, 100);
    BusGoal(900);
    sim.Clock().AdvanceMs(40);
    Ask(Packet(0xFE, INST_WRITE, {REG_TORQUE_ENABLE, 0}));
    const int stopped = Position();
    EXPECT_NEAR(stopped, 202, 1);
    sim.Clock().AdvanceMs(1000);
    EXPECT_EQ(Position(), stopped);
    EXPECT_EQ(box->Reg16(REG_PRESENT_SPEED), 0);
    EXPECT_EQ(box->Reg16(REG_PRESENT_TORQUE), 0);
}

TEST_F(SimMotionTest, PulseControlFollowsTheWidth)
{
    // Defaults: 900/1500/2100 µs onto the end points and centre 511.
    WriteReg16(REG_MIN_ANGLE, 256);
    WriteReg16(REG_MAX_ANGLE, 767);
    struct Case {
        int widthUs;
        int adjust; // programmer register 4, signed
        int direction;
        int position;
    };
    const Case cases[] = {
        {1500, 0, 1, 511},  {2100, 0, 1, 767}, {900, 0, 1, 256},  {1200, 0, 1, 384},
        {2500, 0, 1, 767},  {600, 0, 1, 256},  {1400, -100, 1, 426}, {1800, 50, 1, 660},
        {1200, 0, 0, 638},  {2100, 0, 0, 256},
    };
    for (const Case& c : cases) {
        EnterBus();
        Ask(Packet(0xFE, INST_WRITE, {REG_DIRECTION, static_cast<uint8_t>(c.direction)}));
        Send(Packet(BROADCAST_ID, INST_PGM_WRITE, {PGM_REG_PULSE_ADJUST, static_cast<uint8_t>(c.adjust)}));
        Pulse(c.widthUs);
        EXPECT_EQ(SettleAt(), c.position) << c.widthUs << " adjust " << c.adjust << " dir " << c.direction;
    }

    // The pulse only arrives while the line generates it.
    Send(Command(PGM_CMD_BUS_MODE));
    Ask(Packet(0xFE, INST_WRITE, {REG_DIRECTION, 1}));
    Send(Packet(BROADCAST_ID, INST_PGM_WRITE, {PGM_REG_PULSE_WIDTH, 0x34, 0x08})); // 2100
    EXPECT_EQ(SettleAt(), 256);
}

TEST_F(SimMotionTest, WithoutAPulseGoesToTheFailSafeAngleOrStays)
{
    Pulse(1800);
    const int held = SettleAt();
    EXPECT_EQ(held, 767);

    Send(Command(PGM_CMD_PULSE_OFF));
    EXPECT_EQ(SettleAt(), held); // fail safe off: stays

    Send(Command(PGM_CMD_BUS_MODE));
    Ask(Packet(0xFE, INST_WRITE, {REG_FAIL_SAFE, 1}));
    WriteReg16(REG_FAIL_SAFE_ANGLE, 300);
    EXPECT_EQ(SettleAt(), 300); // packet traffic on the line: no pulse either

    Pulse(1800, false);
    box->SetReg16(REG_PRESENT_POSITION, 900);
    EXPECT_EQ(SettleAt(), 300);
}

TEST_F(SimMotionTest, DegenerateRegistersNeverBreakTheMapping)
{
    for (uint8_t r : {REG_MIN_PULSE, REG_CENTRE_PULSE, REG_MAX_PULSE})
        WriteReg16(r, 1500);
    WriteReg16(REG_MIN_ANGLE, 200);
    WriteReg16(REG_MAX_ANGLE, 800);
    WriteReg16(REG_CENTRE_ANGLE, 500);
    Pulse(1400);
    EXPECT_EQ(SettleAt(), 200);
    Pulse(1500);
    EXPECT_EQ(SettleAt(), 500);
    Pulse(1600);
    EXPECT_EQ(SettleAt(), 800);

    // End points swapped and out of scale: still a position on the scale.
    EnterBus();
    WriteReg16(REG_MIN_ANGLE, 2000);
    WriteReg16(REG_MAX_ANGLE, -50);
    Pulse(1600);
    EXPECT_EQ(SettleAt(), 0);
    EnterBus();
    Ask(Packet(0xFE, INST_WRITE, {REG_SPEED_ENABLE, 1}));
    WriteReg16(REG_SPEED, 0); // the slowest speed still moves
    Pulse(1400);
    sim.Clock().AdvanceMs(30000);
    EXPECT_EQ(Position(), 1023);
}

// --- The page tests' wire log ------------------------------------------------

// The page tests read the wire through WireLog: a page that sends a packet the
// link never sends (wrong id, LENGTH or checksum, stray bytes) must fail them,
// whatever the simulated servo makes of it.
TEST_F(SimTest, WireLogShowsWellFormedPacketsAndFailsOnAnyOther)
{
    Bytes badSum = Packet(BROADCAST_ID, INST_PING);
    badSum.back() = 0xFD;
    const Bytes readLength5 = Packet(BROADCAST_ID, INST_READ, {0x00, 0x32, 0x00});
    const Bytes goal = Packet(BROADCAST_ID, INST_WRITE, {REG_GOAL_POSITION, 0x00, 0x02}); // 9 bytes
    struct Case {
        const char* what;
        Bytes sent; // in reports of 8, the last one zero-filled
        std::string line;
        bool fails;
    };
    const Case cases[] = {
        {"ping", Packet(BROADCAST_ID, INST_PING), "ping", false},
        {"programmer register over two reports",
         Packet(BROADCAST_ID, INST_PGM_WRITE, {PGM_REG_PULSE_WIDTH, 0xDC, 0x05}), "pgm 0 DC 05", false},
        {"read", Packet(BROADCAST_ID, INST_READ, {0x00, 50}), "read 00 50", false},
        {"the servo's own id", Packet(0x01, INST_PING), "bad packet (id 01): FF FF 01 02 01 FB", true},
        {"checksum", badSum, "bad packet (checksum FD, not FE): FF FF FE 02 01 FD", true},
        {"LENGTH too big for a read", readLength5,
         "bad packet (LENGTH 5 for instruction 2): FF FF FE 05 02 00 32 00 C8", true},
        {"LENGTH below 2", {0xFF, 0xFF, 0xFE, 0x01, 0x01}, "bad packet (LENGTH 1): FF FF FE 01 01", true},
        {"fill that is not zero", {0xFF, 0xFF, 0xFE, 0x02, 0x01, 0xFE, 0x00, 0x07},
         "bad packet (fill 00 07): FF FF FE 02 01 FE", true},
        {"a report outside any packet", {0x12, 0x34}, "bad report: 00 12 34 00 00 00 00 00 00", true},
        {"a packet left unfinished", Bytes(goal.begin(), goal.begin() + 8), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box->ClearLog();
        ASSERT_TRUE(Send(c.sent));
        testing::TestPartResultArray failures;
        std::vector<std::string> lines;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            lines = WireLog(*box);
        }
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        EXPECT_EQ(failures.size(), c.fails ? 1 : 0);
    }
}

// --- Link profiles -------------------------------------------------------------

TEST(SimLinkProfiles, NamesReadBackAndOthersAreRefused)
{
    for (SimLinkProfile profile : ALL_SIM_LINK_PROFILES) {
        SimLinkProfile parsed = profile == SimLinkProfile::Fast ? SimLinkProfile::UsbLowSpeed : SimLinkProfile::Fast;
        EXPECT_TRUE(ParseSimLinkProfile(SimLinkProfileName(profile), parsed));
        EXPECT_EQ(parsed, profile);
    }
    EXPECT_STREQ(SimLinkProfileName(SimLinkProfile::UsbLowSpeed20), "usb-low-speed-20");
    EXPECT_EQ(SimLinkProfileList(), "fast, usb-low-speed, usb-low-speed-20");
    for (const char* other : {"", "Fast", "usb-low-speed-8", "usb-low-speed ", "slow"}) {
        SimLinkProfile parsed = SimLinkProfile::UsbLowSpeed20;
        EXPECT_FALSE(ParseSimLinkProfile(other, parsed)) << other;
        EXPECT_EQ(parsed, SimLinkProfile::UsbLowSpeed20);
    }
}

// The low-speed profiles on the raw device: what each report costs, and when
// the input reports reach the host.
class SimLowSpeedTest : public SimTest, public testing::WithParamInterface<SimLinkProfile> {
protected:
    void SetUp() override
    {
        sim.SetLinkProfile(GetParam());
        SimTest::SetUp();
        pollUs = GetParam() == SimLinkProfile::UsbLowSpeed ? 8000 : 20000;
    }

    // The clock when the next input report came in (virtual time: the read
    // moves the clock to it).
    int64_t NextReportUs()
    {
        EXPECT_TRUE(Read(1000));
        return sim.Clock().NowUs();
    }

    int64_t pollUs = 0;
};

TEST_P(SimLowSpeedTest, FeatureReportsTakeTheirTimeAndRepliesComeOnTheHostsPolls)
{
    // Each feature report moves the clock by 2 ms: a command is one, a goal
    // write two.
    EnterBus();
    EXPECT_EQ(sim.Clock().NowUs(), 4000);
    ASSERT_TRUE(Send(Packet(0xFE, INST_PING)));
    const int64_t pingArrived = sim.Clock().NowUs();
    EXPECT_EQ(pingArrived, 6000);

    // The answer is ready 0.5 ms after the request arrived and comes with the
    // first poll after that; every later report lands on the same grid.
    const int64_t first = NextReportUs();
    EXPECT_GE(first, pingArrived + 500);
    EXPECT_LT(first, pingArrived + 500 + pollUs);
    const int64_t phase = first % pollUs;

    // A status read of 9 bytes (15 bytes back) takes two polls, one report
    // each; the next request sent at once gets its first report a poll later.
    ASSERT_TRUE(Send(Packet(0xFE, INST_READ, {REG_PRESENT_POSITION, 9})));
    const int64_t readSent = sim.Clock().NowUs();
    EXPECT_EQ(readSent, first + 2000);
    const int64_t r1 = NextReportUs();
    const int64_t r2 = NextReportUs();
    EXPECT_EQ(r1, first + pollUs);
    EXPECT_EQ(r2, r1 + pollUs);

    ASSERT_TRUE(Send(Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION, 0x00, 0x02})));
    EXPECT_EQ(sim.Clock().NowUs(), r2 + 4000);
    EXPECT_EQ(NextReportUs(), r2 + pollUs);

    // Unsolicited reports queue on the grid too: at most one a poll.
    sim.Clock().AdvanceUs(3 * pollUs + 1234);
    box->InjectInputReport({1, 1, 1, 1, 1, 1, 1, 1});
    box->InjectInputReport({2, 2, 2, 2, 2, 2, 2, 2});
    const int64_t i1 = NextReportUs();
    EXPECT_EQ(NextReportUs(), i1 + pollUs);
    for (int64_t t : {r1, r2, i1})
        EXPECT_EQ(t % pollUs, phase);
}

TEST_P(SimLowSpeedTest, PollingPhaseStaysWithTheConnection)
{
    EnterBus();
    std::vector<int64_t> phases;
    for (int connection = 0; connection < 3; ++connection) {
        int error = -1;
        dev = sim.Open("/dev/hidraw0", error);
        ASSERT_TRUE(dev);
        std::vector<int64_t> arrivals;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Send(Packet(0xFE, INST_PING)));
            arrivals.push_back(NextReportUs());
            sim.Clock().AdvanceUs(7777); // requests at odd times
        }
        for (int64_t t : arrivals)
            EXPECT_EQ(t % pollUs, arrivals[0] % pollUs);
        phases.push_back(arrivals[0] % pollUs);
    }
    // A new connection starts somewhere else in the interval.
    EXPECT_FALSE(phases[0] == phases[1] && phases[1] == phases[2]);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SimLowSpeedTest,
                         testing::Values(SimLinkProfile::UsbLowSpeed, SimLinkProfile::UsbLowSpeed20),
                         [](const testing::TestParamInfo<SimLinkProfile>& info) {
                             return info.param == SimLinkProfile::UsbLowSpeed ? "UsbLowSpeed" : "UsbLowSpeed20";
                         });

TEST_F(SimTest, FastProfileIsTheDefaultAndTakesNoTime)
{
    EXPECT_EQ(box->LinkProfile(), SimLinkProfile::Fast);
    EnterBus();
    EXPECT_EQ(Ask(Packet(0xFE, INST_PING)), kPingReply);
    EXPECT_EQ(NowMs(), 0);
    // Back to fast after a slow profile: no grid left behind.
    box->SetLinkProfile(SimLinkProfile::UsbLowSpeed20);
    box->SetLinkProfile(SimLinkProfile::Fast);
    EXPECT_EQ(Ask(Packet(0xFE, INST_PING)), kPingReply);
    EXPECT_EQ(NowMs(), 0);
}

// --- The true trajectory ---------------------------------------------------------

TEST_F(SimMotionTest, TrajectoryFollowsTheMotionModel)
{
    box->SetReg16(REG_PRESENT_POSITION, 300);
    EXPECT_TRUE(std::isnan(box->LastGoalArrival()));
    EXPECT_TRUE(box->Trajectory().empty());
    BusGoal(300);
    box->StartTrajectory(500);
    sim.Clock().AdvanceMs(10);
    const double t0 = sim.Clock().NowUs() / 1e6;
    WriteReg16(REG_GOAL_POSITION, 556); // 256 counts: 100.1 ms at full speed
    EXPECT_DOUBLE_EQ(box->LastGoalArrival(), t0);
    sim.Clock().AdvanceMs(200);

    const std::vector<SimTrajectoryPoint> points = box->Trajectory();
    ASSERT_EQ(points.size(), 421u); // 0 .. 210 ms every 0.5 ms
    const double v = CSimServo::FULL_SPEED_COUNTS_PER_MS;
    for (const SimTrajectoryPoint& p : points) {
        const double ms = (p.t - t0) * 1000;
        SCOPED_TRACE(ms);
        if (ms <= 0) { // the point at t0 is the motion up to the write
            EXPECT_EQ(p.position, 300);
            EXPECT_EQ(p.goal, 300);
            EXPECT_EQ(p.load, CSimServo::HOLDING_LOAD);
        } else {
            EXPECT_NEAR(p.position, std::min(556.0, 300 + v * ms), 1e-9);
            EXPECT_EQ(p.goal, 556);
            EXPECT_EQ(p.load, 300 + v * ms < 556 ? CSimServo::MOVING_LOAD : CSimServo::HOLDING_LOAD);
        }
    }
    EXPECT_DOUBLE_EQ(points.front().t, t0 - 0.010);

    // Only a write that covers the goal counts as one.
    sim.Clock().AdvanceMs(5);
    Ask(Packet(0xFE, INST_READ, {REG_GOAL_POSITION, 2}));
    WriteReg16(REG_SPEED, 100);
    EXPECT_DOUBLE_EQ(box->LastGoalArrival(), t0);
    Ask(Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION + 1, 0x02})); // its high byte alone
    EXPECT_DOUBLE_EQ(box->LastGoalArrival(), sim.Clock().NowUs() / 1e6);
}

// Two identical servos, one recorded: every status read agrees, so the
// recording is not part of what a test measures.
TEST(SimTrajectory, RecordingChangesNothingTheLinkSees)
{
    struct Side {
        CSimHidBackend sim;
        CSimProgrammer& box = sim.AddProgrammer();
        std::unique_ptr<CHidDevice> dev;
    };
    SimWear wear;
    wear.overshoot = 0.25;
    wear.deadBand = 4;
    Side plain, recorded;
    for (Side* side : {&plain, &recorded}) {
        side->sim.SetLinkProfile(SimLinkProfile::UsbLowSpeed);
        side->box.SetServoWear(wear);
        side->box.SetReg(REG_P_HOLD_1, 3); // a soft hold that rings
        int error = 0;
        side->dev = side->sim.Open("/dev/hidraw0", error);
        ASSERT_TRUE(side->dev);
    }
    recorded.box.StartTrajectory(100);
    const auto ask = [](Side& side, const Bytes& packet) {
        for (size_t at = 0; at < packet.size(); at += 8) {
            std::array<uint8_t, 9> report{};
            std::copy(packet.begin() + at, packet.begin() + std::min(packet.size(), at + 8), report.begin() + 1);
            EXPECT_TRUE(side.dev->SendFeatureReport(report.data(), report.size()));
        }
        Bytes reply;
        std::array<uint8_t, 9> report{};
        while (side.dev->ReadInputReport(report.data(), report.size(), 30) == 1)
            reply.insert(reply.end(), report.begin() + 1, report.end());
        return reply;
    };
    for (Side* side : {&plain, &recorded}) {
        ask(*side, Command(PGM_CMD_PULSE_OFF));
        ask(*side, Command(PGM_CMD_BUS_MODE));
        ask(*side, Packet(0xFE, INST_WRITE, {REG_CONTROL_MODE, CONTROL_MODE_BUS}));
    }
    int samples = 0;
    for (int goal : {700, 300, 303, 900}) {
        const Bytes write = Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION, uint8_t(goal & 0xFF), uint8_t(goal >> 8)});
        EXPECT_EQ(ask(plain, write), ask(recorded, write));
        for (int i = 0; i < 40; ++i, ++samples) {
            const Bytes read = Packet(0xFE, INST_READ, {REG_PRESENT_POSITION, 9});
            ASSERT_EQ(ask(plain, read), ask(recorded, read)) << "goal " << goal << ", read " << i;
        }
    }
    EXPECT_EQ(samples, 160);
    EXPECT_FALSE(recorded.box.Trajectory().empty());
}

// --- The wire log ------------------------------------------------------------------

TEST_F(SimTest, WireLogKeepsItsNewestEntriesAndNoMore)
{
    EXPECT_EQ(box->LogCapacity(), CSimProgrammer::DEFAULT_LOG_CAPACITY);
    box->SetLogCapacity(4);
    EnterBus();
    for (int i = 0; i < 1000; ++i)
        Ask(Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION, uint8_t(i & 0xFF), 0x01})); // two reports each
    const std::vector<Bytes> packets = box->Packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets.back(), Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION, uint8_t(999 & 0xFF), 0x01}));
    EXPECT_EQ(packets.front(), Packet(0xFE, INST_WRITE, {REG_GOAL_POSITION, uint8_t(996 & 0xFF), 0x01}));
    const auto reports = box->FeatureReports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2][1], 0xFF); // the last write's first report
    EXPECT_EQ(reports[2][7], uint8_t(999 & 0xFF));

    // None kept at all, as the programs run it; it still obeys.
    box->SetLogCapacity(0);
    EXPECT_TRUE(box->Packets().empty());
    EXPECT_EQ(Ask(Packet(0xFE, INST_PING)), kPingReply);
    EXPECT_TRUE(box->Packets().empty());
    EXPECT_TRUE(box->FeatureReports().empty());
}
