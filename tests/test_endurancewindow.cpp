// Tools > Endurance run… in the whole application on the simulated
// programmer, offscreen: the page gives up the line for the run and takes it
// back, the window shows progress, the figures and the alarm, Stop and
// closing the window put the servo back, and the window keeps its place.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pagedriver.h"
#include "pages/endurance/endurancewindow.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "wirelog.h"

namespace {

class EnduranceWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.InitInstance()); }

    CServoMain& Main() { return *app.MainWindow(); }

    // The main window on `mode`'s page, and the endurance window opened
    // from the Tools menu, on the simulation's clock: each wait lets its
    // time pass at once, and `realUsPerWait` of real time besides.
    CEnduranceWindow& Open(int mode, int realUsPerWait = 0)
    {
        pagedriver::Click(*app.Chooser(), mode);
        Main().Action(QStringLiteral("endurance"))->trigger();
        CEnduranceWindow* window = Main().EnduranceWindow();
        EXPECT_NE(window, nullptr);
        CSimClock& clock = backend.Clock();
        window->SetWait([&clock, realUsPerWait](int ms) {
            clock.AdvanceMs(ms);
            if (realUsPerWait)
                std::this_thread::sleep_for(std::chrono::microseconds(realUsPerWait));
        });
        return *window;
    }

    void Start(CEnduranceWindow& w, const QString& duration, int a = -1, int b = -1)
    {
        w.GoalABox()->setValue(a);
        w.GoalBBox()->setValue(b);
        w.DwellBox()->setValue(200);
        w.DurationEdit()->setText(duration);
        QTest::mouseClick(w.StartButton(), Qt::LeftButton);
    }

    std::string Snapshot() const
    {
        return "torque " + std::to_string(programmer.Reg(REG_TORQUE_ENABLE)) + ", mode " +
               std::to_string(programmer.Reg(REG_CONTROL_MODE)) + ", goal " +
               std::to_string(programmer.Reg16(REG_GOAL_POSITION)) + ", packet mode " +
               std::to_string(programmer.PacketMode()) + ", pulse " + std::to_string(programmer.PulseOn());
    }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    CQuelmarApp app{backend};
};

} // namespace

TEST_F(EnduranceWindowTest, ARunTakesTheLineFromThePageShowsItsFiguresAndGivesTheLineBack)
{
    for (const int mode : {md::IDC_PROGRAM_MODE, md::IDC_TEST_MODE}) {
        SCOPED_TRACE(mode == md::IDC_PROGRAM_MODE ? "PROGRAM" : "TEST");
        if (mode == md::IDC_TEST_MODE) {
            Main().hide();
            app.Chooser()->show();
        }
        CEnduranceWindow& w = Open(mode);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.windowTitle(), "Endurance run");
        const std::string before = Snapshot();
        const LineMode line = Main().m_pSession->Record().line;
        programmer.ClearLog();
        Start(w, QStringLiteral("20s"), 400, 600);
        ASSERT_TRUE(w.Running());
        EXPECT_FALSE(Main().m_tab->isEnabled());
        EXPECT_FALSE(w.StartButton()->isEnabled());
        EXPECT_TRUE(w.StopButton()->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 10000));

        const EnduranceReport& r = w.LastReport();
        EXPECT_TRUE(r.Passed()) << EnduranceReportText(r);
        EXPECT_GE(r.cycles.size(), 40u);
        EXPECT_EQ(w.ProgressBar()->value(), w.ProgressBar()->maximum());
        EXPECT_TRUE(w.CyclesLabel()->text().startsWith(QStringLiteral("cycle %1, 00:00:2").arg(r.cycles.size())))
            << w.CyclesLabel()->text().toStdString();
        EXPECT_TRUE(w.TrendLabel()->text().startsWith("first tenth: ")) << w.TrendLabel()->text().toStdString();
        EXPECT_EQ(w.AlarmLabel()->text(), "");
        EXPECT_TRUE(w.StatusLabel()->text().startsWith(QStringLiteral("Done: %1 cycles, no alarm. Torque, control "
                                                                      "mode and goal were put back.")
                                                           .arg(r.cycles.size())))
            << w.StatusLabel()->text().toStdString();
        EXPECT_TRUE(Main().m_tab->isEnabled());
        EXPECT_TRUE(w.StartButton()->isEnabled());
        EXPECT_FALSE(w.StopButton()->isEnabled());
        // The page has the line again as a tab change gives it: PROGRAM's
        // way into bus control keeping torque as it is, TEST's probe and
        // its pulse.
        EXPECT_EQ(Main().m_pSession->Record().line, line);
        // The run put back what it found; then the page's own entry set
        // what it always sets (TEST: pulse control with torque on).
        EXPECT_EQ(Snapshot(), mode == md::IDC_PROGRAM_MODE ? before
                                                           : "torque 1, mode 0, goal 511, packet mode 0, pulse 1");
        const std::vector<std::string> wire = WireLog(programmer);
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.front(), "cmd 10"); // the run's own way in
        const std::vector<std::string> tail =
            mode == md::IDC_PROGRAM_MODE
                ? std::vector<std::string>{"cmd 10", "cmd 11", "ping", "write 32 00", "write 35 01",
                                           "write 37 FF 01"}
                : std::vector<std::string>{"cmd 10",      "cmd 11",      "ping",     "write 35 00", "write 32 01",
                                           "cmd 7",       "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"};
        ASSERT_GE(wire.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(wire.end() - long(tail.size()), wire.end()), tail);
        w.close();
    }
}

TEST_F(EnduranceWindowTest, TheAlarmIsShownAndStopOrClosingTheWindowPutsTheServoBack)
{
    SimWear stall;
    ASSERT_TRUE(SimWearNamed("worn-stall", stall));
    programmer.SetServoWear(stall);
    CEnduranceWindow& w = Open(md::IDC_PROGRAM_MODE, 200);
    const std::string before = Snapshot();
    Start(w, QStringLiteral("1h"), 400, 740);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 20000));
    EXPECT_EQ(w.AlarmLabel()->text(), "Alarm: stall: did not arrive at 740 within 3 s; at 720 (cycle 1)");
    EXPECT_TRUE(w.StatusLabel()->text().startsWith("Stopped by the alarm after 1 cycle."));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Main().m_tab->isEnabled());

    // Stop part-way, and the window closed part-way.
    programmer.SetServoWear(SimWear());
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "Stop");
        w.show();
        Start(w, QStringLiteral("1h"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBar()->value() > 0; }, 20000));
        EXPECT_FALSE(w.CyclesLabel()->text().isEmpty());
        EXPECT_LT(w.ProgressBar()->value(), w.ProgressBar()->maximum());
        if (close)
            w.close();
        else
            QTest::mouseClick(w.StopButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 20000));
        EXPECT_TRUE(w.LastReport().cancelled);
        EXPECT_EQ(w.LastReport().a, 383);
        EXPECT_EQ(w.LastReport().b, 640);
        EXPECT_TRUE(w.StatusLabel()->text().startsWith("Stopped after ")) << w.StatusLabel()->text().toStdString();
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(Main().m_tab->isEnabled());
        EXPECT_EQ(Main().m_pSession->Record().line, LineMode::Bus);
    }
}

TEST_F(EnduranceWindowTest, WhatCannotRunIsSaidWithoutTakingTheLine)
{
    CEnduranceWindow& w = Open(md::IDC_PROGRAM_MODE);
    const struct {
        QString duration;
        int a, b;
        const char* said;
    } cases[] = {
        {"forever", -1, -1, "The duration must be 1s to 30d, such as 90s, 30m, 12h or 1h30m."},
        {"1h", 400, -1, "Give both goals, or leave both on auto."},
        {"1h", 500, 500, "The goals A and B must differ."},
    };
    programmer.ClearLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Start(w, c.duration, c.a, c.b);
        EXPECT_FALSE(w.Running());
        EXPECT_EQ(w.StatusLabel()->text(), c.said);
        EXPECT_TRUE(Main().m_tab->isEnabled());
    }
    EXPECT_TRUE(WireLog(programmer).empty());

    // Browse... asks through the prompter.
    prompter.savePath = QStringLiteral("/tmp/endurance-run");
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("browse")), Qt::LeftButton);
    EXPECT_EQ(w.CsvEdit()->text(), "/tmp/endurance-run.csv");
}

TEST_F(EnduranceWindowTest, OneWindowAtATimeHasTheLineAndThePagesWaitForIt)
{
    CEnduranceWindow& w = Open(md::IDC_PROGRAM_MODE);
    // Another tool window (the health check) has the line: the run does not
    // start, sends nothing, and the page keys do not change the page.
    ASSERT_TRUE(Main().LendLine(QStringLiteral("The health check")));
    EXPECT_FALSE(Main().LendLine(QStringLiteral("The endurance run")));
    programmer.ClearLog();
    Start(w, QStringLiteral("20s"), 400, 600);
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(w.StatusLabel()->text(), "The run cannot start now: another window has the servo line.");
    Main().Action(QStringLiteral("page3"))->trigger();
    EXPECT_EQ(Main().m_tab->currentIndex(), 1);
    EXPECT_EQ(WireLog(programmer), std::vector<std::string>{});

    // Given back: PROGRAM takes the line as on a tab change, and the run can
    // have it.
    Main().TakeLineBack();
    EXPECT_TRUE(Main().m_tab->isEnabled());
    EXPECT_FALSE(Main().LineLent());
    Start(w, QStringLiteral("2s"), 400, 600);
    EXPECT_TRUE(w.Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 10000));
    EXPECT_FALSE(Main().LineLent());
    w.close();
}
