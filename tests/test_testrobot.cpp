// The TEST page's robot mode: mode SET, goal track bar, torque button, status
// polling and the travel test, through the real controls against the
// simulated programmer. Travel ticks are fired by hand on the test's thread
// (time stands still unless a test advances it, so a servo placed with
// SetReg16 stays put for the tick's read); the last tests run the real timer
// thread, on the simulation's clock or holding a request of its tick.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QGroupBox>
#include <QSlider>
#include <QTest>

#include "simtimerclock.h"
#include "testpagefixture.h"

using namespace tp;

namespace {

const QString NOT_FOUND = QStringLiteral("Not Find Servo!");

// The wire line of a goal write.
std::string GoalWrite(int goal)
{
    char line[32];
    std::snprintf(line, sizeof line, "write 37 %02X %02X", goal & 0xFF, (goal >> 8) & 0xFF);
    return line;
}

std::vector<std::string> GoalWrites(const std::vector<std::string>& wire)
{
    std::vector<std::string> goals;
    for (const std::string& line : wire)
        if (line.rfind("write 37", 0) == 0)
            goals.push_back(line);
    return goals;
}

} // namespace

// The page in bus mode with the servo answering, an empty wire log.
class RobotTest : public TestPageTest {
protected:
    void SetUp() override
    {
        TestPageTest::SetUp();
        ASSERT_EQ(page->EnterBusMode(1), 1);
        programmer.ClearLog();
    }

    // Runs the updates the page has posted to its own thread.
    static void Settle() { QCoreApplication::processEvents(); }

    void StartTravel()
    {
        Click(IDC_TRAVEL_ENABLE);
        Click(IDC_ROBOT_START);
    }

    // One travel tick with the servo standing at `position`, then its
    // updates. False once the timer has stopped.
    bool TickAt(int position)
    {
        programmer.SetReg16(REG_PRESENT_POSITION, static_cast<uint16_t>(position));
        const bool running = timer->Fire();
        Settle();
        return running;
    }

    void SetLimits(int minimum, int maximum)
    {
        programmer.SetReg16(REG_MIN_ANGLE, static_cast<uint16_t>(minimum));
        programmer.SetReg16(REG_MAX_ANGLE, static_cast<uint16_t>(maximum));
    }

    // 1105, 1110, 1111, 1114 all enabled (true) or all disabled (false).
    void ExpectRobotControls(bool enabled)
    {
        for (int id : {IDC_GOAL, IDC_ROBOT_START, IDC_TORQUE, IDC_TRAVEL_ENABLE})
            EXPECT_EQ(Enabled(id), enabled) << id;
    }

    std::vector<QString> StatusLabels() const
    {
        return {Text(IDC_POSITION), Text(IDC_RPM), Text(IDC_SPEED), Text(IDC_LOAD), Text(IDC_SEC_PER_60)};
    }
};

// ---- travel test ------------------------------------------------------------------

TEST_F(RobotTest, TravelStartReadsTheLimitsWritesTheMinimumAndLocksTheControls)
{
    StartTravel();

    EXPECT_EQ(Wire(), (std::vector<std::string>{"read 18 2", "read 1A 2", "write 32 01", GoalWrite(256)}));
    EXPECT_EQ(Position(IDC_GOAL), 256);
    EXPECT_EQ(Text(IDC_GOAL_TEXT), "Goal:256");
    EXPECT_EQ(Text(IDC_ROBOT_START), "STOP");
    EXPECT_EQ(Text(IDC_TORQUE), "ON");
    EXPECT_TRUE(Enabled(IDC_ROBOT_START));
    for (int id : {IDC_GOAL, IDC_TORQUE, IDC_TRAVEL_ENABLE})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(timer->Running());
    EXPECT_EQ(timer->period, 20);
}

TEST_F(RobotTest, GoalSwitchesWithinFiveCountsOfEitherEnd)
{
    StartTravel();
    programmer.ClearLog();

    // Limits 256 and 767: the goal turns at 261 or less and 762 or more, and
    // each end counts once until the other one has been reached.
    const struct {
        int position;
        int goalAfter; // -1: no goal write in this tick
    } ticks[] = {
        {262, -1}, {261, 767}, {200, -1}, {761, -1}, {762, 256}, {900, -1}, {261, 767}, {767, 256},
    };
    int goal = 256;
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.position);
        programmer.ClearLog();
        ASSERT_TRUE(TickAt(t.position));
        std::vector<std::string> expected = {"read 3B 9"};
        if (t.goalAfter >= 0) {
            expected.push_back(GoalWrite(t.goalAfter));
            goal = t.goalAfter;
        }
        EXPECT_EQ(Wire(), expected);
        EXPECT_EQ(Position(IDC_GOAL), goal);
        EXPECT_EQ(Text(IDC_GOAL_TEXT), QStringLiteral("Goal:%1").arg(goal));
        EXPECT_EQ(Text(IDC_POSITION), QString::number(t.position));
    }
}

TEST_F(RobotTest, MovingServoIsTimedFromOneGoalChangeToTheNext)
{
    StartTravel();
    // From the centre to 256 and then 10 ticks for each full travel of 511
    // counts: 0.12 s per 60 degrees, 83 rpm, every time.
    int switches = 0;
    for (int i = 0; i < 40; ++i) {
        backend.Clock().AdvanceMs(20);
        programmer.ClearLog();
        ASSERT_TRUE(timer->Fire());
        Settle();
        if (!GoalWrites(Wire()).empty())
            ++switches;
        if (switches >= 2) {
            EXPECT_EQ(Text(IDC_SEC_PER_60), "0.12");
            EXPECT_EQ(Text(IDC_RPM), "83");
        }
    }
    EXPECT_GE(switches, 4);
    // Speed and torque come from the servo as it moves.
    EXPECT_NE(Text(IDC_SPEED), "0");
    EXPECT_NE(Text(IDC_LOAD), "0");
}

TEST_F(RobotTest, FullScaleTravelOfFiftyTicksShowsItsSpeedAndPollingKeepsIt)
{
    SetLimits(0, 1023);
    StartTravel();
    ASSERT_TRUE(TickAt(0)); // at the minimum: now heading for 1023
    EXPECT_EQ(Position(IDC_GOAL), 1023);
    for (int i = 0; i < 49; ++i)
        ASSERT_TRUE(TickAt(500));
    ASSERT_TRUE(TickAt(1023)); // the 50th tick arrives
    EXPECT_EQ(Position(IDC_GOAL), 0);
    EXPECT_EQ(Text(IDC_SEC_PER_60), "0.30");
    EXPECT_EQ(Text(IDC_RPM), "33");

    // Polling shows the servo's values and leaves the measured ones.
    Click(IDC_ROBOT_START); // STOP
    Click(IDC_TRAVEL_ENABLE);
    Click(IDC_ROBOT_START); // START polling
    programmer.SetReg16(REG_PRESENT_POSITION, 700);
    page->OnTimer(TIMER_STATUS);
    EXPECT_EQ(Text(IDC_POSITION), "700");
    EXPECT_EQ(Text(IDC_SEC_PER_60), "0.30");
    EXPECT_EQ(Text(IDC_RPM), "33");
}

// A counter of the paint events its object gets.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The travel test's figures change at every tick: each new one repaints
// only itself, not the group box beneath it, whose style sheet's frame and
// title cost several times the figure.
TEST_F(RobotTest, ANewFigureRepaintsOnlyItself)
{
    QGroupBox* status = nullptr;
    for (QGroupBox* box : page->findChildren<QGroupBox*>())
        if (box->title() == QLatin1String("Status"))
            status = box;
    ASSERT_NE(status, nullptr);
    StartTravel();
    ASSERT_TRUE(TickAt(400));
    PaintCounter boxPaints, figurePaints;
    status->installEventFilter(&boxPaints);
    page->Control(IDC_POSITION)->installEventFilter(&figurePaints);
    for (int position = 401; position < 404; ++position) {
        ASSERT_TRUE(TickAt(position));
        page->repaint(page->Control(IDC_POSITION)->geometry()); // what the window's next frame paints
        EXPECT_EQ(Text(IDC_POSITION), QString::number(position));
    }
    EXPECT_GE(figurePaints.paints, 3);
    EXPECT_EQ(boxPaints.paints, 0);
}

TEST_F(RobotTest, EqualLimitsFireBothArrivalsInEveryTick)
{
    SetLimits(500, 500);
    StartTravel();
    for (int i = 0; i < 3; ++i) {
        programmer.ClearLog();
        ASSERT_TRUE(TickAt(500));
        EXPECT_EQ(Wire(), (std::vector<std::string>{"read 3B 9", GoalWrite(500), GoalWrite(500)}));
        // The second computation has zero ticks over a zero span: no value.
        EXPECT_EQ(Text(IDC_SEC_PER_60), "--");
        EXPECT_EQ(Text(IDC_RPM), "--");
        EXPECT_EQ(Text(IDC_POSITION), "500");
    }
}

// How a travel tick fails, and where the servo stands for that tick.
struct TickFailure {
    const char* name;
    void (*fault)(CSimProgrammer&);
    int position;
};

void PrintTo(const TickFailure& f, std::ostream* os) { *os << f.name; }

class RobotTickFailureTest : public RobotTest, public ::testing::WithParamInterface<TickFailure> {};

TEST_P(RobotTickFailureTest, StopsEverythingAndDisablesTheRobotControls)
{
    StartTravel();
    ASSERT_TRUE(TickAt(256)); // goal now 767
    ASSERT_TRUE(TickAt(500));

    programmer.SetReg16(REG_PRESENT_POSITION, static_cast<uint16_t>(GetParam().position));
    GetParam().fault(programmer);
    EXPECT_FALSE(timer->Fire());
    Settle();

    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Connect Servo Fail!"});
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    ExpectRobotControls(false);
    // The track bar follows only goals that were written; the status labels
    // keep the last good read.
    EXPECT_EQ(Position(IDC_GOAL), 767);
    EXPECT_EQ(Text(IDC_POSITION), "500");
}

INSTANTIATE_TEST_SUITE_P(
    RobotTickFaults, RobotTickFailureTest,
    ::testing::Values(TickFailure{"ServoGone", [](CSimProgrammer& p) { p.SetServoAttached(false); }, 500},
                      // The status read is answered, the goal write at the
                      // maximum end is not.
                      TickFailure{"GoalWriteUnanswered",
                                  [](CSimProgrammer& p) {
                                      p.InjectReplyFault(ReplyFault::Delay, 0);
                                      p.InjectReplyFault(ReplyFault::Drop);
                                  },
                                  762}),
    [](const ::testing::TestParamInfo<TickFailure>& info) { return std::string(info.param.name); });

// A timer whose Stop lets one more tick run first, as a tick does that is
// under way on its thread when the user presses STOP.
class CTickDuringStopTimer : public CManualTimer {
public:
    void Stop() override
    {
        if (tickOnStop && Running()) {
            tickOnStop = false;
            Fire();
        }
        CManualTimer::Stop();
    }
    bool tickOnStop = false;
};

TEST_F(RobotTest, TickFailingWhileStopWaitsIsReportedAndStopsForGood)
{
    auto owned = std::make_unique<CTickDuringStopTimer>();
    CTickDuringStopTimer* slow = owned.get();
    page = std::make_unique<ServoTest>(nullptr, &session, std::move(owned));
    page->show();
    ASSERT_EQ(page->EnterBusMode(1), 1);
    StartTravel();
    ASSERT_TRUE(slow->Fire());
    Settle();

    programmer.SetServoAttached(false); // that last tick fails
    slow->tickOnStop = true;
    Click(IDC_ROBOT_START); // STOP
    Settle();

    EXPECT_FALSE(slow->tickOnStop);
    EXPECT_FALSE(slow->Running());
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Connect Servo Fail!"});
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    ExpectRobotControls(false);
}

// START of the travel test when one of its requests goes unanswered.
struct StartFailure {
    const char* name;
    int answered; // replies that come back before one is dropped
    const char* message;
    std::vector<std::string> wire;
};

void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class RobotStartFailureTest : public RobotTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(RobotStartFailureTest, StartsNothing)
{
    for (int i = 0; i < GetParam().answered; ++i)
        programmer.InjectReplyFault(ReplyFault::Delay, 0);
    programmer.InjectReplyFault(ReplyFault::Drop);

    StartTravel();

    EXPECT_EQ(prompter.Messages(), std::vector<QString>{GetParam().message});
    EXPECT_EQ(Wire(), GetParam().wire);
    EXPECT_EQ(timer->starts, 0);
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    ExpectRobotControls(true);
    EXPECT_EQ(Position(IDC_GOAL), 511);
}

INSTANTIATE_TEST_SUITE_P(
    RobotStartFaults, RobotStartFailureTest,
    ::testing::Values(StartFailure{"MinimumAngle", 0, "Read Servo Fail!", {"read 18 2"}},
                      StartFailure{"MaximumAngle", 1, "Read Servo Fail!", {"read 18 2", "read 1A 2"}},
                      StartFailure{"Torque", 2, "Write Servo Fail!", {"read 18 2", "read 1A 2", "write 32 01"}},
                      StartFailure{"Goal", 3, "Write Servo Fail!",
                                   {"read 18 2", "read 1A 2", "write 32 01", "write 37 00 01"}}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

// ---- status polling ----------------------------------------------------------------

TEST_F(RobotTest, PollingShowsTheStatusBlock)
{
    Click(IDC_ROBOT_START);
    EXPECT_EQ(Text(IDC_ROBOT_START), "STOP");
    EXPECT_FALSE(Enabled(IDC_TRAVEL_ENABLE));
    EXPECT_TRUE(Enabled(IDC_GOAL));
    EXPECT_TRUE(Enabled(IDC_TORQUE));
    EXPECT_EQ(timer->starts, 0);

    // Placed off its goal (511): the servo drives toward it.
    programmer.SetReg16(REG_PRESENT_POSITION, 300);
    page->OnTimer(TIMER_STATUS);
    EXPECT_EQ(Wire(), std::vector<std::string>{"read 3B 9"});
    EXPECT_EQ(StatusLabels(), (std::vector<QString>{"300", "0", QString::number(programmer.Reg16(REG_PRESENT_SPEED)),
                                                    QString::number(CSimServo::MOVING_LOAD), "0.00"}));
    EXPECT_GT(programmer.Reg16(REG_PRESENT_SPEED), 0);

    // FF FF is shown as the signed number it is.
    programmer.SetReg16(REG_PRESENT_POSITION, 0xFFFF);
    page->OnTimer(TIMER_STATUS);
    EXPECT_EQ(Text(IDC_POSITION), "-1");
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(RobotTest, PollingRunsOnTheWindowTimerUntilStop)
{
    Click(IDC_ROBOT_START);
    EXPECT_EQ(WindowTimerPeriods(page.get()), std::vector<int>{20});
    for (int tick = 0; tick < 2; ++tick)
        ASSERT_TRUE(FireWindowTimer(page.get(), 20));
    EXPECT_EQ(Wire(), (std::vector<std::string>{"read 3B 9", "read 3B 9"}));

    Click(IDC_ROBOT_START); // STOP
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    ExpectRobotControls(true);
    EXPECT_TRUE(WindowTimerPeriods(page.get()).empty());
}

TEST_F(RobotTest, FailedPollStopsAndDisablesTheRobotControls)
{
    programmer.SetReg16(REG_PRESENT_POSITION, 400);
    Click(IDC_ROBOT_START);
    page->OnTimer(TIMER_STATUS);
    const std::vector<QString> shown = StatusLabels();

    programmer.InjectReplyFault(ReplyFault::Drop);
    programmer.SetReg16(REG_PRESENT_POSITION, 450);
    page->OnTimer(TIMER_STATUS);

    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Read Servo Fail!"});
    EXPECT_EQ(StatusLabels(), shown);
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    ExpectRobotControls(false);
    // The window timer is stopped too.
    EXPECT_TRUE(WindowTimerPeriods(page.get()).empty());
}

// ---- mode SET ----------------------------------------------------------------------

// The page as created, before any mode was entered.
class RobotModeTest : public TestPageTest {};

TEST_F(RobotModeTest, RobotAndNormalSwitchTheModeWithTheirMessages)
{
    page->EnterPulseMode(0);
    programmer.ClearLog();

    Click(IDC_ROBOT);
    Click(IDC_MODE_SET);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Robot Mode"});
    EXPECT_TRUE(programmer.PacketMode());
    EXPECT_TRUE(Enabled(IDC_ROBOT_START));
    EXPECT_FALSE(Enabled(IDC_PULSE_BAR));

    // Already there: nothing at all.
    prompter.shown.clear();
    programmer.ClearLog();
    Click(IDC_MODE_SET);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(Wire().empty());

    // Normal says so even when the servo does not answer its probe.
    programmer.SetServoAttached(false);
    Click(IDC_NORMAL);
    Click(IDC_MODE_SET);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Normal Mode"});
    EXPECT_FALSE(programmer.PacketMode());
    EXPECT_TRUE(Enabled(IDC_PULSE_BAR));
    EXPECT_FALSE(Enabled(IDC_ROBOT_START));

    prompter.shown.clear();
    programmer.ClearLog();
    Click(IDC_MODE_SET);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(Wire().empty());
}

TEST_F(RobotModeTest, RobotWithoutServoFallsBackToPulseWithoutAnotherProbe)
{
    page->EnterPulseMode(0);
    programmer.SetServoAttached(false);
    programmer.ClearLog();

    Click(IDC_ROBOT);
    Click(IDC_MODE_SET);

    EXPECT_EQ(prompter.Messages(), std::vector<QString>{NOT_FOUND});
    EXPECT_EQ(Wire(), (std::vector<std::string>{"cmd 10", "cmd 11", "ping", "cmd 7", "pgm 0 DC 05", "pgm 2 20 4E",
                                                "pgm 4 00", "cmd 9"}));
    EXPECT_TRUE(page->Ctl<QAbstractButton>(IDC_NORMAL)->isChecked());
    EXPECT_FALSE(page->Ctl<QAbstractButton>(IDC_ROBOT)->isChecked());
    EXPECT_EQ(page->m_nRobotMode, 0);
    EXPECT_TRUE(Enabled(IDC_PULSE_BAR));
    EXPECT_FALSE(Enabled(IDC_ROBOT_START));
}

TEST_F(RobotModeTest, SetWithAnInvalidBoxActsOnThePreviousRadioChoice)
{
    Click(IDC_ROBOT);
    Click(IDC_MODE_SET); // bus mode, Robot recorded in the field
    page->EnterPulseMode(0); // as a tab change would; the radios stay
    prompter.shown.clear();

    Click(IDC_NORMAL);
    Type(IDC_SWEEP_INTERVAL, "5000");
    Click(IDC_MODE_SET);

    EXPECT_EQ(prompter.Messages(),
              (std::vector<QString>{QStringLiteral("Please enter an integer between 200 and 2000."), "Robot Mode"}));
    EXPECT_TRUE(programmer.PacketMode());
}

// ---- torque and goal ---------------------------------------------------------------

TEST_F(RobotTest, TorqueButtonTogglesAndKeepsItsCaptionOnFailure)
{
    Click(IDC_TORQUE);
    EXPECT_EQ(Wire(), std::vector<std::string>{"write 32 00"});
    EXPECT_EQ(Text(IDC_TORQUE), "OFF");
    EXPECT_EQ(programmer.Reg(REG_TORQUE_ENABLE), 0);

    programmer.ClearLog();
    Click(IDC_TORQUE);
    EXPECT_EQ(Wire(), std::vector<std::string>{"write 32 01"});
    EXPECT_EQ(Text(IDC_TORQUE), "ON");

    programmer.InjectReplyFault(ReplyFault::Drop);
    Click(IDC_TORQUE);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Write Servo Fail!"});
    EXPECT_EQ(Text(IDC_TORQUE), "ON");
}

TEST_F(RobotTest, GoalTrackBarWritesOnUserMovesOnly)
{
    auto* bar = page->Ctl<QSlider>(IDC_GOAL);

    // A key step: the move and its end of movement.
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(Wire(), (std::vector<std::string>{GoalWrite(512), GoalWrite(512)}));
    EXPECT_EQ(Text(IDC_GOAL_TEXT), "Goal:512");
    EXPECT_EQ(programmer.Reg16(REG_GOAL_POSITION), 512);

    // A drag step writes once; letting go writes thumb position and end.
    programmer.ClearLog();
    bar->setSliderDown(true);
    bar->setSliderPosition(600);
    EXPECT_EQ(Wire(), std::vector<std::string>{GoalWrite(600)});
    EXPECT_EQ(Text(IDC_GOAL_TEXT), "Goal:600");
    bar->setSliderDown(false);
    EXPECT_EQ(Wire(), (std::vector<std::string>{GoalWrite(600), GoalWrite(600), GoalWrite(600)}));

    programmer.ClearLog();
    bar->setValue(100);
    EXPECT_TRUE(Wire().empty());
    EXPECT_TRUE(prompter.Messages().empty());

    // A failed write still shows the new goal.
    programmer.InjectReplyFault(ReplyFault::Drop);
    programmer.InjectReplyFault(ReplyFault::Drop);
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(prompter.Messages(), (std::vector<QString>{"Write Servo Fail", "Write Servo Fail"}));
    EXPECT_EQ(Text(IDC_GOAL_TEXT), "Goal:99");
}

// ---- label texts -------------------------------------------------------------------

TEST(RobotTexts, FiniteValuesAreFormattedAndOthersShowNoNumber)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        const char* text;
    } secPer60[] = {{0.3f, "0.30"}, {0.006f, "0.01"}, {-0.25575f, "-0.26"}, {0.0f, "0.00"},
                    {inf, "--"},    {-inf, "--"},     {std::nanf(""), "--"}};
    for (const auto& c : secPer60)
        EXPECT_EQ(ServoTest::SecPer60Text(c.value), c.text) << c.value;

    EXPECT_EQ(ServoTest::RpmText(33, true), "33");
    EXPECT_EQ(ServoTest::RpmText(-39, true), "-39");
    EXPECT_EQ(ServoTest::RpmText(0, false), "--");
}

// ---- the real timer thread -------------------------------------------------------

// The page with its own timer thread, with the travel test started, on the
// simulation's virtual clock, which the test moves on a period at a time
// (CSimTimerClock); each report is answered after 1 ms of it. The ticks run
// on that thread and hand their run to the window, whose events the test
// lets through after each period.
class RobotTimerThreadTest : public ::testing::Test, protected SimPageRig<ServoTest> {
protected:
    void SetUp() override
    {
        programmer.SetReportLatencyUs(1000);
        ASSERT_EQ(link.Connect(), 1);
        auto ownedClock = std::make_unique<CSimTimerClock>(backend.Clock());
        clock = ownedClock.get();
        auto ownedTimer = std::make_unique<CThreadTimer>(std::move(ownedClock));
        timer = ownedTimer.get();
        page = std::make_unique<ServoTest>(nullptr, &session, std::move(ownedTimer));
        page->show();
        ASSERT_EQ(page->EnterBusMode(1), 1);
        Click(IDC_TRAVEL_ENABLE);
        Click(IDC_ROBOT_START);
        ASSERT_EQ(Text(IDC_ROBOT_START), "STOP");
    }

    // One period of the servo's time: its tick, if one is due.
    void RunPeriod() { clock->RunFor(20000, *timer); }

    CSimTimerClock* clock = nullptr;
    CThreadTimer* timer = nullptr;
};

TEST_F(RobotTimerThreadTest, TravelsBetweenTheEndsAndStops)
{
    // The goal turns about 100 ms after START and then every 200 ms.
    int goal = Position(IDC_GOAL);
    int switches = 0;
    for (int period = 0; period < 100 && switches < 3; ++period) {
        RunPeriod();
        QCoreApplication::processEvents();
        const int now = Position(IDC_GOAL);
        if (now != goal) {
            ++switches;
            goal = now;
            EXPECT_EQ(Text(IDC_GOAL_TEXT), QStringLiteral("Goal:%1").arg(goal));
        }
    }
    EXPECT_EQ(switches, 3);
    EXPECT_TRUE(goal == 256 || goal == 767) << goal;
    bool ok = false;
    const int position = Text(IDC_POSITION).toInt(&ok);
    EXPECT_TRUE(ok && position >= 250 && position <= 770) << position;
    EXPECT_GT(Text(IDC_SEC_PER_60).toDouble(), 0.0);
    EXPECT_TRUE(prompter.Messages().empty());

    // STOP ends the thread's sleep toward its next deadline, which this
    // clock reaches only when the test moves it on: a STOP that waited for
    // the deadline would never return.
    Click(IDC_ROBOT_START);
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    EXPECT_FALSE(timer->Running());

    programmer.ClearLog();
    for (int period = 0; period < 3; ++period)
        RunPeriod();
    QCoreApplication::processEvents();
    EXPECT_TRUE(WireLog(programmer).empty());
}

TEST_F(RobotTimerThreadTest, PageGoesAwayWhileTicksRun)
{
    for (int period = 0; period < 5; ++period)
        RunPeriod();
    // The page goes with the update of its last tick still waiting in the
    // event queue and its thread asleep before the next deadline.
    page.reset();
    // Updates it had posted die with it.
    QCoreApplication::processEvents();
    programmer.ClearLog();
    backend.Clock().AdvanceMs(40);
    QCoreApplication::processEvents();
    EXPECT_TRUE(WireLog(programmer).empty());
}

// Stop ends the travel timer's wait at once, however far off its deadline:
// a timer an hour from its first tick stops (one that slept to its deadline
// regardless of Stop would hold Stop for that hour). That the thread costs
// nothing between its ticks is bench_travel's figure (timer_thread_cpu_percent).
TEST(TravelTimer, StopEndsTheWaitForTheNextDeadline)
{
    CThreadTimer timer;
    std::atomic<int> ticks{0};
    timer.Start(3600 * 1000, [&ticks] {
        ++ticks;
        return true;
    });
    EXPECT_TRUE(timer.Running());
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    EXPECT_EQ(ticks.load(), 0);
}

// ---- a tick held inside its request -----------------------------------------------

// A HID backend over the simulated one that can hold one request of the
// link inside itself: armed with a request's wire line, it holds the first
// wait for that request's reply (the request has reached the servo) until
// the test lets it go.
class CHoldingBackend : public CHidBackend {
public:
    CHoldingBackend(CSimHidBackend& sim, CSimProgrammer& programmer) : m_sim(sim), m_programmer(programmer) {}

    std::vector<std::string> Enumerate() override { return m_sim.Enumerate(); }
    std::unique_ptr<CHidDevice> Open(const std::string& path, int& error) override
    {
        std::unique_ptr<CHidDevice> device = m_sim.Open(path, error);
        if (!device)
            return nullptr;
        return std::make_unique<Device>(std::move(device), *this);
    }

    void Arm(const std::string& line)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_armed = line;
    }
    // True once the armed request is being held.
    bool WaitHeld(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [this] { return m_held; });
    }
    void Release()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    class Device : public CHidDevice {
    public:
        Device(std::unique_ptr<CHidDevice> inner, CHoldingBackend& owner) : m_inner(std::move(inner)), m_owner(owner) {}
        bool GetAttributes(uint16_t& v, uint16_t& p) override { return m_inner->GetAttributes(v, p); }
        bool GetManufacturerString(char16_t* b, size_t n) override { return m_inner->GetManufacturerString(b, n); }
        bool GetProductString(char16_t* b, size_t n) override { return m_inner->GetProductString(b, n); }
        void GetReportLengths(int& f, int& i, int& o) override { m_inner->GetReportLengths(f, i, o); }
        bool SendFeatureReport(const uint8_t* r, size_t n) override { return m_inner->SendFeatureReport(r, n); }
        int ReadInputReport(uint8_t* r, size_t n, int timeoutMs) override
        {
            if (timeoutMs != 0) // not the clearing of stale reports before a request
                m_owner.HoldIfArmed();
            return m_inner->ReadInputReport(r, n, timeoutMs);
        }
        bool SendOutputReport(const uint8_t* r, size_t n, int t) override { return m_inner->SendOutputReport(r, n, t); }
        bool GetFeatureReport(uint8_t* r, size_t n) override { return m_inner->GetFeatureReport(r, n); }

    private:
        std::unique_ptr<CHidDevice> m_inner;
        CHoldingBackend& m_owner;
    };

    void HoldIfArmed()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_armed.empty() || m_held)
            return;
        const std::vector<std::string> wire = WireLog(m_programmer);
        if (wire.empty() || wire.back() != m_armed)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }

    CSimHidBackend& m_sim;
    CSimProgrammer& m_programmer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_armed;
    bool m_held = false;
    bool m_released = false;
};

// The page's own timer thread, with a hook that runs when Stop is called,
// before Stop waits for the tick in progress.
class CHookedTimer : public CPeriodicTimer {
public:
    void Start(int periodMs, std::function<bool()> tick) override { m_timer.Start(periodMs, std::move(tick)); }
    void Stop() override
    {
        if (onStop)
            std::exchange(onStop, nullptr)();
        m_timer.Stop();
    }
    bool Running() const override { return m_timer.Running(); }

    std::function<void()> onStop;

private:
    CThreadTimer m_timer;
};

// The page in bus mode on its real timer thread, over a link whose requests
// can be held, with the servo standing at the minimum end (256).
struct HeldTickRig {
    HeldTickRig()
    {
        link.Connect();
        auto owned = std::make_unique<CHookedTimer>();
        timer = owned.get();
        page = std::make_unique<ServoTest>(nullptr, &session, std::move(owned));
        page->show();
        page->EnterBusMode(1);
        programmer.SetReg16(REG_PRESENT_POSITION, 256);
    }

    void Click(int id) { pagedriver::Click(*page, id); }
    QString Text(int id) const { return pagedriver::Text(*page, id); }
    bool Enabled(int id) const { return page->Control(id)->isEnabled(); }

    CSimHidBackend sim; // virtual time: the servo stays where it is put
    CSimProgrammer& programmer = sim.AddProgrammer();
    CHoldingBackend holding{sim, programmer};
    CServoUsb link{nullptr, holding};
    CServoSession session{link};
    CScriptedPrompter prompter;
    CHookedTimer* timer = nullptr;
    std::unique_ptr<ServoTest> page;
};

// How the user ends the travel test while a tick is inside its request.
struct StopWay {
    const char* name;
    void (*stop)(HeldTickRig&);
    bool pageStays;
};

const StopWay kStopWays[] = {
    {"STOP", [](HeldTickRig& r) { r.Click(IDC_ROBOT_START); }, true},
    // What the main window calls first when the TEST tab is left.
    {"TabChange", [](HeldTickRig& r) { r.page->StopAll(); }, true},
    {"Close", [](HeldTickRig& r) { r.page.reset(); }, false},
};

// The first tick finds the servo at the minimum end and sends it to the
// maximum; the user stops the test while that goal write awaits its reply.
TEST(RobotHeldTick, GoalWrittenByTheLastTickIsShown)
{
    for (const StopWay& way : kStopWays) {
        SCOPED_TRACE(way.name);
        HeldTickRig r;
        r.holding.Arm(GoalWrite(767));
        r.Click(IDC_TRAVEL_ENABLE);
        r.Click(IDC_ROBOT_START);
        ASSERT_TRUE(r.holding.WaitHeld(std::chrono::seconds(5)));
        QCoreApplication::processEvents();
        EXPECT_EQ(r.Text(IDC_GOAL_TEXT), "Goal:256") << "nothing of the held tick is shown yet";

        r.timer->onStop = [&r] { r.holding.Release(); };
        way.stop(r);
        EXPECT_EQ(r.programmer.Reg16(REG_GOAL_POSITION), 767);
        EXPECT_TRUE(r.prompter.Messages().empty());
        if (!way.pageStays)
            continue;
        // What the servo was last told is what the page shows and keeps.
        EXPECT_EQ(r.page->Ctl<QSlider>(IDC_GOAL)->value(), 767);
        EXPECT_EQ(r.Text(IDC_GOAL_TEXT), "Goal:767");
        EXPECT_EQ(GetReg16(r.page->m_regs.data(), REG_GOAL_POSITION), 767);
        EXPECT_EQ(r.Text(IDC_POSITION), "256");
        EXPECT_EQ(r.Text(IDC_ROBOT_START), "START");
        QCoreApplication::processEvents();
        EXPECT_EQ(r.page->Ctl<QSlider>(IDC_GOAL)->value(), 767);
        if (std::string(way.name) == "STOP") {
            for (int id : {IDC_GOAL, IDC_TORQUE, IDC_TRAVEL_ENABLE, IDC_ROBOT_START})
                EXPECT_TRUE(r.Enabled(id)) << id;
        }
        // No tick after the stop.
        r.programmer.ClearLog();
        QTest::qWait(60);
        EXPECT_TRUE(WireLog(r.programmer).empty());
    }
}

// The first tick's status read is under way when the user stops the test,
// and the programmer is unplugged before its reply comes: the test stops as
// STOP stops it, without a box (the main window's status bar says why).
TEST(RobotHeldTick, FailureOfTheLastTickWithTheProgrammerGoneStopsQuietly)
{
    for (const StopWay& way : kStopWays) {
        SCOPED_TRACE(way.name);
        HeldTickRig r;
        r.holding.Arm("read 3B 9");
        r.Click(IDC_TRAVEL_ENABLE);
        r.Click(IDC_ROBOT_START);
        ASSERT_TRUE(r.holding.WaitHeld(std::chrono::seconds(5)));

        r.timer->onStop = [&r] {
            r.programmer.Unplug();
            r.holding.Release();
        };
        way.stop(r);
        if (!way.pageStays) {
            EXPECT_TRUE(r.prompter.Messages().empty()) << "no page left to report on";
            continue;
        }
        EXPECT_TRUE(r.prompter.Messages().empty());
        EXPECT_EQ(r.Text(IDC_ROBOT_START), "START");
        for (int id : {IDC_GOAL, IDC_ROBOT_START, IDC_TORQUE, IDC_TRAVEL_ENABLE})
            EXPECT_TRUE(r.Enabled(id)) << id;
        QCoreApplication::processEvents();
        EXPECT_TRUE(r.prompter.Messages().empty()) << "nor later";
    }
}
