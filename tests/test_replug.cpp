// The main window beyond its pages: the status bar, the menus, and the
// programmer unplugged and plugged in again on every page, with device events
// and without them.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "connection/programmerconnection.h"
#include "devices/devicewatcher.h"
#include "history/configjournal.h"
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
        {mw::PAGE_UPGRADE, {"cmd 10", "cmd 11"}, "Line: \u2013"},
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
        EXPECT_EQ(Note(), "The programmer was unplugged.");
        EXPECT_FALSE(Main().m_pScopePage->Sampling()) << "nothing reads from a programmer that is gone";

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
    EXPECT_FALSE(note->isHidden());
}

} // namespace
