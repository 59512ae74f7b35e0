/*
 * Drives a frequency response run from a window and shows its gain and phase as a Bode plot, a
 * table and a summary. OnStart takes the servo line and starts a thread that does the measuring;
 * the thread leaves progress and the result in a mutex-guarded Shared and posts TakeNews to the
 * window's thread, so the run's thread touches no widget. TakeNews shows progress, and once the
 * run is done calls Finish, which joins the thread, shows and keeps the result, and gives the line
 * back. Cancelling only raises a flag that the run looks at. Saving works from the last finished
 * result.
 */
#include "pages/response/responsewindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <QAreaSeries>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include "base/atomicsave.h"
#include "base/numbertext.h"
#include "link/registers.h"
#include "pages/common/accessiblevalues.h"
#include "pages/common/closebutton.h"
#include "pages/common/prompter.h"
#include "pages/common/wrapheight.h"
#include "response/responsereport.h"

namespace {

// The bar counts in thousandths of the run rather than in frequencies, so its range stays the same
// whatever the number of points.
constexpr int PROGRESS_STEPS = 1000;

// The order must match both the header labels set in the constructor and the cells built in
// ShowResult. COLUMNS stays last, because it serves as the number of columns.
enum Column { COL_HZ, COL_GAIN, COL_PHASE, COL_DISTORTION, COL_NOTE, COLUMNS };

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

QString Number(double value, int decimals)
{
    return Text(ShortNumberText(value, decimals));
}

// "-1.25 ± 0.05"; empty when the figure is not known.
QString WithUncertainty(double value, double u, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    QString text = Number(value, decimals);
    // A figure whose uncertainty is not known stands alone, without the ± part.
    if (std::isfinite(u))
        text += QStringLiteral(" \u00b1 ") + Number(u, decimals);
    return text;
}

// Decides whether a point enters one panel of the plot. The test is made for each figure, so a
// resolved point with a gain but no finite phase appears in the gain panel alone.
bool Shown(const ResponsePoint& p, double value)
{
    return p.resolved && std::isfinite(value);
}

} // namespace

// One panel of the Bode plot: the uncertainty band, the line through the
// points and their markers, against frequency on a log axis.
struct ResponsePlotPanel {
    // The chart owns the axes and series below once they are added to it, and its view owns the
    // chart. These pointers are for access and must not be deleted here.
    QChart* chart = nullptr;
    QLogValueAxis* x = nullptr;
    QValueAxis* y = nullptr;
    QLineSeries* upper = nullptr;
    QLineSeries* lower = nullptr;
    QLineSeries* line = nullptr;
    QScatterSeries* markers = nullptr;
};

namespace {

using Panel = ResponsePlotPanel;

// Builds one empty panel with its axes and series in place. Fill later replaces only the data and
// the ranges, so a new run reuses the same objects.
Panel MakePanel(const QString& title, const QString& unit, QColor colour)
{
    Panel p;
    p.chart = new QChart;
    p.chart->setTitle(title);
    p.chart->legend()->hide();
    p.x = new QLogValueAxis;
    p.x->setBase(10);
    p.x->setTitleText(QStringLiteral("frequency (Hz)"));
    p.x->setLabelFormat(QStringLiteral("%g"));
    p.x->setMinorTickCount(8);
    // A log axis needs limits above zero. These stand until Fill has points to fit the axis to.
    p.x->setRange(0.1, 10);
    p.y = new QValueAxis;
    p.y->setTitleText(unit);
    p.y->setLabelFormat(QStringLiteral("%.0f"));
    p.chart->addAxis(p.x, Qt::AlignBottom);
    p.chart->addAxis(p.y, Qt::AlignLeft);
    p.upper = new QLineSeries;
    p.lower = new QLineSeries;
    auto* band = new QAreaSeries(p.upper, p.lower);
    // An area series does not own its edges: the band does, so that they go
    // with the chart.
    p.upper->setParent(band);
    p.lower->setParent(band);
    band->setName(QStringLiteral("uncertainty"));
    QColor fill = colour;
    fill.setAlpha(60);
    band->setBrush(fill);
    band->setPen(Qt::NoPen);
    p.line = new QLineSeries;
    p.line->setName(title);
    p.line->setPen(QPen(colour, 2));
    p.markers = new QScatterSeries;
    p.markers->setName(title);
    p.markers->setMarkerSize(8);
    p.markers->setColor(colour);
    p.markers->setBorderColor(colour);
    // A series has to be in the chart before it can be attached to the chart's axes, so addSeries
    // comes first in each round.
    for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{band, p.line, p.markers}) {
        p.chart->addSeries(s);
        s->attachAxis(p.x);
        s->attachAxis(p.y);
    }
    return p;
}

// The panel's series from the resolved points: `value` and `u` of each.
void Fill(const Panel& p, const std::vector<ResponsePoint>& points, double ResponsePoint::*value,
          double ResponsePoint::*u, double step)
{
    QList<QPointF> upper, lower, line;
    double lo = 0, hi = 0, fLo = 0, fHi = 0;
    bool any = false;
    for (const ResponsePoint& pt : points) {
        if (!Shown(pt, pt.*value))
            continue;
        const double v = pt.*value;
        // With an unknown uncertainty the band shrinks to the line at this point instead of
        // breaking off.
        const double du = std::isfinite(pt.*u) ? pt.*u : 0;
        upper.append({pt.hz, v + du});
        lower.append({pt.hz, v - du});
        line.append({pt.hz, v});
        // The first point seeds the limits. Without this the starting zeros would count as data:
        // gains of -20 to -10 dB would stretch the axis up to 0, and a frequency of 0 has no
        // logarithm.
        if (!any) {
            lo = v - du;
            hi = v + du;
            fLo = fHi = pt.hz;
            any = true;
        }
        lo = std::min(lo, v - du);
        hi = std::max(hi, v + du);
        // The lowest and highest frequency choose the decades: 0.5 to 8 Hz gives an axis of 0.1 to
        // 10. The factor 1.0001 below lifts a highest point of exactly 10 Hz into the next decade,
        // so a lone point there gets 10 to 100 and not an axis of no width.
        fLo = std::min(fLo, pt.hz);
        fHi = std::max(fHi, pt.hz);
    }
    // The series are replaced even when the lists are empty, so a run without usable points clears
    // the curves of the run before.
    p.upper->replace(upper);
    p.lower->replace(lower);
    p.line->replace(line);
    p.markers->replace(line);
    // With nothing to fit, the axes keep their last range; going on would take the logarithm of
    // zero.
    if (!any)
        return;
    // Whole decades around the points, whole steps around the figures.
    p.x->setRange(std::pow(10.0, std::floor(std::log10(fLo))), std::pow(10.0, std::ceil(std::log10(fHi * 1.0001))));
    // One spare step is left at each end. With a step of 3, figures from -4.2 to 0.5 round to -6
    // and 3, and the axis runs from -9 to 6; equal figures still get a range with some height.
    p.y->setRange(std::floor(lo / step) * step - step, std::ceil(hi / step) * step + step);
}

// Wraps a chart in a view, which takes ownership of it. The view has no parent yet; the layout it
// is added to gives it one.
QChartView* ViewOf(QChart* chart, const char* name, const char* accessible, const char* description)
{
    auto* view = new QChartView(chart);
    view->setObjectName(QString::fromLatin1(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setAccessibleName(QString::fromLatin1(accessible));
    view->setToolTip(QString::fromLatin1(description));
    view->setAccessibleDescription(QString::fromLatin1(description));
    view->setMinimumSize(320, 180);
    return view;
}

} // namespace

// What the run's thread and the window share: the stop asked for, the
// latest progress and the result handed over once the run has ended.
struct CResponseWindow::Shared {
    // Guards every other field here. Both threads hold it when they read or write them.
    std::mutex lock;
    // Signalled after `stop` is set, to cut short a wait the run is sitting in.
    std::condition_variable woken;
    // Goes from false to true and never back; the next run gets a new Shared instead.
    bool stop = false;
    bool told = false;                  // TakeNews is on its way
    std::optional<Progress> progress;   // the latest, not yet shown
    // Set under the same lock as `result`, so whoever sees it true finds the result complete.
    bool done = false;
    ResponseResult result;
};

CResponseWindow::CResponseWindow(CServoSession& session, LineHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("responseWindow"));
    setWindowTitle(QStringLiteral("Frequency response"));
    // The boxes' digits the same in every locale, as the figures are.
    setLocale(QLocale::c());

    // The defaults are the run's own (ResponseOptions), as the CLI's.
    const ResponseOptions defaults;
    auto* settings = new QGroupBox(QStringLiteral("Run"), this);
    auto* form = new QFormLayout(settings);
    // The value set in here is still clamped to the spin box's default range of 0 to 99.99. The
    // callers therefore set their own range afterwards and then the value once more.
    const auto hzBox = [this](const char* name, double value, const char* tip) {
        auto* box = new QDoubleSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setDecimals(2);
        box->setSingleStep(0.1);
        box->setSuffix(QStringLiteral(" Hz"));
        box->setToolTip(QString::fromLatin1(tip));
        box->setValue(value);
        return box;
    };
    m_from = hzBox("fromHz", defaults.fromHz, "The lowest frequency of the run");
    m_from->setRange(RESPONSE_MIN_HZ, RESPONSE_MAX_HZ);
    m_from->setValue(defaults.fromHz);
    m_to = hzBox("toHz", defaults.toHz, "The highest frequency; auto: the highest the link allows");
    m_to->setRange(0, RESPONSE_MAX_HZ);
    // The special text replaces the box's minimum, here 0, so "auto" reaches the run as toHz 0.
    m_to->setSpecialValueText(QStringLiteral("auto"));
    m_to->setValue(defaults.toHz);
    form->addRow(QStringLiteral("&From:"), m_from);
    form->addRow(QStringLiteral("&To:"), m_to);
    m_points = new QSpinBox(this);
    m_points->setObjectName(QStringLiteral("points"));
    m_points->setRange(1, 100);
    m_points->setValue(defaults.points);
    m_points->setToolTip(QStringLiteral("How many frequencies, log-spaced from the lowest to the highest"));
    form->addRow(QStringLiteral("&Points:"), m_points);
    m_amplitude = new QSpinBox(this);
    m_amplitude->setObjectName(QStringLiteral("amplitude"));
    // Half the position span is the most that can swing to both sides of some centre without
    // leaving 0 to POSITION_MAX.
    m_amplitude->setRange(1, POSITION_MAX / 2);
    m_amplitude->setValue(defaults.amplitude);
    m_amplitude->setSuffix(QStringLiteral(" counts"));
    m_amplitude->setToolTip(QStringLiteral("How far the goal swings either side of the centre"));
    form->addRow(QStringLiteral("&Amplitude:"), m_amplitude);
    m_centre = new QSpinBox(this);
    m_centre->setObjectName(QStringLiteral("centre"));
    // Zero is a position like the others, so "auto" needs a value outside the span: the minimum of
    // -1.
    m_centre->setRange(-1, POSITION_MAX);
    m_centre->setSpecialValueText(QStringLiteral("auto"));
    m_centre->setValue(defaults.centre);
    m_centre->setToolTip(QStringLiteral("The goal the sine swings around, in counts; auto: the middle of the end "
                                        "points"));
    form->addRow(QStringLiteral("C&entre:"), m_centre);

    m_start = new QPushButton(QStringLiteral("&Start"), this);
    m_start->setObjectName(QStringLiteral("start"));
    m_start->setToolTip(QStringLiteral("Drives the servo's goal along a sine at each frequency in turn"));
    m_cancel = new QPushButton(QStringLiteral("Ca&ncel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setToolTip(QStringLiteral("Stops the run and puts the servo back as it was found"));
    m_cancel->setEnabled(false);
    m_saveCsv = new QPushButton(QStringLiteral("Save C&SV..."), this);
    m_saveCsv->setObjectName(QStringLiteral("saveCsv"));
    m_saveCsv->setToolTip(QStringLiteral("Saves the points of the last run as a CSV file"));
    m_saveCsv->setEnabled(false);
    m_savePng = new QPushButton(QStringLiteral("Save P&NG..."), this);
    m_savePng->setObjectName(QStringLiteral("savePng"));
    m_savePng->setToolTip(QStringLiteral("Saves the Bode plot as a PNG picture"));
    m_savePng->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_saveCsv);
    buttons->addWidget(m_savePng);
    buttons->addStretch(1);
    buttons->addWidget(AddCloseButton(this));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setToolTip(QStringLiteral("How many of the frequencies have been driven"));
    m_progress->setRange(0, PROGRESS_STEPS);
    m_progress->setValue(0);

    m_gain = std::make_unique<Panel>(
        MakePanel(QStringLiteral("Gain"), QStringLiteral("dB"), QColor(0x1f, 0x77, 0xb4)));
    m_phase = std::make_unique<Panel>(
        MakePanel(QStringLiteral("Phase"), QStringLiteral("degrees"), QColor(0xd6, 0x27, 0x28)));
    m_gainChart = m_gain->chart;
    m_phaseChart = m_phase->chart;
    // Both views share this one parent widget so that OnSavePng can grab the two panels as a
    // single picture.
    m_plot = new QWidget(this);
    m_plot->setObjectName(QStringLiteral("bodePlot"));
    auto* plotLayout = new QVBoxLayout(m_plot);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotLayout->addWidget(ViewOf(m_gainChart, "gainChart", "Gain plot",
                                 "The position's amplitude against the goal's in dB, with its uncertainty band"),
                          1);
    plotLayout->addWidget(ViewOf(m_phaseChart, "phaseChart", "Phase plot",
                                 "The position's phase against the goal's in degrees (a lag is negative), with its "
                                 "uncertainty band"),
                          1);

    const auto label = [this](const char* name, const char* title, const char* description) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        NameWithText(l, QString::fromLatin1(title));
        l->setAccessibleDescription(QString::fromLatin1(description));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        return l;
    };
    m_summary = label("summary", "Summary", "The bandwidth, the phase there, the -90 degree crossing and the peak");
    m_unresolved = label("unresolved", "Not resolved", "The frequencies the link could not sample often enough, "
                                                        "left out of the plot");
    m_status = label("status", "Status", "How the run went and what was saved");
    m_status->setText(QStringLiteral("Set the run and press Start."));

    m_table = new QTableWidget(0, COLUMNS, this);
    m_table->setObjectName(QStringLiteral("pointsTable"));
    m_table->setAccessibleName(QStringLiteral("Frequency points"));
    m_table->setToolTip(QStringLiteral("Each frequency with its gain, phase and distortion"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Hz"), QStringLiteral("Gain (dB)"),
                                        QStringLiteral("Phase (\u00b0)"), QStringLiteral("Distortion (%)"),
                                        QStringLiteral("Note")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* left = new QVBoxLayout;
    left->addWidget(settings);
    left->addWidget(m_summary);
    left->addWidget(m_unresolved);
    left->addWidget(m_table, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 2);
    top->addWidget(m_plot, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);

    connect(m_start, &QPushButton::clicked, this, &CResponseWindow::OnStart);
    connect(m_cancel, &QPushButton::clicked, this, &CResponseWindow::OnCancel);
    connect(m_saveCsv, &QPushButton::clicked, this, &CResponseWindow::OnSaveCsv);
    connect(m_savePng, &QPushButton::clicked, this, &CResponseWindow::OnSavePng);

    // The minimum start size is measured in the width of an M, so it grows with the user's font.
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    resize(std::max(sizeHint().width(), 70 * em), std::max(sizeHint().height(), 40 * em));
    KeepTallEnoughForWrappedText(this);
}

CResponseWindow::~CResponseWindow()
{
    // The main window goes: the run stops, the servo is put back; nobody is
    // left to give the line to.
    if (m_thread.joinable()) {
        {
            // The flag is changed under the lock so that the run cannot test it, find it false and
            // then fall asleep just after the notification has passed.
            std::lock_guard<std::mutex> lock(m_shared->lock);
            m_shared->stop = true;
        }
        m_shared->woken.notify_all();
        // The thread uses `this`, so the members must outlive it. Destroying a std::thread that is
        // still joinable would also end the program.
        m_thread.join();
    }
}

// Replaces the timed wait between the run's steps; an empty function brings the timed wait back.
// OnStart copies it, so a change applies from the next run on. It is called on the run's thread,
// not the window's.
void CResponseWindow::SetWait(std::function<void(int ms)> pass)
{
    m_pass = std::move(pass);
}

// A thread that has ended stays joinable until it is joined. The window therefore counts as
// running until Finish has taken the result over, not just until the measuring stops.
bool CResponseWindow::Running() const
{
    return m_thread.joinable();
}

// The input is checked before the line is taken, so a refused entry leaves nothing to give back.
// Once the line is taken, Finish is what returns it.
void CResponseWindow::OnStart()
{
    // Assigning a new thread over one that is still joinable would end the program.
    if (Running())
        return;
    ResponseOptions options;
    options.fromHz = m_from->value();
    options.toHz = m_to->value();
    options.points = m_points->value();
    options.amplitude = m_amplitude->value();
    options.centre = m_centre->value();
    // A To of 0 means auto and passes: From 5 with To 2 is refused, From 5 with To 0 is not.
    if (options.toHz > 0 && options.toHz < options.fromHz) {
        m_status->setText(QStringLiteral("The highest frequency lies below the lowest: set To at or above From, "
                                         "or to auto."));
        return;
    }
    // Without a takeLine hook the run starts unasked. A refusal returns before the controls or the
    // shared state have changed.
    if (m_hooks.takeLine && !m_hooks.takeLine()) {
        m_status->setText(QStringLiteral("The run cannot start now: another window has the servo line."));
        return;
    }
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Running."));
    SetRunning(true);

    // A fresh state for each run starts with `stop` and `done` false, so a cancelled run cannot
    // stop the one after it.
    m_shared = std::make_shared<Shared>();
    const std::shared_ptr<Shared> shared = m_shared;
    // The thread works with copies of the wait function and the options, so later calls to SetWait
    // or changes to the boxes do not reach a run under way.
    const std::function<void(int)> pass = m_pass;
    CServoSession* session = &m_session;
    m_thread = std::thread([this, shared, pass, session, options] {
        ResponseEnv env;
        env.cancelled = [shared] {
            std::lock_guard<std::mutex> lock(shared->lock);
            return shared->stop;
        };
        // Returns true when the time has passed and false when the run is to stop.
        env.wait = [shared, pass](int ms) {
            // A wait function set from outside is not woken by a stop; the request is noticed when
            // it returns.
            if (pass) {
                pass(ms);
                std::lock_guard<std::mutex> lock(shared->lock);
                return !shared->stop;
            }
            std::unique_lock<std::mutex> lock(shared->lock);
            // With a predicate, wait_for returns the predicate's last value: true means stop,
            // hence the negation. It also tests before sleeping, so a stop requested earlier ends
            // the wait at once.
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
                // TakeNews clears `told` under the same lock with which it reads the news. News
                // put in after that reading thus finds it false and posts a new call, so none is
                // left lying.
                post = !shared->told;
                shared->told = true;
            }
            if (post)
                QMetaObject::invokeMethod(this, "TakeNews", Qt::QueuedConnection);
        };
        // A newer frequency overwrites one the window has not shown yet; only the latest matters.
        // Capturing `tell` by reference works because it lives as long as the run call below.
        env.frequencyStarted = [&tell](int index, int count, double hz) {
            tell([&](Shared& s) { s.progress = Progress{index, count, hz}; });
        };
        ResponseResult result = RunFrequencyResponse(*session, options, env);
        tell([&result](Shared& s) {
            s.result = std::move(result);
            s.done = true;
        });
    });
}

// Only asks for the stop and returns at once. The controls stay locked and the line stays taken
// until the thread has ended and Finish has run.
void CResponseWindow::OnCancel()
{
    if (!m_shared || !Running())
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_shared->stop = true;
    }
    m_shared->woken.notify_all();
    m_cancel->setEnabled(false);
    m_status->setText(QStringLiteral("Cancelling: the servo is put back..."));
}

// Runs on the window's thread, called by name from the run's thread. It takes the news out under
// the lock and shows it after letting go, so that drawing does not hold up the run.
void CResponseWindow::TakeNews()
{
    if (!m_shared)
        return;
    std::optional<Progress> progress;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        // Swapping with an empty optional takes the progress and leaves none behind, so the same
        // frequency is not shown twice.
        progress.swap(m_shared->progress);
        done = m_shared->done;
        m_shared->told = false;
    }
    // Once the run is done its last progress is skipped, because Finish writes the closing text.
    if (progress && Running() && !done) {
        // The index counts from 0, so the bar shows the frequencies already completed: index 3 of
        // 20 gives 3 * 1000 / 20 = 150, while the text says "Frequency 4 of 20".
        m_progress->setValue(progress->count > 0 ? progress->index * PROGRESS_STEPS / progress->count : 0);
        m_status->setText(QStringLiteral("Frequency %1 of %2: %3 Hz.")
                              .arg(progress->index + 1)
                              .arg(progress->count)
                              .arg(Number(progress->hz, 3)));
    }
    if (done)
        Finish();
}

// Ends a run on the window's side. TakeNews and closeEvent both come here; after the first call
// the thread is no longer joinable, so a late second call does nothing and the line is given back
// once per run.
void CResponseWindow::Finish()
{
    if (!m_thread.joinable())
        return;
    // From TakeNews the thread is at its last statements and this returns almost at once. From
    // closeEvent it blocks the window until the run has come to its end.
    m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_result = m_shared->result;
    }
    // Has to be set before SetRunning(false), which decides from it whether the save buttons are
    // enabled.
    m_haveResult = true;
    ShowResult();
    const ResponseResult& r = m_result;
    const QString measured = QStringLiteral("%1 of %2 frequencies").arg(r.points.size()).arg(r.planned.size());
    // A cancel takes precedence over an error, so a run that has both is reported as cancelled,
    // without the error text.
    QString status = r.cancelled        ? QStringLiteral("Cancelled after %1.").arg(measured)
                     : !r.error.empty() ? QStringLiteral("Stopped after %1: %2.").arg(measured, Text(r.error))
                                        : QStringLiteral("Done: %1.").arg(measured);
    // Only a complete run fills the bar; a cancelled or failed one leaves it where it got to.
    if (!r.cancelled && r.error.empty())
        m_progress->setValue(PROGRESS_STEPS);
    if (r.restoreError.empty())
        status += QStringLiteral(" Torque, control mode and goal were put back.");
    else
        status += QStringLiteral(" ") + Text(r.restoreError) + QStringLiteral(".");
    // Every run that read the configuration is kept, as the command line
    // keeps it: also a cancelled or failed one.
    if (m_hooks.keep && r.configRead) {
        // The hook answers with an empty text on success; other text is added to the status and
        // does not stop the steps below.
        const QString failure = m_hooks.keep(MakeResponseEntry(HistoryImageOf(r.config.data()),
                                                               Text(ResponseJson(r)),
                                                               QStringLiteral("Frequency response")));
        if (!failure.isEmpty())
            status += QLatin1Char(' ') + failure;
    }
    m_status->setText(status);
    // The controls are freed and the line returned only now, with the thread joined, so the run
    // can no longer be using the line when another window takes it. RunEnded comes last and finds
    // the window idle.
    SetRunning(false);
    if (m_hooks.giveLineBack)
        m_hooks.giveLineBack();
    emit RunEnded();
}

// Replaces everything the run before had shown. A result without points empties the curves, the
// table and both labels.
void CResponseWindow::ShowResult()
{
    const ResponseResult& r = m_result;
    // The member pointers choose which figure and uncertainty a panel draws. The last argument is
    // the step its vertical axis is rounded to: 3 dB and 45 degrees.
    Fill(*m_gain, r.points, &ResponsePoint::gainDb, &ResponsePoint::gainDbU, 3);
    Fill(*m_phase, r.points, &ResponsePoint::phaseDeg, &ResponsePoint::phaseDegU, 45);

    m_table->setRowCount(static_cast<int>(r.points.size()));
    for (int row = 0; row < static_cast<int>(r.points.size()); ++row) {
        const ResponsePoint& p = r.points[row];
        // The cells follow the order of Column. Unresolved points keep their row here, with the
        // reason in the note, although the plot leaves them out.
        const QString cells[COLUMNS] = {
            Number(p.hz, 3), WithUncertainty(p.gainDb, p.gainDbU, 2), WithUncertainty(p.phaseDeg, p.phaseDegU, 1),
            std::isfinite(p.distortionPct) ? Number(p.distortionPct, 2) : QString(),
            p.resolved ? QString() : QStringLiteral("not resolved: ") + Text(p.note)};
        for (int c = 0; c < COLUMNS; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c != COL_NOTE)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one it replaces.
            m_table->setItem(row, c, item);
        }
    }

    const ResponseSummary& s = r.summary;
    QString summary = QStringLiteral("Bandwidth (-3 dB): ") + Text(s.bandwidth.text);
    // The phase belongs to the bandwidth frequency, so it is named only when that was found and
    // the figure is finite.
    if (s.bandwidth.Found() && std::isfinite(s.bandwidth.second))
        summary += QStringLiteral(", phase there ") + Number(s.bandwidth.second, 1) + QStringLiteral("\u00b0");
    summary += QStringLiteral("; phase -90\u00b0 at: ") + Text(s.phase90.text);
    summary += QStringLiteral("; peak: ") + Text(s.resonance.text) + QStringLiteral(".");
    m_summary->setText(r.points.empty() ? QString() : summary);

    QStringList left;
    for (const ResponsePoint& p : r.points)
        if (!p.resolved)
            left << Number(p.hz, 3) + QStringLiteral(" Hz");
    m_unresolved->setText(left.isEmpty()
                              ? QString()
                              : QStringLiteral("Not resolved, left out of the plot: %1 (the link could not sample "
                                               "them often enough; see the table).")
                                    .arg(left.join(QStringLiteral(", "))));
}

// The common end of both saves. The bytes are made before the dialog opens, so the file holds what
// the window had at the click. Closing the dialog without a name leaves the status as it was.
void CResponseWindow::Save(const QString& what, const QString& filter, const QString& suffix,
                           const std::string& bytes)
{
    const QString path = Prompter().SaveFileName(this, {filter, suffix});
    if (path.isEmpty())
        return;
    const SaveResult saved = SaveFileAtomically(path, bytes);
    if (!saved.ok()) {
        const QString text = CannotSaveText(path, saved);
        m_status->setText(text);
        ShowMessage(this, text);
        return;
    }
    m_status->setText(QStringLiteral("%1 saved to %2.").arg(what, path));
}

void CResponseWindow::OnSaveCsv()
{
    if (!m_haveResult || m_result.points.empty())
        return;
    Save(QStringLiteral("The points"), QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv"),
         ResponseCsv(m_result));
}

void CResponseWindow::OnSavePng()
{
    if (!m_haveResult)
        return;
    // The picture is taken from the widget as it stands on the screen, so a larger window gives a
    // larger picture.
    const QImage picture = m_plot->grab().toImage();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded into memory first, so a failure here is reported before a file name is
    // asked for.
    if (picture.isNull() || !picture.save(&buffer, "PNG")) {
        const QString text = CannotSaveText(QStringLiteral("the Bode plot"),
                                            SaveResult::Failure("the picture could not be made"));
        m_status->setText(text);
        ShowMessage(this, text);
        return;
    }
    Save(QStringLiteral("The Bode plot"), QStringLiteral("PNG files (*.png)"), QStringLiteral("png"),
         bytes.toStdString());
}

// Locks the settings and Start during a run and opens Cancel, or the reverse. Boxes and buttons
// are switched together so that the settings shown stay those of the run.
void CResponseWindow::SetRunning(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_from, m_to, m_points, m_amplitude, m_centre, m_start})
        w->setEnabled(!running);
    m_cancel->setEnabled(running);
    // A cancelled or failed run can be saved too, as long as it measured at least one point.
    const bool results = !running && m_haveResult && !m_result.points.empty();
    m_saveCsv->setEnabled(results);
    m_savePng->setEnabled(results);
}

// Closing during a run stops it and waits for its end, so the result is kept and the line returned
// before the window goes. Finish is called directly; the TakeNews still queued then finds nothing
// left to do.
void CResponseWindow::closeEvent(QCloseEvent* event)
{
    if (Running()) {
        OnCancel();
        Finish();
    }
    QWidget::closeEvent(event);
}
