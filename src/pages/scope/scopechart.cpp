#include "pages/scope/scopechart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QAreaSeries>
#include <QGraphicsItem>
#include <QLegendMarker>
#include <QPainter>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include "link/registers.h"
#include "link/travelspeed.h"
#include "scope/stepmetrics.h"

namespace {

const char* const SERIES_NAMES[SERIES_COUNT] = {"Goal", "Position", "Speed", "Load"};
const QColor SERIES_COLOURS[SERIES_COUNT] = {QColor(0x88, 0x88, 0x88), QColor(0x1f, 0x77, 0xb4),
                                             QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28)};
// Speed and load in the firmware's raw units, each on an axis of its own:
// speed's zero halfway up, load's a quarter of the way up.
constexpr double SPEED_RANGE = 3000;
constexpr double LOAD_MIN = -400;
constexpr double LOAD_MAX = 1200;
const QColor BAND_COLOUR(0x88, 0x88, 0x88, 0x30);

// [lo, hi] scaled by `factor` around `at`.
void ZoomAxis(QValueAxis* axis, double at, double factor)
{
    axis->setRange(at - (at - axis->min()) * factor, at + (axis->max() - at) * factor);
}

} // namespace

// The traces: the decimated columns of each shown quantity as polylines,
// broken at failed reads, clipped to the plot area.
class CScopeChart::CTraceItem : public QGraphicsItem {
public:
    CTraceItem(QChart* chart, QValueAxis* const axes[SERIES_COUNT]) : QGraphicsItem(chart), m_chart(chart)
    {
        std::copy(axes, axes + SERIES_COUNT, m_axes);
        setZValue(10);
    }

    void SetColumns(std::vector<ScopeColumn> columns, double t0, double t1, const bool visible[SERIES_COUNT])
    {
        m_columns = std::move(columns);
        m_t0 = t0;
        m_t1 = t1;
        std::copy(visible, visible + SERIES_COUNT, m_visible);
        Relayout();
    }
    void Relayout()
    {
        prepareGeometryChange();
        m_rect = m_chart->plotArea();
        update();
    }

    QRectF boundingRect() const override { return m_rect; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        if (m_columns.empty() || m_rect.isEmpty())
            return;
        painter->save();
        painter->setClipRect(m_rect);
        painter->setRenderHint(QPainter::Antialiasing, false);
        const double width = (m_t1 - m_t0) / double(m_columns.size());
        const double xScale = m_rect.width() / (m_t1 - m_t0);
        if (m_visible[SERIES_GOAL]) {
            // The settling band around the goal.
            const double lo = m_axes[SERIES_GOAL]->min();
            const double yScale = m_rect.height() / (m_axes[SERIES_GOAL]->max() - lo);
            for (const ScopeColumn& c : m_columns) {
                if (c.count == 0)
                    continue;
                const double x = m_rect.left() + (c.t - m_t0) * xScale;
                const double top = m_rect.bottom() - (c.max[SERIES_GOAL] + SETTLE_BAND - lo) * yScale;
                const double bottom = m_rect.bottom() - (c.min[SERIES_GOAL] - SETTLE_BAND - lo) * yScale;
                painter->fillRect(QRectF(x, top, std::max(1.0, width * xScale), bottom - top), BAND_COLOUR);
            }
        }
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(m_columns.size() * 2));
        for (int k = 0; k < SERIES_COUNT; ++k) {
            if (!m_visible[k])
                continue;
            const double lo = m_axes[k]->min();
            const double yScale = m_rect.height() / (m_axes[k]->max() - lo);
            const auto y = [&](double v) { return m_rect.bottom() - (v - lo) * yScale; };
            painter->setPen(QPen(SERIES_COLOURS[k], 1));
            line.clear();
            for (const ScopeColumn& c : m_columns) {
                if (c.count == 0)
                    continue;
                if (c.breakBefore && !line.isEmpty()) {
                    painter->drawPolyline(line);
                    line.clear();
                }
                const double x = m_rect.left() + (c.t + width / 2 - m_t0) * xScale;
                line.append(QPointF(x, y(c.min[k])));
                if (c.max[k] != c.min[k])
                    line.append(QPointF(x, y(c.max[k])));
            }
            if (line.size() == 1)
                line.append(line.front());
            if (!line.isEmpty())
                painter->drawPolyline(line);
        }
        painter->restore();
    }

private:
    QChart* m_chart;
    QValueAxis* m_axes[SERIES_COUNT] = {};
    std::vector<ScopeColumn> m_columns;
    double m_t0 = 0;
    double m_t1 = 1;
    bool m_visible[SERIES_COUNT] = {};
    QRectF m_rect;
};

CNavigableChart::CNavigableChart(QWidget* parent) : QChartView(parent)
{
    setRubberBand(QChartView::RectangleRubberBand);
    setMouseTracking(true);
}

void CNavigableChart::SetAxes(QValueAxis* time, std::vector<QValueAxis*> values)
{
    m_axisT = time;
    m_values = std::move(values);
}

void CNavigableChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        m_panning = true;
        m_panFrom = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void CNavigableChart::mouseMoveEvent(QMouseEvent* event)
{
    if (m_panning) {
        const QPointF now = event->position();
        chart()->scroll(-(now.x() - m_panFrom.x()), now.y() - m_panFrom.y());
        m_panFrom = now;
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void CNavigableChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Not the view's own zoom-out on a right click: a right drag pans.
        m_panning = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void CNavigableChart::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit FitRequested();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void CNavigableChart::wheelEvent(QWheelEvent* event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || !m_axisT)
        return;
    const double factor = std::pow(0.8, steps);
    const QRectF area = chart()->plotArea();
    if (event->modifiers() & Qt::ControlModifier) {
        // The values, around the height of the mouse on each axis.
        const double f = area.height() > 0 ? (area.bottom() - event->position().y()) / area.height() : 0.5;
        for (QValueAxis* axis : m_values)
            ZoomAxis(axis, axis->min() + f * (axis->max() - axis->min()), factor);
    } else {
        const double f = area.width() > 0 ? (event->position().x() - area.left()) / area.width() : 0.5;
        ZoomAxis(m_axisT, m_axisT->min() + f * (m_axisT->max() - m_axisT->min()), factor);
    }
    event->accept();
}

CScopeChart::CScopeChart(QWidget* parent) : CNavigableChart(parent), m_chart(new QChart)
{
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(2, 2, 2, 2));
    m_axisT = new QValueAxis;
    m_axisT->setTitleText(QStringLiteral("s"));
    m_axisT->setLabelFormat(QStringLiteral("%.1f"));
    m_axisCounts = new QValueAxis;
    m_axisCounts->setTitleText(QStringLiteral("counts"));
    m_axisCounts->setLabelFormat(QStringLiteral("%d"));
    m_axisDegrees = new QValueAxis;
    m_axisDegrees->setTitleText(QStringLiteral("degrees"));
    m_axisDegrees->setLabelFormat(QStringLiteral("%d"));
    m_axisSpeed = new QValueAxis;
    m_axisSpeed->setTitleText(QStringLiteral("speed"));
    m_axisSpeed->setLabelFormat(QStringLiteral("%d"));
    m_axisSpeed->setLabelsColor(SERIES_COLOURS[SERIES_SPEED]);
    m_axisLoad = new QValueAxis;
    m_axisLoad->setTitleText(QStringLiteral("load"));
    m_axisLoad->setLabelFormat(QStringLiteral("%d"));
    m_axisLoad->setLabelsColor(SERIES_COLOURS[SERIES_LOAD]);
    m_chart->addAxis(m_axisT, Qt::AlignBottom);
    m_chart->addAxis(m_axisCounts, Qt::AlignLeft);
    m_chart->addAxis(m_axisDegrees, Qt::AlignRight);
    m_chart->addAxis(m_axisSpeed, Qt::AlignRight);
    m_chart->addAxis(m_axisLoad, Qt::AlignRight);
    // The degrees follow the counts.
    connect(m_axisCounts, &QValueAxis::rangeChanged, this, [this](qreal lo, qreal hi) {
        m_axisDegrees->setRange(lo * double(DEGREES_PER_COUNT), hi * double(DEGREES_PER_COUNT));
    });
    FitValues();
    // A series on the degree axis keeps it laid out; it never has points.
    auto* anchor = new QLineSeries;
    m_chart->addSeries(anchor);
    anchor->attachAxis(m_axisT);
    anchor->attachAxis(m_axisDegrees);
    m_chart->legend()->markers(anchor).front()->setVisible(false);

    QValueAxis* const axes[SERIES_COUNT] = {m_axisCounts, m_axisCounts, m_axisSpeed, m_axisLoad};
    for (int k = 0; k < SERIES_COUNT; ++k) {
        auto* s = new QLineSeries;
        s->setName(QString::fromLatin1(SERIES_NAMES[k]));
        s->setPen(QPen(SERIES_COLOURS[k], 1));
        m_chart->addSeries(s);
        s->attachAxis(m_axisT);
        s->attachAxis(axes[k]);
        m_legend[k] = s;
    }
    m_traces = new CTraceItem(m_chart, axes);
    for (QValueAxis* axis : {m_axisCounts, m_axisSpeed, m_axisLoad})
        connect(axis, &QValueAxis::rangeChanged, this, [this] { m_traces->update(); });

    m_axisT->setRange(m_t0, m_t1);
    connect(m_axisT, &QValueAxis::rangeChanged, this, &CScopeChart::OnAxisChanged);
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { m_traces->Relayout(); });
    // The view made a chart of its own, which it lets go of here without
    // deleting it.
    QChart* const made = chart();
    setChart(m_chart);
    if (made != m_chart)
        delete made;
    setRenderHint(QPainter::Antialiasing, false);
    SetAxes(m_axisT, {m_axisCounts, m_axisSpeed, m_axisLoad});
}

void CScopeChart::FitValues()
{
    m_axisCounts->setRange(0, POSITION_MAX);
    m_axisSpeed->setRange(-SPEED_RANGE, SPEED_RANGE);
    m_axisLoad->setRange(LOAD_MIN, LOAD_MAX);
}

int CScopeChart::Columns() const
{
    return std::max(1, static_cast<int>(m_chart->plotArea().width()));
}

void CScopeChart::SetSpan(double t0, double t1)
{
    if (!(t1 > t0))
        t1 = t0 + 1;
    m_t0 = t0;
    m_t1 = t1;
    m_setting = true;
    m_axisT->setRange(t0, t1);
    m_setting = false;
}

void CScopeChart::OnAxisChanged(qreal lo, qreal hi)
{
    if (m_setting)
        return;
    m_t0 = lo;
    m_t1 = hi;
    emit UserViewChanged(lo, hi);
}

void CScopeChart::Redraw(const CScopeBuffer& buffer)
{
    m_traces->SetColumns(buffer.Decimate(m_t0, m_t1, Columns()), m_t0, m_t1, m_visible);
}

void CScopeChart::SetSeriesVisible(int series, bool visible)
{
    m_visible[series] = visible;
    // The legend entry stays, greyed out while its trace is hidden.
    for (QLegendMarker* marker : m_chart->legend()->markers(m_legend[series])) {
        QBrush brush = marker->labelBrush();
        brush.setColor(visible ? Qt::black : Qt::gray);
        marker->setLabelBrush(brush);
    }
}

void CScopeChart::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_panning && m_chart->plotArea().contains(event->position()))
        emit Hovered(m_chart->mapToValue(event->position()).x());
    CNavigableChart::mouseMoveEvent(event);
}

CRunsChart::CRunsChart(QWidget* parent) : CNavigableChart(parent), m_chart(new QChart)
{
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(2, 2, 2, 2));
    m_axisT = new QValueAxis;
    m_axisT->setTitleText(QStringLiteral("s after the step"));
    m_axisT->setLabelFormat(QStringLiteral("%.2f"));
    m_axisCounts = new QValueAxis;
    m_axisCounts->setTitleText(QStringLiteral("counts"));
    m_axisCounts->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(m_axisT, Qt::AlignBottom);
    m_chart->addAxis(m_axisCounts, Qt::AlignLeft);
    m_axisT->setRange(0, 1);
    m_axisCounts->setRange(0, POSITION_MAX);
    // The view made a chart of its own, which it lets go of here without
    // deleting it.
    QChart* const made = chart();
    setChart(m_chart);
    if (made != m_chart)
        delete made;
    setRenderHint(QPainter::Antialiasing, true);
    SetAxes(m_axisT, {m_axisCounts});
    connect(this, &CNavigableChart::FitRequested, this, &CRunsChart::FitAll);
}

QColor CRunsChart::RunColour(int index)
{
    static const QColor colours[MAX_RUNS] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                                             QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
                                             QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                             QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    return colours[index % MAX_RUNS];
}

void CRunsChart::Show(const std::vector<ScopeRun>& runs)
{
    for (QLineSeries* s : m_lines) {
        m_chart->removeSeries(s);
        delete s;
    }
    for (QAreaSeries* s : m_bands) {
        m_chart->removeSeries(s);
        delete s;
    }
    m_lines.clear();
    m_bands.clear();
    const size_t first = runs.size() > MAX_RUNS ? runs.size() - MAX_RUNS : 0;
    m_shown.assign(runs.begin() + static_cast<long>(first), runs.end());

    const auto add = [this](QXYSeries* s) {
        m_chart->addSeries(s);
        s->attachAxis(m_axisT);
        s->attachAxis(m_axisCounts);
    };
    for (const ScopeRun& run : m_shown) {
        // The band first, under the lines.
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        upper->append({QPointF(0, run.to + SETTLE_BAND), QPointF(3600, run.to + SETTLE_BAND)});
        lower->append({QPointF(0, run.to - SETTLE_BAND), QPointF(3600, run.to - SETTLE_BAND)});
        auto* band = new QAreaSeries(upper, lower);
        upper->setParent(band);
        lower->setParent(band);
        band->setPen(Qt::NoPen);
        band->setBrush(BAND_COLOUR);
        m_chart->addSeries(band);
        band->attachAxis(m_axisT);
        band->attachAxis(m_axisCounts);
        m_chart->legend()->markers(band).front()->setVisible(false);
        m_bands.push_back(band);
    }
    for (const ScopeRun& run : m_shown) {
        const QPen pen(RunColour(run.number - 1), 1.5);
        QList<QPointF> points;
        bool named = false;
        const auto flush = [&] {
            if (points.isEmpty())
                return;
            auto* s = new QLineSeries;
            s->setPen(pen);
            s->replace(points);
            add(s);
            if (named) {
                m_chart->legend()->markers(s).front()->setVisible(false);
            } else {
                s->setName(run.label.empty() ? QStringLiteral("#%1").arg(run.number)
                                             : QString::fromStdString(run.label));
                named = true;
            }
            m_lines.push_back(s);
            points.clear();
        };
        for (const ScopeSample& sample : run.samples) {
            if (GapBefore(sample))
                flush();
            points.append(QPointF(sample.t - run.stepTime, sample.position));
        }
        flush();
    }
    FitToRun();
}

namespace {

// The time axis and count range over the runs' samples up to `until(run)`
// seconds after each step.
template <class Until>
void FitRuns(const std::vector<ScopeRun>& runs, Until until, QValueAxis* axisT, QValueAxis* axisCounts)
{
    double longest = 0.1;
    int lo = POSITION_MAX;
    int hi = 0;
    for (const ScopeRun& run : runs) {
        const double end = until(run);
        for (const ScopeSample& sample : run.samples) {
            if (sample.t - run.stepTime > end)
                break;
            longest = std::max(longest, sample.t - run.stepTime);
            lo = std::min<int>(lo, sample.position);
            hi = std::max<int>(hi, sample.position);
        }
        lo = std::min({lo, run.from, run.to});
        hi = std::max({hi, run.from, run.to});
    }
    axisT->setRange(0, longest);
    if (hi >= lo) {
        const int margin = std::max(SETTLE_BAND * 2, (hi - lo) / 20);
        axisCounts->setRange(lo - margin, hi + margin);
    }
}

} // namespace

void CRunsChart::FitToRun()
{
    // The response: until settled (or arrived), and as long again to show
    // that it stays; a run without either is shown whole.
    FitRuns(
        m_shown,
        [](const ScopeRun& run) {
            const StepMetrics& m = run.metrics;
            double t = m.valid ? m.settling.value : std::nan("");
            if (!std::isfinite(t) && m.valid)
                t = m.travel.value;
            return std::isfinite(t) ? std::max(0.05, 2 * t) : std::numeric_limits<double>::infinity();
        },
        m_axisT, m_axisCounts);
}

void CRunsChart::FitAll()
{
    FitRuns(m_shown, [](const ScopeRun&) { return std::numeric_limits<double>::infinity(); }, m_axisT, m_axisCounts);
}
