/*
 * Runs the page that samples a servo's goal, position, speed and load, plots them live, and
 * records step responses as runs. The sampler fills a shared buffer from its own thread; a timer
 * on the window's thread calls Refresh, which takes the new samples, updates dial and labels,
 * moves the step runner and any sweep on, and then redraws the chart. The runner writes goals and
 * reports back through callbacks; each call into it is followed by AfterRunner, which arms the
 * timer for its next deadline. Sampler, runner and sweep share one clock, so their times can be
 * compared. Activate must enter bus mode before sampling starts.
 */
#include "pages/scope/scopepage.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QGridLayout>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "link/protocol.h"
#include "link/registers.h"
#include "link/servosession.h"
#include "link/travelspeed.h"
#include "pages/common/prompter.h"
#include "base/valuecalc.h"
#include "pages/scope/horndial.h"
#include "pages/scope/scopechart.h"
#include "pages/scope/sweeppanel.h"
#include "base/periodictimer.h"
#include "scope/scopecsv.h"
#include "link/linktiming.h"
#include "scope/stepmetrics.h"

namespace {

constexpr int REFRESH_MS = 40;     // redraws at most 25 times a second
// "Chart PNG" at least this size, in logical pixels.
constexpr QSize PICTURE_MIN(1200, 600);
// Indexed by the series constants, as are the check boxes and the chart's colours, so a new series
// needs its label at the same place here.
const char* const SERIES_LABELS[SERIES_COUNT] = {"Goal", "Position", "Speed", "Load"};

// A value that is not finite shows as "--", so a figure that could not be computed never reaches
// the labels or the table as "nan" or "inf".
QString Fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return QStringLiteral("--");
    return QString::fromStdString(CValueCalc::FixedText(value, decimals));
}

// The range goes before the value: a new QSpinBox allows 0 to 99 and clamps what it is given, so a
// start value of 300 set first would end up as 99.
QSpinBox* PositionBox(QWidget* parent, int value)
{
    auto* box = new QSpinBox(parent);
    box->setRange(0, POSITION_MAX);
    box->setValue(value);
    return box;
}

} // namespace

// Without a clock handed in, time counts in seconds from the making of the page. The runner
// reports through three callbacks: a goal written, a write that failed, and a run that ended.
CScopePage::CScopePage(QWidget* parent, CServoSession& session, std::unique_ptr<CPeriodicTimer> timer,
                       CScopeSampler::Clock clock)
    : QWidget(parent),
      m_session(session),
      // The machine's steady clock, which the devices' clock runs with on
      // hardware: the samples and steps are stamped from the session's
      // stamps by their age on the session's clock (StampOnClock), and the
      // dwell and the run limits pass also while nothing is sent.
      m_clock(clock ? std::move(clock) : [origin = CScopeSampler::SteadySeconds()] {
          return CScopeSampler::SteadySeconds() - origin;
      }),
      m_sampler(session, m_buffer, std::move(timer), m_clock),
      m_runner(session, m_buffer, m_clock,
               {[this](int goal) { OnGoalWritten(goal); }, [this](const SessionOutcome&) { OnWriteFailed(); },
                [this](const ScopeRun&) { OnRunEnded(); }})
{
    // The runner has no access to the sampler; through this it can ask for reads to be held back
    // until a time on the common clock.
    m_runner.SetReadHold([this](double until) { m_sampler.HoldReadsUntil(until); });
    BuildControls();
    m_refreshTimer.setInterval(REFRESH_MS);
    // The refresh looks for new samples itself: the sampler's thread posts
    // nothing to this one for each frame.
    connect(&m_refreshTimer, &QTimer::timeout, this, &CScopePage::Refresh);
    // Fires once per deadline; AfterRunner starts it again if the runner has another. It is a
    // precise timer because Qt's default coarse one may be off by 5 percent, which on a dwell of
    // 1000 ms would be 50 ms.
    m_stepTimer.setSingleShot(true);
    m_stepTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        m_runner.Advance();
        AfterRunner();
    });
}

CScopePage::~CScopePage()
{
    // A sweep cut short by the end of the program still puts the original
    // value back; the window goes before the buffer it reads.
    if (m_pSweepPanel)
        m_pSweepPanel->CancelSweep(false);
    // Deleted by hand because QWidget's destructor removes child widgets only after this class's
    // members, the buffer among them, are gone.
    delete m_pSweepPanel;
    // The sampling thread's failure callback holds a pointer to this page, so the thread is
    // stopped while the page is still whole.
    m_sampler.Stop();
}

// Makes the widgets first and connects them after their start values are set, so that filling in
// the defaults triggers no goal write, redraw or refresh. Layout, accessible names and object
// names are settled in between, and the labels get their first text at the end.
void CScopePage::BuildControls()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(4, 4, 4, 4);
    top->setSpacing(3);

    auto* row = new QHBoxLayout;
    m_pRate = new QComboBox(this);
    // The order of these entries is the order of the rates in StartSampling, which looks the rate
    // up by index.
    m_pRate->addItems({QStringLiteral("50 Hz"), QStringLiteral("100 Hz"), QStringLiteral("Fastest")});
    m_pRate->setCurrentIndex(1);
    auto* rateLabel = new QLabel(QStringLiteral("&Rate"), this);
    rateLabel->setBuddy(m_pRate);
    m_pSampleButton = new QPushButton(QStringLiteral("START"), this);
    m_pPauseButton = new QPushButton(QStringLiteral("Pause"), this);
    m_pFollow = new QCheckBox(QStringLiteral("Follow"), this);
    m_pFollow->setChecked(true);
    m_pFollowSeconds = new QSpinBox(this);
    m_pFollowSeconds->setRange(1, 3600);
    m_pFollowSeconds->setValue(10);
    m_pFollowSeconds->setSuffix(QStringLiteral(" s"));
    row->addWidget(rateLabel);
    row->addWidget(m_pRate);
    m_pLink = new QLabel(this);
    row->addWidget(m_pLink);
    row->addWidget(m_pSampleButton);
    row->addWidget(m_pPauseButton);
    row->addWidget(m_pFollow);
    row->addWidget(m_pFollowSeconds);
    row->addStretch(1);
    top->addLayout(row);

    // The chart and the rows under it above the run table, a splitter
    // between them: the table a few rows high, the room the window gains
    // the chart's.
    auto* upper = new QWidget(this);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(3);
    auto* stack = new QStackedWidget(upper);
    m_pChart = new CScopeChart(stack);
    m_pRunsChart = new CRunsChart(stack);
    stack->addWidget(m_pChart);
    stack->addWidget(m_pRunsChart);
    // The vertical size hint is ignored, so the charts neither force the window taller nor stop
    // the splitter; the minimum of eight text lines is what keeps them readable.
    stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    stack->setMinimumHeight(fontMetrics().height() * 8);
    upperLayout->addWidget(stack, 1);

    // Under the chart its legend, the boxes that show or hide each trace in
    // its colour, and the newest sample, or the one under the mouse.
    row = new QHBoxLayout;
    for (int k = 0; k < SERIES_COUNT; ++k) {
        m_pShow[k] = new QCheckBox(QString::fromLatin1(SERIES_LABELS[k]), upper);
        // What it is: the switch of that trace, not the value of the same name.
        m_pShow[k]->setAccessibleName(QStringLiteral("Plot %1").arg(QString::fromLatin1(SERIES_LABELS[k])));
        m_pShow[k]->setChecked(true);
        QPixmap swatch(fontMetrics().height() / 2, fontMetrics().height() / 2);
        swatch.fill(CScopeChart::SeriesColour(k));
        m_pShow[k]->setIcon(QIcon(swatch));
        row->addWidget(m_pShow[k]);
        // Redraws at once instead of waiting for the refresh timer, which does not run while
        // sampling is stopped and does not redraw while the page is paused.
        connect(m_pShow[k], &QCheckBox::toggled, this, [this, k](bool on) {
            m_pChart->SetSeriesVisible(k, on);
            m_pChart->Redraw(m_buffer);
        });
    }
    m_pAxes = new QCheckBox(QStringLiteral("Axes"), upper);
    row->addWidget(m_pAxes);
    row->addStretch(1);
    m_pHover = new QLabel(upper);
    m_pLive = new QLabel(upper);
    m_pHover->hide();
    row->addWidget(m_pHover);
    row->addWidget(m_pLive);
    upperLayout->addLayout(row);

    // The goal and the step generator in two rows, the horn dial beside
    // both.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(3);
    row = new QHBoxLayout;
    const int goal = m_session.Record().goal;
    m_pGoal = PositionBox(upper, goal);
    m_pGoalSlider = new QSlider(Qt::Horizontal, upper);
    m_pGoalSlider->setRange(0, POSITION_MAX);
    m_pGoalSlider->setValue(goal);
    auto* goalLabel = new QLabel(QStringLiteral("&Goal"), upper);
    goalLabel->setBuddy(m_pGoal);
    row->addWidget(goalLabel);
    row->addWidget(m_pGoal);
    row->addWidget(m_pGoalSlider, 1);
    grid->addLayout(row, 0, 0);
    // Kept under a name of its own, since row is used again for the step controls and the goal's
    // row still gets two buttons further down.
    QHBoxLayout* const goalRow = row;

    row = new QHBoxLayout;
    m_pStepA = PositionBox(upper, 300);
    m_pStepB = PositionBox(upper, 700);
    m_pStepMode = new QComboBox(upper);
    m_pStepMode->addItems({QStringLiteral("Single"), QStringLiteral("Square"), QStringLiteral("Repeat ×N")});
    m_pRepeats = new QSpinBox(upper);
    m_pRepeats->setRange(2, CStepRunner::MAX_REPEATS);
    m_pRepeats->setValue(8);
    m_pRepeats->setPrefix(QStringLiteral("N = "));
    // Shown in Repeat mode only; the mode box as wide as "Square" needs, so
    // that the row keeps its room.
    m_pRepeats->setVisible(false);
    m_pStepMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pStepMode->setMinimumContentsLength(6);
    m_pDwell = new QSpinBox(upper);
    m_pDwell->setRange(100, 60000);
    m_pDwell->setSingleStep(100);
    m_pDwell->setValue(1000);
    m_pDwell->setSuffix(QStringLiteral(" ms"));
    m_pStepButton = new QPushButton(QStringLiteral("STEP"), upper);
    m_pViewButton = new QPushButton(QStringLiteral("RUNS"), upper);
    m_pFitRunButton = new QPushButton(QStringLiteral("Fit to run"), upper);
    // Takes row by reference, so it adds to the layout row points to at the time of the call, here
    // the step row.
    const auto labelled = [&](const QString& text, QWidget* control) {
        auto* label = new QLabel(text, upper);
        label->setBuddy(control);
        row->addWidget(label);
        row->addWidget(control);
    };
    labelled(QStringLiteral("A"), m_pStepA);
    labelled(QStringLiteral("B"), m_pStepB);
    row->addWidget(m_pStepMode);
    row->addWidget(m_pRepeats);
    labelled(QStringLiteral("Dwell"), m_pDwell);
    row->addWidget(m_pStepButton);
    row->addStretch(1);
    grid->addLayout(row, 1, 0);
    // The run view's buttons at the end of the goal's row, where the slider
    // gives way: the step row keeps its room for Repeat ×N's box.
    goalRow->addWidget(m_pViewButton);
    goalRow->addWidget(m_pFitRunButton);
    m_pDial = new CHornDial(upper);
    // Row 0, column 1, two rows high and one column wide; the stretch on column 0 gives the spare
    // width to the goal and step rows.
    grid->addWidget(m_pDial, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(0, 1);
    upperLayout->addLayout(grid);

    m_pRunTable = new QTableWidget(0, RUN_COLUMNS, this);
    m_pRunTable->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Step"), QStringLiteral("Settings"),
                                            QStringLiteral("Rise"), QStringLiteral("Over %"),
                                            QStringLiteral("Settle"), QStringLiteral("Error (counts)"),
                                            QStringLiteral("S/60"), QStringLiteral("rpm")});
    m_pRunTable->verticalHeader()->hide();
    m_pRunTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pRunTable->setWordWrap(false);
    m_pRunTable->setTextElideMode(Qt::ElideRight);
    m_pRunTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The settings take what the figures leave, cut short at the right end;
    // the whole text is the cell's tooltip.
    m_pRunTable->horizontalHeader()->setSectionResizeMode(RUN_SETTINGS_COLUMN, QHeaderView::Stretch);
    m_pRunTable->verticalHeader()->setMinimumSectionSize(1);
    m_pRunTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // TableHeight reads the header's default section size, so this has to come after the row
    // height is set.
    m_pRunTable->setMinimumHeight(TableHeight(1));
    m_pRunTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    m_pSplitter = new QSplitter(Qt::Vertical, this);
    m_pSplitter->setObjectName(QStringLiteral("scopeSplitter"));
    m_pSplitter->setChildrenCollapsible(false);
    m_pSplitter->addWidget(upper);
    m_pSplitter->addWidget(m_pRunTable);
    m_pSplitter->setStretchFactor(0, 1);
    m_pSplitter->setStretchFactor(1, 0);
    top->addWidget(m_pSplitter, 1);

    row = new QHBoxLayout;
    auto* exportSamples = new QPushButton(QStringLiteral("Samples CSV"), this);
    auto* exportRuns = new QPushButton(QStringLiteral("Runs CSV"), this);
    auto* exportPicture = new QPushButton(QStringLiteral("Chart PNG"), this);
    auto* clearRuns = new QPushButton(QStringLiteral("Clear runs"), this);
    m_pSweepButton = new QPushButton(QStringLiteral("Sweep a setting..."), this);
    row->addWidget(exportSamples);
    row->addWidget(exportRuns);
    row->addWidget(exportPicture);
    // The counts of samples and failed reads between the exports and the
    // sweep, where the rate row leaves room for what the link allows.
    m_pStatus = new QLabel(this);
    row->addStretch(1);
    row->addWidget(m_pStatus);
    row->addStretch(1);
    row->addWidget(m_pSweepButton);
    row->addWidget(clearRuns);
    top->addLayout(row);

    // Names from what each control is, where no caption or label of its
    // own says it.
    m_pRate->setAccessibleName(QStringLiteral("Sampling rate"));
    m_pStepMode->setAccessibleName(QStringLiteral("Step mode"));
    m_pGoal->setAccessibleName(QStringLiteral("Goal"));
    m_pGoalSlider->setAccessibleName(QStringLiteral("Goal position"));
    m_pStepA->setAccessibleName(QStringLiteral("Step start A"));
    m_pStepB->setAccessibleName(QStringLiteral("Step end B"));
    m_pDwell->setAccessibleName(QStringLiteral("Dwell"));
    m_pRepeats->setAccessibleName(QStringLiteral("Repeats of the step"));
    m_pFollowSeconds->setAccessibleName(QStringLiteral("Seconds shown while following"));
    m_pAxes->setAccessibleName(QStringLiteral("Speed and load axes"));
    m_pChart->setAccessibleName(QStringLiteral("Live chart"));
    m_pRunsChart->setAccessibleName(QStringLiteral("Runs overlay"));
    m_pRunTable->setAccessibleName(QStringLiteral("Runs"));
    // The labels that show values have their text as their name: that is
    // what a screen reader reads, and each change of it is an event.

    const std::pair<QWidget*, const char*> names[] = {
        {m_pRate, sc::NAME_RATE},
        {m_pLink, sc::NAME_LINK},
        {m_pSampleButton, sc::NAME_SAMPLE},
        {m_pPauseButton, sc::NAME_PAUSE},
        {m_pFollow, sc::NAME_FOLLOW},
        {m_pFollowSeconds, sc::NAME_FOLLOW_SECONDS},
        {m_pShow[SERIES_GOAL], sc::NAME_SHOW[SERIES_GOAL]},
        {m_pShow[SERIES_POSITION], sc::NAME_SHOW[SERIES_POSITION]},
        {m_pShow[SERIES_SPEED], sc::NAME_SHOW[SERIES_SPEED]},
        {m_pShow[SERIES_LOAD], sc::NAME_SHOW[SERIES_LOAD]},
        {m_pAxes, sc::NAME_AXES},
        {m_pChart, sc::NAME_CHART},
        {m_pRunsChart, sc::NAME_RUNS_CHART},
        {m_pHover, sc::NAME_HOVER},
        {m_pStatus, sc::NAME_STATUS},
        {m_pLive, sc::NAME_LIVE},
        {m_pGoal, sc::NAME_GOAL},
        {m_pGoalSlider, sc::NAME_GOAL_SLIDER},
        {m_pStepA, sc::NAME_STEP_A},
        {m_pStepB, sc::NAME_STEP_B},
        {m_pStepMode, sc::NAME_STEP_MODE},
        {m_pRepeats, sc::NAME_REPEATS},
        {m_pDwell, sc::NAME_DWELL},
        {m_pStepButton, sc::NAME_STEP},
        {m_pViewButton, sc::NAME_VIEW},
        {m_pFitRunButton, sc::NAME_FIT_RUN},
        {m_pRunTable, sc::NAME_RUN_TABLE},
        {exportSamples, sc::NAME_EXPORT_SAMPLES},
        {exportRuns, sc::NAME_EXPORT_RUNS},
        {exportPicture, sc::NAME_EXPORT_CHART},
        {clearRuns, sc::NAME_CLEAR_RUNS},
        {m_pSweepButton, sc::NAME_SWEEP},
    };
    for (const auto& [control, name] : names)
        control->setObjectName(QString::fromLatin1(name));

    connect(m_pSampleButton, &QPushButton::clicked, this, [this] {
        if (Sampling())
            StopSampling();
        else
            StartSampling();
    });
    // Pausing freezes the live chart only: samples are still taken and the runner and a sweep
    // still move on in Refresh. Resuming refreshes at once, so the chart catches up even when the
    // timer is not running.
    connect(m_pPauseButton, &QPushButton::clicked, this, [this] {
        m_paused = !m_paused;
        m_pPauseButton->setText(m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        if (!m_paused)
            Refresh();
    });
    // Turning Follow back on brings the newest samples into view at once, also while sampling is
    // stopped.
    connect(m_pFollow, &QCheckBox::toggled, this, [this] { Refresh(); });
    connect(m_pAxes, &QCheckBox::toggled, m_pChart, &CScopeChart::SetSpeedLoadAxesVisible);
    connect(m_pChart, &CScopeChart::UserViewChanged, this, [this] {
        // Zoom and pan look at the history: follow mode ends.
        if (m_pFollow->isChecked()) {
            // Blocked because the toggled signal would run a whole Refresh, runner and sweep
            // included, in the middle of a view change; the redraw below is enough.
            const QSignalBlocker block(m_pFollow);
            m_pFollow->setChecked(false);
        }
        m_pChart->Redraw(m_buffer);
    });
    connect(m_pChart, &CScopeChart::Hovered, this, &CScopePage::OnHover);
    connect(m_pChart, &CScopeChart::HoverEnded, this, [this] {
        m_pHover->clear();
        m_pHover->hide();
        m_pLive->show();
    });
    connect(m_pChart, &CNavigableChart::FitRequested, this, &CScopePage::FitLive);
    // The goal is taken when editing ends, not on each value change, so typing 512 does not send
    // the servo to 5 and 51 on the way.
    connect(m_pGoal, &QSpinBox::editingFinished, this, [this] { SetGoal(m_pGoal->value()); });
    connect(m_pGoalSlider, &QSlider::sliderReleased, this, [this] { SetGoal(m_pGoalSlider->value()); });
    // During a drag the value changes are passed over and the release sends the final one; keys,
    // the wheel and clicks on the groove change the value without holding the slider, and are sent
    // from here.
    connect(m_pGoalSlider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_pGoalSlider->isSliderDown())
            SetGoal(value);
    });
    connect(m_pStepButton, &QPushButton::clicked, this, &CScopePage::OnStepStart);
    // A and B and the mode hold from the generator's next edge on.
    connect(m_pStepA, &QSpinBox::valueChanged, this, &CScopePage::AdjustRunner);
    connect(m_pStepB, &QSpinBox::valueChanged, this, &CScopePage::AdjustRunner);
    connect(m_pStepMode, &QComboBox::currentIndexChanged, this, &CScopePage::AdjustRunner);
    connect(m_pStepMode, &QComboBox::currentIndexChanged, this,
            [this](int mode) { m_pRepeats->setVisible(mode == STEP_REPEAT); });
    // Index 0 of the stack is the live chart and 1 the runs overlay. The button names the view it
    // leads to, not the one shown, so code that switches the stack must set its text too.
    connect(m_pViewButton, &QPushButton::clicked, this, [this, stack] {
        const bool runs = stack->currentIndex() == 0;
        stack->setCurrentIndex(runs ? 1 : 0);
        m_pViewButton->setText(runs ? QStringLiteral("LIVE") : QStringLiteral("RUNS"));
    });
    connect(m_pFitRunButton, &QPushButton::clicked, this, [this, stack] {
        stack->setCurrentIndex(1);
        m_pViewButton->setText(QStringLiteral("LIVE"));
        m_pRunsChart->FitToRun();
    });
    connect(exportSamples, &QPushButton::clicked, this, &CScopePage::OnExportSamples);
    connect(exportRuns, &QPushButton::clicked, this, &CScopePage::OnExportRuns);
    connect(exportPicture, &QPushButton::clicked, this, &CScopePage::OnExportPicture);
    connect(m_pSweepButton, &QPushButton::clicked, this, &CScopePage::OnSweep);
    // The table and the overlay hold copies of the list's contents, so both are filled again once
    // the runner has dropped its runs.
    connect(clearRuns, &QPushButton::clicked, this, [this] {
        m_runner.ClearRuns();
        UpdateRunTable();
        m_pRunsChart->Show(m_runner.Runs());
    });
    UpdateStatus();
}

// Returns whether the servo could be put into bus mode; sampling starts only then. A reconnect
// first tears down what was still running over the old connection, and it fails silently, since
// the user did not ask for it. The goal controls are set from the session's record before the
// first sample arrives.
bool CScopePage::Activate(ActivationReason reason)
{
    const bool report = reason != ActivationReason::Reconnect;
    if (!report)
        Deactivate();
    const SessionOutcome outcome = m_session.EnterBusMode(1);
    if (!outcome.Ok()) {
        if (report)
            ShowMessage(this, BusEntryFailureText(outcome));
        return false;
    }
    ShowGoal(m_session.Record().goal);
    StartSampling();
    m_active = true;
    return true;
}

// The active flag falls first, so PrepareSweep refuses a new sweep from here on. The sweep and the
// runner end before the sampling whose samples they work from, and AfterRunner brings the step
// timer and the button in line with the stopped runner.
void CScopePage::Deactivate()
{
    m_active = false;
    // A sweep ends with the page, its original value put back.
    if (m_pSweepPanel)
        m_pSweepPanel->CancelSweep();
    m_runner.Stop();
    AfterRunner();
    StopSampling();
}

// Can be called while sampling runs: the sampler is stopped before the link is measured, so its
// reads do not share the link with the measurement. The rate is read here once, which is why its
// box stays disabled until StopSampling.
void CScopePage::StartSampling()
{
    const SampleRate rates[] = {SampleRate::Hz50, SampleRate::Hz100, SampleRate::Fastest};
    // A combo box without a selection has index -1, which the clamp turns into 0, the 50 Hz entry.
    const SampleRate rate = rates[std::clamp(m_pRate->currentIndex(), 0, 2)];
    // What the link allows, measured before the reads begin: "Fastest" is
    // that rate, the reads back to back.
    m_sampler.Stop();
    m_pLink->setText(QString::fromStdString(LinkTimingText(MeasureLinkTiming(m_session))));
    // The failure comes on the sampling thread and only posts to this one;
    // new samples are found by the refresh timer.
    const int run = ++m_samplingRun;
    // The callback carries the number of its run, because the queued call may arrive late: if run
    // 3 fails and the user has restarted by the time the call is handled, m_samplingRun is 4 and
    // OnSamplingFailed drops it. Queued to this page, the call is also discarded if the page is
    // destroyed first.
    m_sampler.Start(rate, {}, [this, run] {
        QMetaObject::invokeMethod(this, [this, run] { OnSamplingFailed(run); }, Qt::QueuedConnection);
    });
    m_pSampleButton->setText(QStringLiteral("STOP"));
    m_pRate->setEnabled(false);
    m_refreshTimer.start();
}

// The sampler stops before the last Refresh, so samples that came after the previous timer tick
// are still taken and, unless paused, drawn. The texts are then forced, as the rate limit could
// otherwise leave old counts standing with no later tick to correct them.
void CScopePage::StopSampling()
{
    m_sampler.Stop();
    m_refreshTimer.stop();
    m_pSampleButton->setText(QStringLiteral("START"));
    m_pRate->setEnabled(true);
    Refresh();
    UpdateTexts(true);
}

// Asks the sampler instead of keeping a flag here, because the sampler also stops by itself after
// failures.
bool CScopePage::Sampling() const
{
    return m_sampler.Running();
}

// Runs on the window's thread, queued from the sampling thread. The sweep and the runner are ended
// too, since without samples they have nothing to judge a response by. The message comes last,
// when sampler and timers are already stopped.
void CScopePage::OnSamplingFailed(int run)
{
    if (run != m_samplingRun)
        return;
    // The sampler has stopped itself; one box for the whole run of failures.
    // An unplugged programmer shows in the main window's status bar instead:
    // no box comes up without the user acting.
    if (m_pSweepPanel)
        m_pSweepPanel->CancelSweep();
    m_runner.Stop();
    AfterRunner();
    StopSampling();
    if (!m_session.ProgrammerLost())
        ShowMessage(this, QStringLiteral("Read Servo Fail!"));
}

// The page's regular step, also called directly when sampling stops, Follow is toggled or a pause
// ends. It works with no new samples too: the last ones stay shown, and the runner and the sweep
// still get their turn, as their deadlines pass without samples.
void CScopePage::Refresh()
{
    const ScopeDelivery d = m_buffer.TakeNew();
    if (!d.samples.empty()) {
        m_lastTime = d.samples.back().t;
        m_latest = d.samples.back();
        m_haveLatest = true;
        m_pDial->Show(m_latest.goal, m_latest.position);
    }
    // The delivery's counts replace the old ones and are not added up.
    m_failures = d.failures;
    m_dropped = d.dropped;
    UpdateTexts(false);
    // A settling run ends on what the new samples show.
    m_runner.Advance();
    AfterRunner();
    if (m_pSweepPanel)
        m_pSweepPanel->Advance();
    // The pause is checked only after the runner and the sweep have moved on, so it holds the
    // picture still without holding up a run.
    if (m_paused)
        return;
    if (m_pFollow->isChecked()) {
        const double span = m_pFollowSeconds->value();
        // The span keeps its full width from the start. With 10 s to show and the newest sample at
        // 4 s it is 0 to 10 and the trace grows to the right; with the newest at 25 s it is 15 to
        // 25. SetSpan then moves it onto the chart's column grid.
        m_pChart->SetSpan(std::max(0.0, m_lastTime - span), std::max(span, m_lastTime));
    }
    m_pChart->Redraw(m_buffer);
}

// Compares before it sets: each change of a label's text is an event for screen readers, and the
// same text again would be announced for nothing.
void CScopePage::UpdateStatus()
{
    QString text = QStringLiteral("samples %1  failed reads %2").arg(m_buffer.Size()).arg(m_failures);
    if (m_dropped > 0)
        text += QStringLiteral("  memory full: oldest %1 dropped").arg(m_dropped);
    if (m_pStatus->text() != text)
        m_pStatus->setText(text);
    // Empty until the first sample has come. The degrees use the scale of the chart's right axis:
    // at 200/1023 degrees per count, position 512 reads 100.1°.
    const QString live =
        m_haveLatest ? QStringLiteral("goal %1  pos %2 (%3°)  speed %4  load %5")
                           .arg(m_latest.goal)
                           .arg(m_latest.position)
                           .arg(Fixed(m_latest.position * double(DEGREES_PER_COUNT), 1))
                           .arg(m_latest.speed)
                           .arg(m_latest.load)
                     : QString();
    if (m_pLive->text() != live)
        m_pLive->setText(live);
    m_pDial->Describe();
}

// Holds the labels to one update per TEXT_SECONDS, while Refresh may call this at every timer
// tick. A call with now set goes through regardless and starts the interval afresh.
void CScopePage::UpdateTexts(bool now)
{
    const double t = m_clock();
    // The second comparison covers a clock that has gone back: without it the difference would be
    // negative and the labels would stand still until the clock had caught up.
    if (!now && t - m_textsAt < TEXT_SECONDS && t >= m_textsAt)
        return;
    m_textsAt = t;
    UpdateStatus();
}

// Shows a goal without sending it. With the signals on, the slider's valueChanged would go to
// SetGoal as if the user had moved it.
void CScopePage::ShowGoal(int goal)
{
    const QSignalBlocker b1(m_pGoal);
    const QSignalBlocker b2(m_pGoalSlider);
    m_pGoal->setValue(goal);
    m_pGoalSlider->setValue(goal);
}

// The user's way to a new goal, from the box or the slider. An unchanged goal returns early, which
// matters because editingFinished also comes when the box merely loses the focus; the write itself
// is left to the runner, which reports back through OnGoalWritten or OnWriteFailed.
void CScopePage::SetGoal(int goal)
{
    goal = std::clamp(goal, 0, POSITION_MAX);
    if (goal == m_session.Record().goal)
        return;
    m_runner.StepTo(goal);
    AfterRunner();
}

// One button starts and stops: while the runner is active a click only stops it, whatever the mode
// box says. Repeats are given a count but no dwell; a single step and the square wave get the
// dwell.
void CScopePage::OnStepStart()
{
    if (m_runner.Active())
        m_runner.Stop();
    else if (m_pStepMode->currentIndex() == STEP_SINGLE)
        m_runner.Step(m_pStepA->value(), m_pStepB->value(), m_pDwell->value());
    else if (m_pStepMode->currentIndex() == STEP_REPEAT)
        m_runner.StartRepeats(m_pStepA->value(), m_pStepB->value(), m_pRepeats->value());
    else
        m_runner.StartSquare(m_pStepA->value(), m_pStepB->value(), m_pDwell->value());
    AfterRunner();
}

// Passes the present A, B and mode on to the runner. Dwell and repeat count are not among them, so
// changes to those apply from the next start.
void CScopePage::AdjustRunner()
{
    m_runner.Adjust(m_pStepA->value(), m_pStepB->value(), m_pStepMode->currentIndex() == STEP_SQUARE);
}

// Call this after anything that may change the runner's state. It arms the timer for the next
// deadline and sets the button's caption; if it is left out, a pending edge may wait for the next
// Refresh or, with sampling stopped, not come at all.
void CScopePage::AfterRunner()
{
    const double next = m_runner.NextDeadline();
    // Rounded up so that the timer does not fire before the deadline: from 1.5 s to 2.0004 s is
    // 500.4 ms, which becomes 501. A deadline already past gives 0, the next turn of the event
    // loop, and the upper limit keeps the cast within int. A deadline that is not finite means
    // nothing is due.
    if (std::isfinite(next))
        m_stepTimer.start(static_cast<int>(std::clamp(std::ceil((next - m_clock()) * 1000), 0.0, 1e9)));
    else
        m_stepTimer.stop();
    m_pStepButton->setText(m_runner.Active() ? QStringLiteral("STOP") : QStringLiteral("STEP"));
}

void CScopePage::OnGoalWritten(int goal)
{
    ShowGoal(goal);
}

// The box and the slider may still show the goal that was asked for, so they go back to the one
// the session has on record.
void CScopePage::OnWriteFailed()
{
    ShowMessage(this, QStringLiteral("Write Servo Fail!"));
    ShowGoal(m_session.Record().goal);
}

// Fills the overlay from the runner's list, which also replaces the runs a sweep may have put
// there.
void CScopePage::OnRunEnded()
{
    UpdateRunTable();
    m_pRunsChart->Show(m_runner.Runs());
}

// Writes all rows anew from the runner's list, so it serves equally for a run added and for a
// cleared list. The newest run is last and is scrolled into view.
void CScopePage::UpdateRunTable()
{
    const std::vector<ScopeRun>& runs = m_runner.Runs();
    m_pRunTable->setRowCount(static_cast<int>(runs.size()));
    // Index of the first run the overlay still has room for: with 11 runs and 8 overlaid it is 3,
    // so rows 3 to 10 get a coloured number. The comparison comes first because the unsigned
    // difference would wrap round with fewer than 8 runs.
    const size_t overlaid = runs.size() > size_t(CRunsChart::MAX_RUNS) ? runs.size() - CRunsChart::MAX_RUNS : 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const ScopeRun& r = runs[i];
        const StepMetrics& m = r.metrics;
        // A run without valid metrics shows "--" in place of each figure. The scale turns seconds
        // into the unit shown: a rise of 0.12 s with 1000 and "ms" is given as 120 ms.
        const auto figure = [&](const TimeFigure& f, double scale, const char* unit) {
            return m.valid ? QString::fromStdString(StepFigureText(f, scale, unit)) : QStringLiteral("--");
        };
        const QString cells[] = {
            QString::number(r.number),
            QStringLiteral("%1→%2").arg(r.from).arg(r.to) +
                (r.repeats > 1 ? QStringLiteral(" ×%1").arg(r.repeats) : QString()),
            QString::fromStdString(r.settings.Label()),
            figure(m.rise, 1000, "ms"),
            m.valid ? Fixed(m.overshootPct, 1) : QStringLiteral("--"),
            figure(m.settling, 1000, "ms"),
            m.valid ? Fixed(m.steadyError, 1) : QStringLiteral("--"),
            figure(m.secPer60, 1, "s"),
            figure(m.rpm, 1, ""),
        };
        for (int c = 0; c < RUN_COLUMNS; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == RUN_SETTINGS_COLUMN)
                item->setToolTip(cells[c]);
            if (c == 0 && i >= overlaid)
                item->setForeground(CRunsChart::RunColour(r.number - 1));
            // The table owns the item from here on and deletes the one it replaces.
            m_pRunTable->setItem(static_cast<int>(i), c, item);
        }
    }
    m_pRunTable->scrollToBottom();
}

// Shows the sample nearest to the mouse among those within a quarter of a second on either side,
// in place of the newest one. With the mouse at 3.108 s and samples at 3.10 and 3.12 the first is
// taken, 0.008 s away against 0.012. Where nothing was sampled nearby, the live label comes back.
void CScopePage::OnHover(double t)
{
    const std::vector<ScopeSample> near = m_buffer.CopySpan(t - 0.25, t + 0.25);
    if (near.empty()) {
        m_pHover->clear();
        m_pHover->hide();
        m_pLive->show();
        return;
    }
    m_pLive->hide();
    m_pHover->show();
    const ScopeSample& s = *std::min_element(near.begin(), near.end(), [t](const ScopeSample& a, const ScopeSample& b) {
        return std::fabs(a.t - t) < std::fabs(b.t - t);
    });
    m_pHover->setText(QStringLiteral("%1 s  goal %2  pos %3 (%4°)  speed %5  load %6")
                          .arg(Fixed(s.t, 3))
                          .arg(s.goal)
                          .arg(s.position)
                          .arg(Fixed(s.position * double(DEGREES_PER_COUNT), 1))
                          .arg(s.speed)
                          .arg(s.load));
}

// Follow goes off first, as the next Refresh would otherwise move the span back to the newest
// samples. With an empty buffer the time span stays as it is and only the value axes are fitted.
void CScopePage::FitLive()
{
    if (m_pFollow->isChecked()) {
        const QSignalBlocker block(m_pFollow);
        m_pFollow->setChecked(false);
    }
    double first = 0;
    double last = 0;
    if (m_buffer.Extent(first, last))
        m_pChart->SetSpan(first, last);
    m_pChart->FitValues();
    m_pChart->Redraw(m_buffer);
}

void CScopePage::OnExportSamples()
{
    const QString path = Prompter().SaveFileName(this, {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("csv")});
    if (path.isEmpty())
        return;
    // Copied once the file name is known, so samples that came while the dialog was open are
    // included. Sampling may go on during the save; the file and the count in the note both come
    // from this copy.
    const std::vector<ScopeSample> samples = m_buffer.CopyAll();
    const SaveResult saved = SaveFileAtomically(path, SamplesCsv(samples));
    if (!saved.ok()) {
        ShowMessage(this, CannotSaveText(path, saved));
        return;
    }
    emit Note(QStringLiteral("%1 samples saved to %2").arg(samples.size()).arg(path));
}

void CScopePage::OnExportRuns()
{
    const QString path = Prompter().SaveFileName(this, {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("csv")});
    if (path.isEmpty())
        return;
    const size_t runs = m_runner.Runs().size();
    const SaveResult saved = SaveFileAtomically(path, RunsCsv(m_runner.Runs()));
    if (!saved.ok()) {
        ShowMessage(this, CannotSaveText(path, saved));
        return;
    }
    emit Note(QStringLiteral("%1 %2 saved to %3").arg(runs).arg(runs == 1 ? "run" : "runs").arg(path));
}

// Width and height are raised separately: a stack of 900 × 700 gives a picture of 1200 × 700. The
// stack is measured instead of a chart because it lays out only its current page, so the hidden
// chart may have an outdated size.
QSize CScopePage::PictureSize() const
{
    const QSize shown = m_pChart->parentWidget()->size();
    return {std::max(shown.width(), PICTURE_MIN.width()), std::max(shown.height(), PICTURE_MIN.height())};
}

void CScopePage::OnExportPicture()
{
    const QString path = Prompter().SaveFileName(this, {QStringLiteral("PNG Files (*.png)"), QStringLiteral("png")});
    if (path.isEmpty())
        return;
    // The cast is unchecked and relies on BuildControls putting both charts directly into the
    // stack.
    auto* stack = static_cast<QStackedWidget*>(m_pChart->parentWidget());
    const bool live = stack->currentWidget() == m_pChart;
    const QImage picture = live ? m_pChart->Picture(m_buffer, PictureSize()) : m_pRunsChart->Picture(PictureSize());
    // The PNG is encoded in memory first, so a picture that cannot be made is reported before the
    // target file is touched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "PNG")) {
        ShowMessage(this, CannotSaveText(path, SaveResult::Failure("the picture could not be made")));
        return;
    }
    const SaveResult saved = SaveFileAtomically(path, bytes.toStdString());
    if (!saved.ok()) {
        ShowMessage(this, CannotSaveText(path, saved));
        return;
    }
    emit Note(QStringLiteral("%1 saved as a %2 × %3 px picture to %4")
                  .arg(live ? QStringLiteral("The live chart") : QStringLiteral("The runs overlay"))
                  .arg(picture.width())
                  .arg(picture.height())
                  .arg(path));
}

// Height for the header, the given number of rows, the frame above and below, and 2 pixels to
// spare. With a header of 24, rows of 22 and a frame of 1, four rows need 24 + 88 + 2 + 2 = 116.
// It uses the default row height, so it also holds for an empty table.
int CScopePage::TableHeight(int rows) const
{
    return m_pRunTable->horizontalHeader()->sizeHint().height() +
           m_pRunTable->verticalHeader()->defaultSectionSize() * rows + 2 * m_pRunTable->frameWidth() + 2;
}

// Waits for the first show because the splitter has no settled height before it; the flag keeps
// later shows from undoing the user's division.
void CScopePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_splitPlaced)
        return;
    // The table a few rows high, the chart the rest; later the splitter
    // keeps what the user made of it.
    m_splitPlaced = true;
    const int table = TableHeight(RUN_ROWS_SHOWN);
    const int whole = m_pSplitter->height();
    // With a height of 600, a table of 116 and a handle of 5 the chart's part gets 479. In a very
    // low window the difference could fall to zero or below, hence the minimum of 1.
    m_pSplitter->setSizes({std::max(1, whole - table - m_pSplitter->handleWidth()), table});
}

// The panel is made on first use and then kept, so m_pSweepPanel is null until then and the rest
// of the page tests it before use. The panel gets the page's own buffer and clock, so the times in
// its runs match the samples.
void CScopePage::OnSweep()
{
    if (!m_pSweepPanel) {
        m_pSweepPanel = new CSweepPanel(this, m_session, m_buffer, m_clock, [this] { return PrepareSweep(); });
        m_pSweepPanel->SetReadHold([this](double until) { m_sampler.HoldReadsUntil(until); });
        connect(m_pSweepPanel, &CSweepPanel::RunsChanged, this, &CScopePage::ShowSweepRuns);
        connect(m_pSweepPanel, &CSweepPanel::RunningChanged, this, &CScopePage::SweepRunning);
    }
    m_pSweepPanel->show();
    m_pSweepPanel->raise();
    m_pSweepPanel->activateWindow();
}

// Readies the page for a sweep and returns false if it is not active. The runner is stopped so
// that it does not write goals of its own during the sweep, and sampling is started if the user
// had stopped it.
bool CScopePage::PrepareSweep()
{
    if (!m_active)
        return false;
    m_runner.Stop();
    AfterRunner();
    if (!Sampling())
        StartSampling();
    return true;
}

// Connected to the panel's own signal, so the panel exists here. It also switches to the overlay,
// and the button's caption has to follow.
void CScopePage::ShowSweepRuns()
{
    m_pRunsChart->Show(m_pSweepPanel->OverlayRuns());
    auto* stack = static_cast<QStackedWidget*>(m_pRunsChart->parentWidget());
    stack->setCurrentIndex(1);
    m_pViewButton->setText(QStringLiteral("LIVE"));
}

void CScopePage::SweepRunning(bool running)
{
    // The sweep's runs need the samples: sampling is not stopped under it.
    for (QWidget* control : std::initializer_list<QWidget*>{m_pGoal, m_pGoalSlider, m_pStepButton, m_pStepA,
                                                             m_pStepB, m_pStepMode, m_pDwell, m_pSampleButton})
        control->setEnabled(!running);
    // The sweep may have left another goal than the controls show, so they are set from the
    // session's record once the user can use them again.
    if (!running)
        ShowGoal(m_session.Record().goal);
}
