// Faults of the programmer and of the servo line while the user works, on
// every page and in the chooser and tab changes: a reply dropped, late, cut
// short or corrupted, the servo gone, the programmer unplugged before, inside
// or right after a request.
//
// Each action is first run without a fault to see its traffic. Then, for
// every fault that can hit the chosen request, a fresh programmer and page
// run it again with the fault armed on exactly that request, and the test
// checks what the user is told, how much (virtual) time the failure costs,
// what went out on the wire, and what the page keeps. Then the user tries
// again: after a one-time fault the action must come out exactly as the
// fault-free run did; with the programmer or the servo gone it must fail
// again, as cleanly and as quickly.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pages/program/servopg.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "simpagerig.h"
#include "testpagefixture.h"
#include "wirelog.h"

namespace {

using Lines = std::vector<std::string>;
using Messages = std::vector<std::string>;

// What EnterPulseMode sends once the servo question is settled.
const Lines kToPulse = {"cmd 7", "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"};

Lines Concat(const Lines& a, const Lines& b)
{
    Lines all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

Messages Shown(const QString& message)
{
    return message.isEmpty() ? Messages{} : Messages{message.toStdString()};
}

// The message boxes shown so far.
Messages Told(const CScriptedPrompter& prompter)
{
    Messages texts;
    for (const QString& text : prompter.Messages())
        texts.push_back(text.toStdString());
    return texts;
}

std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string s;
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        s += two;
    }
    return s;
}

// What one control shows in a Snapshot, without its enabled state.
std::string ShownBy(const std::string& snapshot, int id)
{
    const std::string head = std::to_string(id) + " ";
    for (size_t at = 0; at < snapshot.size();) {
        const size_t end = snapshot.find('\n', at);
        const std::string line = snapshot.substr(at, end - at);
        if (line.rfind(head, 0) == 0)
            return line.substr(line.find(' ', head.size()) + 1);
        at = end + 1;
    }
    return "<no control " + std::to_string(id) + ">";
}

std::string FirstLine(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

// ---- faults -----------------------------------------------------------------------

enum class FaultKind {
    Reply,               // the reply to the request goes wrong once
    ServoGone,           // the servo hangs no more on the programmer
    UnplugBefore,        // the programmer goes just before the request
    UnplugInside,        // ... after the first report of a multi-report request
    UnplugAwaitingReply, // ... once the request is out, before its reply
};

struct Fault {
    const char* name;
    FaultKind kind;
    ReplyFault reply;

    // Lasts: trying again cannot succeed.
    bool Lasting() const { return kind != FaultKind::Reply; }
};

// How far beyond the time-out the "Late" reply comes.
constexpr int kLateByMs = 100;

const Fault kFaults[] = {
    {"Dropped", FaultKind::Reply, ReplyFault::Drop},
    {"Late", FaultKind::Reply, ReplyFault::Delay}, // beyond the time-out
    {"CutShort", FaultKind::Reply, ReplyFault::CutShort},
    {"BadChecksum", FaultKind::Reply, ReplyFault::BadChecksum},
    {"BadHeader", FaultKind::Reply, ReplyFault::BadHeader},
    {"WrongLength", FaultKind::Reply, ReplyFault::WrongLength},
    {"ServoGone", FaultKind::ServoGone, ReplyFault::Drop},
    {"UnpluggedBefore", FaultKind::UnplugBefore, ReplyFault::Drop},
    {"UnpluggedInside", FaultKind::UnplugInside, ReplyFault::Drop},
    {"UnpluggedAwaitingReply", FaultKind::UnplugAwaitingReply, ReplyFault::Drop},
};

// Packets the programmer obeys itself get no reply; the servo answers the rest.
bool Answered(const std::vector<uint8_t>& packet)
{
    return !(packet[2] == BROADCAST_ID && packet[4] >= PGM_CMD_PULSE_MODE && packet[4] <= PGM_CMD_BUS_MODE);
}

int ReportsOf(const std::vector<uint8_t>& packet)
{
    return static_cast<int>((packet.size() + REPORT_PAYLOAD - 1) / REPORT_PAYLOAD);
}

// Where a request lies in an action's traffic.
struct Place {
    bool found = false;
    size_t index = 0;      // among the action's packets
    int repliesBefore = 0; // answered requests before it
    int reportsBefore = 0; // feature reports before it
    int reports = 0;       // its own
    bool answered = false;
    bool afterAnswered = false; // the packet just before it is answered
};

// The first request whose wire line begins with `request`.
Place Locate(const Lines& wire, const std::vector<std::vector<uint8_t>>& packets, const std::string& request)
{
    Place place;
    for (size_t i = 0; i < wire.size() && i < packets.size(); ++i) {
        if (wire[i].rfind(request, 0) == 0) {
            place.found = true;
            place.index = i;
            place.reports = ReportsOf(packets[i]);
            place.answered = Answered(packets[i]);
            place.afterAnswered = i > 0 && Answered(packets[i - 1]);
            return place;
        }
        place.repliesBefore += Answered(packets[i]) ? 1 : 0;
        place.reportsBefore += ReportsOf(packets[i]);
    }
    return place;
}

// Arms `fault` to hit the request at `place`; false when it cannot hit that
// request alone (no reply to spoil, a one-report request to cut, an earlier
// reply that an unplug would take away).
bool Arm(CSimProgrammer& programmer, const Fault& fault, const Place& place, int timeoutMs)
{
    switch (fault.kind) {
    case FaultKind::Reply:
        if (!place.answered)
            return false;
        for (int i = 0; i < place.repliesBefore; ++i)
            programmer.InjectReplyFault(ReplyFault::Delay, 0); // passes unharmed
        programmer.InjectReplyFault(fault.reply, fault.reply == ReplyFault::Delay ? timeoutMs + kLateByMs : 0);
        return true;
    case FaultKind::ServoGone:
        if (!place.answered || place.repliesBefore > 0)
            return false;
        programmer.SetServoAttached(false);
        return true;
    case FaultKind::UnplugBefore:
        if (place.afterAnswered)
            return false;
        programmer.UnplugAfterFeatureReports(place.reportsBefore); // 0: now
        return true;
    case FaultKind::UnplugInside:
        if (place.reports < 2)
            return false;
        programmer.UnplugAfterFeatureReports(place.reportsBefore + 1);
        return true;
    case FaultKind::UnplugAwaitingReply:
        if (!place.answered)
            return false;
        programmer.UnplugAfterFeatureReports(place.reportsBefore + place.reports);
        return true;
    }
    return false;
}

// ---- actions ------------------------------------------------------------------------

// A request of an action that a fault is aimed at, what the user is then
// told, and what still goes out after it while the programmer is there.
struct Target {
    const char* request; // beginning of its wire line
    QString message;     // empty: nothing shown
    Lines tail;
};

template <class Rig>
struct Action {
    const char* name;
    std::function<void(Rig&)> prepare; // before the fault is armed
    std::function<void(Rig&)> act;     // what the fault hits
    std::function<void(Rig&)> recover; // what the user does before trying again
    // After the failed act; `before` is the rig's PageState before it.
    std::function<void(Rig&, const std::string& before)> check;
    std::vector<Target> targets;
    QString againWhenGone; // what trying again shows with the programmer or the servo gone
    int timeoutMs = 500;   // the wait for one reply report
    // With the programmer gone the action stops without a message: the main
    // window's status bar says why.
    bool quietWhenUnplugged = false;
};

template <class Rig>
void PrintTo(const Action<Rig>& a, std::ostream* os)
{
    *os << a.name;
}

template <class Rig>
void RunFaults(const Action<Rig>& action)
{
    for (const Target& target : action.targets) {
        SCOPED_TRACE(target.request);

        // The action without a fault.
        Lines dryWire;
        std::vector<std::vector<uint8_t>> dryPackets;
        Messages dryMessages;
        std::string dryState;
        {
            Rig dry;
            action.prepare(dry);
            dry.programmer.ClearLog();
            dry.prompter.shown.clear();
            action.act(dry);
            dryWire = WireLog(dry.programmer);
            dryPackets = dry.programmer.Packets();
            dryMessages = Told(dry.prompter);
            dryState = dry.State();
        }
        const Place place = Locate(dryWire, dryPackets, target.request);
        ASSERT_TRUE(place.found) << target.request << " is not in the action's traffic";

        for (const Fault& fault : kFaults) {
            auto rig = std::make_unique<Rig>();
            action.prepare(*rig);
            rig->programmer.ClearLog();
            rig->prompter.shown.clear();
            if (!Arm(rig->programmer, fault, place, action.timeoutMs))
                continue;
            SCOPED_TRACE(fault.name);
            CSimClock& clock = rig->backend.Clock();
            const std::string before = rig->PageState();

            const int64_t start = clock.NowUs();
            action.act(*rig);
            const int64_t cost = clock.NowUs() - start;

            const bool quiet = action.quietWhenUnplugged && !rig->programmer.Plugged();
            EXPECT_EQ(Told(rig->prompter), Shown(quiet ? QString() : target.message));
            // A late reply that comes during the next request's wait is read
            // there, as from the device: when it fits that request (the same
            // LENGTH), the request takes it instead of waiting it out.
            const int64_t late = fault.reply == ReplyFault::Delay ? kLateByMs : 0;
            EXPECT_LE(cost, (action.timeoutMs + late) * 1000LL) << "one failure, at most one time-out";
            if (!place.answered) {
                EXPECT_EQ(cost, 0) << "a request without reply never waits";
            }
            const bool sent = fault.kind == FaultKind::Reply || fault.kind == FaultKind::ServoGone
                || fault.kind == FaultKind::UnplugAwaitingReply;
            Lines wire(dryWire.begin(), dryWire.begin() + static_cast<long>(place.index + (sent ? 1 : 0)));
            if (rig->programmer.Plugged())
                wire = Concat(wire, target.tail);
            EXPECT_EQ(WireLog(rig->programmer), wire);
            if (action.check)
                action.check(*rig, before);

            // The user reads the message and tries again.
            clock.AdvanceMs(1000);
            if (action.recover)
                action.recover(*rig);
            rig->prompter.shown.clear();
            const int64_t again = clock.NowUs();
            action.act(*rig);
            EXPECT_LE(clock.NowUs() - again, action.timeoutMs * 1000LL);
            if (fault.Lasting()) {
                EXPECT_EQ(Told(rig->prompter), Shown(quiet ? QString() : action.againWhenGone))
                    << "fails cleanly again";
            } else {
                EXPECT_EQ(Told(rig->prompter), dryMessages) << "works again";
                EXPECT_EQ(rig->State(), dryState) << "as if nothing had happened";
            }
        }
    }
}

// The name of a parameterised case: the action's name.
struct ActionName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return info.param.name;
    }
};

// ---- PROGRAM -------------------------------------------------------------------------

// The PROGRAM page on the line in packet mode, as the main window leaves it,
// with a servo whose configuration differs from the page's defaults.
struct ProgramRig : SimPageRig<ServoPG> {
    ProgramRig()
    {
        ConnectInPacketMode();
        programmer.SetReg16(REG_TORQUE, 1500);
        programmer.SetReg16(REG_MAX_ANGLE, 900);
        programmer.SetReg(REG_P_RUN, 44);
        programmer.SetReg(REG_DEAD_BAND_1, 4);
        programmer.SetReg(REG_DEAD_BAND_2, 4);
        programmer.SetReg(REG_OPAQUE_31, 0x5A);
        page = std::make_unique<ServoPG>(nullptr, &session);
        page->show();
    }

    // The image byte for byte, the Instructions box and every control.
    std::string PageState() const
    {
        return "image " + Hex(page->m_config.data(), page->m_config.size()) + "\nlog "
            + page->LogText().toStdString() + "\n" + pagedriver::Snapshot(*page);
    }
    std::string State() const { return PageState() + "servo " + Hex(ServoConfig().data(), CONFIG_AREA_SIZE); }

    std::vector<uint8_t> ServoConfig() const
    {
        std::vector<uint8_t> bytes;
        for (uint8_t a = CONFIG_AREA_START; a < CONFIG_AREA_START + CONFIG_AREA_SIZE; ++a)
            bytes.push_back(programmer.Reg(a));
        return bytes;
    }

};

using ProgramAction = Action<ProgramRig>;

// A failed command changes neither the image nor what the page shows, and
// adds no line.
void ProgramUnchanged(ProgramRig& rig, const std::string& before)
{
    EXPECT_EQ(rig.PageState(), before);
}

const QString READ_FAIL = QStringLiteral("Read Servo Fail!");
const QString WRITE_FAIL = QStringLiteral("Write Servo Fail!");

class ProgramFaults : public ::testing::TestWithParam<ProgramAction> {};

TEST_P(ProgramFaults, FailCleanlyAndRecover)
{
    RunFaults(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramFaults,
    ::testing::Values(
        ProgramAction{"Read",
                      [](ProgramRig&) {},
                      [](ProgramRig& r) { r.Click(pg::IDC_READ); },
                      nullptr,
                      ProgramUnchanged,
                      {{"read 00 50", READ_FAIL, {}}},
                      READ_FAIL},
        // The whole writable range in one six-report request.
        ProgramAction{"WriteAll",
                      [](ProgramRig& r) { r.Drag(pg::IDC_TORQUE, 1200); },
                      [](ProgramRig& r) { r.Click(pg::IDC_WRITE); },
                      nullptr,
                      ProgramUnchanged,
                      {{"write 08", WRITE_FAIL, {}}},
                      WRITE_FAIL},
        // Four two-report writes; a failure stops the rest.
        ProgramAction{"SetAngles",
                      [](ProgramRig& r) {
                          r.Drag(pg::IDC_MAX_ANGLE, 900);
                          r.Drag(pg::IDC_MIN_ANGLE, 100);
                      },
                      [](ProgramRig& r) { r.Click(pg::IDC_SET_ANGLES); },
                      nullptr,
                      ProgramUnchanged,
                      {{"write 1A", WRITE_FAIL, {}}, {"write 1C", WRITE_FAIL, {}}, {"write 1E", WRITE_FAIL, {}}},
                      WRITE_FAIL},
        // Eight one-report writes.
        ProgramAction{"SetStretch",
                      [](ProgramRig& r) { r.Type(pg::IDC_ACC, "20"); },
                      [](ProgramRig& r) { r.Click(pg::IDC_SET_STRETCH); },
                      nullptr,
                      ProgramUnchanged,
                      {{"write 0D", WRITE_FAIL, {}}, {"write 2B", WRITE_FAIL, {}}},
                      WRITE_FAIL}),
    ActionName());

// SAVE and OPEN around faults: the files hold exactly what was saved, a
// failed READ cannot creep into the next SAVE, OPEN works without the
// programmer, and what was opened is what WRITE sends once it works again.
TEST(ProgramFiles, ParameterFilesAndImageHoldThroughFaults)
{
    const Place read{true, 0, 0, 0, 1, true, false};
    const Place writeAll{true, 0, 0, 0, 6, true, false};
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ProgramRig rig;
        const auto fileOf = [&](const char* name) {
            QFile f(dir.filePath(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
        };

        rig.Click(pg::IDC_READ);
        rig.prompter.savePath = dir.filePath("read.dat");
        rig.Click(pg::IDC_SAVE);
        const std::vector<uint8_t> servo = rig.ServoConfig();
        const QByteArray saved(reinterpret_cast<const char*>(servo.data()), CONFIG_AREA_SIZE);
        ASSERT_EQ(fileOf("read.dat"), saved);
        ASSERT_TRUE(rig.prompter.Messages().empty());

        // The servo changes meanwhile; then the READ that would show it fails.
        rig.programmer.SetReg(REG_P_RUN, 99);
        if (!Arm(rig.programmer, fault, read, 500))
            continue;
        const RegisterImage image = rig.page->m_config;
        rig.Click(pg::IDC_READ);
        EXPECT_EQ(Told(rig.prompter), Shown(READ_FAIL));
        EXPECT_EQ(rig.page->m_config, image);
        EXPECT_EQ(fileOf("read.dat"), saved);

        // SAVE after the failure: what was read before it, byte for byte.
        rig.prompter.savePath = dir.filePath("after.dat");
        rig.Click(pg::IDC_SAVE);
        EXPECT_EQ(fileOf("after.dat"), saved);

        // OPEN needs no programmer.
        QByteArray other = saved;
        other[REG_P_RUN] = 77;
        other[REG_DEAD_BAND_1] = other[REG_DEAD_BAND_2] = 1;
        {
            QFile f(dir.filePath("other.dat"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(other);
        }
        rig.prompter.openPath = dir.filePath("other.dat");
        rig.Click(pg::IDC_OPEN);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rig.page->m_config.data()), CONFIG_AREA_SIZE), other);

        // WRITE fails once more (the same fault again, or still gone)...
        rig.prompter.shown.clear();
        if (!fault.Lasting())
            Arm(rig.programmer, fault, writeAll, 500);
        rig.Click(pg::IDC_WRITE);
        EXPECT_EQ(Told(rig.prompter), Shown(WRITE_FAIL));

        // ...and then sends what was opened, unless the programmer is gone.
        rig.backend.Clock().AdvanceMs(1000);
        rig.prompter.shown.clear();
        rig.Click(pg::IDC_WRITE);
        if (fault.Lasting()) {
            EXPECT_EQ(Told(rig.prompter), Shown(WRITE_FAIL));
        } else {
            EXPECT_TRUE(rig.prompter.Messages().empty());
            const std::vector<uint8_t> now = rig.ServoConfig();
            EXPECT_EQ(Hex(now.data() + WRITE_ALL_START, WRITE_ALL_COUNT),
                      Hex(reinterpret_cast<const uint8_t*>(other.constData()) + WRITE_ALL_START, WRITE_ALL_COUNT));
        }
        for (const char* name : {"read.dat", "after.dat"})
            EXPECT_EQ(fileOf(name), saved) << name;
        EXPECT_EQ(fileOf("other.dat"), other);
    }
}

// ---- TEST ------------------------------------------------------------------------------

// The TEST page with a hand-fired travel timer.
struct TestRig : SimPageRig<ServoTest> {
    TestRig()
    {
        link.Connect();
        auto manual = std::make_unique<CManualTimer>();
        timer = manual.get();
        page = std::make_unique<ServoTest>(nullptr, &session, std::move(manual));
        page->show();
    }

    // The register image and every control.
    std::string PageState() const
    {
        return "regs " + Hex(page->m_regs.data(), page->m_regs.size()) + "\n" + pagedriver::Snapshot(*page);
    }
    // With the line as the programmer drives it and the servo's run-time
    // settings (torque, mode, goal).
    std::string State() const
    {
        char line[96];
        std::snprintf(line, sizeof line, "packet %d pulse %d width %d period %d adjust %d\n",
                      programmer.PacketMode(), programmer.PulseOn(), programmer.PulseWidth(),
                      programmer.PulsePeriod(), programmer.PulseAdjust());
        std::string servo;
        for (uint8_t a = REG_TORQUE_ENABLE; a <= REG_GOAL_POSITION + 1; ++a) {
            const uint8_t value = programmer.Reg(a);
            servo += Hex(&value, 1);
        }
        return PageState() + line + "servo " + servo;
    }

    void SetMode(int radio)
    {
        Click(radio);
        Click(tp::IDC_MODE_SET);
    }

    CManualTimer* timer = nullptr;
};

using TestAction = Action<TestRig>;

const QString NOT_FOUND = QStringLiteral("Not Find Servo!");
const QString MODE_WRITE_FAIL = QStringLiteral("Write Servo Fail");

void ExpectPulseModeBack(TestRig& r)
{
    EXPECT_EQ(r.page->m_regs[REG_CONTROL_MODE], CONTROL_MODE_PULSE);
    EXPECT_TRUE(r.Enabled(tp::IDC_PULSE_BAR));
    EXPECT_FALSE(r.Enabled(tp::IDC_ROBOT_START));
    if (r.programmer.Plugged()) {
        EXPECT_FALSE(r.programmer.PacketMode());
        EXPECT_TRUE(r.programmer.PulseOn());
    }
}

// A failed poll or tick stops everything, disables the robot controls and
// leaves the status labels and the goal as they were; with the programmer
// gone it stops as STOP does, the controls ready for START.
void ExpectRobotStopped(TestRig& r, const std::string& before)
{
    EXPECT_FALSE(r.timer->Running());
    EXPECT_EQ(r.Text(tp::IDC_ROBOT_START), "START");
    for (int id : {tp::IDC_GOAL, tp::IDC_ROBOT_START, tp::IDC_TORQUE, tp::IDC_TRAVEL_ENABLE})
        EXPECT_EQ(r.Enabled(id), !r.programmer.Plugged()) << id;
    const std::string now = pagedriver::Snapshot(*r.page);
    for (int id : {tp::IDC_POSITION, tp::IDC_RPM, tp::IDC_SPEED, tp::IDC_LOAD, tp::IDC_SEC_PER_60, tp::IDC_GOAL,
                   tp::IDC_GOAL_TEXT})
        EXPECT_EQ(ShownBy(now, id), ShownBy(before, id)) << id;
}

// TEST MODE from the chooser, then mode SET "Robot".
void InRobotMode(TestRig& r)
{
    r.page->EnterPulseMode(0);
    r.SetMode(tp::IDC_ROBOT);
}

// Mode SET "Normal", then "Robot": how a user gets the robot controls back
// after a failure.
void BackToRobot(TestRig& r)
{
    r.SetMode(tp::IDC_NORMAL);
    r.SetMode(tp::IDC_ROBOT);
}

class TestFaults : public ::testing::TestWithParam<TestAction> {};

TEST_P(TestFaults, FailCleanlyAndRecover)
{
    RunFaults(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Test, TestFaults,
    ::testing::Values(
        // Mode SET "Robot": on failure back to the pulse, "Normal" selected.
        TestAction{"RobotModeSet",
                   [](TestRig& r) { r.page->EnterPulseMode(0); },
                   [](TestRig& r) { r.SetMode(tp::IDC_ROBOT); },
                   nullptr,
                   [](TestRig& r, const std::string&) {
                       EXPECT_TRUE(r.page->Ctl<QAbstractButton>(tp::IDC_NORMAL)->isChecked());
                       EXPECT_EQ(r.page->m_nRobotMode, 0);
                       ExpectPulseModeBack(r);
                   },
                   {{"ping", NOT_FOUND, kToPulse},
                    {"write 32 01", MODE_WRITE_FAIL, kToPulse},
                    {"write 35 01", MODE_WRITE_FAIL, kToPulse},
                    {"write 37", MODE_WRITE_FAIL, kToPulse}},
                   NOT_FOUND},
        // Mode SET "Normal": the servo probe may fail unseen; the pulse
        // comes back all the same.
        TestAction{"NormalModeSet",
                   InRobotMode,
                   [](TestRig& r) { r.SetMode(tp::IDC_NORMAL); },
                   [](TestRig& r) { r.SetMode(tp::IDC_ROBOT); },
                   [](TestRig& r, const std::string&) { ExpectPulseModeBack(r); },
                   {{"ping", "Normal Mode", kToPulse},
                    {"write 35 00", "Normal Mode", Concat({"write 32 01"}, kToPulse)},
                    {"write 32 01", "Normal Mode", kToPulse}},
                   ""},
        TestAction{"TorqueButton",
                   InRobotMode,
                   [](TestRig& r) { r.Click(tp::IDC_TORQUE); },
                   nullptr,
                   [](TestRig& r, const std::string&) {
                       EXPECT_EQ(r.Text(tp::IDC_TORQUE), "ON");
                   },
                   {{"write 32 00", WRITE_FAIL, {}}},
                   WRITE_FAIL},
        // One status poll of window timer 2, with the servo just placed off
        // its goal.
        TestAction{"StatusPoll",
                   [](TestRig& r) {
                       InRobotMode(r);
                       r.Click(tp::IDC_ROBOT_START);
                       r.page->OnTimer(tp::TIMER_STATUS);
                   },
                   [](TestRig& r) {
                       r.programmer.SetReg16(REG_PRESENT_POSITION, 400);
                       r.page->OnTimer(tp::TIMER_STATUS);
                   },
                   [](TestRig& r) {
                       BackToRobot(r);
                       r.Click(tp::IDC_ROBOT_START);
                   },
                   [](TestRig& r, const std::string& before) {
                       ExpectRobotStopped(r, before);
                       EXPECT_EQ(FirstLine(r.PageState()), FirstLine(before)) << "the image as it was";
                   },
                   {{"read 3B 9", READ_FAIL, {}}},
                   READ_FAIL,
                   500,
                   true},
        // One travel tick at the minimum: the status read, then the goal
        // write toward the maximum.
        TestAction{"TravelTick",
                   [](TestRig& r) {
                       InRobotMode(r);
                       r.Click(tp::IDC_TRAVEL_ENABLE);
                       r.Click(tp::IDC_ROBOT_START);
                   },
                   [](TestRig& r) {
                       r.programmer.SetReg16(REG_PRESENT_POSITION, 256);
                       r.timer->Fire();
                       QCoreApplication::processEvents();
                   },
                   [](TestRig& r) {
                       BackToRobot(r);
                       r.Click(tp::IDC_ROBOT_START);
                   },
                   ExpectRobotStopped,
                   {{"read 3B 9", "Connect Servo Fail!", {}}, {"write 37 FF 02", "Connect Servo Fail!", {}}},
                   "",
                   500,
                   true},
        // START of the travel test: the end points, torque, the first goal.
        TestAction{"TravelStart",
                   [](TestRig& r) {
                       InRobotMode(r);
                       r.Click(tp::IDC_TRAVEL_ENABLE);
                   },
                   [](TestRig& r) { r.Click(tp::IDC_ROBOT_START); },
                   nullptr,
                   [](TestRig& r, const std::string&) {
                       EXPECT_EQ(r.timer->starts, 0);
                       EXPECT_EQ(r.Text(tp::IDC_ROBOT_START), "START");
                       EXPECT_TRUE(r.Enabled(tp::IDC_GOAL));
                   },
                   {{"read 18 2", READ_FAIL, {}}, {"read 1A 2", READ_FAIL, {}}, {"write 37", WRITE_FAIL, {}}},
                   READ_FAIL},
        // Manual pulse: a programmer register write, two reports, no reply.
        TestAction{"PresetPulse",
                   [](TestRig& r) { r.page->EnterPulseMode(0); },
                   [](TestRig& r) { r.Click(tp::IDC_PRESET_900 + 3); },
                   nullptr,
                   [](TestRig& r, const std::string&) {
                       EXPECT_EQ(r.Text(tp::IDC_PULSE_TEXT), "1800");
                       EXPECT_EQ(r.Position(tp::IDC_PULSE_BAR), 1800);
                   },
                   {{"pgm 0 08 07", "", {}}},
                   ""},
        // Signal SET: period and adjustment; the confirmation comes anyway.
        TestAction{"SignalSet",
                   [](TestRig& r) { r.page->EnterPulseMode(0); },
                   [](TestRig& r) { r.Click(tp::IDC_SIGNAL_SET); },
                   nullptr,
                   nullptr,
                   {{"pgm 2", "Cycle:50HZ\r\nAdjust:0us", {}}, {"pgm 4", "Cycle:50HZ\r\nAdjust:0us", {}}},
                   "Cycle:50HZ\r\nAdjust:0us"},
        // The fail-safe test: a programmer command.
        TestAction{"FailSafeTest",
                   [](TestRig& r) { r.page->EnterPulseMode(0); },
                   [](TestRig& r) { r.Click(tp::IDC_FAIL_SAFE_TEST); },
                   [](TestRig& r) { r.Click(tp::IDC_FAIL_SAFE_TEST); },
                   [](TestRig& r, const std::string&) {
                       EXPECT_EQ(r.Text(tp::IDC_FAIL_SAFE_TEST), "ON");
                   },
                   {{"cmd 10", "", {}}},
                   ""}),
    ActionName());

// ---- UPGRADE ------------------------------------------------------------------------

// The UPGRADE page, selected, with a firmware file opened.
struct UpgradeRig : SimPageRig<CUpgradeDlg> {
    UpgradeRig()
    {
        link.Connect();
        page = std::make_unique<CUpgradeDlg>(nullptr, &session);
        page->show();
        page->ActivatePage();
        const QString path = dir.filePath("firmware.hex");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(":0400000001020304F2\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
        file.close();
        prompter.openPath = path;
        Click(up::IDC_OPEN);
    }

    // The whole word image, WRITE and the link's time-out.
    std::string PageState() const
    {
        return "count " + std::to_string(page->m_pImage->m_nCount) + " words "
            + Hex(reinterpret_cast<const uint8_t*>(page->m_pImage->m_wData), sizeof page->m_pImage->m_wData)
            + "\nwrite " + (Enabled(up::IDC_WRITE) ? "on" : "off") + " timeout "
            + std::to_string(link.m_nTimeout);
    }
    std::string State() const { return PageState(); }

    QTemporaryDir dir;
};

using UpgradeAction = Action<UpgradeRig>;

class UpgradeFaults : public ::testing::TestWithParam<UpgradeAction> {};

TEST_P(UpgradeFaults, FailCleanlyAndRecover)
{
    RunFaults(GetParam());
}

// WRITE after OPEN: the one-byte probe with its long wait. A failure
// leaves the image, WRITE and the link's time-out as they were.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradeFaults,
    ::testing::Values(UpgradeAction{"Write",
                                    [](UpgradeRig& r) {
                                        ASSERT_EQ(r.page->m_pImage->m_nCount, 10);
                                        ASSERT_TRUE(r.prompter.Messages().empty());
                                    },
                                    [](UpgradeRig& r) { r.Click(up::IDC_WRITE); },
                                    nullptr,
                                    [](UpgradeRig& r, const std::string& before) {
                                        EXPECT_EQ(r.PageState(), before);
                                    },
                                    {{"read 00 1", "upgrade error", {}}},
                                    "upgrade error",
                                    5000}),
    ActionName());

// The probe waits 5000 ms: a reply later than the usual time-out is still in
// time for it, and the image stays as loaded either way.
TEST(UpgradeProbe, LateReplyWithinTheLongWaitIsAnAnswer)
{
    UpgradeRig rig;
    const std::string loaded = rig.PageState();
    rig.programmer.InjectReplyFault(ReplyFault::Delay, 4900);
    const int64_t start = rig.backend.Clock().NowUs();
    rig.Click(up::IDC_WRITE);
    EXPECT_EQ(rig.backend.Clock().NowUs() - start, 4900 * 1000);
    EXPECT_TRUE(rig.prompter.Messages().empty());
    EXPECT_EQ(rig.PageState(), loaded);
}

// ---- chooser and tabs ------------------------------------------------------------------

// The whole application on the simulated programmer.
struct AppRig {
    AppRig() { app.InitInstance(); }

    CQuelmarDlg& Chooser() const { return *app.Chooser(); }
    CServoMain& Main() const { return *app.MainWindow(); }
    void Press(int id) { pagedriver::Click(Chooser(), id); }
    void SelectTab(int index)
    {
        QTabBar* tab = Main().m_tab;
        QTest::mouseClick(tab, Qt::LeftButton, {}, tab->tabRect(index).center());
    }

    // Which windows and which page are shown.
    std::string PageState() const
    {
        std::string s = "chooser " + std::to_string(Chooser().isVisible()) + " main "
            + std::to_string(Main().isVisible()) + " page " + std::to_string(Main().m_nCurPage) + " tab "
            + std::to_string(Main().m_tab->currentIndex()) + " shown ";
        for (QWidget* page : Main().m_pPages)
            s += page->isVisible() ? "1" : "0";
        return s;
    }
    std::string State() const
    {
        return PageState() + " packet " + std::to_string(programmer.PacketMode()) + " pulse "
            + std::to_string(programmer.PulseOn()) + " torque " + std::to_string(programmer.Reg(REG_TORQUE_ENABLE))
            + " mode " + std::to_string(programmer.Reg(REG_CONTROL_MODE));
    }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    CQuelmarApp app{backend};
};

using AppAction = Action<AppRig>;

void ExpectOnTest(AppRig& r, const std::string&)
{
    EXPECT_EQ(r.PageState(), "chooser 0 main 1 page 0 tab 0 shown 100");
    if (r.programmer.Plugged()) {
        EXPECT_FALSE(r.programmer.PacketMode());
        EXPECT_TRUE(r.programmer.PulseOn());
    }
}

class AppFaults : public ::testing::TestWithParam<AppAction> {};

TEST_P(AppFaults, FailCleanlyAndRecover)
{
    RunFaults(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    App, AppFaults,
    ::testing::Values(
        // "2.PROGRAM MODE": every failure leaves the chooser up.
        AppAction{"ProgramModeButton",
                  [](AppRig&) {},
                  [](AppRig& r) { r.Press(md::IDC_PROGRAM_MODE); },
                  nullptr,
                  [](AppRig& r, const std::string& before) { EXPECT_EQ(r.PageState(), before); },
                  {{"ping", NOT_FOUND, {}},
                   {"write 32 01", MODE_WRITE_FAIL, {}},
                   {"write 35 01", MODE_WRITE_FAIL, {}},
                   {"write 37", MODE_WRITE_FAIL, {}},
                   {"write 32 00", MODE_WRITE_FAIL, {}}},
                  NOT_FOUND},
        // TEST to PROGRAM: a failure falls back to TEST with the pulse on.
        AppAction{"ProgramTab",
                  [](AppRig& r) { r.Press(md::IDC_TEST_MODE); },
                  [](AppRig& r) { r.SelectTab(mw::PAGE_PROGRAM); },
                  nullptr,
                  ExpectOnTest,
                  {{"ping", NOT_FOUND, kToPulse},
                   {"write 32 00", MODE_WRITE_FAIL, kToPulse},
                   {"write 35 01", MODE_WRITE_FAIL, kToPulse},
                   {"write 37", MODE_WRITE_FAIL, kToPulse}},
                  NOT_FOUND},
        // PROGRAM to TEST: the servo probe may fail; TEST comes up anyway.
        AppAction{"TestTab",
                  [](AppRig& r) { r.Press(md::IDC_PROGRAM_MODE); },
                  [](AppRig& r) { r.SelectTab(mw::PAGE_TEST); },
                  [](AppRig& r) { r.SelectTab(mw::PAGE_UPGRADE); },
                  ExpectOnTest,
                  {{"ping", "", kToPulse},
                   {"write 35 00", "", Concat({"write 32 01"}, kToPulse)},
                   {"write 32 01", "", kToPulse}},
                  ""},
        // TEST to UPGRADE: two commands, nothing to report.
        AppAction{"UpgradeTab",
                  [](AppRig& r) { r.Press(md::IDC_TEST_MODE); },
                  [](AppRig& r) { r.SelectTab(mw::PAGE_UPGRADE); },
                  [](AppRig& r) { r.SelectTab(mw::PAGE_TEST); },
                  [](AppRig& r, const std::string&) {
                      EXPECT_EQ(r.PageState(), "chooser 0 main 1 page 2 tab 2 shown 001");
                  },
                  {{"cmd 10", "", {}}, {"cmd 11", "", {}}},
                  ""}),
    ActionName());

} // namespace
