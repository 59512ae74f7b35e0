// The TEST page's "2.Auto" group (Sweep and Step), "4.Signal" SET and the
// fail-safe button, through the real controls against the simulated
// programmer. Timer ticks are driven by hand with OnTimer(TIMER_AUTO); one
// test delivers them through the window timer the page starts.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testpagefixture.h"

namespace {

const QString NOT_INTEGER = QStringLiteral("Please enter an integer.");

QString RangeMessage(int low, int high)
{
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

} // namespace

// The page in pulse mode, with an empty wire log.
class TestAutoTest : public TestPageTest {
protected:
    void SetUp() override
    {
        TestPageTest::SetUp();
        page->EnterPulseMode(0);
        programmer.ClearLog();
    }

    // The widths written to programmer register 0, in order. Every packet
    // on the wire must be such a write.
    std::vector<int> Widths() const
    {
        std::vector<int> widths;
        for (const std::string& line : Wire()) {
            unsigned lo = 0, hi = 0;
            if (std::sscanf(line.c_str(), "pgm 0 %X %X", &lo, &hi) == 2)
                widths.push_back(static_cast<int>(lo | hi << 8));
            else
                ADD_FAILURE() << "not a width write: " << line;
        }
        return widths;
    }

    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            page->OnTimer(tp::TIMER_AUTO);
    }

    // Selects a pattern, sets its number and presses START with a fresh log,
    // so that Widths()[0] is the width START sends and [i] that of tick i.
    void Start(int radio, int edit, int value)
    {
        Click(radio);
        Type(edit, QString::number(value));
        programmer.ClearLog();
        Click(tp::IDC_AUTO_START);
        ASSERT_EQ(Text(tp::IDC_AUTO_START), "STOP");
    }
    void StartStep(int size) { Start(tp::IDC_STEP, tp::IDC_STEP_SIZE, size); }

    static std::vector<int> Slice(const std::vector<int>& v, size_t from, size_t n)
    {
        if (from + n > v.size())
            return {};
        return std::vector<int>(v.begin() + from, v.begin() + from + n);
    }
};

// ---- Step -------------------------------------------------------------------------

TEST_F(TestAutoTest, StepRampsAndTurnsDifferentlyAtTheTopAndTheBottom)
{
    struct Window {
        size_t from;
        std::vector<int> widths;
    };
    struct Case {
        int size;
        int cycle;      // ticks until the pattern repeats
        int bottoms;    // 900s sent per cycle
        std::vector<Window> windows;
    };
    const Case cases[] = {
        // Clamped at both ends: 2100 and 900 once each.
        {7, 344, 1, {{0, {900, 907, 914}}, {170, {2090, 2097, 2100, 2093, 2086}}, {342, {910, 903, 900, 907, 914}}}},
        // 1200 divisible by the size: the top turns on reaching 2100, the
        // bottom only below 900, so 900 goes out twice.
        {10, 241, 2, {{0, {900, 910}}, {119, {2090, 2100, 2090}}, {239, {910, 900, 900, 910}}}},
        {30, 81, 2, {{39, {2070, 2100, 2070}}, {79, {930, 900, 900, 930}}}},
        {1, 2401, 2, {{1199, {2099, 2100, 2099}}, {2399, {901, 900, 900, 901}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        StartStep(c.size);
        Tick(c.cycle + 2);

        const std::vector<int> w = Widths();
        ASSERT_EQ(w.size(), static_cast<size_t>(c.cycle + 3)); // START's write, then one per tick
        for (const Window& win : c.windows)
            EXPECT_EQ(Slice(w, win.from, win.widths.size()), win.widths) << "from tick " << win.from;

        // One cycle (ticks 1..cycle) holds 2100 once, 900 as often as the
        // turn sends it, and then the pattern starts over.
        EXPECT_EQ(std::count(w.begin() + 1, w.begin() + 1 + c.cycle, 2100), 1);
        EXPECT_EQ(std::count(w.begin() + 1, w.begin() + 1 + c.cycle, 900), c.bottoms);
        EXPECT_EQ(Slice(w, c.cycle, 3), Slice(w, 0, 3));

        // The scroll bar and the label follow the pattern.
        EXPECT_EQ(Position(tp::IDC_PULSE_BAR), w.back());
        EXPECT_EQ(Text(tp::IDC_PULSE_TEXT), QString::number(w.back()));
        Click(tp::IDC_AUTO_START); // STOP
    }
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(TestAutoTest, StepRestartsFromTheBottomGoingUp)
{
    StartStep(30);
    Tick(45); // on the way down
    Click(tp::IDC_AUTO_START);
    programmer.ClearLog();
    Click(tp::IDC_AUTO_START);
    Tick(2);
    EXPECT_EQ(Widths(), (std::vector<int>{900, 930, 960}));
}

// ---- Sweep ------------------------------------------------------------------------

TEST_F(TestAutoTest, SweepAlternatesBetweenTheEnds)
{
    Start(tp::IDC_SWEEP, tp::IDC_SWEEP_INTERVAL, 500);
    Tick(4);
    EXPECT_EQ(Widths(), (std::vector<int>{900, 2100, 900, 2100, 900}));
}

TEST_F(TestAutoTest, SweepJumpsAwayFromAWidthSetByHand)
{
    Start(tp::IDC_SWEEP, tp::IDC_SWEEP_INTERVAL, 500);
    Tick(); // at 2100

    struct Case {
        int preset; // a preset button, or 0 for a drag to `drag`
        int drag;
        int next;
    };
    const Case cases[] = {
        {tp::IDC_PRESET_900, 0, 2100},     {tp::IDC_PRESET_900 + 1, 0, 2100}, // 1200
        {tp::IDC_PRESET_900 + 2, 0, 900},  {tp::IDC_PRESET_900 + 3, 0, 900},  // 1500, 1800
        {tp::IDC_PRESET_900 + 4, 0, 900},  {0, 1499, 2100},
        {0, 1500, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset ? c.preset : c.drag);
        if (c.preset)
            Click(c.preset);
        else
            Drag(tp::IDC_PULSE_BAR, c.drag);
        programmer.ClearLog();
        Tick();
        EXPECT_EQ(Widths(), std::vector<int>{c.next});
    }
    EXPECT_EQ(Text(tp::IDC_AUTO_START), "STOP");
}

// Sweep runs on the window timer at the interval in its box: START sends
// the first width and starts that timer, whose first jump comes one interval
// later, not at once; STOP ends the timer.
TEST_F(TestAutoTest, SweepRunsOnTheWindowTimerUntilStop)
{
    Start(tp::IDC_SWEEP, tp::IDC_SWEEP_INTERVAL, 200);
    EXPECT_EQ(WindowTimerPeriods(page.get()), std::vector<int>{200});
    QCoreApplication::processEvents(); // what is due at once, and no jump
    EXPECT_EQ(Widths(), std::vector<int>{900});
    ASSERT_TRUE(FireWindowTimer(page.get(), 200));
    EXPECT_EQ(Widths(), (std::vector<int>{900, 2100}));

    Click(tp::IDC_AUTO_START);
    EXPECT_TRUE(WindowTimerPeriods(page.get()).empty());
}

// ---- START / STOP and the enabled controls ----------------------------------

TEST_F(TestAutoTest, StartWithAnInvalidEntryShowsTheMessageAndStartsNothing)
{
    struct Case {
        int radio;
        int edit;
        QString text;
        QString message;
        QString restore; // a valid text, for the next case
    };
    const Case cases[] = {
        {tp::IDC_STEP, tp::IDC_STEP_SIZE, "", NOT_INTEGER, "10"},
        {tp::IDC_STEP, tp::IDC_STEP_SIZE, "31", RangeMessage(1, 30), "10"},
        {tp::IDC_SWEEP, tp::IDC_SWEEP_INTERVAL, "150", RangeMessage(200, 2000), "500"},
        // START reads the signal group's entries too.
        {tp::IDC_SWEEP, tp::IDC_CYCLE, "40000", RangeMessage(4000, 20000), "20000"},
        {tp::IDC_STEP, tp::IDC_ADJUST, "300", RangeMessage(-255, 255), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Click(c.radio);
        Type(c.edit, c.text);
        programmer.ClearLog();
        prompter.shown.clear();

        Click(tp::IDC_AUTO_START);
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{c.message});
        EXPECT_EQ(Text(tp::IDC_AUTO_START), "START");
        EXPECT_TRUE(Wire().empty());
        EXPECT_TRUE(Enabled(tp::IDC_SWEEP));
        EXPECT_TRUE(Enabled(tp::IDC_STEP));
        Type(c.edit, c.restore);
    }
}

TEST_F(TestAutoTest, StartAndStopDisableAndEnableTheGroup)
{
    struct Case {
        int radio;
        int ownEdit;
        int otherEdit;
    };
    const Case cases[] = {
        {tp::IDC_SWEEP, tp::IDC_SWEEP_INTERVAL, tp::IDC_STEP_SIZE},
        {tp::IDC_STEP, tp::IDC_STEP_SIZE, tp::IDC_SWEEP_INTERVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        Click(c.radio);
        Click(tp::IDC_AUTO_START);
        EXPECT_EQ(Text(tp::IDC_AUTO_START), "STOP");
        for (int id : {tp::IDC_SWEEP, tp::IDC_STEP, tp::IDC_SWEEP_INTERVAL, tp::IDC_STEP_SIZE})
            EXPECT_FALSE(Enabled(id)) << id;
        // The manual and signal controls stay usable while a pattern runs.
        for (int id : {tp::IDC_PULSE_BAR, tp::IDC_PRESET_900, tp::IDC_CYCLE, tp::IDC_SIGNAL_SET,
                       tp::IDC_FAIL_SAFE_TEST, tp::IDC_AUTO_START})
            EXPECT_TRUE(Enabled(id)) << id;

        Tick(3);
        const int last = Position(tp::IDC_PULSE_BAR);
        programmer.ClearLog();
        Click(tp::IDC_AUTO_START);
        EXPECT_EQ(Text(tp::IDC_AUTO_START), "START");
        EXPECT_TRUE(Enabled(tp::IDC_SWEEP));
        EXPECT_TRUE(Enabled(tp::IDC_STEP));
        EXPECT_TRUE(Enabled(c.ownEdit));
        EXPECT_FALSE(Enabled(c.otherEdit));
        // STOP leaves the last width where it is.
        EXPECT_TRUE(Wire().empty());
        EXPECT_EQ(Position(tp::IDC_PULSE_BAR), last);
    }
}

TEST_F(TestAutoTest, StopAllFromElsewhereLeavesTheGroupDisabledUntilPulseModeIsEntered)
{
    StartStep(10);
    page->StopAll();
    EXPECT_EQ(Text(tp::IDC_AUTO_START), "START");
    for (int id : {tp::IDC_SWEEP, tp::IDC_STEP, tp::IDC_SWEEP_INTERVAL, tp::IDC_STEP_SIZE})
        EXPECT_FALSE(Enabled(id)) << id;

    page->EnterPulseMode(0);
    EXPECT_TRUE(Enabled(tp::IDC_SWEEP));
    EXPECT_TRUE(Enabled(tp::IDC_STEP));
    EXPECT_TRUE(Enabled(tp::IDC_STEP_SIZE));
    EXPECT_FALSE(Enabled(tp::IDC_SWEEP_INTERVAL));

    // START works again from the bottom.
    programmer.ClearLog();
    Click(tp::IDC_AUTO_START);
    Tick();
    EXPECT_EQ(Widths(), (std::vector<int>{900, 910}));
}

TEST_F(TestAutoTest, SwitchingPatternWhileIdleSwapsTheEnabledEdit)
{
    EXPECT_TRUE(Enabled(tp::IDC_SWEEP_INTERVAL));
    EXPECT_FALSE(Enabled(tp::IDC_STEP_SIZE));

    Click(tp::IDC_STEP);
    EXPECT_TRUE(Enabled(tp::IDC_STEP_SIZE));
    EXPECT_FALSE(Enabled(tp::IDC_SWEEP_INTERVAL));

    // An invalid entry elsewhere shows its message but does not stop the swap.
    Type(tp::IDC_CYCLE, "40000");
    Click(tp::IDC_SWEEP);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{RangeMessage(4000, 20000)});
    EXPECT_TRUE(Enabled(tp::IDC_SWEEP_INTERVAL));
    EXPECT_FALSE(Enabled(tp::IDC_STEP_SIZE));
    EXPECT_TRUE(Wire().empty());
}

// ---- Signal SET ---------------------------------------------------------------------

TEST_F(TestAutoTest, SignalSetSendsPeriodAndAdjustAndConfirmsThem)
{
    struct Case {
        QString cycle;
        QString adjust;
        std::vector<std::string> wire;
        QString message;
    };
    const Case cases[] = {
        {"20000", "0", {"pgm 2 20 4E", "pgm 4 00"}, "Cycle:50HZ\r\nAdjust:0us"},
        {"20000", "-5", {"pgm 2 20 4E", "pgm 4 FB"}, "Cycle:50HZ\r\nAdjust:-5us"},
        {"4000", "255", {"pgm 2 A0 0F", "pgm 4 FF"}, "Cycle:250HZ\r\nAdjust:255us"},
        {"15000", "-1", {"pgm 2 98 3A", "pgm 4 FF"}, "Cycle:67HZ\r\nAdjust:-1us"},
        {"7000", "-99", {"pgm 2 58 1B", "pgm 4 9D"}, "Cycle:143HZ\r\nAdjust:-99us"},
        {"16666", "12", {"pgm 2 1A 41", "pgm 4 0C"}, "Cycle:60HZ\r\nAdjust:12us"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.cycle + "/" + c.adjust).toStdString());
        Type(tp::IDC_CYCLE, c.cycle);
        Type(tp::IDC_ADJUST, c.adjust);
        programmer.ClearLog();
        prompter.shown.clear();

        Click(tp::IDC_SIGNAL_SET);
        EXPECT_EQ(Wire(), c.wire);
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{c.message});
    }
    // The last settings are what pulse mode restores.
    EXPECT_EQ(page->m_wPulsePeriod, 16666);
    EXPECT_EQ(page->m_byPulseAdjust, 12);
}

TEST_F(TestAutoTest, SignalSetWithAnInvalidEntrySendsNothing)
{
    struct Case {
        int edit;
        QString text;
        QString message;
    };
    const Case cases[] = {
        {tp::IDC_CYCLE, "40000", RangeMessage(4000, 20000)},
        {tp::IDC_CYCLE, "3999", RangeMessage(4000, 20000)},
        {tp::IDC_ADJUST, "300", RangeMessage(-255, 255)},
        {tp::IDC_ADJUST, "-", NOT_INTEGER},
        // An invalid entry of the Auto group blocks SET as well.
        {tp::IDC_SWEEP_INTERVAL, "150", RangeMessage(200, 2000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Type(c.edit, c.text);
        prompter.shown.clear();

        Click(tp::IDC_SIGNAL_SET);
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{c.message});
        EXPECT_TRUE(Wire().empty());
        Type(c.edit, c.edit == tp::IDC_CYCLE ? "20000" : c.edit == tp::IDC_ADJUST ? "0" : "500");
    }
}

// ---- Fail-safe test ------------------------------------------------------------------

TEST_F(TestAutoTest, FailSafeButtonTogglesThePulseOutput)
{
    Click(tp::IDC_FAIL_SAFE_TEST);
    EXPECT_EQ(Text(tp::IDC_FAIL_SAFE_TEST), "ON");
    EXPECT_FALSE(programmer.PulseOn());
    Click(tp::IDC_FAIL_SAFE_TEST);
    EXPECT_EQ(Text(tp::IDC_FAIL_SAFE_TEST), "OFF");
    EXPECT_TRUE(programmer.PulseOn());
    EXPECT_EQ(Wire(), (std::vector<std::string>{"cmd 10", "cmd 9"}));
}

TEST_F(TestAutoTest, FailSafeOnSurvivesARoundTripThroughBusMode)
{
    Click(tp::IDC_FAIL_SAFE_TEST);
    programmer.ClearLog();

    ASSERT_EQ(page->EnterBusMode(1), 1);
    page->EnterPulseMode(1);
    const std::vector<std::string> wire = Wire();
    EXPECT_NE(std::find(wire.begin(), wire.end(), "cmd 7"), wire.end());
    EXPECT_EQ(std::find(wire.begin(), wire.end(), "cmd 9"), wire.end());
    EXPECT_EQ(Text(tp::IDC_FAIL_SAFE_TEST), "ON");
    EXPECT_FALSE(programmer.PulseOn());
}

// ---- Without the programmer ----------------------------------------------------------

TEST_F(TestAutoTest, WithTheProgrammerGoneTheControlsCarryOn)
{
    StartStep(10);
    programmer.Unplug();

    Tick(2);
    EXPECT_EQ(Text(tp::IDC_PULSE_TEXT), "920");
    EXPECT_EQ(Text(tp::IDC_AUTO_START), "STOP");

    Click(tp::IDC_SIGNAL_SET);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Cycle:50HZ\r\nAdjust:0us"});

    Click(tp::IDC_FAIL_SAFE_TEST);
    EXPECT_EQ(Text(tp::IDC_FAIL_SAFE_TEST), "ON");
}
