// The whole application on the simulated programmer: start-up, the mode
// chooser, and the main window's tab changes, through the real windows.

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "connection/programmerconnection.h"
#include "history/historydb.h"
#include "history/historyentry.h"
#include "history/historystore.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "pagedriver.h"
#include "pages/common/servopage.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "wirelog.h"

namespace {

using Lines = std::vector<std::string>;

const Lines kToPulse = {"cmd 7", "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"};

Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.InitInstance()); }

    CQuelmarDlg& Chooser() { return *app.Chooser(); }
    CServoMain& Main() { return *app.MainWindow(); }

    void Press(int id) { pagedriver::Click(Chooser(), id); }

    // The user clicks a tab of the main window.
    void SelectTab(int index)
    {
        QTabBar* tab = Main().m_tab;
        QTest::mouseClick(tab, Qt::LeftButton, {}, tab->tabRect(index).center());
    }

    // Which page is shown, and which tab is selected.
    void ExpectOn(int index)
    {
        EXPECT_EQ(Main().m_nCurPage, index);
        EXPECT_EQ(Main().m_tab->currentIndex(), index);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Main().m_pPages[i]->isVisible(), i == index) << i;
    }

    // The status bar: an event's note, and a field by its name, once the
    // connection's notice has come through the event loop.
    QString Note() { return Main().StatusBar()->currentMessage(); }
    QLabel* Field(const char* name)
    {
        QTest::qWait(CProgrammerConnection::COALESCE_MS + 20);
        return Main().StatusBar()->findChild<QLabel*>(name);
    }

    CSimHidBackend backend{SimTime::Virtual};
    CScriptedPrompter prompter;
    CQuelmarApp app{backend};
};

TEST_F(AppTest, StartsOnTheChooserWithoutLookingForTheProgrammer)
{
    EXPECT_TRUE(Chooser().isVisible());
    EXPECT_FALSE(Main().isVisible());
    EXPECT_TRUE(Chooser().windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Chooser().size(), QSize(Chooser().DluX(343), Chooser().DluY(249)));
    ASSERT_NE(Main().m_pTestPage, nullptr);
    EXPECT_EQ(Main().m_pTestPage->Session(), Main().m_pSession.get());
    EXPECT_EQ(Main().m_pServo->m_bConnected, 0);
    const QStringList tabs = {Main().m_tab->tabText(0), Main().m_tab->tabText(1), Main().m_tab->tabText(2)};
    EXPECT_EQ(tabs, QStringList({"TEST", "PROGRAM", "UPGRADE"}));
    EXPECT_EQ(Main().windowTitle(), QString("Quelmar"));
}

TEST_F(AppTest, TestModeWaitsForTheProgrammer)
{
    Press(md::IDC_TEST_MODE);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Unable to connect program!"});
    EXPECT_TRUE(Chooser().isVisible());
    EXPECT_FALSE(Main().isVisible());

    CSimProgrammer& programmer = backend.AddProgrammer();
    programmer.SetServoAttached(false); // TEST mode needs no servo
    Press(md::IDC_TEST_MODE);
    EXPECT_EQ(prompter.Messages().size(), 1u);
    EXPECT_FALSE(Chooser().isVisible());
    EXPECT_TRUE(Main().isVisible());
    ExpectOn(mw::PAGE_TEST);
    EXPECT_EQ(WireLog(programmer), kToPulse);
}

TEST_F(AppTest, ProgramModeWithoutServoStaysOnTheChooser)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    programmer.SetServoAttached(false);
    Press(md::IDC_PROGRAM_MODE);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Not Find Servo!"});
    EXPECT_TRUE(Chooser().isVisible());
    EXPECT_FALSE(Main().isVisible());
    EXPECT_EQ(WireLog(programmer), (Lines{"cmd 10", "cmd 11", "ping"}));

    // TEST MODE then works without a servo and without a second search.
    programmer.ClearLog();
    Press(md::IDC_TEST_MODE);
    EXPECT_EQ(programmer.OpenCount(), 1);
    EXPECT_EQ(WireLog(programmer), kToPulse);
    ExpectOn(mw::PAGE_TEST);
}

TEST_F(AppTest, ProgramModeLeavesTheServoUnderBusControlWithTorqueOff)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    Press(md::IDC_PROGRAM_MODE);
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(WireLog(programmer),
              (Lines{"cmd 10", "cmd 11", "ping", "write 32 01", "write 35 01", "write 37 FF 01", "write 32 00"}));
    ExpectOn(mw::PAGE_PROGRAM);
    EXPECT_EQ(programmer.Reg(REG_TORQUE_ENABLE), 0);
    EXPECT_TRUE(programmer.Packets().size() == 7) << "entering PROGRAM reads nothing";
}

TEST_F(AppTest, ProgramModeTorqueWriteFailure)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    // Commands 10 and 11, the ping and the three writes go through; the
    // torque-off write is the seventh report, and its reply never comes.
    programmer.UnplugAfterFeatureReports(7);
    Press(md::IDC_PROGRAM_MODE);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Write Servo Fail"});
    EXPECT_TRUE(Chooser().isVisible());
    EXPECT_FALSE(Main().isVisible());
}

TEST_F(AppTest, EachTabChangeMovesTheServoLine)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    Press(md::IDC_TEST_MODE);

    struct Step {
        int tab;
        Lines wire;
    };
    const Step steps[] = {
        {mw::PAGE_PROGRAM, {"cmd 10", "cmd 11", "ping", "write 32 00", "write 35 01", "write 37 FF 01"}},
        {mw::PAGE_UPGRADE, {"cmd 10", "cmd 11"}},
        {mw::PAGE_TEST, Concat({{"cmd 10", "cmd 11", "ping", "write 35 00", "write 32 01"}, kToPulse})},
        {mw::PAGE_UPGRADE, {"cmd 10", "cmd 11"}},
        {mw::PAGE_PROGRAM, {"cmd 10", "cmd 11", "ping", "write 32 00", "write 35 01", "write 37 FF 01"}},
        {mw::PAGE_TEST, Concat({{"cmd 10", "cmd 11", "ping", "write 35 00", "write 32 01"}, kToPulse})},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.tab);
        programmer.ClearLog();
        SelectTab(s.tab);
        EXPECT_EQ(WireLog(programmer), s.wire);
        ExpectOn(s.tab);
    }
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(AppTest, ProgramWithoutServoFallsBackToTest)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    Press(md::IDC_TEST_MODE);
    SelectTab(mw::PAGE_UPGRADE);
    programmer.SetServoAttached(false);

    for (int from : {mw::PAGE_UPGRADE, mw::PAGE_TEST}) {
        SCOPED_TRACE(from);
        programmer.ClearLog();
        prompter.shown.clear();
        SelectTab(mw::PAGE_PROGRAM);
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Not Find Servo!"});
        EXPECT_EQ(WireLog(programmer), Concat({{"cmd 10", "cmd 11", "ping"}, kToPulse}));
        ExpectOn(mw::PAGE_TEST);
    }

    // TEST from PROGRAM with the servo gone still restarts the pulse.
    programmer.SetServoAttached(true);
    SelectTab(mw::PAGE_PROGRAM);
    programmer.SetServoAttached(false);
    programmer.ClearLog();
    SelectTab(mw::PAGE_TEST);
    EXPECT_EQ(WireLog(programmer), Concat({{"cmd 10", "cmd 11", "ping"}, kToPulse}));
    ExpectOn(mw::PAGE_TEST);
}

// The chooser comes first: SCOPE, which it does not show, is made once the
// chooser has been painted (or at once by whatever needs it sooner: its
// tab, below).
TEST_F(AppTest, ScopeIsMadeOnceTheChooserHasBeenPainted)
{
    EXPECT_EQ(Main().findChild<CScopePage*>(), nullptr);
    for (int turn = 0; turn < 100 && !Main().findChild<CScopePage*>(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_NE(Main().findChild<CScopePage*>(), nullptr);
    EXPECT_EQ(Main().findChild<CScopePage*>(), Main().ScopePage());
    EXPECT_EQ(Main().TabPage(mw::PAGE_SCOPE)->Widget(), Main().ScopePage());
    EXPECT_FALSE(Main().ScopePage()->isVisible());
}

// The entry files of earlier versions come into the history once the
// chooser has been painted; an entry kept sooner (a READ on PROGRAM at
// once) is not lost, and the old entries come in beside it.
TEST(AppHistory, AnEntryKeptBeforeTheOldFolderCameInStaysBesideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CServoMain::Options options;
    options.historyFile = dir.filePath(QStringLiteral("history.sqlite"));
    options.historyFolder = dir.filePath(QStringLiteral("old"));
    {
        CHistoryStore old(options.historyFolder);
        HistoryEntry entry = MakeReadEntry(HistoryImage{}, QStringLiteral("an old READ"));
        ASSERT_TRUE(old.Add(entry));
    }
    CSimHidBackend backend{SimTime::Virtual};
    backend.AddProgrammer();
    CScriptedPrompter prompter;
    CQuelmarApp app{backend, options};
    ASSERT_TRUE(app.InitInstance());
    pagedriver::Click(*app.Chooser(), md::IDC_PROGRAM_MODE);
    pagedriver::Click(*app.MainWindow()->m_pProgramPage, pg::IDC_READ);
    for (int turn = 0; turn < 100 && !app.MainWindow()->findChild<CScopePage*>(); ++turn)
        QCoreApplication::processEvents();

    std::vector<QString> sources;
    for (const HistoryEntry& entry : app.MainWindow()->History()->Load().entries)
        sources.push_back(entry.source);
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<QString>{QStringLiteral("READ"), QStringLiteral("an old READ")}));
}

// The window switches through each tab's page alone; the TEST page shows
// the torque and goal the servo was last told, whichever page told it.
TEST_F(AppTest, EachTabIsAPageThatEntersItsOwnLine)
{
    backend.AddProgrammer();
    Press(md::IDC_PROGRAM_MODE);
    ExpectOn(mw::PAGE_PROGRAM);
    const QWidget* pages[] = {Main().m_pTestPage, Main().m_pProgramPage, Main().m_pUpgradePage, Main().ScopePage()};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(Main().TabPage(i), nullptr) << i;
        EXPECT_EQ(Main().TabPage(i)->Widget(), pages[i]) << i;
        EXPECT_FALSE(Main().TabPage(i)->LineText().isEmpty()) << i;
    }
    ServoTest& test = *Main().m_pTestPage;
    EXPECT_EQ(pagedriver::Text(test, tp::IDC_TORQUE), QString("ON")) << "nothing shown behind TEST's back";

    ASSERT_TRUE(Main().m_pSession->WriteGoal(700).Ok());
    SelectTab(mw::PAGE_TEST);
    ExpectOn(mw::PAGE_TEST);
    EXPECT_EQ(pagedriver::Text(test, tp::IDC_GOAL_TEXT), QString("Goal:700"));
    EXPECT_EQ(pagedriver::Position(test, tp::IDC_GOAL), 700);
    EXPECT_EQ(pagedriver::Text(test, tp::IDC_TORQUE), QString("ON"));
}

TEST_F(AppTest, LeavingTestStopsItsRuns)
{
    backend.AddProgrammer();
    Press(md::IDC_TEST_MODE);
    ServoTest& test = *Main().m_pTestPage;
    pagedriver::Click(test, tp::IDC_AUTO_START);
    ASSERT_EQ(pagedriver::Text(test, tp::IDC_AUTO_START), QString("STOP"));
    SelectTab(mw::PAGE_UPGRADE);
    EXPECT_EQ(pagedriver::Text(test, tp::IDC_AUTO_START), QString("START"));
}

TEST_F(AppTest, ExitAndCloseEndTheProgramWithoutTraffic)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    QTest::keyClick(&Chooser(), Qt::Key_Escape);
    QTest::keyClick(&Chooser(), Qt::Key_Return);
    Chooser().close();
    EXPECT_TRUE(Chooser().isVisible()) << "only the three buttons act";

    const int before = CQuelmarApp::QuitRequests();
    Press(md::IDC_EXIT);
    EXPECT_EQ(CQuelmarApp::QuitRequests(), before + 1);
    EXPECT_TRUE(programmer.Packets().empty());
}

TEST_F(AppTest, MainWindowIgnoresEnterAndEscapeAndEndsOnClose)
{
    backend.AddProgrammer();
    Press(md::IDC_TEST_MODE);
    QTest::keyClick(&Main(), Qt::Key_Escape);
    QTest::keyClick(&Main(), Qt::Key_Return);
    EXPECT_TRUE(Main().isVisible());
    const int before = CQuelmarApp::QuitRequests();
    Main().close();
    EXPECT_FALSE(Main().isVisible());
    EXPECT_EQ(CQuelmarApp::QuitRequests(), before + 1);
}

// SAVE and OPEN say in the status bar what they did and with which file; the
// Instructions box keeps its lines and nothing goes to the servo.
TEST_F(AppTest, SaveAndOpenSayWhatTheyDidWithWhichFile)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    Press(md::IDC_PROGRAM_MODE);
    ServoPG& page = *Main().m_pProgramPage;
    const QString instructions = page.Ctl<QPlainTextEdit>(pg::IDC_INSTRUCTIONS)->toPlainText();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("servo.dat"));
    const QString shortFile = dir.filePath(QStringLiteral("short.dat"));
    {
        QFile file(shortFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(20, '\x01')), 20);
    }
    programmer.ClearLog();

    prompter.savePath = saved;
    pagedriver::Click(page, pg::IDC_SAVE);
    EXPECT_EQ(Note(), QStringLiteral("Saved the page's settings to \"%1\".").arg(QDir::toNativeSeparators(saved)));

    const struct {
        const char* name;
        QString file;
        QString note;
    } cases[] = {
        {"whole", saved,
         QStringLiteral("Opened \"%1\": its settings are on the page, not written to the servo.")
             .arg(QDir::toNativeSeparators(saved))},
        {"20 bytes", shortFile,
         QStringLiteral("Opened \"%1\": only 20 of 50 bytes, the rest of the page as it was; not written to the "
                        "servo.")
             .arg(QDir::toNativeSeparators(shortFile))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Main().StatusBar()->clearMessage();
        prompter.openPath = c.file;
        pagedriver::Click(page, pg::IDC_OPEN);
        EXPECT_EQ(Note(), c.note);
    }
    EXPECT_EQ(page.Ctl<QPlainTextEdit>(pg::IDC_INSTRUCTIONS)->toPlainText(), instructions);
    EXPECT_TRUE(prompter.Messages().empty());
    EXPECT_EQ(WireLog(programmer), Lines{});
}

// In pulse mode nothing answers: the servo field says so where the reading
// would be, a preset says what it sent, and the fail-safe test says that the
// pulse is off, in the line field too, until it is switched back.
TEST_F(AppTest, PulseModeSaysItHasNoFeedbackAndTheFailSafeTestThatThePulseIsOff)
{
    CSimProgrammer& programmer = backend.AddProgrammer();
    Press(md::IDC_PROGRAM_MODE); // the servo answered: bus control first
    EXPECT_EQ(Field("servoStatus")->text(), "Servo: answered");
    SelectTab(mw::PAGE_TEST);
    EXPECT_EQ(Field("servoStatus")->text(), "Servo: no feedback (pulse mode)");
    EXPECT_TRUE(Field("servoStatus")->toolTip().startsWith(
        "In pulse mode the programmer only sends the pulse and the servo answers nothing"))
        << Field("servoStatus")->toolTip().toStdString();
    EXPECT_EQ(Field("lineStatus")->text(), "Line: pulse generation");

    ServoTest& page = *Main().m_pTestPage;
    programmer.ClearLog();
    pagedriver::Click(page, tp::IDC_PRESET_900 + 3);
    EXPECT_EQ(WireLog(programmer), Lines{"pgm 0 08 07"});
    EXPECT_EQ(Note(), QStringLiteral("Pulse 1800 \u00b5s sent; pulse mode has no position feedback (Robot mode "
                                     "reads it)."));

    const struct {
        bool pulseOn;
        const char* wire;
        const char* line;
        const char* note;
    } steps[] = {
        {false, "cmd 10", "Line: pulse off (fail-safe)",
         "Fail-safe test on: the pulse is off; the servo does as its Fail Safe says."},
        {true, "cmd 9", "Line: pulse generation", "Fail-safe test off: the pulse is on again."},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        programmer.ClearLog();
        pagedriver::Click(page, tp::IDC_FAIL_SAFE_TEST);
        EXPECT_EQ(WireLog(programmer), Lines{s.wire});
        EXPECT_EQ(page.PulseOutputOn(), s.pulseOn);
        EXPECT_EQ(Note(), QString::fromUtf8(s.note));
        EXPECT_EQ(Field("lineStatus")->text(), QString::fromUtf8(s.line));
        if (!s.pulseOn) {
            // A preset meanwhile is set, and not followed.
            pagedriver::Click(page, tp::IDC_PRESET_900);
            EXPECT_EQ(Note(), QStringLiteral("Pulse 900 \u00b5s set; the fail-safe test keeps the pulse off, so the "
                                             "servo does not follow."));
        }
    }
    EXPECT_TRUE(prompter.Messages().empty());

    // With the programmer gone neither is said to have gone out; the
    // fail-safe caption switches all the same, and no message box comes.
    programmer.Unplug();
    for (const int button : {tp::IDC_PRESET_900 + 1, tp::IDC_FAIL_SAFE_TEST}) {
        SCOPED_TRACE(button);
        pagedriver::Click(page, button);
        EXPECT_EQ(Note(), QStringLiteral("Not sent: the programmer did not take it (device gone)."));
    }
    EXPECT_FALSE(page.PulseOutputOn());
    EXPECT_TRUE(prompter.Messages().empty());
    programmer.PlugIn();
    pagedriver::Click(page, tp::IDC_FAIL_SAFE_TEST);

    // Back under bus control the field shows the servo's answers again.
    SelectTab(mw::PAGE_PROGRAM);
    EXPECT_EQ(Field("servoStatus")->text(), "Servo: answered");
}

} // namespace
