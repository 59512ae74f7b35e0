/*
 * Runs a health check of a servo on a thread of its own and shows its progress, plot, results and
 * verdict in one window. OnStart takes the line, resets the last run's state and starts the
 * thread, which writes only to m_handover under m_lock. Poll, driven by a timer, moves that over
 * to the widgets and calls Finish once the report is there. Finish joins the thread before it
 * gives the line back, and the destructor does the same for a check still running. Running() is
 * simply whether m_worker is joinable, so the join is what ends a run for the buttons and the next
 * start.
 */
#include "pages/check/checkwindow.h"

#include <chrono>

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include "check/checkreport.h"
#include "pages/common/accessiblevalues.h"
#include "pages/common/closebutton.h"
#include "pages/common/prompter.h"

namespace {

// How often the window takes what the thread handed over: at most ten times a second, however fast
// samples come.
constexpr int POLL_MS = 100;
// 1048576 bytes; a file of exactly this size is still accepted.
constexpr qint64 PROFILE_MAX_BYTES = 1 << 20;
// The live plot shows the last seconds of the check.
constexpr double PLOT_SPAN_S = 10;

const QColor PASS_BACKGROUND(0xd7, 0xf0, 0xdc);
const QColor FAIL_BACKGROUND(0xf7, 0xd4, 0xd2);
const QColor SKIPPED_BACKGROUND(0xe6, 0xe6, 0xe6);

// The order must match the header labels set in the constructor; RESULT_COLUMNS, being last, is
// the number of columns.
enum ResultColumn { COL_KEY, COL_VALUE, COL_UNIT, COL_LIMIT, COL_VERDICT, COL_NOTE, RESULT_COLUMNS };

// A read-only cell: enabled and selectable, but without the editable flag. It has no owner until
// setItem gives it to a table.
QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Reads the bytes as UTF-8, as fromStdString does.
QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

const CFileDialogSetup PROFILE_FILES{QStringLiteral("Check profiles (*.txt *.profile)"), QStringLiteral("txt")};
const CFileDialogSetup REPORT_FILES{QStringLiteral("Reports (*.pdf *.html)"), QStringLiteral("pdf")};

} // namespace

// The combo box and m_profiles run in parallel: item i of the box is m_profiles[i], and one more
// item, "Open a profile...", stays last. OnProfileChosen relies on this.
CHealthCheckWindow::CHealthCheckWindow(CServoSession& session, CheckWindowHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_session(session)
    , m_hooks(std::move(hooks))
    , m_profile(GenericCheckProfile())
    , m_profiles{GenericCheckProfile()}
{
    setObjectName(QStringLiteral("healthCheckWindow"));
    setWindowTitle(QStringLiteral("Health check"));

    auto* top = new QHBoxLayout;
    auto* profileLabel = new QLabel(QStringLiteral("&Profile:"));
    m_profileBox = new QComboBox;
    m_profileBox->setObjectName(QStringLiteral("checkProfile"));
    m_profileBox->addItem(QStringLiteral("generic (built in)"));
    m_profileBox->addItem(QStringLiteral("Open a profile..."));
    m_profileBox->setToolTip(QStringLiteral("The limits each measurement is judged by: the built-in generic profile "
                                            "(any working servo passes it) or a profile file (key = min..max lines)"));
    m_profileBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    profileLabel->setBuddy(m_profileBox);
    m_start = new QPushButton(QStringLiteral("&Start"));
    m_start->setObjectName(QStringLiteral("checkStart"));
    m_start->setToolTip(QStringLiteral("Run the nine steps on the servo; its configuration is only read"));
    m_cancel = new QPushButton(QStringLiteral("&Cancel"));
    m_cancel->setObjectName(QStringLiteral("checkCancel"));
    m_cancel->setToolTip(QStringLiteral("Stop the check at once; torque, control mode and goal are put back"));
    m_save = new QPushButton(QStringLiteral("Save &report..."));
    m_save->setObjectName(QStringLiteral("checkSaveReport"));
    m_save->setToolTip(QStringLiteral("Save the report with its plots as PDF (A4) or HTML"));
    top->addWidget(profileLabel);
    top->addWidget(m_profileBox);
    top->addStretch(1);
    top->addWidget(m_start);
    top->addWidget(m_cancel);
    top->addWidget(m_save);
    top->addWidget(AddCloseButton(this));

    m_steps = new QTableWidget(int(CHECK_STEP_COUNT), 2);
    m_steps->setObjectName(QStringLiteral("checkSteps"));
    m_steps->setHorizontalHeaderLabels({QStringLiteral("Step"), QStringLiteral("State")});
    m_steps->verticalHeader()->hide();
    m_steps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_steps->setToolTip(QStringLiteral("The steps of the check and how far each came"));
    for (size_t i = 0; i < CHECK_STEP_COUNT; ++i) {
        m_steps->setItem(int(i), 0, Cell(QString::fromLatin1(CheckStepName(CheckStep(i)))));
        m_steps->setItem(int(i), 1, Cell(QString()));
    }
    // Wide enough for its longest texts at any font size: nothing clips.
    const QFontMetrics metrics(m_steps->font());
    m_steps->resizeColumnToContents(0);
    // The widest state text expected, plus 16 pixels for the cell's margins.
    m_steps->setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("done (10.000 s)")) + 16);
    m_steps->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_steps->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for the vertical scroll bar is counted in, so that its appearance in a low window does
    // not cover the state column, which cannot be scrolled sideways.
    m_steps->setMinimumWidth(m_steps->columnWidth(0) + m_steps->columnWidth(1) +
                             m_steps->verticalScrollBar()->sizeHint().width() + 2 * m_steps->frameWidth());
    // All nine steps in view at once, rows as tall as the font needs.
    m_steps->verticalHeader()->setDefaultSectionSize(metrics.height() + 8);
    // Header, all rows and the frame. With a font 16 pixels high a row is 16 + 8 = 24 pixels.
    m_steps->setMinimumHeight(m_steps->horizontalHeader()->sizeHint().height() +
                              int(CHECK_STEP_COUNT) * m_steps->verticalHeader()->defaultSectionSize() +
                              2 * m_steps->frameWidth());
    m_steps->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("checkProgress"));
    m_progress->setRange(0, int(CHECK_STEP_COUNT));
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%v of %m steps"));

    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignTop);
    m_goalSeries = new QLineSeries;
    m_goalSeries->setName(QStringLiteral("Goal"));
    m_positionSeries = new QLineSeries;
    m_positionSeries->setName(QStringLiteral("Position"));
    chart->addSeries(m_goalSeries);
    chart->addSeries(m_positionSeries);
    m_timeAxis = new QValueAxis;
    m_timeAxis->setTitleText(QStringLiteral("s"));
    m_timeAxis->setLabelFormat(QStringLiteral("%.0f"));
    // Whole seconds on every tick over a span of 10 s.
    m_timeAxis->setTickCount(6);
    // Six ticks make five steps of 2 s: 0, 2, 4, 6, 8, 10.
    m_timeAxis->setRange(0, PLOT_SPAN_S);
    auto* countAxis = new QValueAxis;
    countAxis->setTitleText(QStringLiteral("counts"));
    countAxis->setLabelFormat(QStringLiteral("%.0f"));
    countAxis->setRange(0, POSITION_MAX);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(countAxis, Qt::AlignLeft);
    // An axis can be attached only once both it and the series belong to the chart, so this
    // follows addSeries and addAxis.
    for (QLineSeries* series : {m_goalSeries, m_positionSeries}) {
        series->attachAxis(m_timeAxis);
        series->attachAxis(countAxis);
    }
    // The view takes ownership of the chart, and with it of the series and axes that m_goalSeries,
    // m_positionSeries and m_timeAxis point to.
    auto* chartView = new QChartView(chart);
    chartView->setObjectName(QStringLiteral("checkChart"));
    chartView->setToolTip(QStringLiteral("Goal and position as the check reads them"));
    chartView->setMinimumSize(320, 200);

    m_results = new QTableWidget(0, RESULT_COLUMNS);
    m_results->setObjectName(QStringLiteral("checkResults"));
    m_results->setHorizontalHeaderLabels({QStringLiteral("Measurement"), QStringLiteral("Value"),
                                          QStringLiteral("Unit"), QStringLiteral("Limit"), QStringLiteral("Verdict"),
                                          QStringLiteral("Note")});
    m_results->verticalHeader()->hide();
    m_results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_results->horizontalHeader()->setStretchLastSection(true);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setToolTip(QStringLiteral("Each measurement against the profile's limit"));

    m_status = new QLabel(QStringLiteral("Choose a profile and press Start."));
    m_status->setObjectName(QStringLiteral("checkStatus"));
    m_status->setAccessibleDescription(QStringLiteral("What the check does; its verdict when it is done"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* grid = new QGridLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(m_steps, 1);
    left->addWidget(m_progress);
    grid->addLayout(left, 0, 0);
    grid->addWidget(chartView, 0, 1);
    grid->setColumnStretch(1, 1);
    // The widgets above were made without a parent; adding their layouts to the window's own
    // layout makes them its children, which it deletes with itself.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid, 2);
    layout->addWidget(m_results, 3);
    layout->addWidget(m_status);
    resize(900, 700);

    // Only set up here: OnStart starts it and Finish stops it, so it does not tick while no check
    // runs.
    m_poll = new QTimer(this);
    m_poll->setInterval(POLL_MS);
    connect(m_poll, &QTimer::timeout, this, &CHealthCheckWindow::Poll);
    connect(m_start, &QPushButton::clicked, this, &CHealthCheckWindow::OnStart);
    connect(m_cancel, &QPushButton::clicked, this, &CHealthCheckWindow::OnCancel);
    connect(m_save, &QPushButton::clicked, this, &CHealthCheckWindow::OnSaveReport);
    // activated comes only from the user's choice, not from setCurrentIndex, and also when the
    // current item is chosen again.
    connect(m_profileBox, &QComboBox::activated, this, &CHealthCheckWindow::OnProfileChosen);
    UpdateButtons();
}

// The thread's function uses this object's session reference, lock and handover, so it must end
// before they go; destroying a joinable std::thread would also end the program. Finish is not run
// here: no history entry is kept and Finished is not emitted.
CHealthCheckWindow::~CHealthCheckWindow()
{
    // The check stops at its next request; torque, mode and goal are put
    // back before the thread ends.
    if (m_worker.joinable()) {
        // The flag is set before the notification, because the waiting thread's predicate reads
        // it: woken with the flag still false, it would go back to waiting.
        m_cancelled = true;
        m_wake.notify_all();
        m_worker.join();
        if (m_hooks.giveLine)
            m_hooks.giveLine();
    }
}

void CHealthCheckWindow::closeEvent(QCloseEvent* event)
{
    // Closed while running: the check stops, and the line goes back once it
    // has put everything back.
    OnCancel();
    // The window is only hidden by this, unless it is set to be deleted on close. The timer runs
    // on, so Poll still receives the report and Finish gives the line back.
    event->accept();
}

// Handles both a known profile and the last item, which opens a file. After one file was opened
// the box holds generic (0), the file (1) and "Open a profile..." (2), so open is 2.
void CHealthCheckWindow::OnProfileChosen(int index)
{
    const int open = m_profileBox->count() - 1;
    if (index >= 0 && index < open) {
        m_profile = m_profiles[size_t(index)];
        m_chosen = index;
        return;
    }
    // "Open a profile...": the file read and parsed before it is offered;
    // otherwise the choice stays as it was.
    const QSignalBlocker quiet(m_profileBox);
    // The click has already made "Open a profile..." the current item. Going back first means that
    // each early return below leaves the box on the profile in use.
    m_profileBox->setCurrentIndex(m_chosen);
    QFile file;
    if (!OpenChosenFile(this, PROFILE_FILES, file))
        return;
    // One byte more than allowed is asked for: getting it shows that the file is too long, without
    // reading the rest.
    const QByteArray text = file.read(PROFILE_MAX_BYTES + 1);
    const QString name = QFileInfo(file.fileName()).fileName();
    ParsedProfile parsed;
    if (text.size() > PROFILE_MAX_BYTES)
        parsed.error.message = "longer than a profile can be (1 MiB)";
    else
        parsed = ParseCheckProfile(text.toStdString(), name.toStdString());
    if (!parsed.ok) {
        // Both texts go in with one arg call, so a "%2" within the file name is not taken for a
        // placeholder.
        Prompter().Message(this, QStringLiteral("The profile \"%1\" cannot be used: %2.")
                                     .arg(file.fileName(), Text(parsed.error.message)),
                           windowTitle());
        return;
    }
    // The new profile goes to the end of the vector and its item just before "Open a profile...",
    // so both get the index open. The first file gets 1 in both, and the last item moves on to 2.
    m_profiles.push_back(parsed.profile);
    m_profileBox->insertItem(open, name, file.fileName());
    // The item shows only the file name; the full path here tells apart two files of the same
    // name.
    m_profileBox->setItemData(open, file.fileName(), Qt::ToolTipRole);
    m_profileBox->setCurrentIndex(open);
    m_chosen = open;
    m_profile = parsed.profile;
}

void CHealthCheckWindow::OnStart()
{
    // Assigning a new thread to m_worker while it is joinable would end the program.
    if (Running())
        return;
    // An unset hook counts as yes. A takeLine that returned true is paired with one giveLine, in
    // Finish or in the destructor.
    if (m_hooks.takeLine && !m_hooks.takeLine()) {
        m_status->setText(QStringLiteral("The check cannot start now."));
        return;
    }
    // From here Report() is null until Finish, and saving is off.
    m_done = false;
    m_report = CheckReport();
    m_step = -1;
    // The flag stays set after a cancelled run; left so, the new check would see itself cancelled
    // from the start.
    m_cancelled = false;
    // No lock is needed, as no thread runs yet. A finished flag left from the last run would make
    // the first Poll call Finish on the new check.
    m_handover = Handover();
    m_goalSeries->clear();
    m_positionSeries->clear();
    m_timeAxis->setRange(0, PLOT_SPAN_S);
    m_results->setRowCount(0);
    for (size_t i = 0; i < CHECK_STEP_COUNT; ++i)
        m_steps->item(int(i), 1)->setText(QStringLiteral("waiting"));
    m_progress->setValue(0);
    m_info = m_hooks.info ? m_hooks.info() : CheckReportInfo();
    // Set after the hook, so the start time in UTC replaces whatever time the hook filled in.
    m_info.time = QDateTime::currentDateTimeUtc();
    m_status->setText(QStringLiteral("Checking the servo with the profile %1...").arg(Text(m_profile.name)));

    CheckOptions options;
    // The hooks for the info and the pulse are called here, on the window's thread, before the
    // check's thread exists.
    if (m_hooks.pulse)
        options.pulse = m_hooks.pulse();
    CheckEnv env;
    // The functions in env serve the check's thread. They must not touch widgets, which belong to
    // the window's thread, and what they hand over goes through m_lock.
    env.cancelled = [this] { return m_cancelled.load(); };
    env.wait = [this](int ms) {
        if (m_hooks.wait) {
            m_hooks.wait(ms);
        } else {
            // wait_for lets go of m_lock while it waits, so Poll is not held up by a long wait.
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_cancelled.load(); });
        }
        // True means go on; false tells the check that it was cancelled.
        return !m_cancelled.load();
    };
    // Only the newest step is held, so one that begins and ends between two polls is never seen by
    // Poll, which allows for that.
    env.stepStarted = [this](CheckStep step) {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_handover.step = int(step);
    };
    env.sampled = [this](const ScopeSample& sample) {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_handover.samples.push_back(sample);
    };
    // Read before the thread starts, so that the plot's time counts from the start of the check.
    m_t0 = m_session.Now();
    // The profile and options are the thread's own copies.
    m_worker = std::thread([this, env, options, profile = m_profile] {
        // The check itself runs without the lock; it is taken only to store the result, report and
        // flag together, so Poll never sees finished without its report.
        CheckReport report = RunHealthCheck(m_session, profile, env, options);
        const std::lock_guard<std::mutex> lock(m_lock);
        m_handover.report = std::move(report);
        m_handover.finished = true;
    });
    m_poll->start();
    // Comes after the thread is made, since Running() is true only from then on.
    UpdateButtons();
}

// Only asks for the stop and returns. The run lasts until the thread has handed over its report
// and Poll has called Finish, so Start stays disabled until then.
void CHealthCheckWindow::OnCancel()
{
    if (!Running())
        return;
    m_cancelled = true;
    m_wake.notify_all();
    m_status->setText(QStringLiteral("Cancelling: putting torque, control mode and goal back..."));
}

// Moves the handover into a local copy under the lock and does the slow work on widgets after
// letting go, so the check's thread is held up only briefly.
void CHealthCheckWindow::Poll()
{
    Handover taken;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        taken.step = m_handover.step;
        // The swap leaves an empty list behind, so each sample is drawn once; the step is copied
        // and stays.
        taken.samples.swap(m_handover.samples);
        taken.finished = m_handover.finished;
        if (taken.finished)
            taken.report = std::move(m_handover.report);
    }
    if (!taken.samples.empty()) {
        // Worked on as copies and put back with one replace per series, so the chart is updated
        // once, not for each sample.
        QList<QPointF> goal = m_goalSeries->points();
        QList<QPointF> position = m_positionSeries->points();
        for (const ScopeSample& s : taken.samples) {
            goal.append(QPointF(s.t - m_t0, s.goal));
            position.append(QPointF(s.t - m_t0, s.position));
        }
        const double end = taken.samples.back().t - m_t0;
        // At 4 s the axis shows 0 to 10; at 12.5 s it shows 2.5 to 12.5.
        const double start = std::max(0.0, end - PLOT_SPAN_S);
        // The points before the span shown are let go.
        const auto drop = [start](QList<QPointF>& points) {
            qsizetype first = 0;
            // Keeps the last point before start, so that the line enters from the plot's left
            // edge. With start 2.5 and points at 2.0, 2.4 and 2.6, only 2.0 goes. A list that is
            // not empty keeps at least one point.
            while (first + 1 < points.size() && points[first + 1].x() < start)
                ++first;
            points.remove(0, first);
        };
        drop(goal);
        drop(position);
        m_goalSeries->replace(goal);
        m_positionSeries->replace(position);
        m_timeAxis->setRange(start, std::max(start + PLOT_SPAN_S, end));
    }
    if (taken.step != m_step && taken.step >= 0) {
        // Marks the steps passed since the last poll too. From step 2 to step 5, rows 2, 3 and 4
        // become done and row 5 running; from -1 the loop begins at row 0.
        for (int i = std::max(m_step, 0); i < taken.step; ++i)
            m_steps->item(i, 1)->setText(QStringLiteral("done"));
        m_steps->item(taken.step, 1)->setText(QStringLiteral("running..."));
        m_progress->setValue(taken.step);
        m_step = taken.step;
    }
    // Last, so the final samples are drawn before the results are shown.
    if (taken.finished)
        Finish(std::move(taken.report));
}

void CHealthCheckWindow::Finish(CheckReport report)
{
    m_poll->stop();
    // The thread sets finished as its last piece of work, so this wait is short. It must come
    // before giveLine, so that the check is off the line, and before UpdateButtons, which asks
    // Running().
    m_worker.join();
    if (m_hooks.giveLine)
        m_hooks.giveLine();
    m_report = std::move(report);
    m_done = true;

    QString kept;
    // The history entry is built from the configuration the check read, so without one nothing is
    // kept. A cancelled or failed check that did read it is kept as well.
    if (m_hooks.keep && m_report.configRead) {
        const QString failure = m_hooks.keep(MakeCheckedEntry(HistoryImageOf(m_report.config.data()),
                                                              Text(CheckReportJson(m_report)),
                                                              QStringLiteral("Health check")));
        if (!failure.isEmpty())
            kept = QLatin1Char(' ') + failure;
    }
    ShowResults();
    QString text = QStringLiteral("%1: %2 (%3 s).")
                       .arg(Text(CheckOutcomeText(m_report)), Text(CheckCountsText(m_report)),
                            Text(CheckNumberText(m_report.seconds)));
    const std::string failed = CheckFailedText(m_report);
    if (!failed.empty())
        text += QStringLiteral(" Failed: %1.").arg(Text(failed));
    if (!m_report.stall.empty())
        text += QStringLiteral(" The servo %1.").arg(Text(m_report.stall));
    // Says that everything was put back only when restoring gave no error; otherwise the warning
    // below tells what went wrong.
    if (m_report.cancelled && m_report.restoreError.empty())
        text += QStringLiteral(" Cancelled; torque, control mode and goal were put back.");
    else if (m_report.cancelled)
        text += QStringLiteral(" Cancelled.");
    if (!m_report.error.empty())
        text += QStringLiteral(" Stopped: %1.").arg(Text(m_report.error));
    if (!m_report.restoreError.empty())
        text += QStringLiteral(" Warning: %1.").arg(Text(m_report.restoreError));
    m_status->setText(text + kept);
    UpdateButtons();
    Announce(m_status, m_status->text()); // the verdict is said, not only shown
    // Emitted last: by now Running() is false and Report() gives the new report.
    emit Finished();
}

// Replaces the live states with the report's: steps that ran get their time, the others "not run".
void CHealthCheckWindow::ShowResults()
{
    for (const CheckStepTime& step : m_report.steps) {
        QTableWidgetItem* state = m_steps->item(int(step.step), 1);
        state->setText(step.ran ? QStringLiteral("done (%1 s)").arg(Text(CheckNumberText(step.seconds)))
                                : QStringLiteral("not run"));
    }
    // Counts the steps that ran rather than taking the last one's number, so steps left out keep
    // the bar short: seven that ran show as 7.
    m_progress->setValue(int(std::count_if(m_report.steps.begin(), m_report.steps.end(),
                                           [](const CheckStepTime& s) { return s.ran; })));
    m_results->setRowCount(int(m_report.lines.size()));
    int row = 0;
    for (const CheckLine& line : m_report.lines) {
        // The plain name, the key (as profiles and the JSON name it) in the
        // tooltip.
        auto* key = Cell(Text(line.measure->name));
        // The key and the step's name are plain Latin-1 texts, the description UTF-8; all three go
        // in with one arg call, so a percent sign in one cannot disturb the others.
        key->setToolTip(QStringLiteral("%1 (%2: %3)")
                            .arg(QString::fromLatin1(line.measure->key),
                                 QString::fromLatin1(CheckStepName(line.measure->step)),
                                 Text(line.measure->description)));
        m_results->setItem(row, COL_KEY, key);
        auto* value = Cell(Text(CheckValueText(line)));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_results->setItem(row, COL_VALUE, value);
        m_results->setItem(row, COL_UNIT, Cell(Text(line.measure->unit)));
        m_results->setItem(row, COL_LIMIT, Cell(line.limit.empty() ? QStringLiteral("-") : Text(line.limit)));
        auto* verdict = Cell(QString::fromLatin1(CheckVerdictText(line.verdict)));
        // A verdict other than Pass or Fail gets the grey.
        const QColor background = line.verdict == CheckVerdict::Pass   ? PASS_BACKGROUND
                                  : line.verdict == CheckVerdict::Fail ? FAIL_BACKGROUND
                                                                       : SKIPPED_BACKGROUND;
        verdict->setBackground(background);
        // The backgrounds are fixed light colours, so the text is fixed too: a dark theme's light
        // text would be hard to read on them.
        verdict->setForeground(Qt::black);
        m_results->setItem(row, COL_VERDICT, verdict);
        m_results->setItem(row, COL_NOTE, Cell(Text(line.note)));
        ++row;
    }
}

// Saves the last finished report with the info gathered when that check started, not with the
// present settings.
void CHealthCheckWindow::OnSaveReport()
{
    if (!m_done)
        return;
    const QString path = Prompter().SaveFileName(this, REPORT_FILES);
    // An empty path means that no file was chosen.
    if (path.isEmpty())
        return;
    const SaveResult saved = SaveCheckReport(path, m_report, m_info);
    if (!saved.ok()) {
        Prompter().Message(this, CannotSaveText(path, saved), windowTitle());
        return;
    }
    // Added to the text already there, so the verdict stays readable.
    m_status->setText(m_status->text() + QStringLiteral(" The report was saved to \"%1\".").arg(path));
}

// Works everything out from the present state, so it has to be called after each change of
// m_worker or m_done. Saving also needs a configuration that was read, which a check that stopped
// early may lack.
void CHealthCheckWindow::UpdateButtons()
{
    const bool running = Running();
    m_start->setEnabled(!running);
    m_profileBox->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_save->setEnabled(!running && m_done && m_report.configRead);
}
