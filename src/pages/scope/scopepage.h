#pragma once

#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "pages/common/servopage.h"
#include "scope/scopebuffer.h"
#include "scope/scoperun.h"
#include "scope/scopesampler.h"
#include "scope/steprunner.h"

class CHornDial;
class CPeriodicTimer;
class CRunsChart;
class CScopeChart;
class CSweepPanel;
class CServoSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSplitter;
class QSpinBox;
class QStackedWidget;
class QTableWidget;

// Object names of the SCOPE page's controls: the page is laid out by Qt's
// layouts, not from a dialog template, so its controls carry names rather
// than ids (tooltips, tests).
namespace sc {
constexpr const char* NAME_RATE = "scopeRate";
constexpr const char* NAME_SAMPLE = "scopeSample";
constexpr const char* NAME_PAUSE = "scopePause";
constexpr const char* NAME_FOLLOW = "scopeFollow";
constexpr const char* NAME_FOLLOW_SECONDS = "scopeFollowSeconds";
// One check box per series, in series order (goal, position, speed, load).
constexpr const char* NAME_SHOW[SERIES_COUNT] = {"scopeShowGoal", "scopeShowPosition", "scopeShowSpeed",
                                                 "scopeShowLoad"};
// Shows the speed and load axes.
constexpr const char* NAME_AXES = "scopeAxes";
constexpr const char* NAME_CHART = "scopeChart";
constexpr const char* NAME_RUNS_CHART = "scopeRunsChart";
constexpr const char* NAME_HOVER = "scopeHover";
constexpr const char* NAME_STATUS = "scopeStatus";
// The newest sample as text.
constexpr const char* NAME_LIVE = "scopeLive";
constexpr const char* NAME_GOAL = "scopeGoal";
constexpr const char* NAME_GOAL_SLIDER = "scopeGoalSlider";
constexpr const char* NAME_STEP_A = "scopeStepA";
constexpr const char* NAME_STEP_B = "scopeStepB";
constexpr const char* NAME_STEP_MODE = "scopeStepMode";
constexpr const char* NAME_LINK = "scopeLink";
constexpr const char* NAME_REPEATS = "scopeRepeats";
constexpr const char* NAME_DWELL = "scopeDwell";
constexpr const char* NAME_STEP = "scopeStep";
constexpr const char* NAME_VIEW = "scopeView";
constexpr const char* NAME_FIT_RUN = "scopeFitRun";
constexpr const char* NAME_RUN_TABLE = "scopeRunTable";
constexpr const char* NAME_EXPORT_SAMPLES = "scopeExportSamples";
constexpr const char* NAME_EXPORT_RUNS = "scopeExportRuns";
constexpr const char* NAME_EXPORT_CHART = "scopeExportChart";
constexpr const char* NAME_CLEAR_RUNS = "scopeClearRuns";
constexpr const char* NAME_SWEEP = "scopeSweep";
} // namespace sc

// The SCOPE page: the servo's goal, position, speed and load plotted over
// time, a goal control with a step generator, step-response runs with their
// figures, and export of the samples, the runs and the chart.
//
// The page samples only while it is the main window's page: Activate() puts
// the servo under bus control and starts sampling, Deactivate() stops the
// sampler before the next page's exchanges.
class CScopePage : public QWidget, public CServoPage {
    Q_OBJECT
public:
    // Step generator modes.
    enum { STEP_SINGLE = 0, STEP_SQUARE = 1, STEP_REPEAT = 2 };

    // `timer` paces the sampler (a CThreadTimer in the program); `clock`
    // times the samples and steps (seconds since the page was made on the
    // steady clock by default) and must run with the session's clock.
    CScopePage(QWidget* parent, CServoSession& session, std::unique_ptr<CPeriodicTimer> timer,
               CScopeSampler::Clock clock = {});
    ~CScopePage() override;

    // CServoPage. Activate: commands 10 and 11, a ping, torque on, bus
    // control and the last goal; then sampling starts. On a failure: "Not
    // Find Servo!" (no answer to the ping) or "Write Servo Fail" (a write),
    // and false; on a reconnect only false, after stopping what still ran
    // (the unplug may have gone unnoticed until then).
    bool Activate(ActivationReason reason) override;
    // Stops the step generator and the sampling, and ends the run in
    // progress. Returns once no read is in progress.
    void Deactivate() override;
    QString LineText() const override { return QStringLiteral("bus control, torque on"); }
    QWidget* Widget() override { return this; }

    // Controls, for the user and for tests.
    void StartSampling();
    void StopSampling();
    bool Sampling() const;
    // Writes the goal; a new goal from the goal box or slider is a run too,
    // and ends the run before it.
    void SetGoal(int goal);
    // A → B once, or the square wave between them; again: stops the step
    // generator and ends its run.
    void OnStepStart();
    void OnExportSamples();
    void OnExportRuns();
    void OnExportPicture();
    // Opens the "Sweep a setting" window (made when first opened).
    void OnSweep();
    // Takes what the sampler left in the buffer, lets the step runner end a
    // run that has settled, and redraws (the refresh timer's work).
    void Refresh();

    const CScopeBuffer& Buffer() const { return m_buffer; }
    const std::vector<ScopeRun>& Runs() const { return m_runner.Runs(); }
    // The sweep window, once opened; nullptr before.
    CSweepPanel* SweepPanel() const { return m_pSweepPanel; }

    QComboBox* m_pRate = nullptr;
    QLabel* m_pLink = nullptr; // the link's measured round trip and rate
    QPushButton* m_pSampleButton = nullptr;
    QPushButton* m_pPauseButton = nullptr;
    QCheckBox* m_pFollow = nullptr;
    QSpinBox* m_pFollowSeconds = nullptr;
    QCheckBox* m_pShow[SERIES_COUNT] = {};
    QLabel* m_pStatus = nullptr;
    QLabel* m_pHover = nullptr;
    CHornDial* m_pDial = nullptr;
    QSpinBox* m_pGoal = nullptr;
    QSlider* m_pGoalSlider = nullptr;
    QSpinBox* m_pStepA = nullptr;
    QSpinBox* m_pStepB = nullptr;
    QComboBox* m_pStepMode = nullptr;
    QSpinBox* m_pRepeats = nullptr; // N of "Repeat ×N"
    QSpinBox* m_pDwell = nullptr;
    QPushButton* m_pStepButton = nullptr;
    QPushButton* m_pViewButton = nullptr;
    QPushButton* m_pFitRunButton = nullptr;
    QTableWidget* m_pRunTable = nullptr;
    CScopeChart* m_pChart = nullptr;
    CRunsChart* m_pRunsChart = nullptr;
    QPushButton* m_pSweepButton = nullptr;
    QCheckBox* m_pAxes = nullptr;
    QLabel* m_pLive = nullptr;
    QSplitter* m_pSplitter = nullptr;

    // The run table's height for `rows` rows, its header and frame.
    int TableHeight(int rows) const;
    // The size "Chart PNG" saves the chart at: the chart's own size, at
    // least 1200 x 600.
    QSize PictureSize() const;

signals:
    // A short note on what the page did (an export and its file), for the
    // status bar.
    void Note(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static constexpr int RUN_COLUMNS = 9;
    static constexpr int RUN_SETTINGS_COLUMN = 2;
    // Rows the run table shows when the page is first shown.
    static constexpr int RUN_ROWS_SHOWN = 3;
    // The texts that follow the samples (the latest sample, the counts, the
    // dial's description) change at most this often: each change is an
    // event for a screen reader.
    static constexpr double TEXT_SECONDS = 1.0;

    void BuildControls();
    // The step runner's events.
    void OnGoalWritten(int goal);
    void OnWriteFailed();
    void OnRunEnded();
    // After each call to the step runner: its timer set for what it does
    // next, and the STEP button, which reads STOP while the generator runs.
    void AfterRunner();
    // The step generator's ends and mode from the controls.
    void AdjustRunner();
    // The sampler of run `run` stopped after its failures; a notice from an
    // earlier run (queued before a restart) is ignored.
    void OnSamplingFailed(int run);
    void OnHover(double t);
    // The live chart over the whole history and the values' whole ranges.
    void FitLive();
    void UpdateStatus();
    // The texts that follow the samples, when TEXT_SECONDS have gone by
    // since they last changed (or at once: `now`).
    void UpdateTexts(bool now);
    void UpdateRunTable();
    void ShowGoal(int goal);
    // Before a sweep starts: the step generator stopped, sampling on; false
    // while the page is not the one shown.
    bool PrepareSweep();
    // The sweep's runs in the overlay, the overlay shown.
    void ShowSweepRuns();
    // While a sweep runs the goal and the step generator are its.
    void SweepRunning(bool running);

    CServoSession& m_session;
    CScopeBuffer m_buffer;
    CScopeSampler::Clock m_clock; // before the sampler, which takes a copy
    CScopeSampler m_sampler;
    CStepRunner m_runner;
    QTimer m_refreshTimer;   // redraws while sampling
    QTimer m_stepTimer;      // the step runner's next edge or run limit
    bool m_paused = false;
    int m_samplingRun = 0;   // counts sampler starts
    uint64_t m_failures = 0;
    uint64_t m_dropped = 0;
    double m_lastTime = 0;   // the newest sample's time
    bool m_dirty = false;
    bool m_active = false;   // between a good Activate and Deactivate
    bool m_splitPlaced = false; // the table's first height set
    double m_textsAt = -1e9;    // when the texts that follow the samples last changed
    bool m_haveLatest = false;
    ScopeSample m_latest;       // the newest sample taken
    CSweepPanel* m_pSweepPanel = nullptr; // a child window of the page
};
