// The SCOPE tab in the whole application on the simulated programmer: the
// tab changes to and from it as whole packets on the wire, its fall-back to
// TEST, the one box after a run of failed reads, and a step run with export.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QLineSeries>
#include <QValueAxis>
#include <QWheelEvent>
#include <QAccessible>
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QRegularExpression>
#include <QStatusBar>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pagedriver.h"
#include "base/valuecalc.h"
#include "pages/scope/horndial.h"
#include "pages/scope/scopechart.h"
#include "pages/scope/scopepage.h"
#include "pages/scope/sweeppanel.h"
#include "pages/test/servotest.h"
#include "link/servosession.h"
#include "scope/scopecsv.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "testpagefixture.h"
#include "wirelog.h"

namespace {

using Lines = std::vector<std::string>;

const Lines kToBus = {"cmd 10", "cmd 11", "ping", "write 32 01", "write 35 01", "write 37 FF 01"};
// The link measured as sampling starts: the goal read, then (between the
// status reads) as many writes of it as reads.
const Lines kLinkTiming = {"read 37 2", "write 37 FF 01", "write 37 FF 01", "write 37 FF 01", "write 37 FF 01",
                           "write 37 FF 01"};
const Lines kToPulse = {"cmd 7", "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"};
const Lines kProbeToPulse = {"cmd 10", "cmd 11", "ping", "write 35 00", "write 32 01", "cmd 7",
                             "pgm 0 DC 05", "pgm 2 20 4E", "pgm 4 00", "cmd 9"};
const std::string kRead = "read 3B 9";

Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The log with the sampler's status reads taken out of `from` on; how many
// there were in `reads`.
Lines WithoutReads(const Lines& wire, size_t from, int& reads)
{
    Lines rest(wire.begin(), wire.begin() + static_cast<long>(std::min(from, wire.size())));
    reads = 0;
    for (size_t i = from; i < wire.size(); ++i) {
        if (wire[i] == kRead)
            ++reads;
        else
            rest.push_back(wire[i]);
    }
    return rest;
}

template <class Done>
bool WaitFor(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(2);
    }
    return true;
}

class ScopeTabTest : public ::testing::Test {
protected:
    explicit ScopeTabTest(SimTime time = SimTime::Virtual) : backend(time) {}
    void SetUp() override
    {
        ASSERT_TRUE(app.InitInstance());
        pagedriver::Click(*app.Chooser(), md::IDC_TEST_MODE);
        ASSERT_TRUE(Main().isVisible());
    }

    CServoMain& Main() { return *app.MainWindow(); }
    CScopePage& Scope() { return *Main().ScopePage(); }
    void SelectTab(int index)
    {
        QTabBar* tab = Main().m_tab;
        QTest::mouseClick(tab, Qt::LeftButton, {}, tab->tabRect(index).center());
    }
    void ExpectOn(int index)
    {
        EXPECT_EQ(Main().m_nCurPage, index);
        EXPECT_EQ(Main().m_tab->currentIndex(), index);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Main().m_pPages[i]->isVisible(), i == index) << i;
        EXPECT_EQ(Scope().isVisible(), index == mw::PAGE_SCOPE);
    }

    CSimHidBackend backend;
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    CQuelmarApp app{backend};
};

TEST_F(ScopeTabTest, AFourthTabAfterUpgrade)
{
    ASSERT_EQ(Main().m_tab->count(), 4);
    EXPECT_EQ(Main().m_tab->tabText(mw::PAGE_SCOPE), QString("SCOPE"));
    EXPECT_FALSE(Scope().Sampling());
}

TEST_F(ScopeTabTest, TabChangesToAndFromScopeAsWholePackets)
{
    struct Step {
        int tab;
        Lines wire; // what the tab change sends, the sampler's reads left out
    };
    Lines toScope = kToBus;
    toScope.insert(toScope.end(), kLinkTiming.begin(), kLinkTiming.end());
    const Step steps[] = {
        {mw::PAGE_SCOPE, toScope},
        {mw::PAGE_TEST, kProbeToPulse},
        {mw::PAGE_SCOPE, toScope},
        {mw::PAGE_PROGRAM, {"cmd 10", "cmd 11", "ping", "write 32 00", "write 35 01", "write 37 FF 01"}},
        {mw::PAGE_SCOPE, toScope},
        {mw::PAGE_UPGRADE, {"cmd 10", "cmd 11"}},
        {mw::PAGE_SCOPE, toScope},
    };
    int previous = mw::PAGE_TEST;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.tab);
        // Leaving SCOPE: the sampler's reads come first, then nothing but the
        // next page's sequence. Entering it: the sequence, then reads.
        if (previous == mw::PAGE_SCOPE) {
            ASSERT_TRUE(WaitFor([&] { return Scope().Buffer().Size() >= 3; }, 5000)) << "SCOPE samples";
        }
        programmer.ClearLog();
        SelectTab(s.tab);
        const Lines wire = WireLog(programmer);
        int reads = 0;
        if (previous == mw::PAGE_SCOPE) {
            size_t lead = 0;
            while (lead < wire.size() && wire[lead] == kRead)
                ++lead;
            EXPECT_EQ(Lines(wire.begin() + static_cast<long>(lead), wire.end()), s.wire);
            EXPECT_FALSE(Scope().Sampling());
        } else {
            EXPECT_EQ(WithoutReads(wire, kToBus.size(), reads), s.wire);
            EXPECT_TRUE(Scope().Sampling());
            EXPECT_EQ(Scope().m_pLink->text().left(6), QString("link: ")) << Scope().m_pLink->text().toStdString();
        }
        ExpectOn(s.tab);
        previous = s.tab;
    }
    EXPECT_TRUE(prompter.Messages().empty());
}

TEST_F(ScopeTabTest, WithoutAServoFallsBackToTest)
{
    programmer.SetServoAttached(false);
    for (int from : {mw::PAGE_TEST, mw::PAGE_UPGRADE}) {
        SCOPED_TRACE(from);
        SelectTab(from);
        programmer.ClearLog();
        prompter.shown.clear();
        SelectTab(mw::PAGE_SCOPE);
        EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Not Find Servo!"});
        EXPECT_EQ(WireLog(programmer), Concat({{"cmd 10", "cmd 11", "ping"}, kToPulse}));
        ExpectOn(mw::PAGE_TEST);
        EXPECT_FALSE(Scope().Sampling());
    }

    // A servo that answers the ping but not the torque write.
    programmer.SetServoAttached(true);
    programmer.InjectReplyFault(ReplyFault::Delay, 0);
    programmer.InjectReplyFault(ReplyFault::Drop);
    programmer.ClearLog();
    prompter.shown.clear();
    SelectTab(mw::PAGE_SCOPE);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Write Servo Fail"});
    EXPECT_EQ(WireLog(programmer), Concat({{"cmd 10", "cmd 11", "ping", "write 32 01"}, kToPulse}));
    ExpectOn(mw::PAGE_TEST);
}

TEST_F(ScopeTabTest, ARunOfFailedReadsStopsSamplingWithOneBox)
{
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(Scope().Sampling());
    programmer.SetServoAttached(false);
    ASSERT_TRUE(WaitFor([&] { return !prompter.Messages().empty(); }, 10000));
    // Whatever else is still queued brings no second box.
    QTest::qWait(100);
    EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Read Servo Fail!"});
    EXPECT_FALSE(Scope().Sampling());
    EXPECT_GE(Scope().Buffer().Failures(), 25u);
    ExpectOn(mw::PAGE_SCOPE);
}

// Leaving SCOPE, STOP and START, and an unplug leave stretches without
// samples: each is a gap in the buffer, the chart's columns and the CSV,
// never a line drawn across it.
TEST_F(ScopeTabTest, TimeWithoutSamplesIsAGapInTheChartAndTheCsv)
{
    const auto samplesAfter = [&](size_t n) {
        const size_t from = Scope().Buffer().Size();
        return WaitFor([&] { return Scope().Buffer().Size() >= from + n; }, 5000);
    };
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(samplesAfter(3));
    SelectTab(mw::PAGE_TEST);
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(samplesAfter(3));
    QTest::mouseClick(Scope().m_pSampleButton, Qt::LeftButton); // STOP
    ASSERT_FALSE(Scope().Sampling());
    QTest::mouseClick(Scope().m_pSampleButton, Qt::LeftButton); // START
    ASSERT_TRUE(samplesAfter(3));
    Scope().StopSampling();

    const std::vector<ScopeSample> all = Scope().Buffer().CopyAll();
    std::vector<size_t> gaps;
    for (size_t i = 0; i < all.size(); ++i) {
        if (GapBefore(all[i]))
            gaps.push_back(i);
    }
    ASSERT_EQ(gaps.size(), 2u);
    // One column per sample at the finest: the line breaks at both gaps.
    const double t0 = all.front().t;
    const double t1 = all.back().t + 1e-6;
    const std::vector<ScopeColumn> cols = Scope().Buffer().Decimate(t0, t1, 200000);
    for (size_t g : gaps) {
        const auto c = static_cast<size_t>((all[g].t - t0) / (t1 - t0) * 200000);
        EXPECT_TRUE(cols[std::min<size_t>(c, cols.size() - 1)].breakBefore) << g;
    }
    const std::string csv = SamplesCsv(all);
    size_t blank = 0;
    for (size_t at = 0; (at = csv.find("\r\n\r\n", at)) != std::string::npos; at += 2)
        ++blank;
    EXPECT_EQ(blank, 2u);
}

// A run is the user's step and ends with what the user does next: leaving
// the page ends the single step's run and leaves STEP ready; a goal from
// the goal box ends the run in progress and is a run of its own.
TEST_F(ScopeTabTest, LeavingThePageOrANewGoalEndsTheRun)
{
    SelectTab(mw::PAGE_SCOPE);
    Scope().m_pStepA->setValue(Main().m_pSession->Record().goal);
    Scope().m_pStepB->setValue(700);
    Scope().m_pDwell->setValue(100);
    Scope().m_pStepMode->setCurrentIndex(CScopePage::STEP_SINGLE);
    QTest::mouseClick(Scope().m_pStepButton, Qt::LeftButton);
    EXPECT_EQ(Scope().m_pStepButton->text(), QString("STOP"));
    ASSERT_TRUE(WaitFor([&] { return Main().m_pSession->Record().goal == 700; }, 5000));
    SelectTab(mw::PAGE_TEST);
    ASSERT_EQ(Scope().Runs().size(), 1u);
    EXPECT_EQ(Scope().Runs()[0].to, 700);
    EXPECT_EQ(Scope().m_pStepButton->text(), QString("STEP"));
    SelectTab(mw::PAGE_SCOPE);
    EXPECT_EQ(Scope().m_pStepButton->text(), QString("STEP"));
    QTest::qWait(150);
    EXPECT_EQ(Scope().Runs().size(), 1u);
    EXPECT_EQ(Main().m_pSession->Record().goal, 700);

    Scope().SetGoal(600);
    Scope().SetGoal(400);
    SelectTab(mw::PAGE_TEST);
    const std::vector<ScopeRun>& runs = Scope().Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].from, 700);
    EXPECT_EQ(runs[1].to, 600);
    EXPECT_EQ(runs[2].from, 600);
    EXPECT_EQ(runs[2].to, 400);
    EXPECT_LT(runs[1].stepTime, runs[2].stepTime);
    EXPECT_TRUE(prompter.Messages().empty());
}

// STEP on a link that fails: one box, whether the first write (to A) or the
// step fails, and nothing left running.
TEST_F(ScopeTabTest, StepOnAFailingLinkShowsOneBoxAndStartsNothing)
{
    SelectTab(mw::PAGE_SCOPE);
    Scope().StopSampling();
    Scope().m_pStepB->setValue(700);
    Scope().m_pDwell->setValue(100);
    programmer.SetServoAttached(false);
    const int goal = Main().m_pSession->Record().goal;
    for (int a : {goal == 300 ? 301 : 300, goal}) {
        for (int mode : {CScopePage::STEP_SINGLE, CScopePage::STEP_SQUARE}) {
            SCOPED_TRACE(testing::Message() << "A " << a << " mode " << mode);
            prompter.shown.clear();
            Scope().m_pStepA->setValue(a);
            Scope().m_pStepMode->setCurrentIndex(mode);
            QTest::mouseClick(Scope().m_pStepButton, Qt::LeftButton);
            QTest::qWait(300);
            EXPECT_EQ(prompter.Messages(), std::vector<QString>{"Write Servo Fail!"});
            EXPECT_EQ(Scope().m_pStepButton->text(), QString("STEP"));
            EXPECT_TRUE(Scope().Runs().empty());
        }
    }
}

// In real time, so that the servo moves while the page samples it.
class ScopeRunTest : public ScopeTabTest {
protected:
    ScopeRunTest() : ScopeTabTest(SimTime::Real) {}
};

TEST_F(ScopeRunTest, AStepIsARunWithItsSettingsAndFiguresAndExports)
{
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(Scope().Sampling());
    Scope().m_pStepA->setValue(300);
    Scope().m_pStepB->setValue(700);
    Scope().m_pDwell->setValue(300);
    Scope().m_pStepMode->setCurrentIndex(CScopePage::STEP_SINGLE);
    Scope().OnStepStart();
    ASSERT_TRUE(WaitFor([&] { return !Scope().Runs().empty(); }, 5000));
    EXPECT_TRUE(prompter.Messages().empty());

    const ScopeRun& run = Scope().Runs().front();
    EXPECT_EQ(run.from, 300);
    EXPECT_EQ(run.to, 700);
    ASSERT_TRUE(run.settings.read);
    EXPECT_EQ(run.settings.pHold, 8);
    EXPECT_EQ(run.settings.pRun, 30);
    EXPECT_EQ(run.settings.acc, 14);
    EXPECT_EQ(run.settings.range, 100);
    ASSERT_TRUE(run.metrics.valid);
    // 400 counts at full speed: about 156 ms. A sample every 10 ms puts
    // arrival a sample later; a busy machine may delay a few.
    EXPECT_GT(run.metrics.travel.value, 0.13);
    EXPECT_LT(run.metrics.travel.value, 0.25);
    EXPECT_EQ(run.metrics.overshootPct, 0);
    // Dead on the goal once there; the first settled sample may still be a
    // few counts short.
    EXPECT_NEAR(run.metrics.steadyError, 0, 0.5);

    // Both tables go through the dialog seam into whole files.
    // The settings whole in the cell's tooltip, and in its text.
    QTableWidgetItem* settings = Scope().m_pRunTable->item(0, 2);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->toolTip(), QString::fromStdString(run.settings.Label()));
    EXPECT_EQ(settings->text(), settings->toolTip());

    // Each export says what it saved, and where, in the status bar.
    QTemporaryDir dir;
    QStringList notes;
    QObject::connect(&Scope(), &CScopePage::Note, [&](const QString& note) { notes << note; });
    prompter.savePath = dir.filePath("samples");
    Scope().OnExportSamples();
    EXPECT_EQ(Main().findChild<QStatusBar*>()->currentMessage(), notes.value(0));
    prompter.savePath = dir.filePath("runs.csv");
    Scope().OnExportRuns();
    prompter.savePath = dir.filePath("chart");
    Scope().OnExportPicture();
    EXPECT_TRUE(prompter.Messages().empty());
    ASSERT_EQ(notes.size(), 3);
    EXPECT_TRUE(notes[0].contains(QRegularExpression("^\\d+ samples saved to .*samples\\.csv$"))) << notes[0].toStdString();
    EXPECT_EQ(notes[1], "1 run saved to " + dir.filePath("runs.csv"));
    const QImage picture(dir.filePath("chart.png"));
    const QSize shown = Scope().m_pChart->size();
    EXPECT_GE(picture.width(), std::max(1200, shown.width()));
    EXPECT_GE(picture.height(), std::max(600, shown.height()));
    EXPECT_EQ(notes[2], QStringLiteral("The live chart saved as a %1 × %2 px picture to %3")
                            .arg(picture.width())
                            .arg(picture.height())
                            .arg(dir.filePath("chart.png")));
    QFile samples(dir.filePath("samples.csv"));
    ASSERT_TRUE(samples.open(QIODevice::ReadOnly));
    EXPECT_TRUE(samples.readLine().startsWith("time_s,goal,position,speed,load\r\n"));
    QFile runs(dir.filePath("runs.csv"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    runs.readLine();
    EXPECT_TRUE(runs.readLine().startsWith("1,300,700,P(Hold) 8 P(Run) 30 Range 100 ACC 14 DCC 6 Punch 0"));
    QFile png(dir.filePath("chart.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    EXPECT_TRUE(png.read(8).startsWith("\x89PNG"));
}

// Repeat ×N: its N box shows in that mode only; STEP repeats the step and
// the run table gets one run, the merge, with its figures and their
// resolution; Runs CSV says how many repeats it merged.
TEST_F(ScopeRunTest, RepeatMakesOneMergedRunWithItsResolution)
{
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(Scope().Sampling());
    EXPECT_TRUE(Scope().m_pRepeats->isHidden());
    Scope().m_pStepA->setValue(300);
    Scope().m_pStepB->setValue(700);
    Scope().m_pStepMode->setCurrentIndex(CScopePage::STEP_REPEAT);
    EXPECT_FALSE(Scope().m_pRepeats->isHidden());
    Scope().m_pRepeats->setValue(2);
    Scope().OnStepStart();
    EXPECT_EQ(Scope().m_pStepButton->text(), QString("STOP"));
    ASSERT_TRUE(WaitFor([&] { return !Scope().Runs().empty(); }, 20000));
    ASSERT_EQ(Scope().Runs().size(), 1u);
    const ScopeRun& run = Scope().Runs().front();
    EXPECT_GE(run.repeats, 1);
    EXPECT_LE(run.repeats, 2);
    EXPECT_EQ(run.stepTime, 0);
    ASSERT_TRUE(run.metrics.valid);
    EXPECT_TRUE(run.metrics.rise.Measured());
    const QString rise = Scope().m_pRunTable->item(0, 3)->text();
    EXPECT_TRUE(rise.endsWith(" ms") || rise == "not resolved") << rise.toStdString();
    EXPECT_TRUE(rise.contains(QString::fromUtf8("\u00B1")) || rise == "not resolved") << rise.toStdString();
    EXPECT_EQ(Scope().m_pStepButton->text(), QString("STEP"));
    Scope().m_pStepMode->setCurrentIndex(CScopePage::STEP_SINGLE);
    EXPECT_TRUE(Scope().m_pRepeats->isHidden());
}

// A slow servo's single step lasts until it has come to rest: 400 counts at
// speed setting 64 take 2.5 s, and the run has its figures.
TEST_F(ScopeRunTest, ASlowServosStepLastsUntilItSettles)
{
    programmer.SetReg(REG_SPEED_ENABLE, 1);
    programmer.SetReg16(REG_SPEED, 64);
    SelectTab(mw::PAGE_SCOPE);
    ASSERT_TRUE(Scope().Sampling());
    Scope().m_pStepA->setValue(300);
    Scope().m_pStepB->setValue(700);
    Scope().m_pDwell->setValue(1500); // the servo comes from 511 to A meanwhile
    Scope().m_pStepMode->setCurrentIndex(CScopePage::STEP_SINGLE);
    Scope().OnStepStart();
    ASSERT_TRUE(WaitFor([&] { return !Scope().Runs().empty(); }, 20000));
    const ScopeRun& run = Scope().Runs().front();
    ASSERT_TRUE(run.metrics.valid);
    EXPECT_FALSE(std::isnan(run.metrics.travel.value));
    EXPECT_FALSE(std::isnan(run.metrics.settling.value));
    EXPECT_FALSE(std::isnan(run.metrics.rise.value));
    EXPECT_NEAR(run.metrics.steadyError, 0, 0.5);
    EXPECT_EQ(Scope().m_pStepButton->text(), QString("STEP"));
}

} // namespace

namespace {

// SCOPE and the TEST page share one record of the goal the servo was last
// told: after SCOPE moved it, TEST's robot mode and a change to PROGRAM
// write that goal, and the TEST page shows it.
TEST_F(ScopeTabTest, TheGoalScopeWroteIsTheOneTheOtherPagesWrite)
{
    SelectTab(mw::PAGE_SCOPE);
    Scope().SetGoal(700);
    SelectTab(mw::PAGE_TEST);

    ServoTest& test = *Main().m_pTestPage;
    programmer.ClearLog();
    pagedriver::Click(test, tp::IDC_ROBOT);
    pagedriver::Click(test, tp::IDC_MODE_SET);
    EXPECT_EQ(WireLog(programmer),
              (Lines{"cmd 10", "cmd 11", "ping", "write 32 01", "write 35 01", "write 37 BC 02"}));
    EXPECT_EQ(pagedriver::Text(test, tp::IDC_GOAL_TEXT), QString("Goal:700"));
    EXPECT_EQ(pagedriver::Position(test, tp::IDC_GOAL), 700);

    programmer.ClearLog();
    SelectTab(mw::PAGE_PROGRAM);
    EXPECT_EQ(WireLog(programmer).back(), "write 37 BC 02");
}

} // namespace

namespace {

void Wheel(QAbstractScrollArea* w, QPoint at, int delta, Qt::KeyboardModifiers modifiers = {})
{
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w->viewport(), &e);
}

// The live chart zooms the time with the wheel and the values with
// Ctrl+wheel, pans both with a right drag and asks for a fit on a
// double-click; speed and load sit on axes with their zeros apart.
TEST(ScopeChartView, ZoomsAndPansOnBothAxes)
{
    CScopeChart chart;
    chart.resize(900, 500);
    chart.show();
    QTest::qWait(20);
    int userViews = 0;
    int fits = 0;
    QObject::connect(&chart, &CScopeChart::UserViewChanged, [&] { ++userViews; });
    QObject::connect(&chart, &CNavigableChart::FitRequested, [&] { ++fits; });
    const QPoint centre = chart.chart()->plotArea().center().toPoint();
    const auto span = [](const QValueAxis* a) { return a->max() - a->min(); };

    Wheel(&chart, centre, 120);
    EXPECT_LT(chart.SpanEnd() - chart.SpanStart(), 10.0 * 0.9);
    EXPECT_EQ(userViews, 1);
    EXPECT_DOUBLE_EQ(span(chart.CountsAxis()), 1023);

    Wheel(&chart, centre, 120, Qt::ControlModifier);
    EXPECT_LT(span(chart.CountsAxis()), 1023 * 0.9);
    EXPECT_LT(span(chart.SpeedAxis()), 6000 * 0.9);
    EXPECT_EQ(userViews, 1);

    const double countsLo = chart.CountsAxis()->min();
    const double t0 = chart.SpanStart();
    QTest::mousePress(chart.viewport(), Qt::RightButton, {}, centre);
    QMouseEvent move(QEvent::MouseMove, QPointF(centre + QPoint(-100, 60)), QPointF(), Qt::NoButton, Qt::RightButton,
                     {});
    QCoreApplication::sendEvent(chart.viewport(), &move);
    QTest::mouseRelease(chart.viewport(), Qt::RightButton, {}, centre + QPoint(-100, 60));
    EXPECT_GT(chart.SpanStart(), t0);
    EXPECT_NE(chart.CountsAxis()->min(), countsLo);

    QTest::mouseDClick(chart.viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(fits, 1);
    chart.FitValues();
    EXPECT_DOUBLE_EQ(span(chart.CountsAxis()), 1023);

    // Where zero lies, as a fraction of the height.
    const auto zeroAt = [](const QValueAxis* a) { return -a->min() / (a->max() - a->min()); };
    EXPECT_GT(std::abs(zeroAt(chart.SpeedAxis()) - zeroAt(chart.LoadAxis())), 0.15);
}

ScopeRun RunWithAGap()
{
    ScopeRun run;
    run.number = 1;
    run.stepTime = 10;
    run.from = 300;
    run.to = 700;
    for (int k = 0; k <= 200; ++k) {
        if (k > 100 && k < 150)
            continue; // nothing sampled
        ScopeSample s;
        s.t = 10 + k * 0.01;
        s.position = static_cast<int16_t>(std::min(700, 300 + 25 * k));
        s.resumed = k == 150;
        run.samples.push_back(s);
    }
    run.metrics = ComputeStepMetrics(run.samples, run.stepTime, run.from, run.to);
    return run;
}

// The overlay breaks a run's line where nothing was sampled, fits to the
// response (not the whole run), and fits everything on a double-click.
TEST(ScopeChartView, TheRunsOverlayBreaksAtGapsAndFitsToTheResponse)
{
    CRunsChart chart;
    chart.resize(900, 500);
    chart.show();
    chart.Show({RunWithAGap()});
    ASSERT_EQ(chart.Lines().size(), 2u);
    EXPECT_EQ(chart.Lines()[0]->count(), 101);
    EXPECT_EQ(chart.Lines()[1]->count(), 51);
    // Settled at 0.16 s: the view ends well before the run's 2 s.
    EXPECT_LT(chart.TimeAxis()->max(), 0.5);
    EXPECT_GT(chart.TimeAxis()->max(), 0.16);
    EXPECT_LE(chart.CountsAxis()->min(), 300);
    EXPECT_GE(chart.CountsAxis()->max(), 700 + 5);

    QTest::mouseDClick(chart.viewport(), Qt::LeftButton, {}, chart.chart()->plotArea().center().toPoint());
    EXPECT_NEAR(chart.TimeAxis()->max(), 2.0, 1e-9);
}

// Samples [from, to) of a fixture: the goal at 800, the position ramping
// up from 100, nothing read from 1.0 s to 1.3 s.
void AppendFixture(CScopeBuffer& buffer, int from, int to)
{
    for (int i = from; i < to; ++i) {
        const double t = i * 0.01 + 0.0037;
        if (t > 1.0 && t < 1.3) {
            buffer.AppendGap();
            continue;
        }
        ScopeSample s;
        s.t = t;
        s.goal = 800;
        s.position = static_cast<int16_t>(100 + i * 2);
        s.speed = static_cast<int16_t>(i % 7 * 100);
        s.load = static_cast<int16_t>(200 - i);
        buffer.Append(s);
    }
}

// The chart draws the decimation's columns: each column's least and
// greatest position in the position's colour, no line across the time
// nothing was read.
TEST(ScopeChartView, TheTracesAreTheDecimatedColumns)
{
    CScopeBuffer buffer;
    AppendFixture(buffer, 0, 200);
    CScopeChart chart;
    chart.resize(500, 300);
    chart.show();
    QTest::qWait(20);
    chart.SetSeriesVisible(SERIES_SPEED, false);
    chart.SetSeriesVisible(SERIES_LOAD, false);
    chart.SetSpan(0, 2);
    chart.Redraw(buffer);
    const QImage image = chart.TraceImage();
    const int n = chart.Columns();
    ASSERT_EQ(image.width(), n);
    const std::vector<ScopeColumn> columns = buffer.Decimate(chart.SpanStart(), chart.SpanEnd(), n);
    const double scale = (image.height() - 1) / (chart.CountsAxis()->max() - chart.CountsAxis()->min());
    const auto row = [&](int v) { return static_cast<int>(std::lround((chart.CountsAxis()->max() - v) * scale)); };
    const QRgb position = CScopeChart::SeriesColour(SERIES_POSITION).rgba();
    const QRgb goal = CScopeChart::SeriesColour(SERIES_GOAL).rgba();
    int drawn = 0;
    int gapColumns = 0;
    bool inGap = false;
    for (int c = 0; c < n; ++c) {
        const ScopeColumn& col = columns[size_t(c)];
        if (col.count > 0) {
            inGap = false;
            EXPECT_EQ(image.pixel(c, row(col.min[SERIES_POSITION])), position) << c;
            EXPECT_EQ(image.pixel(c, row(col.max[SERIES_POSITION])), position) << c;
            EXPECT_EQ(image.pixel(c, row(800)), goal) << c;
            ++drawn;
        } else if (drawn > 0 && c + 1 < n) {
            // Empty: between samples the line goes on, across the gap not.
            const bool gapAhead = std::find_if(columns.begin() + c, columns.end(), [](const ScopeColumn& x) {
                                      return x.count > 0;
                                  })->breakBefore;
            inGap = inGap || gapAhead;
            if (inGap) {
                ++gapColumns;
                for (int y = 0; y < image.height(); ++y)
                    EXPECT_NE(image.pixel(c, y), position) << c << "," << y;
            }
        }
    }
    EXPECT_GT(drawn, 150);
    EXPECT_GT(gapColumns, 50);
}

// A redraw draws what changed: new samples the last columns, a span moved
// by whole columns the columns at its ends; a new size everything. Each
// comes out as a whole redraw would draw it.
TEST(ScopeChartView, ARedrawDrawsOnlyWhatChanged)
{
    const auto makeChart = [](CScopeChart& chart) {
        chart.resize(500, 300);
        chart.show();
    };
    CScopeBuffer buffer;
    AppendFixture(buffer, 0, 150);
    CScopeChart chart;
    makeChart(chart);
    QTest::qWait(20);
    const int n = chart.Columns();
    chart.SetSpan(0, 2);
    chart.Redraw(buffer);
    EXPECT_TRUE(chart.LastDrawn().whole);

    const auto expectAsAWholeRedraw = [&] {
        CScopeChart fresh;
        makeChart(fresh);
        QTest::qWait(20);
        ASSERT_EQ(fresh.Columns(), n);
        fresh.SetSpan(chart.SpanStart(), chart.SpanEnd());
        ASSERT_DOUBLE_EQ(fresh.SpanStart(), chart.SpanStart());
        fresh.Redraw(buffer);
        EXPECT_TRUE(fresh.TraceImage() == chart.TraceImage());
    };

    // New samples: from the column of the newest drawn on.
    AppendFixture(buffer, 150, 160);
    chart.Redraw(buffer);
    CScopeChart::Drawn drawn = chart.LastDrawn();
    EXPECT_FALSE(drawn.whole);
    EXPECT_GT(drawn.first, n * 150 / 200 - 5);
    EXPECT_EQ(drawn.end, n);
    expectAsAWholeRedraw();

    // Following as the page does: the span moves with the newest sample, by
    // whole columns, 4 samples a frame.
    for (int end = 164; end <= 320; end += 4) {
        SCOPED_TRACE(end);
        AppendFixture(buffer, end - 4, end);
        double first = 0;
        double last = 0;
        ASSERT_TRUE(buffer.Extent(first, last));
        chart.SetSpan(std::max(0.0, last - 2), std::max(2.0, last));
        chart.Redraw(buffer);
        drawn = chart.LastDrawn();
        EXPECT_FALSE(drawn.whole);
        if (end % 40 == 0)
            expectAsAWholeRedraw();
    }
    // Nothing new: nothing drawn.
    chart.Redraw(buffer);
    EXPECT_EQ(chart.LastDrawn().first, chart.LastDrawn().end);

    // A series hidden, or a new size: all of it.
    chart.SetSeriesVisible(SERIES_LOAD, false);
    chart.Redraw(buffer);
    EXPECT_TRUE(chart.LastDrawn().whole);
    chart.resize(600, 300);
    QTest::qWait(20);
    EXPECT_TRUE(chart.LastDrawn().whole);
    EXPECT_EQ(chart.TraceImage().width(), chart.Columns());
}

} // namespace

// The chart has most of the page, at the default size and at a large font;
// the run table a few rows under a splitter, and what the window gains goes
// to the chart. No axis title is cut short.
class ScopeLayoutTest : public ScopeTabTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        m_font = QApplication::font();
        if (GetParam() > 0) {
            QFont big = m_font;
            big.setPointSize(GetParam());
            QApplication::setFont(big);
        }
        ScopeTabTest::SetUp();
    }
    void TearDown() override { QApplication::setFont(m_font); }
    QFont m_font;
};

TEST_P(ScopeLayoutTest, TheChartHasMostOfThePage)
{
    SelectTab(mw::PAGE_SCOPE);
    CScopePage& page = Scope();
    QTableWidget* table = page.m_pRunTable;
    const auto chartHeight = [&] { return page.m_pChart->height(); };
    EXPECT_GE(chartHeight(), page.height() / 2) << "page " << page.height();
    EXPECT_GE(page.m_pChart->chart()->plotArea().height(), page.height() / 3);
    EXPECT_GE(table->viewport()->height(), 3 * table->verticalHeader()->defaultSectionSize());
    EXPECT_LE(table->height(), chartHeight() / 2);
    for (QValueAxis* axis : {page.m_pChart->CountsAxis(), page.m_pChart->DegreesAxis()})
        EXPECT_TRUE(axis->isVisible());
    EXPECT_FALSE(page.m_pChart->SpeedAxis()->isVisible());

    // Every axis title whole: none drawn cut short.
    const auto titles = [&] {
        QStringList all;
        for (QGraphicsItem* item : page.m_pChart->scene()->items()) {
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
                all << text->toPlainText();
        }
        return all;
    };
    for (const QString& title : {QString("counts"), QString("degrees"), QString("s")})
        EXPECT_TRUE(titles().contains(title)) << title.toStdString() << " in " << titles().join('|').toStdString();
    for (const QString& text : titles())
        EXPECT_FALSE(text.contains(QChar(0x2026))) << text.toStdString();

    // A taller window: the room goes to the chart, the table keeps its rows.
    // Where the template does not fit the screen, the window is the screen
    // and the pages scroll; the window first grows by what is scrolled away.
    const int tableBefore = table->height();
    const int chartBefore = chartHeight();
    QWidget* canvas = Main().PageCanvas();
    const int canvasBefore = canvas->height();
    const int scrolledAway = std::max(0, canvasBefore - canvas->parentWidget()->height());
    Main().resize(Main().width(), Main().height() + scrolledAway + 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(table->height(), tableBefore);
    EXPECT_GE(canvas->height() - canvasBefore, 150);
    EXPECT_GE(chartHeight() - chartBefore, canvas->height() - canvasBefore - 10);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndLargeFont, ScopeLayoutTest, ::testing::Values(0, 16));

// SCOPE's controls have names of their own, for what they are; the latest
// sample is text; a second of sampling sends a few accessibility events,
// not one for each refresh.
TEST_F(ScopeTabTest, ControlsAreNamedAndTheLiveTextsChangeAFewTimesASecond)
{
    CScopePage& page = Scope();
    EXPECT_EQ(page.m_pRate->accessibleName(), QString("Sampling rate"));
    EXPECT_EQ(page.m_pStepMode->accessibleName(), QString("Step mode"));
    EXPECT_EQ(page.m_pGoalSlider->accessibleName(), QString("Goal position"));
    EXPECT_EQ(page.m_pGoal->accessibleName(), QString("Goal"));
    auto* rateLabel = qobject_cast<QLabel*>(page.m_pRate->parentWidget()->findChildren<QLabel*>().front());
    ASSERT_NE(rateLabel, nullptr);
    EXPECT_EQ(rateLabel->buddy(), page.m_pRate);
    SelectTab(mw::PAGE_SCOPE);
    // No two controls of the page share a name.
    QStringList names;
    for (QWidget* w : page.findChildren<QWidget*>()) {
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus && !w->accessibleName().isEmpty() &&
            !qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            names << w->accessibleName();
    }
    EXPECT_EQ(names.removeDuplicates(), 0) << names.join('|').toStdString();

    Scope().StopSampling();
    page.Deactivate();
    SelectTab(mw::PAGE_TEST);

    // The page on its own, on a clock and a timer of the test's.
    auto owned = std::make_unique<CManualTimer>();
    CManualTimer* timer = owned.get();
    double now = 0;
    CScopePage own(nullptr, *Main().m_pSession, std::move(owned), [&now] { return now; });
    own.resize(900, 600);
    own.show();
    ASSERT_TRUE(own.Activate(ActivationReason::TabChange));
    // Each change of a label's text (its name) or of the dial's description
    // is an event for a screen reader.
    const auto texts = [&] {
        return QStringList{own.m_pLive->text(), own.m_pStatus->text(), own.m_pDial->accessibleDescription()};
    };
    QStringList before = texts();
    int changes = 0;
    for (int i = 0; i < 100; ++i) { // two seconds at 50 Hz
        now += 0.02;
        timer->Fire();
        own.Refresh();
        const QStringList after = texts();
        for (int k = 0; k < after.size(); ++k)
            changes += after[k] != before[k];
        before = after;
    }
    own.Deactivate();
    // Once a second each: the newest sample, the counts, the dial.
    EXPECT_GE(changes, 4);
    EXPECT_LE(changes, 2 * 3) << "in two seconds";
    EXPECT_TRUE(own.m_pLive->text().startsWith("goal ")) << own.m_pLive->text().toStdString();
    EXPECT_TRUE(own.m_pLive->accessibleName().isEmpty()) << "its text is its name";
}

// The horn dial follows the samples: goal and position in counts and
// degrees, as its tooltip and accessible description say, while the servo
// moves and once it is there.
TEST_F(ScopeRunTest, TheHornDialShowsGoalAndPositionAsTheServoMoves)
{
    CHornDial* dial = Scope().findChild<CHornDial*>();
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->toolTip(), QStringLiteral("Horn: nothing read yet"));
    SelectTab(mw::PAGE_SCOPE);
    const int start = Main().m_pSession->Record().goal;
    ASSERT_TRUE(WaitFor(
        [&] {
            Scope().Refresh();
            return dial->Position() >= 0;
        },
        5000));
    EXPECT_NEAR(dial->Position(), start, 5) << "at rest where it was";
    Scope().SetGoal(700);
    ASSERT_TRUE(WaitFor(
        [&] {
            Scope().Refresh();
            return dial->Position() >= 695;
        },
        5000));
    EXPECT_EQ(dial->Goal(), 700);
    const QString text = QStringLiteral("Goal 700 (136.9\u00b0), position %1 (%2)")
                             .arg(dial->Position())
                             .arg(QString::fromStdString(DegreesText(dial->Position())));
    EXPECT_EQ(dial->toolTip(), text);
    // The description follows too, at the pace of the page's live texts.
    EXPECT_TRUE(WaitFor(
        [&] {
            Scope().Refresh();
            return dial->accessibleDescription() == HornText(dial->Goal(), dial->Position());
        },
        5000));
    EXPECT_EQ(DegreesText(POSITION_MAX), "200.0\u00b0");
    EXPECT_EQ(DegreesText(256), "50.0\u00b0");
}

namespace {

// The "Sweep a setting" window on SCOPE, in real time: the table filled as
// the sweep goes, the runs overlaid under their values, the original written
// back at the end, on Cancel and when the page is left; Apply keeps a value.
TEST_F(ScopeRunTest, TheSweepWindowFillsItsTableAndPutsTheOriginalBack)
{
    const auto lastPRunWrite = [this] {
        std::string last;
        for (const std::string& line : WireLog(programmer)) {
            if (line.rfind("write 29 ", 0) == 0)
                last = line;
        }
        return last;
    };
    SelectTab(mw::PAGE_SCOPE);
    QTest::mouseClick(Scope().m_pSweepButton, Qt::LeftButton);
    CSweepPanel* panel = Scope().SweepPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->m_pSetting->currentText(), QString("P(Run)"));
    EXPECT_EQ(panel->m_pTable->accessibleName(), QString("Sweep results"));
    EXPECT_EQ(panel->m_pA->accessibleName(), QString("Step start A"));

    // To the end: both values tried, the best marked, 30 back.
    panel->m_pValues->setText(QStringLiteral("30 70"));
    panel->m_pSteps->setValue(1);
    panel->m_pLimitOn->setChecked(false);
    QTest::mouseClick(panel->m_pStart, Qt::LeftButton);
    EXPECT_TRUE(panel->Sweep().Running());
    // The sweep has the goal, and the samples it needs go on.
    EXPECT_FALSE(Scope().m_pStepButton->isEnabled());
    EXPECT_FALSE(Scope().m_pSampleButton->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !panel->Sweep().Running(); }, 15000));
    EXPECT_EQ(panel->Sweep().CurrentState(), CTuningSweep::State::Done) << panel->m_pStatus->text().toStdString();
    EXPECT_TRUE(Scope().m_pStepButton->isEnabled());
    EXPECT_TRUE(Scope().m_pSampleButton->isEnabled());
    const SweepTable table = SweepTableOf(panel->Sweep());
    ASSERT_EQ(panel->m_pTable->rowCount(), 2);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < panel->m_pTable->columnCount(); ++c)
            EXPECT_EQ(panel->m_pTable->item(r, c)->text().toStdString(), table.rows[size_t(r)][size_t(c)]);
    }
    EXPECT_EQ(panel->m_pTable->item(0, 7)->text(), QString("best"));
    EXPECT_TRUE(panel->m_pTable->item(0, 0)->font().bold());
    EXPECT_EQ(panel->m_pStatus->text(), QString("Done: best P(Run) 30; P(Run) 30 written back."));
    EXPECT_EQ(programmer.Reg(REG_P_RUN), 30);
    EXPECT_EQ(lastPRunWrite(), "write 29 1E");
    QStringList names;
    for (QLineSeries* line : Scope().m_pRunsChart->Lines()) {
        if (!line->name().isEmpty())
            names << line->name();
    }
    EXPECT_EQ(names, (QStringList{"P(Run) 30", "P(Run) 70"}));

    // Apply of the row chosen keeps its value.
    panel->m_pTable->selectRow(1);
    QTest::mouseClick(panel->m_pApply, Qt::LeftButton);
    EXPECT_EQ(programmer.Reg(REG_P_RUN), 70);
    EXPECT_EQ(panel->m_pStatus->text(), QString("P(Run) 70 applied and kept."));
    EXPECT_EQ(panel->m_pTable->item(1, 7)->text(), QString("applied"));

    // Cancel, and leaving the page, put the servo's own value (now 70) back.
    for (const char* how : {"Cancel", "leaving SCOPE"}) {
        SCOPED_TRACE(how);
        panel->m_pValues->setText(QStringLiteral("40..60 step 10"));
        panel->m_pSteps->setValue(2);
        QTest::mouseClick(panel->m_pStart, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !panel->Sweep().Results().empty(); }, 2000));
        ASSERT_TRUE(panel->Sweep().Running());
        if (std::string(how) == "Cancel")
            QTest::mouseClick(panel->m_pCancel, Qt::LeftButton);
        else
            SelectTab(mw::PAGE_PROGRAM);
        EXPECT_EQ(panel->Sweep().CurrentState(), CTuningSweep::State::Cancelled);
        EXPECT_EQ(programmer.Reg(REG_P_RUN), 70);
        EXPECT_EQ(lastPRunWrite(), "write 29 46");
        EXPECT_EQ(panel->m_pStatus->text(), QString("Cancelled; P(Run) 70 written back."));
        EXPECT_TRUE(panel->m_pStart->isEnabled());
        EXPECT_FALSE(panel->m_pCancel->isEnabled());
        SelectTab(mw::PAGE_SCOPE);
    }
    EXPECT_TRUE(prompter.Messages().empty());

    // Off SCOPE the sweep does not start, and says why.
    SelectTab(mw::PAGE_TEST);
    const size_t sent = WireLog(programmer).size();
    QTest::mouseClick(panel->m_pStart, Qt::LeftButton);
    EXPECT_FALSE(panel->Sweep().Running());
    EXPECT_EQ(panel->m_pStatus->text(), QString("SCOPE must be the page shown, with the servo under bus control."));
    EXPECT_EQ(WireLog(programmer).size(), sent);
}

} // namespace
