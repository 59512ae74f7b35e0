// Tools > Frequency response… in the whole application on the simulated
// programmer, offscreen and in virtual time: a run fills the Bode plot and
// the table with the points it returned and leaves out those not resolved,
// Cancel and closing the window put the servo back, and the points and the
// plot are saved through the atomic save, a failure told.

#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include "history/historydb.h"
#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "base/numbertext.h"
#include "pagedriver.h"
#include "pages/response/responsewindow.h"
#include "response/responsereport.h"
#include "scriptedprompter.h"
#include "sim/simhid.h"
#include "wirelog.h"

namespace {

// Texts in the window are compared with this as whole strings, so `decimals` must match the place
// compared: 3 for a frequency, 2 for gain and distortion, 1 for phase.
QString Number(double value, int decimals)
{
    return QString::fromStdString(ShortNumberText(value, decimals));
}

// The points a chart's series of `type` shows.
template <class Series>
QList<QPointF> PointsOf(QChart* chart)
{
    // The cast alone would also take a class derived from `Series`, as a spline is from a line
    // series; comparing type() with that of a fresh `Series` leaves only the exact kind. The first
    // match wins.
    for (QAbstractSeries* s : chart->series())
        if (auto* series = dynamic_cast<Series*>(s); series && s->type() == Series().type())
            return series->points();
    // A chart without such a series gives an empty list, the same as a series without points.
    return {};
}

class ResponseWindowTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so Main() is not reached when
    // InitInstance has failed.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(app.InitInstance());
    }

    CServoMain& Main() { return *app.MainWindow(); }

    // The main window on PROGRAM, and the response window opened from the
    // Tools menu, on the simulation's clock: each wait lets its time pass
    // at once, and `realUsPerWait` of real time besides.
    CResponseWindow& Open(int realUsPerWait = 0)
    {
        pagedriver::Click(*app.Chooser(), md::IDC_PROGRAM_MODE);
        Main().Action(QStringLiteral("response"))->trigger();
        CResponseWindow* window = Main().ResponseWindow();
        // EXPECT, because ASSERT returns without a value and this function must return a
        // reference.
        EXPECT_NE(window, nullptr);
        CSimClock& clock = backend.Clock();
        // The function outlives Open(), so it takes the number by value; the clock it refers to
        // belongs to the fixture's backend. The real sleep stretches a run that would otherwise be
        // over before a test could step in.
        window->SetWait([&clock, realUsPerWait](int ms) {
            clock.AdvanceMs(ms);
            if (realUsPerWait)
                std::this_thread::sleep_for(std::chrono::microseconds(realUsPerWait));
        });
        return *window;
    }

    // Only presses Start and does not wait: a caller that expects a run must wait for Running() to
    // turn false before it reads LastResult(). Amplitude and centre stay as the window has them.
    void Start(CResponseWindow& w, double from, double to, int points)
    {
        w.FromBox()->setValue(from);
        w.ToBox()->setValue(to);
        w.PointsBox()->setValue(points);
        QTest::mouseClick(w.StartButton(), Qt::LeftButton);
    }

    // Read from the simulated programmer itself, not from what the window claims. Equal strings
    // before and after a run show that the servo was put back, and a mismatch prints all five
    // values at once.
    std::string Snapshot() const
    {
        return "torque " + std::to_string(programmer.Reg(REG_TORQUE_ENABLE)) + ", mode " +
               std::to_string(programmer.Reg(REG_CONTROL_MODE)) + ", goal " +
               std::to_string(programmer.Reg16(REG_GOAL_POSITION)) + ", packet mode " +
               std::to_string(programmer.PacketMode()) + ", pulse " + std::to_string(programmer.PulseOn());
    }

    QTemporaryDir dir;
    // Order matters from here on: the programmer is added to the backend before the app is built
    // on it, and the app, declared last, is destroyed first, while the backend and the prompter
    // still exist.
    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CScriptedPrompter prompter;
    CQuelmarApp app{backend};
};

} // namespace

TEST_F(ResponseWindowTest, ARunFillsThePlotAndTheTableWithItsPointsAndSaysWhatWasNotResolved)
{
    // At usb-low-speed the link samples up to about 3 Hz: 1 and 2 Hz are
    // resolved, 4 and 8 Hz not.
    backend.SetLinkProfile(SimLinkProfile::UsbLowSpeed);
    // A user with a decimal comma sees the window's numbers as everyone does.
    struct DefaultLocale {
        // Takes the default locale in force when `restore` is made, so this must stand before
        // setDefault below. The destructor puts it back even when an ASSERT leaves the test early.
        QLocale was;
        ~DefaultLocale() { QLocale::setDefault(was); }
    } restore;
    // Set before the window is opened. A number written by this locale would read "0,20 Hz" and
    // fail the check for "0.20 Hz" below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CResponseWindow& w = Open();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Frequency response");
    // The run's own defaults, as the CLI has them.
    const ResponseOptions defaults;
    EXPECT_DOUBLE_EQ(w.FromBox()->value(), defaults.fromHz);
    EXPECT_EQ(w.FromBox()->text(), "0.20 Hz");
    EXPECT_EQ(w.ToBox()->text(), "auto");
    EXPECT_EQ(w.PointsBox()->value(), defaults.points);
    EXPECT_EQ(w.AmplitudeBox()->value(), defaults.amplitude);
    EXPECT_EQ(w.CentreBox()->text(), "auto");
    EXPECT_FALSE(w.SaveCsvButton()->isEnabled());

    const std::string before = Snapshot();
    // Four points from 1 to 8 Hz are a constant ratio apart: the cube root of 8/1 is 2, which
    // gives 1, 2, 4 and 8 Hz.
    Start(w, 1, 8, 4);
    ASSERT_TRUE(w.Running());
    EXPECT_FALSE(Main().m_tab->isEnabled());
    EXPECT_FALSE(w.StartButton()->isEnabled());
    EXPECT_TRUE(w.CancelButton()->isEnabled());
    // The limit is 60 s of real time. qWaitFor keeps handling events meanwhile, so the window can
    // go on updating.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 60000));

    const ResponseResult& r = w.LastResult();
    ASSERT_TRUE(r.Done()) << ResponseText(r);
    ASSERT_EQ(r.points.size(), 4u);
    // The count is of points returned, not of points resolved: it says 4 of 4 although two of them
    // are unresolved.
    EXPECT_EQ(w.StatusLabel()->text(), "Done: 4 of 4 frequencies. Torque, control mode and goal were put back.");
    EXPECT_EQ(w.ProgressBar()->value(), w.ProgressBar()->maximum());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Main().m_tab->isEnabled());
    EXPECT_TRUE(w.SaveCsvButton()->isEnabled());

    // The plot: a marker and a line point per resolved frequency, at its
    // figures, the band its uncertainty either side.
    QList<QPointF> gain, phase;
    QStringList unresolved;
    for (const ResponsePoint& p : r.points) {
        if (p.resolved) {
            gain.append({p.hz, p.gainDb});
            phase.append({p.hz, p.phaseDeg});
        } else {
            unresolved << Number(p.hz, 3) + " Hz";
        }
    }
    // Without these two counts a run that resolved nothing would compare empty lists with empty
    // charts and pass.
    ASSERT_EQ(gain.size(), 2);
    ASSERT_EQ(unresolved.size(), 2);
    EXPECT_EQ(PointsOf<QScatterSeries>(w.GainChart()), gain);
    EXPECT_EQ(PointsOf<QLineSeries>(w.GainChart()), gain);
    EXPECT_EQ(PointsOf<QScatterSeries>(w.PhaseChart()), phase);
    EXPECT_EQ(PointsOf<QLineSeries>(w.PhaseChart()), phase);
    EXPECT_TRUE(w.UnresolvedLabel()->text().contains(unresolved.join(", "))) << w.UnresolvedLabel()->text().toStdString();
    EXPECT_TRUE(w.SummaryLabel()->text().contains(QString::fromStdString(r.summary.bandwidth.text)))
        << w.SummaryLabel()->text().toStdString();

    // The table: every point the run returned, resolved or not.
    QTableWidget& table = *w.PointsTable();
    ASSERT_EQ(table.rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const ResponsePoint& p = r.points[row];
        SCOPED_TRACE(p.hz);
        EXPECT_EQ(table.item(row, 0)->text(), Number(p.hz, 3));
        EXPECT_EQ(table.item(row, 1)->text(), Number(p.gainDb, 2) + " \u00b1 " + Number(p.gainDbU, 2));
        EXPECT_EQ(table.item(row, 2)->text(), Number(p.phaseDeg, 1) + " \u00b1 " + Number(p.phaseDegU, 1));
        EXPECT_EQ(table.item(row, 3)->text(), Number(p.distortionPct, 2));
        // A resolved point has an empty note cell; a null QString compares equal to empty text.
        EXPECT_EQ(table.item(row, 4)->text(),
                  p.resolved ? QString() : "not resolved: " + QString::fromStdString(p.note));
    }
    // The run is kept in the history, once, as a response with its JSON.
    int kept = 0;
    // The entries are counted as well as compared, since the loop alone would pass on a history
    // without any response in it.
    for (const HistoryEntry& e : Main().History()->Load().entries) {
        if (e.kind != HistoryKind::Response)
            continue;
        ++kept;
        EXPECT_EQ(e.source, "Frequency response");
        EXPECT_EQ(e.report.toStdString(), ResponseJson(r));
    }
    EXPECT_EQ(kept, 1);
    w.close();
}

TEST_F(ResponseWindowTest, CancelOrClosingTheWindowStopsTheRunAndPutsTheServoBack)
{
    // 200 µs of real time per wait, so that the run is still going when it is cancelled.
    CResponseWindow& w = Open(200);
    const std::string before = Snapshot();
    // Both passes use the same window and the same `before`, so the second also shows that a
    // cancelled run can be followed by another. The window is still read after close(), which must
    // therefore not delete it.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "Cancel");
        w.show();
        Start(w, 0.2, 0, 12);
        ASSERT_TRUE(w.Running());
        // Waits for the first progress so that the stop lands in the middle of the run; the next
        // check makes sure that it is not already at its end.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.ProgressBar()->value() > 0; }, 60000));
        EXPECT_LT(w.ProgressBar()->value(), w.ProgressBar()->maximum());
        if (close)
            w.close();
        else
            QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 60000));
        const ResponseResult& r = w.LastResult();
        EXPECT_TRUE(r.cancelled);
        EXPECT_TRUE(r.restoreError.empty()) << r.restoreError;
        EXPECT_LT(r.points.size(), r.planned.size());
        // Only the start and the end are compared, because how far the run got depends on timing.
        EXPECT_TRUE(w.StatusLabel()->text().startsWith("Cancelled after "));
        EXPECT_TRUE(w.StatusLabel()->text().endsWith(" Torque, control mode and goal were put back."))
            << w.StatusLabel()->text().toStdString();
        EXPECT_EQ(Snapshot(), before);
        EXPECT_TRUE(Main().m_tab->isEnabled());
        EXPECT_FALSE(Main().LineLent());
        EXPECT_EQ(Main().m_pSession->Record().line, LineMode::Bus);
    }
}

TEST_F(ResponseWindowTest, SaveCsvAndPngWriteTheirFilesAndAFailedSaveIsTold)
{
    CResponseWindow& w = Open();
    // From equal to To is accepted with a single point, which makes the shortest run that still
    // has something to save.
    Start(w, 2, 2, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 60000));
    ASSERT_EQ(w.LastResult().points.size(), 1u);

    const QString csv = dir.filePath("response.csv");
    prompter.savePath = csv;
    QTest::mouseClick(w.SaveCsvButton(), Qt::LeftButton);
    EXPECT_EQ(w.StatusLabel()->text(), "The points saved to " + csv + ".");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), ResponseCsv(w.LastResult()));

    const QString png = dir.filePath("response.png");
    prompter.savePath = png;
    QTest::mouseClick(w.SavePngButton(), Qt::LeftButton);
    EXPECT_EQ(w.StatusLabel()->text(), "The Bode plot saved to " + png + ".");
    QFile picture(png);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    // The first four bytes of the PNG signature; the picture itself is not compared. The hex
    // escape ends at P, which is no hex digit.
    EXPECT_TRUE(picture.readAll().startsWith("\x89PNG"));

    // A folder that is not there: nothing written, the reason told.
    for (QPushButton* button : {w.SaveCsvButton(), w.SavePngButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The folder "gone" is never made. The button's name in the path ties each message to its
        // own save.
        const QString missing = dir.filePath(QStringLiteral("gone/") + button->objectName());
        prompter.savePath = missing;
        const size_t shown = prompter.Messages().size();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(w.StatusLabel()->text().startsWith("Cannot save file")) << w.StatusLabel()->text().toStdString();
        EXPECT_TRUE(w.StatusLabel()->text().contains(missing));
        // An ASSERT, so that back() below has a message to return and it is the one this click
        // caused.
        ASSERT_EQ(prompter.Messages().size(), shown + 1);
        EXPECT_EQ(prompter.Messages().back(), w.StatusLabel()->text());
    }
    w.close();
}

TEST_F(ResponseWindowTest, TheRunWaitsWhileAnotherWindowHasTheLineAndATooLowTopIsSaid)
{
    CResponseWindow& w = Open();
    const struct {
        bool lent;
        double from, to;
        const char* said;
    } cases[] = {
        {true, 1, 2, "The run cannot start now: another window has the servo line."},
        {false, 2, 1, "The highest frequency lies below the lowest: set To at or above From, or to auto."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.lent) {
            ASSERT_TRUE(Main().LendLine(QStringLiteral("The health check")));
        }
        // Cleared after the line is lent and before Start, so the empty log below speaks for the
        // refused run alone.
        programmer.ClearLog();
        Start(w, c.from, c.to, 2);
        // Checked straight after the click, without a wait: the refusal is made within the click
        // itself.
        EXPECT_FALSE(w.Running());
        EXPECT_EQ(w.StatusLabel()->text(), c.said);
        EXPECT_EQ(WireLog(programmer), std::vector<std::string>{});
        // The line must be back before the next case, or that one could be refused for the lent
        // line instead of for its range.
        if (c.lent)
            Main().TakeLineBack();
    }
    w.close();
}
