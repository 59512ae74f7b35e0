// The Health check window through its controls against the simulated
// programmer on its virtual clock: Start to a table of verdicts kept in the
// history, Cancel putting the servo back (on the wire), a profile file, Save
// report; and from the main window, the page letting go of the line and
// getting it back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "link/servousb.h"
#include "pagedriver.h"
#include "history/historydb.h"
#include "pages/check/checkwindow.h"
#include "pages/test/servotest.h"
#include "scriptedprompter.h"
#include "simlink.h"
#include "wirelog.h"

namespace {

// The check's clock: virtual, advanced by each wait. Once it passes
// `pauseAtUs` the check's thread holds in its wait until `resume`, so that
// the test can act in the middle of a step.
struct VirtualTime {
    explicit VirtualTime(CSimClock& c) : clock(c) {}

    std::function<double()> Now()
    {
        return [this] { return double(clock.NowUs()) / 1e6; };
    }
    std::function<void(int)> Wait()
    {
        return [this](int ms) {
            clock.AdvanceMs(ms);
            if (pauseAtUs >= 0 && clock.NowUs() >= pauseAtUs) {
                paused = true;
                while (!resume)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                pauseAtUs = -1;
            }
        };
    }

    CSimClock& clock;
    std::atomic<int64_t> pauseAtUs{-1};
    std::atomic<bool> paused{false};
    std::atomic<bool> resume{false};
};

struct WindowRig : SimLink {
    WindowRig()
    {
        ConnectInPacketMode();
        programmer.SetReportLatencyUs(1000);
        CheckWindowHooks hooks;
        hooks.takeLine = [this] {
            ++taken;
            return true;
        };
        hooks.giveLine = [this] { ++given; };
        hooks.info = [] {
            CheckReportInfo info;
            info.station = QStringLiteral("bench-7");
            info.programmer = QStringLiteral("simulated programmer");
            return info;
        };
        hooks.keep = [this](const HistoryEntry& entry) {
            HistoryEntry kept = entry;
            QString error;
            return (error = history.Add(kept).error).isEmpty() ? QString() : QStringLiteral("not kept: ") + error;
        };
        window = std::make_unique<CHealthCheckWindow>(session, hooks);
        window->SetWait(time.Wait());
        window->show();
    }

    template <class T>
    T* Find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    bool WaitDone() { return QTest::qWaitFor([this] { return !window->Running(); }, 30000); }

    QTemporaryDir dir;
    CHistoryDb history{dir.filePath(QStringLiteral("history.sqlite"))};
    VirtualTime time{backend.Clock()};
    CScriptedPrompter prompter;
    int taken = 0;
    int given = 0;
    std::unique_ptr<CHealthCheckWindow> window;
};

} // namespace

TEST(HealthCheckWindow, StartShowsEveryVerdictKeepsTheResultAndSavesTheReport)
{
    WindowRig rig;
    EXPECT_FALSE(rig.Find<QPushButton>("checkCancel")->isEnabled());
    EXPECT_FALSE(rig.Find<QPushButton>("checkSaveReport")->isEnabled());
    rig.Click("checkStart");
    EXPECT_EQ(rig.taken, 1);
    ASSERT_TRUE(rig.WaitDone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.window->Report() != nullptr; }, 5000));
    EXPECT_EQ(rig.given, 1);

    const CheckReport& report = *rig.window->Report();
    EXPECT_TRUE(report.Passed());
    QTableWidget* results = rig.Find<QTableWidget>("checkResults");
    ASSERT_EQ(results->rowCount(), int(report.lines.size()));
    int pass = 0;
    for (int row = 0; row < results->rowCount(); ++row) {
        const QTableWidgetItem* verdict = results->item(row, 4);
        EXPECT_NE(verdict->text(), QStringLiteral("FAIL")) << results->item(row, 0)->text().toStdString();
        if (verdict->text() == QStringLiteral("PASS")) {
            ++pass;
            EXPECT_EQ(verdict->background().color(), QColor(0xd7, 0xf0, 0xdc));
        }
    }
    EXPECT_EQ(pass, int(report.Count(CheckVerdict::Pass)));
    EXPECT_EQ(results->item(0, 3)->text(), QString::fromStdString(report.lines[0].limit));
    QTableWidget* steps = rig.Find<QTableWidget>("checkSteps");
    EXPECT_TRUE(steps->item(8, 1)->text().startsWith(QStringLiteral("done (")));
    EXPECT_EQ(rig.Find<QProgressBar>("checkProgress")->value(), 9);
    EXPECT_TRUE(rig.Find<QLabel>("checkStatus")->text().startsWith(QStringLiteral("PASS: ")))
        << rig.Find<QLabel>("checkStatus")->text().toStdString();

    // Kept in the history with the configuration read at the start.
    const HistoryLoad kept = rig.history.Load();
    ASSERT_EQ(kept.entries.size(), 1u);
    EXPECT_EQ(kept.entries[0].kind, HistoryKind::Checked);
    EXPECT_EQ(kept.entries[0].source, QStringLiteral("Health check"));
    EXPECT_TRUE(kept.entries[0].report.contains(QStringLiteral("\"verdict\": \"PASS\"")));
    EXPECT_EQ(kept.entries[0].image, HistoryImageOf(report.config.data()));

    // Save report: the prompter's save dialog, then the file; a failure is told.
    rig.prompter.savePath = rig.dir.filePath(QStringLiteral("servo.pdf"));
    rig.Click("checkSaveReport");
    QFile pdf(rig.prompter.savePath);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    rig.prompter.savePath = rig.dir.filePath(QStringLiteral("no/such/servo.html"));
    rig.Click("checkSaveReport");
    ASSERT_EQ(rig.prompter.Messages().size(), 1u);
    EXPECT_TRUE(rig.prompter.Messages()[0].contains(QStringLiteral("No such file or directory")))
        << rig.prompter.Messages()[0].toStdString();
}

TEST(HealthCheckWindow, CancelStopsTheCheckAndPutsTheServoBackOnTheWire)
{
    WindowRig rig;
    // As the servo was at power-up: pulse control, torque on, goal 511.
    rig.time.pauseAtUs = rig.backend.Clock().NowUs() + 1'200'000; // in the dead-band step
    rig.Click("checkStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.time.paused.load(); }, 30000));
    // The window answers while the check's thread waits.
    QTest::qWait(250);
    EXPECT_EQ(rig.Find<QTableWidget>("checkSteps")->item(int(CheckStep::DeadBand), 1)->text(),
              QStringLiteral("running..."));
    EXPECT_FALSE(rig.Find<QPushButton>("checkStart")->isEnabled());
    rig.Click("checkCancel");
    rig.time.resume = true;
    ASSERT_TRUE(rig.WaitDone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.window->Report() != nullptr; }, 5000));
    EXPECT_TRUE(rig.window->Report()->cancelled);
    EXPECT_EQ(rig.given, 1);
    EXPECT_EQ(rig.programmer.Reg(REG_CONTROL_MODE), CONTROL_MODE_PULSE);
    EXPECT_EQ(rig.programmer.Reg(REG_TORQUE_ENABLE), 1);
    EXPECT_EQ(rig.programmer.Reg16(REG_GOAL_POSITION), 511);
    const std::vector<std::string> wire = WireLog(rig.programmer);
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(wire.end() - 3, wire.end()),
              (std::vector<std::string>{"write 37 FF 01", "write 35 00", "write 32 01"}));
    EXPECT_TRUE(rig.Find<QLabel>("checkStatus")->text().contains(QStringLiteral("Cancelled")));
    EXPECT_TRUE(rig.Find<QPushButton>("checkStart")->isEnabled());
}

TEST(HealthCheckWindow, AProfileFileJudgesTheCheckAndOneThatDoesNotReadIsRefused)
{
    WindowRig rig;
    QComboBox* box = rig.Find<QComboBox>("checkProfile");
    const QString bad = rig.dir.filePath(QStringLiteral("bad.txt"));
    const QString strict = rig.dir.filePath(QStringLiteral("strict.txt"));
    for (const auto& [path, text] : {std::pair{bad, QByteArray("centre.error_counts = 5..1\n")},
                                     std::pair{strict, QByteArray("# no servo is this fast\nspeed.up_s60 = ..0.01\n")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    rig.prompter.openPath = bad;
    box->activated(box->count() - 1);
    ASSERT_EQ(rig.prompter.Messages().size(), 1u);
    EXPECT_TRUE(rig.prompter.Messages()[0].contains(QStringLiteral("line 1")));
    EXPECT_EQ(box->currentIndex(), 0);

    rig.prompter.openPath = strict;
    box->activated(box->count() - 1);
    EXPECT_EQ(box->currentText(), QStringLiteral("strict.txt"));
    rig.Click("checkStart");
    ASSERT_TRUE(rig.WaitDone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.window->Report() != nullptr; }, 5000));
    EXPECT_EQ(rig.window->Report()->profile, "strict.txt");
    EXPECT_FALSE(rig.window->Report()->Passed());
    EXPECT_TRUE(rig.Find<QLabel>("checkStatus")->text().startsWith(QStringLiteral("FAIL: ")));
}

// Tools > Health check from the main window: the shown page lets go of the
// line and the tabs wait while the check runs; then the page takes it back
// as after a tab change (TEST: back to pulse generation).
TEST(HealthCheckWindow, FromTheMainWindowThePageGivesTheLineAndGetsItBack)
{
    QTemporaryDir dir;
    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    CServoMain::Options options;
    options.historyFile = dir.filePath(QStringLiteral("history.sqlite"));
    options.historyFolder = dir.filePath(QStringLiteral("none"));
    CQuelmarApp app(backend, options);
    ASSERT_TRUE(app.InitInstance());
    CServoMain& main = *app.MainWindow();
    pagedriver::Click(*app.Chooser(), md::IDC_TEST_MODE);
    ASSERT_TRUE(main.isVisible());
    ASSERT_NE(main.Action(QStringLiteral("healthCheck")), nullptr);
    main.Action(QStringLiteral("healthCheck"))->trigger();
    CHealthCheckWindow* window = main.HealthCheckWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    VirtualTime time(backend.Clock());
    window->SetWait(time.Wait());
    time.pauseAtUs = backend.Clock().NowUs() + 1'000'000;
    programmer.ClearLog();

    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("checkStart")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return time.paused.load(); }, 30000));
    EXPECT_FALSE(main.m_tab->isEnabled());
    time.resume = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Running() && window->Report(); }, 30000));
    EXPECT_TRUE(main.m_tab->isEnabled());
    EXPECT_TRUE(window->Report()->Passed());
    // The TEST page has the line again: the pulse, as its tab change sends it.
    const std::vector<std::string> wire = WireLog(programmer);
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire.back(), "cmd 9") << wire[wire.size() - 2];
    // The check in the program's history, beside what the pages keep.
    const HistoryLoad kept = main.History()->Load();
    EXPECT_TRUE(std::any_of(kept.entries.begin(), kept.entries.end(),
                            [](const HistoryEntry& e) { return e.kind == HistoryKind::Checked; }));
}

// At a large font the steps' states fit their column: nothing clips.
TEST(HealthCheckWindow, StepStatesFitAtALargeFont)
{
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(before.pointSizeF() * 2);
    QApplication::setFont(large);
    {
        WindowRig rig;
        QTableWidget* steps = rig.Find<QTableWidget>("checkSteps");
        const QFontMetrics metrics(steps->font());
        EXPECT_GE(steps->columnWidth(1), metrics.horizontalAdvance(QStringLiteral("done (10.000 s)")));
        EXPECT_GE(steps->columnWidth(0), metrics.horizontalAdvance(QStringLiteral("Delay and repeatability")));
        EXPECT_GE(steps->width(), steps->columnWidth(0) + steps->columnWidth(1));
    }
    QApplication::setFont(before);
}
