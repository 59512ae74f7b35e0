/*
 * Lets the user set up an endurance run, runs it on a thread of its own and shows how it goes and
 * ends. OnStart checks the entries, takes the servo line and starts the thread; the thread leaves
 * progress and the final report in Shared under its lock and posts TakeNews to the window.
 * TakeNews shows the progress and, once the run is done, calls Finish, which joins the thread,
 * shows the report and gives the line back. A stop goes the other way, as a flag in Shared that
 * the thread reads between and during its waits.
 */
#include "pages/endurance/endurancewindow.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <QCloseEvent>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "link/registers.h"
#include "pages/common/accessiblevalues.h"
#include "pages/common/closebutton.h"
#include "pages/common/prompter.h"
#include "pages/common/wrapheight.h"

namespace {

// The bar counts thousandths of the planned time, so a quarter of the run stands at 250.
constexpr int PROGRESS_STEPS = 1000;

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// What the run's thread and the window share: the stop asked for, and the
// report handed over once the run has ended.
struct CEnduranceWindow::Shared {
    // Guards the fields below, which both threads read and write.
    std::mutex lock;
    // Ends the thread's wait early when a stop is asked for.
    std::condition_variable woken;
    bool stop = false;
    bool told = false;                      // TakeNews is on its way
    std::optional<EnduranceProgress> progress; // the latest, not yet shown
    bool done = false;
    EnduranceReport report;
};

CEnduranceWindow::CEnduranceWindow(CServoSession& session, LineHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("enduranceWindow"));
    setWindowTitle(QStringLiteral("Endurance run"));

    auto* settings = new QGroupBox(QStringLiteral("Run"), this);
    auto* form = new QFormLayout(settings);
    const auto goalBox = [this](const char* name) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        // The least value, -1, is shown as "auto" through the special value text, so OnStart reads
        // any negative goal as auto and 0 remains a real goal.
        box->setRange(-1, POSITION_MAX);
        box->setSpecialValueText(QStringLiteral("auto"));
        box->setValue(-1);
        box->setToolTip(QStringLiteral("Goal in counts (0..1023); auto: a quarter of the way in from the end "
                                       "points"));
        return box;
    };
    m_a = goalBox("goalA");
    m_b = goalBox("goalB");
    form->addRow(QStringLiteral("Goal &A:"), m_a);
    form->addRow(QStringLiteral("Goal &B:"), m_b);
    m_dwell = new QSpinBox(this);
    m_dwell->setObjectName(QStringLiteral("dwell"));
    m_dwell->setRange(0, 600000);
    m_dwell->setValue(500);
    m_dwell->setSuffix(QStringLiteral(" ms"));
    m_dwell->setToolTip(QStringLiteral("How long the servo stays at each goal once there"));
    form->addRow(QStringLiteral("&Dwell:"), m_dwell);
    m_duration = new QLineEdit(QStringLiteral("30m"), this);
    m_duration->setObjectName(QStringLiteral("duration"));
    m_duration->setToolTip(QStringLiteral("How long the run goes on: 90s, 30m, 12h, 1h30m"));
    form->addRow(QStringLiteral("D&uration:"), m_duration);
    m_csv = new QLineEdit(this);
    m_csv->setObjectName(QStringLiteral("csvFile"));
    m_csv->setPlaceholderText(QStringLiteral("no log"));
    m_csv->setToolTip(QStringLiteral("A row per cycle is appended to this CSV file as the run goes"));
    m_browse = new QPushButton(QStringLiteral("&Browse..."), this);
    m_browse->setObjectName(QStringLiteral("browse"));
    auto* csvRow = new QHBoxLayout;
    csvRow->addWidget(m_csv, 1);
    csvRow->addWidget(m_browse);
    // A label over a row of two gets no buddy of its own: Alt+C goes to the
    // file's box.
    auto* csvLabel = new QLabel(QStringLiteral("&CSV log:"), this);
    csvLabel->setBuddy(m_csv);
    form->addRow(csvLabel, csvRow);

    m_start = new QPushButton(QStringLiteral("&Start"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_stop = new QPushButton(QStringLiteral("S&top"), this);
    m_stop->setObjectName(QStringLiteral("stop"));
    // Nothing runs yet; SetRunning turns this button on and the entry boxes off for the length of
    // a run.
    m_stop->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(AddCloseButton(this));
    buttons->addStretch(1);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, PROGRESS_STEPS);
    m_progress->setValue(0);
    const auto label = [this](const char* name, const char* title, const char* description) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        NameWithText(l, QString::fromLatin1(title)); // "Cycles: 12 ...", the line's content with it
        l->setAccessibleDescription(QString::fromLatin1(description));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A figure line is longer than a narrow window: it wraps.
        l->setWordWrap(true);
        return l;
    };
    m_cycles = label("cycles", "Cycles", "The cycle count, the time run and the last cycle's figures");
    m_trend = label("trend", "Trend", "The first stretch of the run against the last");
    m_alarm = label("alarm", "Alarm", "The alarm that stopped the run");
    m_alarm->setStyleSheet(QStringLiteral("QLabel { color: #b00020; font-weight: bold; }"));
    m_status = label("status", "Status", "How the run went");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_cycles);
    layout->addWidget(m_trend);
    layout->addWidget(m_alarm);
    layout->addWidget(m_status);
    layout->addStretch(1);

    connect(m_start, &QPushButton::clicked, this, &CEnduranceWindow::OnStart);
    connect(m_stop, &QPushButton::clicked, this, &CEnduranceWindow::OnStop);
    connect(m_browse, &QPushButton::clicked, this, &CEnduranceWindow::OnBrowse);

    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    resize(std::max(sizeHint().width(), 40 * em), sizeHint().height());
    // Comes after the layout is filled, since the fitting works on the window's layout.
    KeepTallEnoughForWrappedText(this);
}

CEnduranceWindow::~CEnduranceWindow()
{
    // The main window goes: the run stops, the servo is put back; nobody is
    // left to give the line to.
    if (m_thread.joinable()) {
        {
            // The flag changes under the lock, so the thread cannot check it, miss the
            // notification and then sleep out its whole wait.
            std::lock_guard<std::mutex> lock(m_shared->lock);
            m_shared->stop = true;
        }
        m_shared->woken.notify_all();
        // The thread uses this window and its session, so it must have ended before the members
        // go.
        m_thread.join();
    }
}

// OnStart copies the function into the thread, so a call made during a run counts from the next
// run on.
void CEnduranceWindow::SetWait(std::function<void(int ms)> pass)
{
    m_pass = std::move(pass);
}

// A thread that has returned stays joinable until it is joined, so this is true until Finish or
// the destructor has joined it, and a new run cannot start before the last one's report was taken.
bool CEnduranceWindow::Running() const
{
    return m_thread.joinable();
}

// All entries are checked before the line is asked for, so a refused entry leaves the line with
// the page and changes only the status text.
void CEnduranceWindow::OnStart()
{
    if (Running())
        return;
    EnduranceOptions options;
    if (!ParseEnduranceDuration(m_duration->text().toStdString(), options.seconds)) {
        m_status->setText(QStringLiteral("The duration must be 1s to 30d, such as 90s, 30m, 12h or 1h30m."));
        return;
    }
    options.a = m_a->value();
    options.b = m_b->value();
    // One goal on auto and one set is refused: with A at -1 and B at 300 the two tests give true
    // and false. Both at -1, or both set, pass.
    if ((options.a < 0) != (options.b < 0)) {
        m_status->setText(QStringLiteral("Give both goals, or leave both on auto."));
        return;
    }
    // Two goals on auto are equal as well, at -1; the first test lets them through.
    if (options.a >= 0 && options.a == options.b) {
        m_status->setText(QStringLiteral("The goals A and B must differ."));
        return;
    }
    options.dwellMs = m_dwell->value();
    // A box holding only blanks gives an empty path.
    options.csvPath = QFile::encodeName(m_csv->text().trimmed()).toStdString();

    // Without a hook the line counts as free.
    if (m_hooks.takeLine && !m_hooks.takeLine()) {
        m_status->setText(QStringLiteral("The run cannot start now: another window has the servo line."));
        return;
    }
    m_alarm->clear();
    m_trend->clear();
    m_cycles->clear();
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Running."));
    SetRunning(true);

    // Each run gets a fresh state, so the stop, told and done flags of the run before cannot reach
    // it. The thread holds a share of its own.
    m_shared = std::make_shared<Shared>();
    const std::shared_ptr<Shared> shared = m_shared;
    // The thread works on copies of the wait function and the options, so it does not read the
    // window's fields or boxes while the user interface goes on.
    const std::function<void(int)> pass = m_pass;
    CServoSession* session = &m_session;
    m_thread = std::thread([this, shared, pass, session, options] {
        RunEnv env;
        env.cancelled = [shared] {
            std::lock_guard<std::mutex> lock(shared->lock);
            return shared->stop;
        };
        // True means the time has passed, false that a stop was asked for. In a real wait of 500
        // ms, a stop after 200 ms wakes the thread and gives false at once; with a pass function
        // the flag is looked at only after that function returns.
        env.wait = [shared, pass](int ms) {
            if (pass) {
                pass(ms);
                std::lock_guard<std::mutex> lock(shared->lock);
                return !shared->stop;
            }
            std::unique_lock<std::mutex> lock(shared->lock);
            return !shared->woken.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shared->stop; });
        };
        // The news is left in the shared state, and the window told once
        // until it has taken it. The window outlives this thread (its
        // destructor joins it), and a call posted to it dies with it.
        const auto tell = [this, shared](const std::function<void(Shared&)>& put) {
            bool post = false;
            {
                std::lock_guard<std::mutex> lock(shared->lock);
                put(*shared);
                post = !shared->told;
                shared->told = true;
            }
            // Posted after the lock is released; the queued call makes TakeNews run on the
            // window's thread, where the widgets may be touched.
            if (post)
                QMetaObject::invokeMethod(this, "TakeNews", Qt::QueuedConnection);
        };
        EnduranceReport report = RunEndurance(*session, options, env, [&tell](const EnduranceProgress& p) {
            // A newer progress replaces one not yet taken: if three arrive before TakeNews runs,
            // only the third is shown.
            tell([&p](Shared& s) { s.progress = p; });
        });
        // The report and the done flag are set under one lock, so whoever sees done finds the
        // report complete. This is the thread's last act, which keeps the join in Finish short.
        tell([&report](Shared& s) {
            s.report = std::move(report);
            s.done = true;
        });
    });
}

// Only asks for the stop and returns; the end comes later through TakeNews, unless closeEvent
// waits for it. The shared state is null only before the first run.
void CEnduranceWindow::OnStop()
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_shared->stop = true;
    }
    m_shared->woken.notify_all();
    m_stop->setEnabled(false);
    m_status->setText(QStringLiteral("Stopping: the servo is put back..."));
}

void CEnduranceWindow::OnBrowse()
{
    const QString path = Prompter().SaveFileName(this, {QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv")});
    // An empty path leaves the box as it was.
    if (!path.isEmpty())
        m_csv->setText(path);
}

void CEnduranceWindow::TakeNews()
{
    if (!m_shared)
        return;
    std::optional<EnduranceProgress> progress;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        // The swap takes the progress and leaves an empty one behind, so the same snapshot is not
        // shown twice.
        progress.swap(m_shared->progress);
        done = m_shared->done;
        // Cleared under the same lock that took the news: whatever the thread puts there
        // afterwards posts a new call, and nothing is left lying unseen.
        m_shared->told = false;
    }
    // Progress goes first, because after Finish no run is on and ShowProgress would ignore it.
    if (progress)
        ShowProgress(*progress);
    if (done)
        Finish();
}

void CEnduranceWindow::ShowProgress(const EnduranceProgress& p)
{
    // A call queued before closeEvent ended the run may still arrive; it must not write over the
    // final figures.
    if (!Running())
        return;
    // With 450 of 1800 seconds gone the share is 0.25 and the bar stands at 250. A run past its
    // planned time is held at 1, and a planned time of 0 gives 0 instead of a division.
    const double share = p.seconds > 0 ? std::min(1.0, p.elapsed / p.seconds) : 0;
    m_progress->setValue(static_cast<int>(share * PROGRESS_STEPS));
    m_cycles->setText(Text(EnduranceProgressText(p)));
    m_trend->setText(Text(EnduranceTrendText(p.trend)));
}

void CEnduranceWindow::Finish()
{
    // Both TakeNews and closeEvent come here; the first joins the thread, and a later call for the
    // same run returns, so the line is given back once.
    if (!m_thread.joinable())
        return;
    m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_report = m_shared->report;
    }
    const EnduranceReport& r = m_report;
    const std::string cycles = EnduranceCyclesText(r.cycles.size());
    // The report is put in the form of a progress snapshot, so that the final line is made by the
    // same text function as those during the run.
    EnduranceProgress last;
    last.cycles = r.cycles.size();
    last.elapsed = r.seconds;
    last.seconds = r.plannedSeconds;
    if (!r.cycles.empty())
        last.last = r.cycles.back();
    m_cycles->setText(Text(EnduranceProgressText(last)));
    m_trend->setText(Text(EnduranceTrendText(r.trend)));
    // Only a run that went to its end fills the bar; after a stop or an alarm it stays where the
    // last progress left it.
    if (r.alarm == EnduranceAlarm::None && !r.cancelled)
        m_progress->setValue(PROGRESS_STEPS);
    m_alarm->setText(r.alarm == EnduranceAlarm::None ? QString() : QStringLiteral("Alarm: ") + Text(r.alarmText));
    // A cancelled run reads as stopped by the user even if the report also has an alarm, which the
    // alarm line still shows.
    QString status = r.cancelled                        ? Text("Stopped after " + cycles + ".")
                     : r.alarm == EnduranceAlarm::None ? Text("Done: " + cycles + ", no alarm.")
                                                        : Text("Stopped by the alarm after " + cycles + ".");
    if (r.restoreError.empty())
        status += QStringLiteral(" Torque, control mode and goal were put back.");
    else
        status += QStringLiteral(" ") + Text(r.restoreError) + QStringLiteral(".");
    if (!r.csvPath.empty())
        status += Text(" Log: " + r.csvPath + " (" + std::to_string(r.csvBytes) + " bytes written).");
    m_status->setText(status);
    SetRunning(false);
    // The line goes back before RunEnded is sent, so whoever listens finds the window idle and the
    // line returned.
    if (m_hooks.giveLineBack)
        m_hooks.giveLineBack();
    emit RunEnded();
}

void CEnduranceWindow::SetRunning(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_a, m_b, m_dwell, m_duration, m_csv, m_browse, m_start})
        w->setEnabled(!running);
    m_stop->setEnabled(running);
}

// Closing during a run blocks here until the thread has ended. Finish is called directly, not left
// to the queued TakeNews, so the line is back before the window closes; that later call then finds
// nothing to do.
void CEnduranceWindow::closeEvent(QCloseEvent* event)
{
    if (Running()) {
        OnStop();
        Finish();
    }
    QWidget::closeEvent(event);
}
