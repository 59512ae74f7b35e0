// The main window beyond its pages: the status bar, the menus, and the
// programmer unplugged and plugged in again on every page, with device events
// and without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextBrowser>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "base/valuecalc.h"
#include "link/servosession.h"
#include "connection/programmerconnection.h"
#include "devices/devicewatcher.h"
#include "history/configjournal.h"
#include "history/historydb.h"
#include "link/servousb.h"
#include "settings/settingstext.h"
#include "monitor/exchangelog.h"
#include "pagedriver.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "pages/test/servotest.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "wirelog.h"

namespace {

using Lines = std::vector<std::string>;

Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The first n lines of a log (the SCOPE's sampler keeps adding reads).
Lines Head(const Lines& lines, size_t n)
{
    return Lines(lines.begin(), lines.begin() + std::min(n, lines.size()));
}

const Lines kProbe = {"cmd 10", "cmd 11", "ping"};
const Lines kToProgram = {"cmd 10", "cmd 11", "ping", "write 32 00", "write 35 01", "write 37 FF 01"};
const Lines kToScope = {"cmd 10", "cmd 11", "ping", "write 32 01", "write 35 01", "write 37 FF 01"};

class ReplugTest : public ::testing::Test {
protected:
    explicit ReplugTest(bool events = true)
    {
        CServoMain::Options options;
        options.watcher = events ? &watcher : nullptr;
        app = std::make_unique<CQuelmarApp>(backend, options);
    }

    void SetUp() override
    {
        ASSERT_TRUE(app->InitInstance());
        pagedriver::Click(*app->Chooser(), md::IDC_PROGRAM_MODE);
        ASSERT_TRUE(Main().isVisible());
        Settle();
    }

    CServoMain& Main() { return *app->MainWindow(); }
    ServoTest& Test() { return *Main().m_pTestPage; }
    ServoPG& Program() { return *Main().m_pProgramPage; }

    void SelectTab(int index)
    {
        QTabBar* tab = Main().m_tab;
        QTest::mouseClick(tab, Qt::LeftButton, {}, tab->tabRect(index).center());
    }

    // The status bar catches up with the link (it is told of exchanges
    // through the event loop, at most every COALESCE_MS).
    void Settle()
    {
        QTest::qWait(CProgrammerConnection::COALESCE_MS + 20);
        QCoreApplication::processEvents();
    }

    // What udev would announce, handed to the window's watcher.
    void Announce()
    {
        for (const CSimHidBackend::PlugEvent& e : backend.TakePlugEvents())
            watcher.Feed({e.plugged ? CDeviceEvent::Kind::Added : CDeviceEvent::Kind::Removed, e.path});
    }

    QString Field(const char* name) { return Main().StatusBar()->findChild<QLabel*>(name)->text(); }
    QString Note() { return Main().StatusBar()->currentMessage(); }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CManualDeviceWatcher watcher;
    CScriptedPrompter prompter;
    std::unique_ptr<CQuelmarApp> app;
};

TEST_F(ReplugTest, StatusBarShowsProgrammerServoLineAndRoundTrip)
{
    EXPECT_EQ(Field("programmerStatus"), QString("Programmer: ") + QString::fromStdString(programmer.Path()));
    EXPECT_EQ(Field("servoStatus"), "Servo: answered");
    EXPECT_EQ(Field("lineStatus"), "Line: bus control");
    EXPECT_TRUE(Field("roundTripStatus").contains(QRegularExpression("^Round trip: \\d+\\.\\d ms$")))
        << Field("roundTripStatus").toStdString();

    SelectTab(mw::PAGE_TEST);
    Settle();
    EXPECT_EQ(Field("lineStatus"), "Line: pulse generation");

    // A request the servo does not answer shows at once; no request is made
    // for the status bar itself.
    programmer.SetServoAttached(false);
    programmer.ClearLog();
    SelectTab(mw::PAGE_PROGRAM);
    Settle();
    EXPECT_EQ(Field("servoStatus"), "Servo: time-out");
    EXPECT_EQ(WireLog(programmer), Concat({kProbe, {"cmd 7", "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"}}));
}

// On each page: the removal shows in the status bar without a box, the
// arrival connects again and puts the line back as the page's tab change
// does, and the page works afterwards.
TEST_F(ReplugTest, UnplugAndReplugOnEveryPagePutTheLineBack)
{
    struct Case {
        int page;
        Lines restore; // the packets that put the line back
        QString line;
    };
    const Case cases[] = {
        {mw::PAGE_TEST,
         Concat({kProbe, {"write 35 00", "write 32 01", "cmd 7", "pgm 0 40 06", "pgm 2 20 4E", "pgm 4 00", "cmd 9"}}),
         "Line: pulse generation"},
        {mw::PAGE_PROGRAM, kToProgram, "Line: bus control"},
        {mw::PAGE_UPGRADE, {"cmd 10", "cmd 11"}, "Line: bus control"},
        {mw::PAGE_SCOPE, kToScope, "Line: bus control"},
    };
    // The TEST page's own settings go back out, not the defaults.
    SelectTab(mw::PAGE_TEST);
    Test().SetPulseWidth(1600);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        SelectTab(c.page);
        ASSERT_EQ(Main().m_nCurPage, c.page);
        prompter.shown.clear();

        programmer.Unplug();
        Announce();
        Settle();
        EXPECT_EQ(Field("programmerStatus"), "Programmer: unplugged");
        EXPECT_EQ(Note(), c.page == mw::PAGE_SCOPE ? "The programmer was unplugged; sampling stopped."
                                                   : "The programmer was unplugged.");
        EXPECT_FALSE(Main().ScopePage()->Sampling()) << "nothing reads from a programmer that is gone";

        programmer.ClearLog();
        programmer.PlugIn();
        Announce();
        const size_t n = c.restore.size();
        EXPECT_EQ(Head(WireLog(programmer), n), c.restore);
        Settle();
        EXPECT_EQ(Field("programmerStatus"), QString("Programmer: ") + QString::fromStdString(programmer.Path()));
        EXPECT_EQ(Field("lineStatus"), c.line);
        EXPECT_TRUE(Note().startsWith("The programmer is back; the line is in ")) << Note().toStdString();
        EXPECT_TRUE(prompter.shown.empty()) << "no box comes up by itself";
        EXPECT_EQ(Main().m_nCurPage, c.page);
    }

    // A later action works: READ on PROGRAM, without a message.
    SelectTab(mw::PAGE_PROGRAM);
    programmer.ClearLog();
    pagedriver::Click(Program(), pg::IDC_READ);
    EXPECT_EQ(WireLog(programmer), Lines{"read 00 50"});
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(ReplugTest, AnotherDevicesEventsChangeNothing)
{
    watcher.Removed("/dev/hidraw7");
    watcher.Added("/dev/hidraw7");
    Settle();
    EXPECT_EQ(Field("programmerStatus"), QString("Programmer: ") + QString::fromStdString(programmer.Path()));
    EXPECT_EQ(programmer.OpenCount(), 1);
}

// Where the system gives no device events.
class ReplugWithoutEventsTest : public ReplugTest {
protected:
    ReplugWithoutEventsTest() : ReplugTest(false) {}
};

TEST_F(ReplugWithoutEventsTest, TheNextActionSearchesOnceFirst)
{
    programmer.Unplug();
    backend.TakePlugEvents(); // nobody hears of it
    Settle();
    EXPECT_EQ(Field("programmerStatus"), QString("Programmer: ") + QString::fromStdString(programmer.Path()));

    // The first action finds it gone and fails with its message, as always.
    pagedriver::Click(Program(), pg::IDC_READ);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Read Servo Fail!"});
    Settle();
    EXPECT_EQ(Field("programmerStatus"), "Programmer: unplugged");
    EXPECT_EQ(Field("servoStatus"), "Servo: unplugged");

    // Still gone: the next action searches, finds nothing, and fails the same.
    pagedriver::Click(Program(), pg::IDC_READ);
    EXPECT_EQ(prompter.Messages().size(), 2u);

    // Back: the next action searches first, puts the line back for PROGRAM,
    // then does what it does.
    programmer.PlugIn();
    backend.TakePlugEvents();
    programmer.ClearLog();
    pagedriver::Click(Program(), pg::IDC_READ);
    EXPECT_EQ(WireLog(programmer), Concat({kToProgram, {"read 00 50"}}));
    EXPECT_EQ(prompter.Messages().size(), 2u);
    Settle();
    EXPECT_EQ(Field("programmerStatus"), QString("Programmer: ") + QString::fromStdString(programmer.Path()));
    EXPECT_EQ(Field("servoStatus"), "Servo: answered");
}

TEST_F(ReplugTest, ProgrammerMenuListsEveryProgrammerAndSwitches)
{
    CSimProgrammer& second = backend.AddProgrammer();
    QMenu* menu = Main().MenuBar()->findChild<QMenu*>("programmerMenu");
    ASSERT_NE(menu, nullptr);
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text().toStdString(), programmer.Path());
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_EQ(actions[1]->text().toStdString(), second.Path());
    EXPECT_FALSE(actions[1]->isChecked());

    second.ClearLog();
    programmer.ClearLog();
    actions[1]->trigger();
    EXPECT_EQ(WireLog(second), kToProgram);
    EXPECT_TRUE(WireLog(programmer).empty());
    EXPECT_EQ(Main().m_pServo->DevicePath(), second.Path());

    // The choice survives an unplug: the same programmer comes back.
    second.Unplug();
    Announce();
    second.PlugIn();
    Announce();
    EXPECT_EQ(Main().m_pServo->DevicePath(), second.Path());
}

TEST_F(ReplugTest, MenusHaveTheirCommandsAndShortcuts)
{
    const struct {
        const char* name;
        QKeySequence keys;
    } expected[] = {{"quit", QKeySequence::Quit},
                    {"monitor", QKeySequence(Qt::CTRL | Qt::Key_M)},
                    {"reconnect", QKeySequence(Qt::Key_F5)},
                    {"guide", QKeySequence::HelpContents},
                    {"about", {}},
                    {"history", QKeySequence(Qt::CTRL | Qt::Key_H)},
                    {"compare", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
                    {"exportText", {}},
                    {"importText", {}}};
    for (const auto& e : expected) {
        QAction* action = Main().Action(e.name);
        ASSERT_NE(action, nullptr) << e.name;
        EXPECT_EQ(action->shortcut(), e.keys) << e.name;
    }
    // Ctrl+1..4 select the pages as a click on their tab does.
    programmer.ClearLog();
    QTest::keyClick(&Main(), Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(Main().m_nCurPage, mw::PAGE_UPGRADE);
    EXPECT_EQ(WireLog(programmer), (Lines{"cmd 10", "cmd 11"}));
    QTest::keyClick(&Main(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(Main().m_nCurPage, mw::PAGE_PROGRAM);

    QStringList titles;
    for (QAction* a : Main().MenuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"&File", "&View", "&Tools", "&Help"}));

    // The tool windows open on the one history and PROGRAM page.
    Main().Action("history")->trigger();
    ASSERT_NE(Main().HistoryWindow(), nullptr);
    EXPECT_TRUE(Main().HistoryWindow()->isVisible());
    Main().Action("compare")->trigger();
    ASSERT_NE(Main().CompareWindow(), nullptr);
    EXPECT_TRUE(Main().CompareWindow()->isVisible());

    // About: the version, Qt's, the HID library and the programmer's path.
    Main().Action("about")->trigger();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "About Quelmar");
    EXPECT_TRUE(prompter.shown[0].text.contains(QString("Qt ") + qVersion()));
    EXPECT_TRUE(prompter.shown[0].text.contains(QString("Programmer: ") + QString::fromStdString(programmer.Path())));

    // The user guide opens in a window of its own, from the resources.
    Main().Action("guide")->trigger();
    QTextBrowser* guide = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "guide")
            guide = qobject_cast<QTextBrowser*>(w);
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_TRUE(guide->toPlainText().contains("Quelmar"));
}

TEST_F(ReplugTest, PacketMonitorShowsTheTrafficSinceTheStart)
{
    QTest::keyClick(&Main(), Qt::Key_M, Qt::ControlModifier);
    CMonitorWindow* monitor = Main().MonitorWindow();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isVisible());
    // The chooser's PROGRAM MODE sequence, from before the window was opened.
    ASSERT_EQ(monitor->Model().rowCount(), int(kToProgram.size()) + 1); // and the torque write
    EXPECT_EQ(monitor->Model().Entry(2).outcome, ExchangeOutcome::Ok);
    EXPECT_TRUE(QString::fromStdString(EntryRequestText(monitor->Model().Entry(2))).contains("ping"));

    // New requests come in by themselves.
    pagedriver::Click(Program(), pg::IDC_READ);
    QTest::qWait(CExchangeLog::GATHER_MS + CMonitorModel::REFRESH_MS + 50);
    ASSERT_EQ(monitor->Model().rowCount(), int(kToProgram.size()) + 2);
    EXPECT_EQ(EntryRequestText(monitor->Model().Entry(monitor->Model().rowCount() - 1)).rfind("read", 0), 0u)
        << EntryRequestText(monitor->Model().Entry(monitor->Model().rowCount() - 1));
}

// Closing asks first exactly while the PROGRAM page holds settings neither
// written to the servo nor saved.
TEST_F(ReplugTest, ClosingAsksOnlyWhenUnwrittenSettingsWouldBeLost)
{
    const QString question = "Discard the changes that are not written to the servo?";
    const int quits = CQuelmarApp::QuitRequests();
    SelectTab(mw::PAGE_TEST);

    // An edit on PROGRAM, and TEST shown: asked; No keeps the window.
    pagedriver::Type(Program(), pg::IDC_P_HOLD, "9");
    prompter.answers = {false};
    Main().close();
    EXPECT_EQ(prompter.Questions(), std::vector<QString>{question});
    EXPECT_TRUE(Main().isVisible());
    EXPECT_EQ(CQuelmarApp::QuitRequests(), quits);

    // Written by its group's SET: closing is as it always was.
    SelectTab(mw::PAGE_PROGRAM);
    pagedriver::Click(Program(), pg::IDC_SET_STRETCH);
    prompter.shown.clear();
    EXPECT_TRUE(Main().close());
    EXPECT_TRUE(prompter.Questions().empty());
    EXPECT_EQ(CQuelmarApp::QuitRequests(), quits + 1);

    // Another edit; Yes closes.
    Main().show();
    pagedriver::Type(Program(), pg::IDC_ACC, "20");
    prompter.answers = {true};
    EXPECT_TRUE(Main().close());
    EXPECT_EQ(prompter.Questions(), std::vector<QString>{question});
    EXPECT_EQ(CQuelmarApp::QuitRequests(), quits + 2);
}

TEST_F(ReplugTest, SettingsTextExportsAndImportsOntoTheProgramPage)
{
    QTemporaryDir dir;
    prompter.savePath = dir.filePath("servo.txt");
    Main().Action("exportText")->trigger();
    QFile exported(prompter.savePath);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QByteArray text = exported.readAll();
    EXPECT_EQ(text.toStdString(), SettingsText(Program().m_config));

    // A fault anywhere: a message naming the line, nothing applied.
    const RegisterImage before = Program().m_config;
    QFile bad(dir.filePath("bad.txt"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("p_hold = 9\nspede = 50\n");
    bad.close();
    prompter.openPath = bad.fileName();
    programmer.ClearLog();
    Main().Action("importText")->trigger();
    ASSERT_EQ(prompter.Messages().size(), 1u);
    EXPECT_TRUE(prompter.Messages()[0].contains("line 2")) << prompter.Messages()[0].toStdString();
    EXPECT_EQ(Program().m_config, before);

    // A file far larger than any settings text is not read as one.
    QFile huge(dir.filePath("huge.txt"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(QByteArray((1 << 20) + 1, '#'));
    huge.close();
    prompter.openPath = huge.fileName();
    Main().Action("importText")->trigger();
    ASSERT_EQ(prompter.Messages().size(), 2u);
    EXPECT_TRUE(prompter.Messages()[1].contains("too large"));
    EXPECT_EQ(Program().m_config, before);

    // A good text: on the page, as OPEN puts a file there; nothing sent.
    QFile good(dir.filePath("good.txt"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("# two settings\np_hold = 9\nacc = 20\n");
    good.close();
    prompter.openPath = good.fileName();
    Main().Action("importText")->trigger();
    EXPECT_EQ(prompter.Messages().size(), 2u);
    EXPECT_EQ(Program().m_config[REG_P_HOLD_2], 9);
    EXPECT_EQ(pagedriver::Text(Program(), pg::IDC_ACC), "20");
    EXPECT_TRUE(WireLog(programmer).empty());
}

// Before the first read or write since connecting, PROGRAM says that it
// does not show the servo's values; a replug brings that back.
TEST_F(ReplugTest, ProgramSaysWhenItWasNotReadFromTheServo)
{
    QLabel* note = Main().StatusBar()->findChild<QLabel*>("programNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Not read from servo");
    EXPECT_FALSE(note->isHidden());
    SelectTab(mw::PAGE_TEST);
    EXPECT_TRUE(note->isHidden());
    SelectTab(mw::PAGE_PROGRAM);
    pagedriver::Click(Program(), pg::IDC_READ);
    EXPECT_TRUE(note->isHidden());
    EXPECT_TRUE(Main().Journal()->AnythingKnown());

    programmer.Unplug();
    Announce();
    programmer.PlugIn();
    Announce();
    EXPECT_FALSE(Main().Journal()->AnythingKnown());
    EXPECT_EQ(note->text(), "Not read from servo");
    Main().StatusBar()->clearMessage(); // the replug's own note has gone
    EXPECT_FALSE(note->isHidden());
}

// The TEST page's restore with its pulse as it is now: the probe, pulse
// control, torque on, the width, period and adjustment, and the output on
// unless the fail-safe test has it off.
Lines TestRestore(ServoTest& test)
{
    const uint16_t w = test.m_wPulseWidth;
    char width[16];
    std::snprintf(width, sizeof width, "pgm 0 %02X %02X", w & 0xFF, w >> 8);
    Lines lines = Concat({kProbe, {"write 35 00", "write 32 01", "cmd 7", width, "pgm 2 20 4E", "pgm 4 00"}});
    if (pagedriver::Text(test, tp::IDC_FAIL_SAFE_TEST) == "OFF")
        lines.push_back("cmd 9");
    return lines;
}

Lines::value_type GoalWrite(uint16_t goal)
{
    char line[24];
    std::snprintf(line, sizeof line, "write 37 %02X %02X", goal & 0xFF, goal >> 8);
    return line;
}

// The servo field's tooltip shows the horn as the program knows it without
// asking: the goal the session last wrote and the position of the last status
// read that anything made, in counts and degrees.
TEST_F(ReplugTest, ServoFieldTooltipShowsGoalAndPositionAsAngles)
{
    QLabel* servo = Main().StatusBar()->findChild<QLabel*>("servoStatus");
    EXPECT_TRUE(servo->toolTip().endsWith(QStringLiteral("\nGoal 511 (99.9\u00b0); no position read yet")))
        << servo->toolTip().toStdString();

    programmer.SetReg16(REG_PRESENT_POSITION, 256);
    programmer.ClearLog();
    ASSERT_TRUE(Main().m_pSession->WriteGoal(700).Ok());
    Settle();
    EXPECT_TRUE(servo->toolTip().endsWith(QStringLiteral("\nGoal 700 (136.9\u00b0); no position read yet")));

    StatusBlock block;
    ASSERT_TRUE(Main().m_pSession->ReadStatusBlock(block).Ok());
    Settle();
    const QString horn = QStringLiteral("Goal 700 (136.9\u00b0), position %1 (%2)")
                             .arg(block.position)
                             .arg(QString::fromStdString(DegreesText(block.position)));
    EXPECT_TRUE(servo->toolTip().endsWith(QStringLiteral("\n") + horn)) << servo->toolTip().toStdString();
    // The status bar asked for nothing of its own.
    EXPECT_EQ(WireLog(programmer), Lines({GoalWrite(700), "read 3B 9"}));
}

// Without device events, the press that finds the programmer back puts the
// line back first; the click then acts once, with the meaning it had when
// it was made: a toggle that the restore already moved where the click
// asked is left there, one that the restore disabled does nothing, any
// other toggles once.
TEST_F(ReplugWithoutEventsTest, AClickAfterTheReplugActsOnceWithItsMeaning)
{
    CScopePage& scope = *Main().ScopePage();
    const auto robotMode = [this] {
        pagedriver::Click(Test(), tp::IDC_ROBOT);
        pagedriver::Click(Test(), tp::IDC_MODE_SET);
    };
    bool speedWas = false;
    struct Case {
        const char* name;
        int page;
        std::function<void()> setup;
        std::function<QAbstractButton*()> button;
        QString caption;            // after the click
        std::function<bool()> then; // what holds after the click
        Lines wire;                 // SCOPE: how the traffic starts; empty: the TEST restore alone
    };
    const Case cases[] = {
        {"Sweep's STOP: stays stopped", mw::PAGE_TEST, [this] { pagedriver::Click(Test(), tp::IDC_AUTO_START); },
         [this] { return Test().Ctl<QAbstractButton>(tp::IDC_AUTO_START); }, "START", {}, {}},
        {"Fail Safe: toggles once", mw::PAGE_TEST, {},
         [this] { return Test().Ctl<QAbstractButton>(tp::IDC_FAIL_SAFE_TEST); }, "ON", {}, {"cmd 10"}},
        {"robot START: the line is back in pulse generation", mw::PAGE_TEST,
         [&] {
             robotMode();
             pagedriver::Click(Test(), tp::IDC_ROBOT_START);
         },
         [this] { return Test().Ctl<QAbstractButton>(tp::IDC_ROBOT_START); }, "START",
         [this] { return !Test().Control(tp::IDC_ROBOT_START)->isEnabled(); }, {}},
        {"Torque: the line is back in pulse generation", mw::PAGE_TEST, robotMode,
         [this] { return Test().Ctl<QAbstractButton>(tp::IDC_TORQUE); }, "ON",
         [this] { return !Test().Control(tp::IDC_TORQUE)->isEnabled(); }, {}},
        {"PROGRAM's check box: toggles once", mw::PAGE_PROGRAM,
         [&] { speedWas = Program().Ctl<QAbstractButton>(pg::IDC_SPEED_ENABLE)->isChecked(); },
         [this] { return Program().Ctl<QAbstractButton>(pg::IDC_SPEED_ENABLE); }, pagedriver::Text(Program(), pg::IDC_SPEED_ENABLE),
         [&] { return Program().Ctl<QAbstractButton>(pg::IDC_SPEED_ENABLE)->isChecked() != speedWas; }, kToProgram},
        {"SCOPE's START: samples", mw::PAGE_SCOPE, {}, [&]() -> QAbstractButton* { return scope.m_pSampleButton; }, "STOP",
         [&] { return scope.Sampling(); }, kToScope},
        {"SCOPE's STEP: steps", mw::PAGE_SCOPE, {}, [&]() -> QAbstractButton* { return scope.m_pStepButton; }, "STOP",
         [&] { return scope.Sampling(); }, kToScope},
        {"SCOPE's Pause: toggles once", mw::PAGE_SCOPE, {}, [&]() -> QAbstractButton* { return scope.m_pPauseButton; }, "Resume",
         [&] { return scope.Sampling(); }, kToScope},
        {"SCOPE's RUNS: toggles once", mw::PAGE_SCOPE, {}, [&]() -> QAbstractButton* { return scope.m_pViewButton; }, "LIVE",
         [&] { return scope.Sampling(); }, kToScope},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectTab(c.page);
        ASSERT_EQ(Main().m_nCurPage, c.page);
        if (c.setup)
            c.setup();
        programmer.Unplug();
        backend.TakePlugEvents(); // nobody hears of it
        Settle(); // what reads on a timer finds it gone meanwhile
        programmer.PlugIn();
        backend.TakePlugEvents();
        programmer.ClearLog();
        prompter.shown.clear();

        QAbstractButton* button = c.button();
        Lines wire = c.wire;
        if (c.page == mw::PAGE_TEST)
            wire = Concat({TestRestore(Test()), c.wire});
        if (c.page == mw::PAGE_SCOPE) // the goal last written goes back out
            wire = Concat({Head(kToScope, 5), {GoalWrite(Main().m_pSession->Record().goal)}});
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        const Lines log = WireLog(programmer);
        EXPECT_EQ(c.page == mw::PAGE_SCOPE ? Head(log, wire.size()) : log, wire);
        EXPECT_EQ(button->text(), c.caption);
        if (c.then)
            EXPECT_TRUE(c.then());
        EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();
        EXPECT_EQ(Main().m_nCurPage, c.page);
    }
}

// A programmer unplugged and plugged in again while nothing was asked of it
// is found by the next action, which then works; F5 looks every time.
TEST_F(ReplugWithoutEventsTest, AnIdleReplugIsFoundAndTheSearchLooksEveryTime)
{
    // Connected and there: the search says so and sends nothing.
    programmer.ClearLog();
    Main().Action("reconnect")->trigger();
    EXPECT_EQ(Note(), "The programmer is connected.");
    EXPECT_TRUE(WireLog(programmer).empty());

    // Replugged while idle: F5 finds it and puts the line back.
    programmer.Unplug();
    programmer.PlugIn();
    backend.TakePlugEvents();
    Main().Action("reconnect")->trigger();
    EXPECT_EQ(WireLog(programmer), kToProgram);
    EXPECT_EQ(Note(), "The programmer is back; the line is in bus control, torque off again.");

    // Gone while idle: F5 says that none is there.
    programmer.Unplug();
    backend.TakePlugEvents();
    Main().Action("reconnect")->trigger();
    EXPECT_EQ(Note(), "No programmer was found.");
    Settle();
    EXPECT_EQ(Field("programmerStatus"), "Programmer: unplugged");

    // Back while idle: the next READ searches first and reads.
    programmer.PlugIn();
    backend.TakePlugEvents();
    programmer.Unplug();
    programmer.PlugIn();
    backend.TakePlugEvents();
    programmer.ClearLog();
    pagedriver::Click(Program(), pg::IDC_READ);
    EXPECT_EQ(WireLog(programmer), Concat({kToProgram, {"read 00 50"}}));
    EXPECT_TRUE(prompter.Messages().empty());
}

// Another programmer chosen while SCOPE samples: nothing reads from it
// before its line is put back, and the note says it was changed.
TEST_F(ReplugTest, ChoosingAnotherProgrammerWhileSamplingPutsTheLineBackFirst)
{
    CSimProgrammer& second = backend.AddProgrammer();
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(Main().ScopePage()->Sampling());
    QMenu* menu = Main().MenuBar()->findChild<QMenu*>("programmerMenu");
    QMetaObject::invokeMethod(menu, "aboutToShow");
    second.ClearLog();
    menu->actions()[1]->trigger();
    EXPECT_EQ(Head(WireLog(second), kToScope.size()), kToScope);
    EXPECT_TRUE(Main().ScopePage()->Sampling());
    EXPECT_EQ(Note(), "The programmer was changed; the line is in bus control, torque on again.");
}

// Where the servo does not answer when the line is put back on PROGRAM or
// SCOPE, the window goes to TEST as a tab change that fails does.
TEST_F(ReplugTest, ARestoreThatFailsFallsBackToTest)
{
    for (int page : {mw::PAGE_PROGRAM, mw::PAGE_SCOPE}) {
        SCOPED_TRACE(page);
        programmer.SetServoAttached(true);
        SelectTab(page);
        ASSERT_EQ(Main().m_nCurPage, page);
        programmer.Unplug();
        Announce();
        programmer.PlugIn();
        programmer.SetServoAttached(false);
        programmer.ClearLog();
        prompter.shown.clear();
        Announce();
        EXPECT_EQ(WireLog(programmer), Concat({kProbe, {"cmd 7", "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"}}));
        EXPECT_EQ(Main().m_nCurPage, mw::PAGE_TEST);
        EXPECT_EQ(Main().m_tab->currentIndex(), mw::PAGE_TEST);
        EXPECT_TRUE(Test().isVisible());
        EXPECT_FALSE(Main().ScopePage()->isVisible());
        EXPECT_FALSE(Program().isVisible());
        EXPECT_FALSE(Main().ScopePage()->Sampling());
        EXPECT_EQ(Note(), "The programmer is back; the servo did not answer, so TEST is shown.");
        EXPECT_TRUE(prompter.shown.empty());
        Settle();
        EXPECT_EQ(Field("lineStatus"), "Line: pulse generation");
    }
}

// While the programmer is gone, TEST's polling and travel test stop as STOP
// stops them and the status bar says why; no box comes up by itself.
// Announced or found by the page's own failed request alike.
TEST_F(ReplugTest, TestPollingAndTravelStopQuietlyWhileTheProgrammerIsGone)
{
    SelectTab(mw::PAGE_TEST);
    pagedriver::Click(Test(), tp::IDC_ROBOT);
    pagedriver::Click(Test(), tp::IDC_MODE_SET);
    ASSERT_TRUE(Test().Control(tp::IDC_ROBOT_START)->isEnabled());
    for (const bool travel : {false, true}) {
        for (const bool announced : {true, false}) {
            SCOPED_TRACE(std::string(travel ? "travel test" : "polling") + (announced ? ", announced" : ""));
            if (Test().Ctl<QAbstractButton>(tp::IDC_TRAVEL_ENABLE)->isChecked() != travel)
                pagedriver::Click(Test(), tp::IDC_TRAVEL_ENABLE);
            prompter.shown.clear();
            pagedriver::Click(Test(), tp::IDC_ROBOT_START);
            ASSERT_EQ(pagedriver::Text(Test(), tp::IDC_ROBOT_START), "STOP");
            programmer.Unplug();
            if (announced)
                Announce();
            else
                backend.TakePlugEvents();
            QTest::qWait(5 * tp::STATUS_PERIOD_MS);
            Settle();
            EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text.toStdString();
            EXPECT_EQ(pagedriver::Text(Test(), tp::IDC_ROBOT_START), "START");
            EXPECT_EQ(Note(), travel ? "The programmer was unplugged; the travel test stopped."
                                     : "The programmer was unplugged; polling stopped.");
            // Back in robot mode for the next round, the line as it was.
            programmer.PlugIn();
            if (announced)
                Announce();
            else
                backend.TakePlugEvents(), Main().Action("reconnect")->trigger();
            pagedriver::Click(Test(), tp::IDC_MODE_SET);
            prompter.shown.clear();
        }
    }
}

// An event's note (the unplug, a file not saved) is drawn where the fields
// are: the fields and PROGRAM's own note give way while it shows, and come
// back after it, so that nothing is drawn over anything.
TEST_F(ReplugTest, TheStatusBarNeverDrawsTwoNotesOverEachOther)
{
    QStatusBar* bar = Main().StatusBar();
    QLabel* note = bar->findChild<QLabel*>("programNote");
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(note->isVisible()); // PROGRAM, nothing read yet

    programmer.Unplug();
    Announce();
    ASSERT_TRUE(Note().startsWith("The programmer was unplugged")) << Note().toStdString();
    for (QLabel* label : bar->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible()) << label->objectName().toStdString();

    bar->clearMessage();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Not read from servo");
    for (const char* field : {"programmerStatus", "servoStatus", "lineStatus", "roundTripStatus"})
        EXPECT_TRUE(bar->findChild<QLabel*>(field)->isVisible()) << field;
}

// An import lays settings over the page without keeping them anywhere: the
// page then holds unsaved changes unless the servo is known to hold the
// same. History's "Load into page" is an import; an export keeps the page
// in a file, as SAVE does.
TEST_F(ReplugTest, AnImportIsUnsavedUnlessTheServoHoldsIt)
{
    QTemporaryDir dir;
    const QString question = "Discard the changes that are not written to the servo?";
    const auto import = [&](const QByteArray& text) {
        QFile file(dir.filePath("import.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        prompter.openPath = file.fileName();
        Main().Action("importText")->trigger();
    };
    const auto loadEntry = [&](int row) {
        Main().ShowHistory();
        CHistoryWindow& history = *Main().HistoryWindow();
        // Its rows are read on a thread of their own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return history.Model()->Entry(row) != nullptr; }, 10000));
        history.Table()->selectRow(row);
        QTest::mouseClick(history.LoadButton(), Qt::LeftButton);
    };
    pagedriver::Click(Program(), pg::IDC_READ);
    const QByteArray servoText = QByteArray::fromStdString(SettingsText(Program().m_config));

    const struct {
        const char* what;
        std::function<void()> action;
        bool unsaved;
    } steps[] = {
        {"an edit, then an import of other settings",
         [&] {
             pagedriver::Type(Program(), pg::IDC_P_HOLD, "9");
             import("acc = 20\n");
         },
         true},
        {"an import of the servo's settings", [&] { import(servoText); }, false},
        {"an edit written by its SET",
         [&] {
             pagedriver::Type(Program(), pg::IDC_P_HOLD, "9");
             pagedriver::Click(Program(), pg::IDC_SET_STRETCH);
         },
         false},
        {"the entry of the READ, older than the SET", [&] { loadEntry(1); }, true},
        {"the entry of the SET: the servo as it is", [&] { loadEntry(0); }, false},
        {"an edit, then an export", [&] {
             pagedriver::Type(Program(), pg::IDC_ACC, "21");
             prompter.savePath = dir.filePath("export.txt");
             Main().Action("exportText")->trigger();
         },
         false},
        {"an edit, then the entry of the SET", [&] {
             pagedriver::Type(Program(), pg::IDC_ACC, "22");
             loadEntry(0);
         },
         false},
    };
    for (const auto& step : steps) {
        step.action();
        EXPECT_EQ(Program().HasUnwrittenChanges(), step.unsaved) << "after " << step.what;
        if (step.unsaved) {
            // Closing asks; No keeps the window.
            prompter.shown.clear();
            prompter.answers = {false};
            Main().close();
            EXPECT_EQ(prompter.Questions(), std::vector<QString>{question}) << "after " << step.what;
            EXPECT_TRUE(Main().isVisible());
        }
    }
    EXPECT_TRUE(prompter.Messages().empty());
    prompter.shown.clear();
    EXPECT_TRUE(Main().close());
    EXPECT_TRUE(prompter.Questions().empty());
}

// The user guide's links lead where they say: to the guide's own headings
// (its table of contents, and links within the text) and to the README.
TEST_F(ReplugTest, TheGuidesLinksLeadToTheirHeadingsAndToTheReadme)
{
    QTest::keyClick(&Main(), Qt::Key_F1);
    QTextBrowser* guide = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "guide")
            guide = qobject_cast<QTextBrowser*>(w);
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(guide->isVisible());

    struct Link {
        QString href;
        QString text;
        int position;
    };
    const auto linksOf = [](const QTextDocument& document) {
        std::vector<Link> links;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (!f.charFormat().anchorHref().isEmpty())
                    links.push_back({f.charFormat().anchorHref(), f.text(), f.position() + f.length() / 2});
            }
        return links;
    };
    // The heading that a link's text names (its whole text, or its start),
    // or an invalid block.
    const auto heading = [](const QTextDocument& document, const QString& text) {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            if (b.blockFormat().headingLevel() > 0 && b.text().startsWith(text))
                return b;
        return QTextBlock();
    };
    // A click on the link, where it is drawn.
    const auto click = [&](const Link& link) {
        QTextCursor at(guide->document());
        at.setPosition(link.position);
        guide->setTextCursor(at);
        guide->ensureCursorVisible();
        QTest::mouseClick(guide->viewport(), Qt::LeftButton, {}, guide->cursorRect(at).center());
    };
    // The heading is at the top of the view, or as near as the end of the
    // document lets it come.
    const auto shownAtTop = [&](const QTextBlock& block) {
        const int top = guide->cursorRect(QTextCursor(block)).top();
        QScrollBar* bar = guide->verticalScrollBar();
        return (top >= 0 && top <= guide->fontMetrics().height())
               || (bar->value() == bar->maximum() && top >= 0 && top < guide->viewport()->height());
    };

    // Every link within the guide, from the top of it each time.
    int within = 0;
    for (const Link& link : linksOf(*guide->document())) {
        if (!link.href.startsWith('#'))
            continue;
        ++within;
        const QTextBlock target = heading(*guide->document(), link.text);
        ASSERT_TRUE(target.isValid()) << link.text.toStdString();
        guide->verticalScrollBar()->setValue(0);
        click(link);
        EXPECT_TRUE(shownAtTop(target)) << link.href.toStdString();
    }
    EXPECT_GE(within, 10); // the table of contents at least

    // A link to a section of the README opens the README there.
    std::vector<Link> links = linksOf(*guide->document());
    const auto readme = std::find_if(links.begin(), links.end(), [](const Link& l) {
        return l.href == "../README.md#with-a-real-programmer";
    });
    ASSERT_NE(readme, links.end());
    guide->verticalScrollBar()->setValue(0);
    click(*readme);
    EXPECT_TRUE(guide->toPlainText().contains("Quelmar is a desktop tool"));
    const QTextBlock section = heading(*guide->document(), "With a real programmer");
    ASSERT_TRUE(section.isValid());
    EXPECT_TRUE(shownAtTop(section));
}

// quelmar-sim keeps its history apart from the real programmer's.
TEST(SimulatedProgrammerHistoryTest, IsKeptApartFromTheRealOne)
{
    CSimHidBackend backend{SimTime::Virtual};
    CScriptedPrompter prompter;
    for (const bool simulated : {false, true}) {
        CServoMain::Options options;
        options.simulated = simulated;
        CQuelmarApp app(backend, options);
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(app.MainWindow()->History()->File(), HistoryDatabaseFile(simulated)) << simulated;
    }
    EXPECT_NE(HistoryDatabaseFile(true), HistoryDatabaseFile(false));
    EXPECT_TRUE(HistoryDatabaseFile(true).endsWith("/quelmar/history-simulated.sqlite"));
}

} // namespace
