// Every way a user can move a scroll bar or track bar (keys, wheel, mouse,
// dragging, the scroll bar's context menu) goes through its page's scroll
// handling: afterwards the control shows what the page holds and what went
// to the programmer or the servo. The TEST page's pulse bar and goal track
// bar, and the PROGRAM page's track bars.

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include "programpagefixture.h"
#include "testpagefixture.h"

namespace {

// ---- user input ---------------------------------------------------------------

void Key(QAbstractSlider& s, Qt::Key key)
{
    s.setFocus();
    QTest::keyClick(&s, key);
}

// Notches of a mouse wheel over the control (up is positive).
void Wheel(QAbstractSlider& s, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF at = s.rect().center();
    QWheelEvent event(at, s.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&s, &event);
}

// A click on the groove at a fraction of the control's width.
void ClickAt(QAbstractSlider& s, double fraction, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(&s, button, {}, QPoint(static_cast<int>(s.width() * fraction), s.height() / 2));
}

struct UserMove {
    const char* name;
    std::function<void(QAbstractSlider&)> move;
};

// The moves every bar takes, keys and wheel first, then the mouse.
const std::vector<UserMove>& CommonMoves()
{
    static const std::vector<UserMove> moves = {
        {"KeyRight", [](QAbstractSlider& s) { Key(s, Qt::Key_Right); }},
        {"KeyLeft", [](QAbstractSlider& s) { Key(s, Qt::Key_Left); }},
        {"KeyPageUp", [](QAbstractSlider& s) { Key(s, Qt::Key_PageUp); }},
        {"KeyPageDown", [](QAbstractSlider& s) { Key(s, Qt::Key_PageDown); }},
        {"KeyEnd", [](QAbstractSlider& s) { Key(s, Qt::Key_End); }},
        {"KeyHome", [](QAbstractSlider& s) { Key(s, Qt::Key_Home); }},
        {"WheelUp", [](QAbstractSlider& s) { Wheel(s, 1); }},
        {"WheelDown", [](QAbstractSlider& s) { Wheel(s, -2); }},
        {"CtrlWheel", [](QAbstractSlider& s) { Wheel(s, 1, Qt::ControlModifier); }},
        {"ShiftWheel", [](QAbstractSlider& s) { Wheel(s, -1, Qt::ShiftModifier); }},
        {"ClickRight", [](QAbstractSlider& s) { ClickAt(s, 0.95); }},
        {"ClickLeft", [](QAbstractSlider& s) { ClickAt(s, 0.05); }},
        {"MiddleClick", [](QAbstractSlider& s) { ClickAt(s, 0.3, Qt::MiddleButton); }},
        {"Drag", [](QAbstractSlider& s) {
             s.setSliderDown(true);
             s.setSliderPosition(s.minimum() + (s.maximum() - s.minimum()) * 2 / 3);
             s.setSliderDown(false);
         }},
    };
    return moves;
}

std::vector<QString> ItemTexts(const QMenu& menu)
{
    std::vector<QString> texts;
    for (const QAction* a : menu.actions())
        if (!a->isSeparator())
            texts.push_back(a->text());
    return texts;
}

// Opens a control's context menu as a right click does; the popup shown.
// A menu run modally would hold this call in its own loop: a zero timer
// that fires there closes it, and the test fails with its items.
QMenu* OpenContextMenu(QWidget& w, const QPoint& at)
{
    QString modal;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&modal] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QString& text : ItemTexts(*menu))
                modal += "\"" + text + "\" ";
            menu->close();
        }
    });
    guard.start(0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w.mapToGlobal(at));
    QApplication::sendEvent(&w, &event);
    guard.stop();
    if (!modal.isEmpty()) {
        ADD_FAILURE() << "a modal context menu: " << modal.toStdString();
        return nullptr;
    }
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Clicks the menu item with this text.
void Choose(QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text) {
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(a).center());
            return;
        }
    }
    ADD_FAILURE() << "no item " << text.toStdString();
}

// ---- TEST page -------------------------------------------------------------------

class PulseBarTest : public TestPageTest {
protected:
    void SetUp() override
    {
        TestPageTest::SetUp();
        page->EnterPulseMode(0);
        bar = page->Ctl<QScrollBar>(tp::IDC_PULSE_BAR);
    }

    // From 1500 with an empty wire log.
    void FromTheMiddle()
    {
        Click(tp::IDC_PRESET_900 + 2);
        ASSERT_EQ(bar->value(), 1500);
        programmer.ClearLog();
    }

    // The thumb, the label, the page and the programmer show one width, and
    // every write since the last check went to register 0 with, last, that
    // width.
    void ExpectOneWidth()
    {
        const int width = bar->value();
        EXPECT_EQ(bar->sliderPosition(), width);
        EXPECT_EQ(page->m_wPulseWidth, width);
        EXPECT_EQ(Text(tp::IDC_PULSE_TEXT), QString::number(width));
        EXPECT_EQ(programmer.PulseWidth(), width);
        for (const std::string& line : Wire())
            EXPECT_EQ(line.rfind("pgm 0 ", 0), 0u) << line;
        programmer.ClearLog();
    }

    QScrollBar* bar = nullptr;
};

TEST_F(PulseBarTest, KeysWheelAndMouseGoThroughTheHandling)
{
    int moved = 0;
    for (const UserMove& m : CommonMoves()) {
        SCOPED_TRACE(m.name);
        FromTheMiddle();
        m.move(*bar);
        moved += bar->value() != 1500 ? 1 : 0;
        ExpectOneWidth();
    }
    EXPECT_GE(moved, 8);
}

// Keys as on a scroll bar: Left, Up and Page Up toward 900, Right, Down
// and Page Down toward 2100; Home and End are edges, which the handling
// ignores.
TEST_F(PulseBarTest, KeysStepTheirOwnWay)
{
    const struct {
        Qt::Key key;
        int width;
    } keys[] = {
        {Qt::Key_Left, 1499},   {Qt::Key_Right, 1501},    {Qt::Key_Up, 1499}, {Qt::Key_Down, 1501},
        {Qt::Key_PageUp, 1400}, {Qt::Key_PageDown, 1600}, {Qt::Key_Home, 1500}, {Qt::Key_End, 1500},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        FromTheMiddle();
        Key(*bar, k.key);
        EXPECT_EQ(bar->value(), k.width);
        EXPECT_EQ(Wire().size(), k.width != 1500 ? 1u : 0u);
        ExpectOneWidth();
    }
}

TEST_F(PulseBarTest, ContextMenuOffersOnlyWhatTheHandlingDoesAndSendsIt)
{
    FromTheMiddle();
    QMenu* menu = OpenContextMenu(*bar, bar->rect().center());
    ASSERT_NE(menu, nullptr);
    // The edges are not offered: the handling ignores them.
    EXPECT_EQ(ItemTexts(*menu),
              (std::vector<QString>{"Scroll here", "Page left", "Page right", "Scroll left", "Scroll right"}));
    menu->close();

    const struct {
        const char* item;
        int width;
    } steps[] = {{"Scroll left", 1499}, {"Scroll right", 1501}, {"Page left", 1400}, {"Page right", 1600}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.item);
        FromTheMiddle();
        menu = OpenContextMenu(*bar, bar->rect().center());
        ASSERT_NE(menu, nullptr);
        Choose(*menu, s.item);
        EXPECT_EQ(bar->value(), s.width);
        EXPECT_EQ(Wire().size(), 1u);
        ExpectOneWidth();
    }

    // "Scroll here" on the left quarter moves the thumb there as a drag
    // does, and the next line step goes on from there.
    FromTheMiddle();
    const QPoint quarter(bar->width() / 4, bar->height() / 2);
    menu = OpenContextMenu(*bar, quarter);
    ASSERT_NE(menu, nullptr);
    Choose(*menu, "Scroll here");
    const int here = bar->value();
    EXPECT_GT(here, 900);
    EXPECT_LT(here, 1400);
    EXPECT_EQ(Wire().size(), 1u);
    ExpectOneWidth();
    Key(*bar, Qt::Key_Right);
    EXPECT_EQ(Wire().size(), 1u);
    EXPECT_EQ(programmer.PulseWidth(), here + 1);
    ExpectOneWidth();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

class GoalBarTest : public TestPageTest {
protected:
    void SetUp() override
    {
        TestPageTest::SetUp();
        ASSERT_EQ(page->EnterBusMode(1), 1);
        bar = page->Ctl<QSlider>(tp::IDC_GOAL);
        programmer.ClearLog();
    }

    // The track bar, the label, the page's image and the servo hold one
    // goal, and every write went to the goal register.
    void ExpectOneGoal()
    {
        const int goal = bar->value();
        EXPECT_EQ(bar->sliderPosition(), goal);
        EXPECT_EQ(Text(tp::IDC_GOAL_TEXT), QStringLiteral("Goal:%1").arg(goal));
        EXPECT_EQ(GetReg16(page->m_regs.data(), REG_GOAL_POSITION), goal);
        EXPECT_EQ(programmer.Reg16(REG_GOAL_POSITION), goal);
        for (const std::string& line : Wire())
            EXPECT_EQ(line.rfind("write 37 ", 0), 0u) << line;
        programmer.ClearLog();
    }

    QSlider* bar = nullptr;
};

TEST_F(GoalBarTest, KeysWheelAndMouseGoThroughTheHandling)
{
    int moved = 0;
    for (const UserMove& m : CommonMoves()) {
        SCOPED_TRACE(m.name);
        const int before = bar->value();
        m.move(*bar);
        moved += bar->value() != before ? 1 : 0;
        ExpectOneGoal();
    }
    EXPECT_GE(moved, 10);
    EXPECT_TRUE(prompter.Messages().empty());
}

// ---- PROGRAM page --------------------------------------------------------------------

TEST_F(ProgramPageTest, TrackBarMovesOfEveryKindGoThroughTheSetters)
{
    Click(pg::IDC_SPEED_ENABLE); // the speed track bar takes input only then
    programmer.ClearLog();
    const struct {
        int id;
        uint8_t reg;
    } bars[] = {
        {pg::IDC_SPEED, REG_SPEED},           {pg::IDC_TORQUE, REG_TORQUE},
        {pg::IDC_MAX_ANGLE, REG_MAX_ANGLE},   {pg::IDC_MIN_ANGLE, REG_MIN_ANGLE},
        {pg::IDC_CENTRE_ANGLE, REG_CENTRE_ANGLE}, {pg::IDC_FAIL_SAFE_ANGLE, REG_FAIL_SAFE_ANGLE},
        {pg::IDC_MIN_PULSE, REG_MIN_PULSE},   {pg::IDC_MAX_PULSE, REG_MAX_PULSE},
        {pg::IDC_CENTRE_PULSE, REG_CENTRE_PULSE},
    };
    for (const auto& b : bars) {
        auto* bar = page->Ctl<QSlider>(b.id);
        int moved = 0;
        for (const UserMove& m : CommonMoves()) {
            SCOPED_TRACE(testing::Message() << b.id << " " << m.name);
            const int before = bar->value();
            m.move(*bar);
            moved += bar->value() != before ? 1 : 0;
            EXPECT_EQ(bar->value(), page->Reg16(b.reg));
            EXPECT_EQ(bar->sliderPosition(), bar->value());
            // Showing the image again changes nothing: every control
            // already shows what the image holds.
            const std::string shown = pagedriver::Snapshot(*page);
            page->ShowAll();
            EXPECT_EQ(pagedriver::Snapshot(*page), shown);
        }
        EXPECT_GE(moved, 4) << b.id;
    }
    EXPECT_TRUE(Writes().empty()) << "a move writes nothing; SET does";
}

} // namespace
