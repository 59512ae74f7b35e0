// What assistive technology sees: every control of every window has an
// accessible name and description, Tab goes through each page's controls in
// reading order, and the control with the focus is marked.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <QAccessible>
#include <QApplication>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStatusBar>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QTableView>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pagedriver.h"
#include "pages/common/focusring.h"
#include "pages/history/comparewindow.h"
#include "pages/endurance/endurancewindow.h"
#include "pages/response/responsewindow.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/check/checkwindow.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "pages/scope/sweeppanel.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"

namespace {

// The controls of a window as the accessibility tree gives them: every
// visible object a user can focus or set, with its role, name and description.
struct Node {
    QWidget* widget;
    QAccessible::Role role;
    QString name, description;
};

void Walk(QAccessibleInterface* iface, std::vector<Node>& out)
{
    if (!iface || !iface->isValid())
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return;
    const QAccessible::Role role = iface->role();
    const bool setter = role == QAccessible::ProgressBar || role == QAccessible::Slider;
    auto* widget = qobject_cast<QWidget*>(iface->object());
    if (widget && (state.focusable || setter))
        out.push_back({widget, role, iface->text(QAccessible::Name), iface->text(QAccessible::Description)});
    for (int i = 0; i < iface->childCount(); ++i)
        Walk(iface->child(i), out);
}

std::vector<Node> Controls(QWidget* window)
{
    std::vector<Node> nodes;
    Walk(QAccessible::queryAccessibleInterface(window), nodes);
    return nodes;
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        backend.AddProgrammer();
        options.simulated = true;
        options.historyFolder = dir.filePath("history");
        app = std::make_unique<CQuelmarApp>(backend, options);
        ASSERT_TRUE(app->InitInstance());
    }

    CServoMain& Main() { return *app->MainWindow(); }
    // Another page, as the tab strip gives it.
    void SwitchTo(int page) { Main().findChild<QTabBar*>()->setCurrentIndex(page); }

    // Each window in each of its states, with its name.
    template <class F>
    void ForEachWindow(F check)
    {
        check("chooser", static_cast<QWidget*>(app->Chooser()));
        pagedriver::Click(*app->Chooser(), md::IDC_PROGRAM_MODE);
        const char* pages[] = {"TEST", "PROGRAM", "UPGRADE", "SCOPE"};
        for (int i = 0; i < 4; ++i) {
            SwitchTo(i);
            check(pages[i], static_cast<QWidget*>(&Main()));
        }
        SwitchTo(0);
        Main().ShowMonitor();
        check("packet monitor", static_cast<QWidget*>(Main().MonitorWindow()));
        Main().ShowHistory();
        check("History", static_cast<QWidget*>(Main().HistoryWindow()));
        Main().ShowCompare();
        check("Compare", static_cast<QWidget*>(Main().CompareWindow()));
        Main().ShowEndurance();
        check("Endurance run", static_cast<QWidget*>(Main().EnduranceWindow()));
        Main().ShowResponse();
        check("Frequency response", static_cast<QWidget*>(Main().ResponseWindow()));
        Main().ShowHealthCheck();
        check("Health check", static_cast<QWidget*>(Main().HealthCheckWindow()));
        SwitchTo(3);
        Main().ScopePage()->OnSweep();
        check("Sweep", static_cast<QWidget*>(Main().ScopePage()->SweepPanel()));
        SwitchTo(0);
    }

    QTemporaryDir dir;
    CSimHidBackend backend{SimTime::Virtual};
    CScriptedPrompter prompter;
    CServoMain::Options options;
    std::unique_ptr<CQuelmarApp> app;
};

TEST_F(AccessibilityTest, EveryControlOfEveryWindowHasANameAndADescription)
{
    int controls = 0;
    ForEachWindow([&](const char* window, QWidget* w) {
        SCOPED_TRACE(window);
        ASSERT_TRUE(w->isVisible());
        for (const Node& n : Controls(w)) {
            ++controls;
            const std::string what = std::string(n.widget->metaObject()->className()) + " \"" +
                                     n.widget->objectName().toStdString() + "\" role " + std::to_string(n.role);
            EXPECT_FALSE(n.name.trimmed().isEmpty()) << what << " has no name";
            // A tab bar describes its tabs, one by one.
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(n.widget);
            if (n.role == QAccessible::PageTabList) {
                for (int i = 0; i < iface->childCount(); ++i) {
                    if (iface->child(i)->role() != QAccessible::PageTab)
                        continue; // the strip's scroll arrows
                    EXPECT_FALSE(iface->child(i)->text(QAccessible::Name).isEmpty()) << what << " tab " << i;
                    EXPECT_FALSE(iface->child(i)->text(QAccessible::Description).isEmpty()) << what << " tab " << i;
                }
                continue;
            }
            EXPECT_FALSE(n.description.trimmed().isEmpty()) << what << " (" << n.name.toStdString()
                                                             << ") has no description";
        }
    });
    EXPECT_GT(controls, 100) << "the walk reached the controls";
}

// A few names as a screen reader says them: the template pages' from their
// control tables, the other windows' from their captions and labels.
TEST_F(AccessibilityTest, NamesSayWhatEachControlIs)
{
    std::map<QString, std::map<QString, QString>> seen; // window -> name -> description
    ForEachWindow([&](const char* window, QWidget* w) {
        for (const Node& n : Controls(w))
            seen[window][n.name] = n.description;
    });
    // The UPGRADE page's buttons by their captions, with their tooltips.
    EXPECT_TRUE(seen["UPGRADE"].count("OPEN"));
    EXPECT_TRUE(seen["UPGRADE"]["WRITE"].contains("nothing is flashed"));
    // The chooser's mode buttons.
    EXPECT_TRUE(seen["chooser"].count("1.TEST MODE"));
    EXPECT_TRUE(seen["chooser"].count("2.PROGRAM MODE"));
    // The SET buttons by their group, the radio buttons by group and
    // number, the switches by what they switch and their state.
    for (const char* name : {"SET Speed", "SET Power", "SET EPA", "SET Pulse", "SET Stretch", "SET Overload",
                             "DeadBand 1", "DeadBand 5", "Resolution 1", "Resolution 5", "MinV", "Fail-Safe angle", "Instructions"})
        EXPECT_TRUE(seen["PROGRAM"].count(name)) << name;
    // The switches with their state, whichever the servo has.
    EXPECT_TRUE(seen["PROGRAM"].count("Fail Safe: ON") + seen["PROGRAM"].count("Fail Safe: OFF"));
    EXPECT_TRUE(seen["PROGRAM"].count("Direction: CW") + seen["PROGRAM"].count("Direction: CCW"));
    for (const char* name : {"SET Mode", "SET Signal", "Torque: ON", "Fail Safe Test: OFF", "Pulse width (µs)",
                             "Pulse 900 µs", "Cycle (µs)", "Sweep interval (ms)", "START Auto", "Goal position"})
        EXPECT_TRUE(seen["TEST"].count(QString::fromUtf8(name))) << name;
    // Boxes of the other windows from the labels beside them.
    EXPECT_TRUE(seen["SCOPE"].count("Step start A"));
    EXPECT_TRUE(seen["SCOPE"].count("Step end B"));
    EXPECT_TRUE(seen["SCOPE"].count("Dwell"));
    // A combo box is named by its current item on Linux; its label is
    // given as its labelled-by relation.
    ASSERT_TRUE(Main().CompareWindow());
    auto* source = Main().CompareWindow()->findChild<QComboBox*>();
    ASSERT_TRUE(source);
    QStringList labels;
    for (const auto& [label, relation] :
         QAccessible::queryAccessibleInterface(source)->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{"Third column:"});
    // A box that completes the button before it.
    EXPECT_TRUE(seen["History"].count("Remove entries older than \u2026"));
    // History's filters and the tables by what they hold.
    for (const char* name : {"Entries from", "Entries to", "History entries"})
        EXPECT_TRUE(seen["History"].count(name)) << name;
    EXPECT_TRUE(seen["packet monitor"].count("Exchanges"));
    EXPECT_TRUE(seen["Sweep"].count("Sweep results"));
}

// The walk as a screen reader makes it: in each window every control has a
// name of its own, and none is only a value ("OFF", "1", "CW") that leaves
// the user to guess what it is; windows are windows or dialogs, controls
// have a role of their own, not a client area.
TEST_F(AccessibilityTest, NamesAreUniqueAndMeaningfulAndWindowsHaveTheirRole)
{
    static const QRegularExpression onlyValue(
        QStringLiteral("^([-+]?[0-9]+([.][0-9]+)?\\s*(%|\u00b5s|ms|s)?|ON|OFF|CW|CCW)$"));
    int checked = 0;
    ForEachWindow([&](const char* window, QWidget* w) {
        SCOPED_TRACE(window);
        const QAccessible::Role role = QAccessible::queryAccessibleInterface(w)->role();
        EXPECT_TRUE(role == QAccessible::Window || role == QAccessible::Dialog) << "role " << role;
        std::map<QString, int> names;
        for (const Node& n : Controls(w)) {
            const std::string what = std::string(n.widget->metaObject()->className()) + " \"" +
                                     n.name.toStdString() + "\"";
            EXPECT_NE(n.role, QAccessible::Client) << what;
            // A combo box's name is its current item on Linux: its own name
            // and its label are what say what it is.
            if (n.role == QAccessible::ComboBox) {
                const QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(n.widget);
                EXPECT_TRUE(!n.widget->accessibleName().isEmpty() || !iface->relations(QAccessible::Label).isEmpty())
                    << what << " has neither a name nor a label";
                continue;
            }
            ++checked;
            ++names[n.name];
            EXPECT_FALSE(onlyValue.match(n.name.trimmed()).hasMatch()) << what << " is named by a value";
        }
        for (const auto& [name, count] : names)
            EXPECT_EQ(count, 1) << "\"" << name.toStdString() << "\" names " << count << " controls";
    });
    EXPECT_GT(checked, 100);
}

// Values as the page shows them: a bar whose value a label shows reads that
// label; a state button's name follows its caption.
TEST_F(AccessibilityTest, BarsReadTheirShownValueAndSwitchesTheirState)
{
    pagedriver::Click(*app->Chooser(), md::IDC_PROGRAM_MODE);
    ServoPG& program = *Main().m_pProgramPage;
    const struct {
        int bar, label;
    } bars[] = {{pg::IDC_TORQUE, pg::IDC_TORQUE_LABEL}, {pg::IDC_SPEED, pg::IDC_SPEED_LABEL},
                {pg::IDC_MAX_ANGLE, pg::IDC_MAX_ANGLE_LABEL}, {pg::IDC_MIN_PULSE, pg::IDC_MIN_PULSE_LABEL}};
    for (const auto& b : bars) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(program.Control(b.bar));
        const QString shown = program.Ctl<QLabel>(b.label)->text();
        const QString value = iface->text(QAccessible::Value);
        EXPECT_EQ(value, QString(shown).replace(QLatin1Char(':'), QLatin1Char(' '))) << shown.toStdString();
        ASSERT_NE(iface->valueInterface(), nullptr);
        EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), program.Ctl<QSlider>(b.bar)->value());
    }
    // The torque at its full 1800 reads as the page shows it, not 1800.
    QAccessibleInterface* torque = QAccessible::queryAccessibleInterface(program.Control(pg::IDC_TORQUE));
    EXPECT_TRUE(torque->text(QAccessible::Value).startsWith(QStringLiteral("Troque ")))
        << torque->text(QAccessible::Value).toStdString();
    EXPECT_NE(torque->text(QAccessible::Value), QString::number(program.Ctl<QSlider>(pg::IDC_TORQUE)->value()));

    // Fail Safe switched by its button: the name follows.
    QWidget* failSafe = program.Control(pg::IDC_FAIL_SAFE);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(failSafe);
    const QString before = iface->text(QAccessible::Name);
    EXPECT_EQ(before, QStringLiteral("Fail Safe: ") + program.Ctl<QPushButton>(pg::IDC_FAIL_SAFE)->text());
    ASSERT_TRUE(iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(iface->text(QAccessible::Name),
              QStringLiteral("Fail Safe: ") + program.Ctl<QPushButton>(pg::IDC_FAIL_SAFE)->text());
    EXPECT_NE(iface->text(QAccessible::Name), before);
}

// What appears as it happens is said: a status-bar note and a new line of
// the Instructions box raise an alert with their text as the widget's
// description (offscreen there is no bridge to take the alert itself: the
// text is what is checked); the endurance window's result lines read their
// content with their title.
TEST_F(AccessibilityTest, NotesAndNewLinesAreSaidAndResultLinesReadTheirContent)
{
    pagedriver::Click(*app->Chooser(), md::IDC_PROGRAM_MODE);
    Main().StatusBar()->showMessage(QStringLiteral("Saved servo.dat"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Main().StatusBar())->text(QAccessible::Description),
              QStringLiteral("Saved servo.dat"));
    auto* box = Main().m_pProgramPage->Ctl<QPlainTextEdit>(pg::IDC_INSTRUCTIONS);
    pagedriver::Click(*Main().m_pProgramPage, pg::IDC_READ);
    const QString said = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description);
    EXPECT_FALSE(said.isEmpty());
    EXPECT_TRUE(box->toPlainText().endsWith(said)) << said.toStdString();

    Main().ShowEndurance();
    auto* cycles = Main().EnduranceWindow()->findChild<QLabel*>(QStringLiteral("cycles"));
    ASSERT_NE(cycles, nullptr);
    cycles->setText(QStringLiteral("12 cycles"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(cycles)->text(QAccessible::Name), QStringLiteral("Cycles: 12 cycles"));
}

// Tab from a page's first control: every control that takes focus is reached
// once, and in reading order: group by group, each group's controls in one
// run, row by row, left to right in a row.
TEST_F(AccessibilityTest, TabGoesThroughEachPageInReadingOrder)
{
    pagedriver::Click(*app->Chooser(), md::IDC_PROGRAM_MODE);
    std::vector<std::pair<const char*, CDialogPage*>> windows = {
        {"TEST", reinterpret_cast<CDialogPage*>(Main().m_pPages[0])},
        {"PROGRAM", reinterpret_cast<CDialogPage*>(Main().m_pPages[1])},
        {"UPGRADE", reinterpret_cast<CDialogPage*>(Main().m_pPages[2])},
    };
    for (int index = 0; index < 3; ++index) {
        const auto& [name, page] = windows[index];
        SCOPED_TRACE(name);
        Main().ShowPage(index);
        // Every control that Tab should reach, and its group.
        std::map<QWidget*, const QGroupBox*> group;
        std::vector<QWidget*> expected;
        for (const auto& item : page->TemplateItems()) {
            QWidget* c = item.control;
            if (qobject_cast<QGroupBox*>(c) || !(c->focusPolicy() & Qt::TabFocus) || !c->isVisible() || !c->isEnabled())
                continue;
            expected.push_back(c);
            const QGroupBox* inner = nullptr;
            for (const auto& other : page->TemplateItems()) {
                auto* box = qobject_cast<QGroupBox*>(other.control);
                if (box && box->geometry().contains(c->geometry().center()) &&
                    (!inner || box->width() * box->height() < inner->width() * inner->height()))
                    inner = box;
            }
            group[c] = inner;
        }
        ASSERT_FALSE(expected.empty());

        // From the first control of the page, Tab until focus leaves it.
        QWidget* first = nullptr;
        for (QWidget* c : expected) {
            if (!first || c->y() < first->y() - 2 || (std::abs(c->y() - first->y()) <= 2 && c->x() < first->x()))
                first = c;
        }
        first->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> order;
        for (QWidget* f = first; f && page->isAncestorOf(f) && order.size() <= expected.size() * 2;) {
            order.push_back(f);
            QTest::keyClick(f, Qt::Key_Tab);
            f = Main().focusWidget();
            if (f == first)
                break;
        }
        std::set<QWidget*> reached(order.begin(), order.end());
        EXPECT_EQ(reached.size(), order.size()) << "a control reached twice";
        for (QWidget* c : expected)
            EXPECT_TRUE(reached.count(c)) << "not reached: " << c->metaObject()->className() << " "
                                          << c->property("controlId").toInt();
        std::set<const QGroupBox*> left; // groups whose run has ended
        for (std::size_t i = 1; i < order.size(); ++i) {
            QWidget* a = order[i - 1];
            QWidget* b = order[i];
            const std::string pair = std::to_string(a->property("controlId").toInt()) + " -> " +
                                     std::to_string(b->property("controlId").toInt());
            if (group[a] != group[b]) {
                left.insert(group[a]);
                EXPECT_FALSE(left.count(group[b])) << "back into a group: " << pair;
                continue;
            }
            const QRect ra = a->geometry(), rb = b->geometry();
            const bool sameRow = rb.center().y() >= ra.top() && rb.center().y() <= ra.bottom();
            EXPECT_TRUE(sameRow ? rb.left() > ra.left() : rb.top() > ra.top()) << pair;
        }
    }
}

// The share of the pixels of `image` in the band of `width` pixels along
// its edge that are `colour`.
double BandShare(const QImage& image, int width, QColor colour)
{
    int band = 0, coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (x >= width && y >= width && x < image.width() - width && y < image.height() - width)
                continue;
            ++band;
            coloured += image.pixelColor(x, y).rgb() == colour.rgb();
        }
    }
    return band ? double(coloured) / band : 0;
}

// The kind of control, for the cover of the check below.
const char* Kind(const QWidget* w)
{
    if (qobject_cast<const QRadioButton*>(w))
        return "radio button";
    if (qobject_cast<const QCheckBox*>(w))
        return "check box";
    if (qobject_cast<const QPushButton*>(w))
        return "push button";
    if (qobject_cast<const QAbstractButton*>(w))
        return "other button";
    if (qobject_cast<const QLineEdit*>(w))
        return "line edit";
    if (qobject_cast<const QPlainTextEdit*>(w))
        return "text box";
    if (qobject_cast<const QAbstractSlider*>(w))
        return "slider or scroll bar";
    if (qobject_cast<const QComboBox*>(w))
        return "combo box";
    if (qobject_cast<const QAbstractSpinBox*>(w))
        return "spin box";
    if (qobject_cast<const QTableView*>(w))
        return "table";
    if (qobject_cast<const QTabBar*>(w))
        return "tab bar";
    return "other";
}

// Every control that takes the focus, in every window, shows it: with the
// focus the band along its edge is the ring's colour all round, without it
// not, whatever the style draws for a focus of its own.
TEST_F(AccessibilityTest, TheFocusedControlOfEveryWindowIsMarkedAllRound)
{
    std::set<std::string> kinds;
    ForEachWindow([&](const char* window, QWidget* w) {
        SCOPED_TRACE(window);
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        for (const Node& n : Controls(w)) {
            QWidget* control = CFocusRing::RingedControl(n.widget);
            if (!control->isEnabled() || !control->isVisible() || control->focusPolicy() == Qt::NoFocus)
                continue;
            const std::string what = std::string(control->metaObject()->className()) + " \"" +
                                     n.name.toStdString() + "\"";
            control->clearFocus();
            const QImage without = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(CFocusRing::RingedControl(QApplication::focusWidget()), control) << what;
            const QImage with = control->grab().toImage();
            control->clearFocus();

            const int band = qRound(CFocusRing::FOCUS_RING_WIDTH * with.devicePixelRatio());
            const QColor colour = CFocusRing::Colour(control->palette());
            EXPECT_EQ(BandShare(with, band, colour), 1.0) << what << " with the focus";
            EXPECT_LT(BandShare(without, band, colour), 0.5) << what << " without it";
            kinds.insert(Kind(control));
        }
    });
    for (const char* kind : {"push button", "radio button", "check box", "line edit", "text box",
                             "slider or scroll bar", "combo box", "spin box", "table", "tab bar"})
        EXPECT_TRUE(kinds.count(kind)) << "no " << kind << " was checked";
}

} // namespace
