// The program with the keyboard alone, on the simulated programmer: Tab
// reaches what a task needs and leaves every table, Space presses, the
// arrows move bars as the mouse does (the same bytes on the wire), Esc and
// Close end the windows that run something, and Enter on the close question
// keeps the changes.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "history/historydb.h"
#include "link/registers.h"
#include "pages/check/checkwindow.h"
#include "pages/endurance/endurancewindow.h"
#include "pages/response/responsewindow.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/common/tabletabs.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "pages/scope/sweeppanel.h"
#include "pages/test/servotest.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "simlink.h"
#include "wirelog.h"

namespace {

// Makes `window` the active window, as a click on it would.
void Activate(QWidget* window)
{
    window->show();
    window->raise();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The control of `window` that has the keyboard focus.
QWidget* Focus(QWidget* window)
{
    return window->focusWidget();
}

void Key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* at = Focus(window) ? Focus(window) : window;
    QTest::keyClick(at, key, modifiers);
}

// Tab until the focus is on `target`; false when it is not reached in a
// round through the window.
bool TabTo(QWidget* window, const QWidget* target)
{
    for (int i = 0; i < 200; ++i) {
        if (Focus(window) == target)
            return true;
        Key(window, Qt::Key_Tab);
    }
    return false;
}

// Presses the focused button with Space.
void Press(QWidget* window)
{
    Key(window, Qt::Key_Space);
}

// The program on a simulated programmer, its history in a folder of its own.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options.simulated = true;
        options.historyFolder = dir.filePath("history");
        app = std::make_unique<CQuelmarApp>(backend, options);
        ASSERT_TRUE(app->InitInstance());
    }
    void TearDown() override
    {
        // Nothing left to ask at the end.
        if (app && app->MainWindow() && app->MainWindow()->m_pProgramPage)
            app->MainWindow()->m_pProgramPage->MarkClean();
    }

    CServoMain& Main() { return *app->MainWindow(); }
    // Another page, as the tab strip gives it.
    void SwitchTo(int page) { Main().findChild<QTabBar*>()->setCurrentIndex(page); }

    // The chooser's mode button by the keyboard.
    void EnterMode(int buttonId)
    {
        QWidget* chooser = app->Chooser();
        Activate(chooser);
        ASSERT_TRUE(TabTo(chooser, app->Chooser()->Control(buttonId)));
        Press(chooser);
        ASSERT_TRUE(Main().isVisible());
        Activate(&Main());
    }

    QTemporaryDir dir;
    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    CServoMain::Options options;
    std::unique_ptr<CQuelmarApp> app;
};

// Where a click on part `control` of a scroll bar lands.
QPoint PartOf(QScrollBar& bar, QStyle::SubControl control)
{
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.state |= QStyle::State_Horizontal;
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, control, &bar).center();
}

// TEST by the pulse-width bar alone: Tab reaches it, and its keys send what
// the mouse on its arrows and beside its thumb sends, byte for byte.
TEST_F(KeyboardTest, TestPulseByTheScrollBarSendsWhatTheMouseSends)
{
    EnterMode(md::IDC_TEST_MODE);
    ServoTest& page = *Main().m_pTestPage;
    auto* bar = page.Ctl<QScrollBar>(tp::IDC_PULSE_BAR);
    ASSERT_TRUE(TabTo(&Main(), bar)) << "the pulse bar takes no Tab focus";

    const auto fromTheMiddle = [&] {
        page.Ctl<QPushButton>(tp::IDC_PRESET_900 + 2)->click();
        ASSERT_EQ(bar->value(), 1500);
        programmer.ClearLog();
    };
    fromTheMiddle();
    Key(&Main(), Qt::Key_Right);
    Key(&Main(), Qt::Key_Right);
    Key(&Main(), Qt::Key_PageDown);
    Key(&Main(), Qt::Key_Left);
    EXPECT_EQ(bar->value(), 1601);
    const auto byKeys = programmer.FeatureReports();
    const std::vector<std::string> wire = WireLog(programmer);
    ASSERT_EQ(wire.size(), 4u);
    for (const std::string& line : wire)
        EXPECT_EQ(line.rfind("pgm 0 ", 0), 0u) << line;

    fromTheMiddle();
    for (QStyle::SubControl part : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarAddLine,
                                    QStyle::SC_ScrollBarAddPage, QStyle::SC_ScrollBarSubLine})
        QTest::mouseClick(bar, Qt::LeftButton, {}, PartOf(*bar, part));
    EXPECT_EQ(bar->value(), 1601);
    EXPECT_EQ(programmer.FeatureReports(), byKeys);
}

// PROGRAM with the keyboard: READ, a setting changed by its bar's keys,
// WRITE, SAVE and OPEN, each reached by Tab and pressed by Space.
TEST_F(KeyboardTest, ProgramReadChangeWriteSaveOpen)
{
    EnterMode(md::IDC_PROGRAM_MODE);
        ServoPG& page = *Main().m_pProgramPage;
    QWidget* window = &Main();

    ASSERT_TRUE(TabTo(window, page.Control(pg::IDC_READ)));
    programmer.ClearLog();
    Press(window);
    ASSERT_FALSE(WireLog(programmer).empty()) << "READ read nothing";

    auto* torque = page.Ctl<QSlider>(pg::IDC_TORQUE);
    const int before = torque->value();
    ASSERT_TRUE(TabTo(window, torque));
    Key(window, Qt::Key_Left);
    Key(window, Qt::Key_Left);
    EXPECT_EQ(torque->value(), before - 2);
    EXPECT_TRUE(page.HasUnwrittenChanges());

    ASSERT_TRUE(TabTo(window, page.Control(pg::IDC_WRITE)));
    prompter.answers = {true, true}; // whatever WRITE asks first
    Press(window);
    EXPECT_EQ(programmer.Reg16(REG_TORQUE), before - 2);
    EXPECT_FALSE(page.HasUnwrittenChanges());

    prompter.savePath = dir.filePath("servo.dat");
    ASSERT_TRUE(TabTo(window, page.Control(pg::IDC_SAVE)));
    Press(window);
    QFile saved(prompter.savePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.size(), 50);

    // Back to the defaults on the page, then the file brings the torque back.
    ASSERT_TRUE(TabTo(window, page.Control(pg::IDC_RESET)));
    Press(window);
    ASSERT_NE(torque->value(), before - 2);
    prompter.openPath = prompter.savePath;
    ASSERT_TRUE(TabTo(window, page.Control(pg::IDC_OPEN)));
    Press(window);
    EXPECT_EQ(torque->value(), before - 2);
    EXPECT_TRUE(prompter.Messages().empty()) << prompter.Messages().front().toStdString();
}

// Every table gives Tab and Shift+Tab back to the window; Ctrl+Tab moves
// its current cell, the focus staying in it.
TEST_F(KeyboardTest, TabLeavesEveryTableAndCtrlTabMovesWithinIt)
{
    EnterMode(md::IDC_PROGRAM_MODE);
    SwitchTo(mw::PAGE_SCOPE);
    Main().ScopePage()->OnSweep();
    Main().ShowHealthCheck();
    Main().ShowHistory();
    Main().ShowCompare();
    Main().ShowMonitor();
    // Compare starts at its entry chooser.
    ASSERT_TRUE(Main().CompareWindow());
    EXPECT_TRUE(qobject_cast<QComboBox*>(Focus(Main().CompareWindow())));

    const std::pair<const char*, QWidget*> windows[] = {
        {"SCOPE", &Main()},
        {"Sweep", Main().ScopePage()->SweepPanel()},
        {"Health check", Main().HealthCheckWindow()},
        {"History", Main().HistoryWindow()},
        {"Compare", Main().CompareWindow()},
        {"packet monitor", Main().MonitorWindow()},
    };
    int tables = 0;
    int moved = 0;
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        Activate(window);
        for (QAbstractItemView* table : window->findChildren<QAbstractItemView*>()) {
            if (!table->isVisible() || !(table->focusPolicy() & Qt::TabFocus) || table->window() != window)
                continue;
            ++tables;
            for (const bool forward : {true, false}) {
                table->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(Focus(window), table);
                Key(window, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                EXPECT_NE(Focus(window), table) << (forward ? "Tab" : "Shift+Tab") << " stays in the table";
                EXPECT_FALSE(table->isAncestorOf(Focus(window)));
            }
            const QAbstractItemModel* model = table->model();
            if (!model || model->rowCount() == 0 || model->rowCount() * model->columnCount() < 2)
                continue;
            table->setFocus(Qt::TabFocusReason);
            table->setCurrentIndex(model->index(0, 0));
            Key(window, Qt::Key_Tab, Qt::ControlModifier);
            EXPECT_EQ(Focus(window), table);
            EXPECT_NE(table->currentIndex(), model->index(0, 0));
            Key(window, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(table->currentIndex(), model->index(0, 0));
            ++moved;
        }
    }
    EXPECT_GE(tables, 6);
    EXPECT_GE(moved, 2);
}

// Sweep, Health check, Endurance run and Frequency response: a Close button, and Esc, close the
// window as its title bar does.
TEST_F(KeyboardTest, CloseAndEscEndTheWindowsThatRunSomething)
{
    EnterMode(md::IDC_PROGRAM_MODE);
    SwitchTo(mw::PAGE_SCOPE);
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> windows = {
        {"Sweep",
         [&]() -> QWidget* {
             Main().ScopePage()->OnSweep();
             return Main().ScopePage()->SweepPanel();
         }},
        {"Health check",
         [&]() -> QWidget* {
             Main().ShowHealthCheck();
             return Main().HealthCheckWindow();
         }},
        {"Endurance run",
         [&]() -> QWidget* {
             Main().ShowEndurance();
             return Main().EnduranceWindow();
         }},
        {"Frequency response",
         [&]() -> QWidget* {
             Main().ShowResponse();
             return Main().ResponseWindow();
         }},
    };
    for (const auto& [name, open] : windows) {
        SCOPED_TRACE(name);
        QWidget* window = open();
        ASSERT_NE(window, nullptr);
        Activate(window);
        auto* close = window->findChild<QPushButton*>(QStringLiteral("closeWindow"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), QStringLiteral("Close"));
        ASSERT_TRUE(TabTo(window, close));
        Press(window);
        EXPECT_FALSE(window->isVisible()) << "Close";

        window = open();
        Activate(window);
        Key(window, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible()) << "Esc";
        SwitchTo(mw::PAGE_SCOPE);
    }

    // A sweep in progress ends with its window, the setting put back.
    CSweepPanel* sweep = Main().ScopePage()->SweepPanel();
    const uint8_t original = programmer.Reg(REG_P_RUN);
    sweep->show();
    Activate(sweep);
    sweep->OnStart();
    ASSERT_TRUE(sweep->Sweep().Running());
    Key(sweep, Qt::Key_Escape);
    EXPECT_FALSE(sweep->isVisible());
    EXPECT_FALSE(sweep->Sweep().Running());
    EXPECT_EQ(programmer.Reg(REG_P_RUN), original);
    EXPECT_TRUE(prompter.Messages().empty()) << prompter.Messages().front().toStdString();
}

// Enter on the close question keeps the changes: its default is No. Other
// questions keep the toolkit's default, Yes.
TEST_F(KeyboardTest, EnterOnTheDiscardQuestionKeepsTheChanges)
{
    CQtPrompter real;
    for (const QuestionDefault byDefault : {QuestionDefault::No, QuestionDefault::Yes}) {
        QTimer enter;
        QObject::connect(&enter, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                enter.stop();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        enter.start(10);
        const bool yes = real.Question(nullptr, QStringLiteral("Discard?"), QStringLiteral("Quelmar"), byDefault);
        EXPECT_EQ(yes, byDefault == QuestionDefault::Yes);
    }

    EnterMode(md::IDC_PROGRAM_MODE);
        ServoPG& page = *Main().m_pProgramPage;
    auto* torque = page.Ctl<QSlider>(pg::IDC_TORQUE);
    ASSERT_TRUE(TabTo(&Main(), torque));
    Key(&Main(), Qt::Key_Left);
    ASSERT_TRUE(page.HasUnwrittenChanges());
    prompter.answers = {false};
    EXPECT_FALSE(Main().close());
    ASSERT_EQ(prompter.Questions(),
              std::vector<QString>{QStringLiteral("Discard the changes that are not written to the servo?")});
    EXPECT_EQ(prompter.shown.back().byDefault, QuestionDefault::No);
    EXPECT_TRUE(Main().isVisible());
}

// History and Compare, opened by their shortcuts: in History the table
// reached by Tab, an entry chosen with the arrows and "Load into page"
// pressed; in Compare, which starts at its entry chooser, another entry
// chosen with the arrows and loaded; WRITE on PROGRAM puts it on the servo.
TEST_F(KeyboardTest, HistoryCompareLoadAndWrite)
{
    EnterMode(md::IDC_PROGRAM_MODE);
    ServoPG& page = *Main().m_pProgramPage;
    auto* torque = page.Ctl<QSlider>(pg::IDC_TORQUE);
    const int before = torque->value();
    // Two entries: torque lowered by 3, written; then by 2, written.
    for (const int lower : {3, 2}) {
        ASSERT_TRUE(TabTo(&Main(), torque));
        while (torque->value() > before - lower)
            Key(&Main(), Qt::Key_Left);
        while (torque->value() < before - lower)
            Key(&Main(), Qt::Key_Right);
        ASSERT_TRUE(TabTo(&Main(), page.Control(pg::IDC_WRITE)));
        Press(&Main());
        ASSERT_EQ(programmer.Reg16(REG_TORQUE), before - lower);
    }

    Key(&Main(), Qt::Key_H, Qt::ControlModifier);
    QWidget* history = Main().HistoryWindow();
    ASSERT_NE(history, nullptr);
    Activate(history);
    auto* table = history->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(TabTo(history, table));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() >= 2; }, 5000))
        << "the writes are not in the history";
    // Newest first: the second row is the first write.
    Key(history, Qt::Key_Home);
    Key(history, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);
    QPushButton* load = nullptr;
    for (QPushButton* b : history->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Load into page"))
            load = b;
    }
    ASSERT_NE(load, nullptr);
    ASSERT_TRUE(TabTo(history, load)) << "Load into page cannot be reached from the table";
    Press(history);
    EXPECT_EQ(torque->value(), before - 3);

    Activate(&Main());
    Key(&Main(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QWidget* compare = Main().CompareWindow();
    ASSERT_NE(compare, nullptr);
    Activate(compare);
    auto* chooser = qobject_cast<QComboBox*>(Focus(compare));
    ASSERT_NE(chooser, nullptr) << "Compare does not start at its entry chooser";
    // The newest entry, the second write.
    while (chooser->currentIndex() != 1 && chooser->currentIndex() < chooser->count() - 1)
        Key(compare, Qt::Key_Down);
    ASSERT_EQ(chooser->currentIndex(), 1);
    QPushButton* loadEntry = nullptr;
    for (QPushButton* b : compare->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Load into page"))
            loadEntry = b;
    }
    ASSERT_NE(loadEntry, nullptr);
    ASSERT_TRUE(TabTo(compare, loadEntry));
    Press(compare);
    EXPECT_EQ(torque->value(), before - 2);

    // Back to the first write by History, and written.
    Activate(history);
    ASSERT_TRUE(TabTo(history, load));
    Press(history);
    ASSERT_EQ(torque->value(), before - 3);
    Activate(&Main());
    ASSERT_TRUE(TabTo(&Main(), page.Control(pg::IDC_WRITE)));
    Press(&Main());
    EXPECT_EQ(programmer.Reg16(REG_TORQUE), before - 3);
    EXPECT_FALSE(page.HasUnwrittenChanges());
}

// SCOPE by the keyboard, on the real clock its runs need: two single steps
// started by Space on Step, then the three exports, each reached by Tab.
TEST(KeyboardScope, TwoRunsAndTheExports)
{
    CSimHidBackend backend{SimTime::Real};
    backend.AddProgrammer();
    CScriptedPrompter prompter;
    QTemporaryDir dir;
    CServoMain::Options options;
    options.simulated = true;
    options.historyFolder = dir.filePath("history");
    CQuelmarApp app(backend, options);
    ASSERT_TRUE(app.InitInstance());
    Activate(app.Chooser());
    ASSERT_TRUE(TabTo(app.Chooser(), app.Chooser()->Control(md::IDC_TEST_MODE)));
    Press(app.Chooser());
    CServoMain& main = *app.MainWindow();
    Activate(&main);
    // The tab strip by its keys: from TEST three to the right.
    auto* tabs = main.findChild<QTabBar*>();
    ASSERT_TRUE(TabTo(&main, tabs));
    for (int i = 0; i < mw::PAGE_SCOPE; ++i)
        Key(&main, Qt::Key_Right);
    ASSERT_EQ(tabs->currentIndex(), mw::PAGE_SCOPE);
    CScopePage& scope = *main.ScopePage();
    ASSERT_TRUE(scope.isVisible());
    ASSERT_EQ(scope.m_pStepMode->currentIndex(), CScopePage::STEP_SINGLE);

    const auto button = [&](const char* name) { return scope.findChild<QPushButton*>(QString::fromLatin1(name)); };
    for (size_t run = 1; run <= 2; ++run) {
        ASSERT_TRUE(TabTo(&main, button(sc::NAME_STEP)));
        Press(&main);
        ASSERT_TRUE(QTest::qWaitFor([&] { return scope.Runs().size() >= run; }, 20000)) << "run " << run;
        // The step ends before the next one starts.
        QTest::qWait(200);
    }
    const std::pair<const char*, const char*> exports[] = {
        {sc::NAME_EXPORT_SAMPLES, "samples.csv"}, {sc::NAME_EXPORT_RUNS, "runs.csv"}, {sc::NAME_EXPORT_CHART, "chart.png"}};
    for (const auto& [name, file] : exports) {
        SCOPED_TRACE(name);
        prompter.savePath = dir.filePath(QString::fromLatin1(file));
        ASSERT_TRUE(TabTo(&main, button(name)));
        Press(&main);
        EXPECT_TRUE(QFile::exists(prompter.savePath));
    }
    EXPECT_TRUE(prompter.Messages().empty()) << prompter.Messages().front().toStdString();
}

// The health check's window with its own simulated programmer on a virtual
// clock that runs as fast as the check asks.
struct CheckRig : SimLink {
    CheckRig()
    {
        tables.Install(); // as the application has it
        ConnectInPacketMode();
        programmer.SetReportLatencyUs(1000);
        CheckWindowHooks hooks;
        hooks.takeLine = [] { return true; };
        window = std::make_unique<CHealthCheckWindow>(session, hooks);
        window->SetWait([this](int ms) {
            backend.Clock().AdvanceMs(ms);
            while (hold)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(QString::fromLatin1(name)); }

    CTableTabs tables;
    QTemporaryDir dir;
    CScriptedPrompter prompter;
    std::atomic<bool> hold{false};
    std::unique_ptr<CHealthCheckWindow> window;
};

// The health check by the keyboard: Start, the verdict said when it is in,
// Save report; Esc in a running check stops it and puts the servo back.
TEST(KeyboardCheck, StartTheCheckSaveTheReportAndEscStopsARunningOne)
{
    CheckRig rig;
    QWidget* window = rig.window.get();
    Activate(window);
    ASSERT_TRUE(TabTo(window, rig.Button("checkStart")));
    Press(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.window->Report() != nullptr; }, 30000));
    auto* status = window->findChild<QLabel*>(QStringLiteral("checkStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("PASS"))) << status->text().toStdString();

    rig.prompter.savePath = rig.dir.filePath("servo.html");
    ASSERT_TRUE(TabTo(window, rig.Button("checkSaveReport")));
    Press(window);
    EXPECT_TRUE(QFile::exists(rig.prompter.savePath));

    // Esc while the check runs: it stops, with torque, mode and goal put back.
    ASSERT_TRUE(TabTo(window, rig.Button("checkStart")));
    rig.hold = true;
    Press(window);
    ASSERT_TRUE(rig.window->Running());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.hold = false;
    });
    Key(window, Qt::Key_Escape);
    release.join();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.window->Running(); }, 30000));
    ASSERT_NE(rig.window->Report(), nullptr);
    EXPECT_TRUE(rig.window->Report()->cancelled);
    EXPECT_EQ(rig.programmer.Reg(REG_TORQUE_ENABLE), 1);
    EXPECT_EQ(rig.programmer.Reg(REG_CONTROL_MODE), CONTROL_MODE_PULSE);
}

} // namespace
