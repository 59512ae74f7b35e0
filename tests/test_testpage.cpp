// The TEST page's core: what it shows at start, the entry checks, the manual
// pulse controls and the two mode changes, checked on the wire.

#include "testpagefixture.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>

using namespace tp;

namespace {

using Lines = std::vector<std::string>;

// The wire lines of a return to pulse control. Words go low byte first: DC 05 is 0x05DC, a width
// of 1500, and 20 4E is 0x4E20, the 20000 shown in the cycle box. The final cmd 9 is left out
// because it depends on the fail-safe button.
const Lines kPulseRestore = {"cmd 7", "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00"};

// Joins expected wire fragments in the order given, so an optional probe before the restore or a
// cmd 9 after it can be spelled out at the place of use.
Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Runs on the page as the fixture leaves it, before either mode is entered. Controls that pulse
// mode later disables, such as the goal bar and the step size, are still enabled here.
TEST_F(TestPageTest, ShowsItsInitialStateAndSendsNothing)
{
    // Pairs of control id and expected text. The id is printed on a mismatch, since several
    // controls share the text "0" or "START".
    const std::pair<int, const char*> texts[] = {
        {IDC_SWEEP_INTERVAL, "500"}, {IDC_STEP_SIZE, "10"}, {IDC_CYCLE, "20000"}, {IDC_ADJUST, "0"},
        {IDC_GOAL_TEXT, "Goal:511"}, {IDC_POSITION, "0"},   {IDC_RPM, "0"},       {IDC_SPEED, "0"},
        {IDC_SEC_PER_60, "0.00"},    {IDC_LOAD, "0"},       {IDC_AUTO_START, "START"},
        {IDC_ROBOT_START, "START"},  {IDC_TORQUE, "ON"},    {IDC_FAIL_SAFE_TEST, "OFF"},
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ(Text(id), QString::fromUtf8(text)) << id;
    EXPECT_TRUE(page->Ctl<QAbstractButton>(IDC_SWEEP)->isChecked());
    EXPECT_TRUE(page->Ctl<QAbstractButton>(IDC_NORMAL)->isChecked());
    EXPECT_FALSE(page->Ctl<QAbstractButton>(IDC_TRAVEL_ENABLE)->isChecked());
    EXPECT_EQ(Position(IDC_GOAL), 511);
    for (int id : {IDC_PULSE_BAR, IDC_STEP_SIZE, IDC_GOAL, IDC_TORQUE, IDC_ROBOT_START, IDC_MODE_SET})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(page->Control(IDC_GOAL)->property("controlId").toInt(), IDC_GOAL);
    EXPECT_TRUE(Wire().empty());
}

TEST_F(TestPageTest, EnterPulseModeRestoresTheProgrammer)
{
    // Argument 0 skips the servo probe, so the log holds programmer commands and no ping.
    page->EnterPulseMode(0);
    // cmd 9 comes after the width and cycle are restored, and it is the line that disappears when
    // the fail-safe test is on.
    EXPECT_EQ(Wire(), Concat({kPulseRestore, {"cmd 9"}}));
    EXPECT_TRUE(programmer.PulseOn());
    EXPECT_FALSE(programmer.PacketMode());
    EXPECT_TRUE(Enabled(IDC_PULSE_BAR));
    EXPECT_FALSE(Enabled(IDC_STEP_SIZE)) << "Sweep is selected";
    EXPECT_FALSE(Enabled(IDC_GOAL));
    EXPECT_TRUE(Enabled(IDC_MODE_SET));

    // With the fail-safe test on, the pulse output stays off.
    programmer.ClearLog();
    // Changing the caption alone is enough: the page takes the fail-safe state from the button's
    // text, so the text is state and not just a label.
    page->Ctl<QPushButton>(IDC_FAIL_SAFE_TEST)->setText("ON");
    page->EnterPulseMode(0);
    EXPECT_EQ(Wire(), kPulseRestore);

    // A probe puts the servo back under pulse control first, when it answers.
    programmer.ClearLog();
    page->Ctl<QPushButton>(IDC_FAIL_SAFE_TEST)->setText("OFF");
    page->EnterPulseMode(1);
    // The two servo writes depend on the ping being answered: 35 back to 00 leaves bus control,
    // then 32 to 01 turns torque on. With the servo detached below, the sequence goes from the
    // ping straight to the restore.
    EXPECT_EQ(Wire(), Concat({{"cmd 10", "cmd 11", "ping", "write 35 00", "write 32 01"}, kPulseRestore, {"cmd 9"}}));

    programmer.ClearLog();
    programmer.SetServoAttached(false);
    page->EnterPulseMode(1);
    EXPECT_EQ(Wire(), Concat({{"cmd 10", "cmd 11", "ping"}, kPulseRestore, {"cmd 9"}}));
    EXPECT_TRUE(prompter.shown.empty()) << "no message on any path";
}

// A successful switch returns 1, and its argument becomes the value of the torque write and the
// torque button's caption.
TEST_F(TestPageTest, EnterBusModePutsTheServoUnderBusControl)
{
    page->EnterPulseMode(0);
    programmer.ClearLog();
    EXPECT_EQ(page->EnterBusMode(1), 1);
    // Torque and control mode are written before the goal. The goal FF 01 is 0x01FF = 511, the
    // track bar's starting position.
    EXPECT_EQ(Wire(), (Lines{"cmd 10", "cmd 11", "ping", "write 32 01", "write 35 01", "write 37 FF 01"}));
    EXPECT_TRUE(programmer.PacketMode());
    EXPECT_EQ(programmer.Reg(REG_CONTROL_MODE), 1);
    EXPECT_FALSE(Enabled(IDC_PULSE_BAR));
    EXPECT_FALSE(Enabled(IDC_SIGNAL_SET));
    for (int id : {IDC_GOAL, IDC_ROBOT_START, IDC_TORQUE, IDC_TRAVEL_ENABLE, IDC_MODE_SET})
        EXPECT_TRUE(Enabled(id)) << id;

    // Torque 0, as PROGRAM mode asks for.
    programmer.ClearLog();
    EXPECT_EQ(page->EnterBusMode(0), 1);
    // Index 3 is the torque write, after cmd 10, cmd 11 and ping.
    EXPECT_EQ(Wire()[3], "write 32 00");
    EXPECT_EQ(Text(IDC_TORQUE), QString("OFF"));
}

// Both failures return 0, but they leave different traces: a failed ping changes no enabled state,
// while a failed mode write leaves the page's own register copy ahead of the outcome.
TEST_F(TestPageTest, EnterBusModeFailures)
{
    page->EnterPulseMode(0);

    // No servo: the ping fails and nothing is written.
    programmer.SetServoAttached(false);
    programmer.ClearLog();
    EXPECT_EQ(page->EnterBusMode(1), 0);
    EXPECT_EQ(Wire(), (Lines{"cmd 10", "cmd 11", "ping"}));
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Not Find Servo!"});
    EXPECT_TRUE(Enabled(IDC_PULSE_BAR)) << "enabled state as before";
    EXPECT_FALSE(Enabled(IDC_GOAL));

    // The control-mode write fails: the record still says bus mode.
    programmer.SetServoAttached(true);
    programmer.ClearLog();
    // In the successful order the fifth request is write 35 01, after cmd 10, cmd 11, ping and
    // write 32 01, so the link is lost around the mode write and not earlier.
    programmer.UnplugAfterFeatureReports(5);
    EXPECT_EQ(page->EnterBusMode(1), 0);
    // The prompter still holds "Not Find Servo!" from the first half, hence the look at the last
    // message.
    EXPECT_EQ(prompter.Messages().back(), QString("Write Servo Fail"));
    EXPECT_EQ(page->m_regs[REG_CONTROL_MODE], 1);
    // Entering pulse mode resets the recorded mode without asking the servo, so a stale 1 does not
    // outlive the next mode change.
    page->EnterPulseMode(0);
    EXPECT_EQ(page->m_regs[REG_CONTROL_MODE], 0);
}

// The bar runs from 900 to 2100 with a line step of 1 and a page step of 100. Bar, text,
// m_wPulseWidth and the programmer have to agree after each action.
TEST_F(TestPageTest, ScrollBarNotifications)
{
    page->EnterPulseMode(0);
    auto* bar = page->Ctl<QScrollBar>(IDC_PULSE_BAR);

    struct Case {
        int from;
        QAbstractSlider::SliderAction action;
        int sent; // width written, or 0 for nothing
    };
    // At an end, a line step sends nothing but a page step writes the limit again. Page steps are
    // clamped: 950 - 100 = 850 becomes 900, and 2050 + 100 = 2150 becomes 2100. Jumps to minimum
    // or maximum are ignored, and the bar stays at 1500.
    const Case cases[] = {
        {900, QAbstractSlider::SliderSingleStepSub, 0},
        {900, QAbstractSlider::SliderPageStepSub, 900},
        {950, QAbstractSlider::SliderPageStepSub, 900},
        {1500, QAbstractSlider::SliderSingleStepSub, 1499},
        {1500, QAbstractSlider::SliderPageStepAdd, 1600},
        {2100, QAbstractSlider::SliderSingleStepAdd, 0},
        {2100, QAbstractSlider::SliderPageStepAdd, 2100},
        {2050, QAbstractSlider::SliderPageStepAdd, 2100},
        {1500, QAbstractSlider::SliderToMinimum, 0},
        {1500, QAbstractSlider::SliderToMaximum, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " action " << c.action);
        page->SetPulseWidth(static_cast<uint16_t>(c.from));
        // Cleared after the bar is placed, so that only packets caused by the action are counted.
        programmer.ClearLog();
        // triggerAction takes the path of a user's click or key and emits actionTriggered, which a
        // plain setValue does not.
        bar->triggerAction(c.action);
        // Where nothing is sent the bar must also be back at its starting value, so an ignored
        // action leaves no difference between display and output.
        const int expected = c.sent ? c.sent : c.from;
        EXPECT_EQ(bar->value(), expected);
        EXPECT_EQ(Text(IDC_PULSE_TEXT), QString::number(expected));
        EXPECT_EQ(page->m_wPulseWidth, expected);
        EXPECT_EQ(programmer.Packets().size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(programmer.PulseWidth(), c.sent);
        }
    }

    // A drag writes every movement and nothing on release.
    programmer.ClearLog();
    // Qt emits sliderMoved only while the slider is held down, so this must precede the position
    // changes.
    bar->setSliderDown(true);
    for (int p : {1400, 1300, 1250})
        bar->setSliderPosition(p);
    bar->setSliderDown(false);
    // The three positions low byte first: 1400 is 0x0578, 1300 is 0x0514 and 1250 is 0x04E2.
    EXPECT_EQ(Wire(), (Lines{"pgm 0 78 05", "pgm 0 14 05", "pgm 0 E2 04"}));
    EXPECT_EQ(Text(IDC_PULSE_TEXT), QString("1250"));
}

TEST_F(TestPageTest, PresetsSendTheirWidths)
{
    page->EnterPulseMode(0);
    const std::pair<int, int> presets[] = {{1014, 900}, {1015, 1200}, {1016, 1500}, {1017, 1800}, {1018, 2100}};
    for (const auto& [id, width] : presets) {
        programmer.ClearLog();
        Click(id);
        EXPECT_EQ(programmer.PulseWidth(), width);
        // One packet per click shows that moving the bar to the preset does not trigger a second
        // write through the bar's own handler.
        EXPECT_EQ(programmer.Packets().size(), 1u);
        EXPECT_EQ(Position(IDC_PULSE_BAR), width);
        EXPECT_EQ(Text(IDC_PULSE_TEXT), QString::number(width));
    }
}

// ReadEntries returns true when the boxes pass. Otherwise it shows one message and leaves the
// refused box focused with its text selected, ready to be overtyped.
TEST_F(TestPageTest, EntryChecksStopAtTheFirstBadBox)
{
    struct Case {
        int id;
        QString text;
        QString message; // empty: valid
    };
    // The ranges include their ends, so 2000 passes. A lone "-" counts as no integer, while -5 is
    // accepted because the adjustment may be negative.
    const Case cases[] = {
        {IDC_SWEEP_INTERVAL, "", QString::fromUtf8("Please enter an integer.")},
        {IDC_SWEEP_INTERVAL, "150", QString::fromUtf8("Please enter an integer between 200 and 2000.")},
        {IDC_SWEEP_INTERVAL, "2000", ""},
        {IDC_STEP_SIZE, "0", QString::fromUtf8("Please enter an integer between 1 and 30.")},
        {IDC_CYCLE, "40000", QString::fromUtf8("Please enter an integer between 4000 and 20000.")},
        {IDC_ADJUST, "-5", ""},
        {IDC_ADJUST, "300", QString::fromUtf8("Please enter an integer between -255 and 255.")},
        {IDC_ADJUST, "x", QString::fromUtf8("Please enter an integer.")},
        {IDC_ADJUST, "-", QString::fromUtf8("Please enter an integer.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Valid fields are pushed back into the boxes before each case. Otherwise bad text left by
        // the previous case could stop the check before it reaches the box under test.
        page->m_nSweepInterval = 500;
        page->m_nStepSize = 10;
        page->m_nCycle = 20000;
        page->m_nAdjust = 0;
        page->UpdateData(false);
        prompter.shown.clear();
        Type(c.id, c.text);
        EXPECT_EQ(page->ReadEntries(), c.message.isEmpty());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompter.shown.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because shown[0] is read next and needs an entry to exist.
        ASSERT_EQ(prompter.Messages(), std::vector<QString>{c.message});
        EXPECT_EQ(prompter.shown[0].title, QString("Quelmar"));
        auto* edit = page->Ctl<QLineEdit>(c.id);
        EXPECT_EQ(page->focusWidget(), edit);
        EXPECT_EQ(edit->selectedText(), c.text);
    }
}

// The entry checks speak the user's language as the toolkit's own messages
// do: Chinese under a Chinese locale, English under any other.
TEST_F(TestPageTest, EntryMessagesFollowTheUsersLanguage)
{
    // A default-constructed QLocale copies the current default, which is process-wide and has to
    // be put back for the tests that follow.
    const QLocale before;
    const struct {
        const char* locale;
        QString notInteger, outOfRange;
    } cases[] = {
        {"zh_CN", QString::fromUtf8("请输入一个整数。"), QString::fromUtf8("请输入一个在 -255 和 255 之间的整数。")},
        {"zh_TW", QString::fromUtf8("请输入一个整数。"), QString::fromUtf8("请输入一个在 -255 和 255 之间的整数。")},
        {"en_US", "Please enter an integer.", "Please enter an integer between -255 and 255."},
        {"de_DE", "Please enter an integer.", "Please enter an integer between -255 and 255."},
        {"C", "Please enter an integer.", "Please enter an integer between -255 and 255."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The page already exists when the locale changes, so the language has to be chosen when
        // the message is made, not when the page is built.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        for (const auto& [text, message] : {std::pair{QString("x"), c.notInteger}, std::pair{QString("300"), c.outOfRange}}) {
            prompter.shown.clear();
            Type(IDC_ADJUST, text);
            EXPECT_FALSE(page->ReadEntries());
            EXPECT_EQ(prompter.Messages(), std::vector<QString>{message});
        }
    }
    QLocale::setDefault(before);
}

// ReadEntries stores values box by box as it goes, so a false return does not mean the fields are
// unchanged.
TEST_F(TestPageTest, FieldsBeforeTheBadBoxTakeTheirNewValues)
{
    Type(IDC_SWEEP_INTERVAL, "700"); // valid, read first
    Type(IDC_STEP_SIZE, "99");       // out of range: stored, then refused
    Type(IDC_CYCLE, "5000");         // after the bad box: not read
    page->Ctl<QAbstractButton>(IDC_ROBOT)->setChecked(true);
    EXPECT_FALSE(page->ReadEntries());
    EXPECT_EQ(page->m_nSweepInterval, 700);
    // The refused 99 is in the field although the allowed range is 1 to 30: storing comes before
    // the range check.
    EXPECT_EQ(page->m_nStepSize, 99);
    EXPECT_EQ(page->m_nCycle, 20000);
    // The mode radios are read after the step size, so the Robot choice made above has not reached
    // its field.
    EXPECT_EQ(page->m_nRobotMode, 0);
}

TEST_F(TestPageTest, StopAllStopsRunsWithoutTraffic)
{
    page->EnterPulseMode(0);
    programmer.ClearLog();
    // The captions are set by hand with no run started, so StopAll is seen to reset them and to
    // send nothing of its own.
    page->Ctl<QPushButton>(IDC_AUTO_START)->setText("STOP");
    page->Ctl<QPushButton>(IDC_ROBOT_START)->setText("STOP");
    page->StopAll();
    EXPECT_EQ(Text(IDC_AUTO_START), QString("START"));
    EXPECT_EQ(Text(IDC_ROBOT_START), QString("START"));
    EXPECT_TRUE(Wire().empty());
    EXPECT_TRUE(Enabled(IDC_PULSE_BAR));
}

// A Qt dialog by default hides on Escape and clicks its default button on Return. The visibility
// and wire checks would catch either.
TEST_F(TestPageTest, EnterAndEscapeDoNothing)
{
    page->EnterPulseMode(0);
    programmer.ClearLog();
    page->Control(IDC_CYCLE)->setFocus();
    QTest::keyClick(page->Control(IDC_CYCLE), Qt::Key_Return);
    QTest::keyClick(page->Control(IDC_CYCLE), Qt::Key_Escape);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(Wire().empty());
}

// ---- the periods the runs tick at ------------------------------------------------

// Each run ticks at its own period, the figure the user is given: Sweep at
// the interval in its box, Step every 10 ms and status polling every 20 ms
// on the page's window timers, the travel test every 20 ms on its timer
// thread (whose ticks keep to their grid: test_periodictimer). Each run has
// that one timer going, its tick sends the run's request, and STOP ends it.
TEST_F(TestPageTest, EachRunTicksAtItsOwnPeriod)
{
    // The runs share one page and go in this order: Sweep relies on its radio being selected from
    // the start, and StatusPolling must come before TravelTest, which ticks the travel box.
    const struct {
        const char* name;
        std::function<void()> start;
        int button; // shows "STOP" while the run goes on
        const char* request;
        int periodMs;
        bool threadTimer; // the travel test's timer rather than a window timer
    } runs[] = {
        {"Sweep",
         [this] {
             page->EnterPulseMode(0);
             // 240 is inside the allowed 200 to 2000 and differs from the initial 500, so the
             // period found below must come from the box.
             Type(IDC_SWEEP_INTERVAL, "240");
             Click(IDC_AUTO_START);
         },
         IDC_AUTO_START, "pgm 0", 240, false},
        {"Step",
         [this] {
             page->EnterPulseMode(0);
             Click(IDC_STEP);
             Click(IDC_AUTO_START);
         },
         IDC_AUTO_START, "pgm 0", 10, false},
        {"StatusPolling",
         [this] {
             ASSERT_EQ(page->EnterBusMode(1), 1);
             Click(IDC_ROBOT_START);
         },
         IDC_ROBOT_START, "read 3B 9", 20, false},
        {"TravelTest",
         [this] {
             ASSERT_EQ(page->EnterBusMode(1), 1);
             Click(IDC_TRAVEL_ENABLE);
             Click(IDC_ROBOT_START);
         },
         IDC_ROBOT_START, "read 3B 9", 20, true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        run.start();
        // An ASSERT inside a start lambda only leaves that lambda, so this check is what ends the
        // test when a run did not start.
        ASSERT_EQ(Text(run.button), "STOP");
        if (run.threadTimer) {
            EXPECT_TRUE(WindowTimerPeriods(page.get()).empty());
            EXPECT_TRUE(timer->Running());
            EXPECT_EQ(timer->period, run.periodMs);
        } else {
            // Comparing the whole list also rules out a second window timer left over from an
            // earlier run.
            EXPECT_EQ(WindowTimerPeriods(page.get()), std::vector<int>{run.periodMs});
            EXPECT_FALSE(timer->Running());
        }
        for (int tick = 0; tick < 3; ++tick) {
            // Cleared before each tick, so a request from an earlier tick cannot satisfy this one.
            programmer.ClearLog();
            if (run.threadTimer)
                ASSERT_TRUE(timer->Fire());
            else
                ASSERT_TRUE(FireWindowTimer(page.get(), run.periodMs));
            const Lines wire = Wire();
            // rfind at position 0 is a prefix test: "pgm 0" matches whatever width bytes follow.
            // Any line may match, since a travel tick can send a goal write besides its status
            // read.
            EXPECT_TRUE(std::any_of(wire.begin(), wire.end(),
                                    [&](const std::string& line) { return line.rfind(run.request, 0) == 0; }))
                << "tick " << tick;
        }
        // The button that started the run also ends it, and both kinds of timer must be idle
        // before the next run begins.
        Click(run.button);
        EXPECT_EQ(Text(run.button), "START");
        EXPECT_TRUE(WindowTimerPeriods(page.get()).empty());
        EXPECT_FALSE(timer->Running());
    }
}

} // namespace
