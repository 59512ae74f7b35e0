#include "pages/scope/scopechart.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsItem>
#include <QLegendMarker>
#include <QPainter>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include "link/registers.h"
#include "link/travelspeed.h"

namespace {

const char* const SERIES_NAMES[SERIES_COUNT] = {"Goal", "Position", "Speed", "Load"};
const QColor SERIES_COLOURS[SERIES_COUNT] = {QColor(0x88, 0x88, 0x88), QColor(0x1f, 0x77, 0xb4),
                                             QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28)};
// Speed and load share an axis of their own, in the firmware's raw units.
constexpr double RAW_RANGE = 3000;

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

CScopeChart::CScopeChart(QWidget* parent) : QChartView(parent), m_chart(new QChart)
{
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(2, 2, 2, 2));
    m_axisT = new QValueAxis;
    m_axisT->setTitleText(QStringLiteral("s"));
    m_axisT->setLabelFormat(QStringLiteral("%.1f"));
    m_axisCounts = new QValueAxis;
    m_axisCounts->setRange(0, POSITION_MAX);
    m_axisCounts->setTitleText(QStringLiteral("counts"));
    m_axisCounts->setLabelFormat(QStringLiteral("%d"));
    m_axisDegrees = new QValueAxis;
    m_axisDegrees->setRange(0, POSITION_MAX * double(DEGREES_PER_COUNT));
    m_axisDegrees->setTitleText(QStringLiteral("degrees"));
    m_axisDegrees->setLabelFormat(QStringLiteral("%d"));
    m_axisRaw = new QValueAxis;
    m_axisRaw->setRange(-RAW_RANGE, RAW_RANGE);
    m_axisRaw->setTitleText(QStringLiteral("speed / load"));
    m_axisRaw->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(m_axisT, Qt::AlignBottom);
    m_chart->addAxis(m_axisCounts, Qt::AlignLeft);
    m_chart->addAxis(m_axisDegrees, Qt::AlignRight);
    m_chart->addAxis(m_axisRaw, Qt::AlignRight);
    // A series on the degree axis keeps it laid out; it never has points.
    auto* anchor = new QLineSeries;
    m_chart->addSeries(anchor);
    anchor->attachAxis(m_axisT);
    anchor->attachAxis(m_axisDegrees);
    m_chart->legend()->markers(anchor).front()->setVisible(false);

    QValueAxis* const axes[SERIES_COUNT] = {m_axisCounts, m_axisCounts, m_axisRaw, m_axisRaw};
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

    m_axisT->setRange(m_t0, m_t1);
    connect(m_axisT, &QValueAxis::rangeChanged, this, &CScopeChart::OnAxisChanged);
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { m_traces->Relayout(); });
    setChart(m_chart);
    setRenderHint(QPainter::Antialiasing, false);
    setRubberBand(QChartView::HorizontalRubberBand);
    setMouseTracking(true);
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

void CScopeChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        m_panning = true;
        m_panFrom = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void CScopeChart::mouseMoveEvent(QMouseEvent* event)
{
    if (m_panning) {
        const QPointF now = event->position();
        m_chart->scroll(-(now.x() - m_panFrom.x()), 0);
        m_panFrom = now;
        event->accept();
        return;
    }
    const QPointF value = m_chart->mapToValue(event->position());
    if (m_chart->plotArea().contains(event->position()))
        emit Hovered(value.x());
    QChartView::mouseMoveEvent(event);
}

void CScopeChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        m_panning = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void CScopeChart::wheelEvent(QWheelEvent* event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    const double factor = std::pow(0.8, steps);
    const double at = m_chart->mapToValue(event->position()).x();
    const double t0 = at - (at - m_t0) * factor;
    const double t1 = at + (m_t1 - at) * factor;
    m_axisT->setRange(t0, t1); // a user change: OnAxisChanged tells the page
    event->accept();
}

CRunsChart::CRunsChart(QWidget* parent) : QChartView(parent), m_chart(new QChart)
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
    for (int i = 0; i < MAX_RUNS; ++i) {
        auto* s = new QLineSeries;
        s->setPen(QPen(RunColour(i), 1.5));
        m_chart->addSeries(s);
        s->attachAxis(m_axisT);
        s->attachAxis(m_axisCounts);
        s->setVisible(false);
        m_series.push_back(s);
    }
    m_axisT->setRange(0, 1);
    m_axisCounts->setRange(0, POSITION_MAX);
    setChart(m_chart);
    setRenderHint(QPainter::Antialiasing, true);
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
    const size_t first = runs.size() > MAX_RUNS ? runs.size() - MAX_RUNS : 0;
    double longest = 0.1;
    int lo = POSITION_MAX;
    int hi = 0;
    for (size_t i = 0; i < MAX_RUNS; ++i) {
        QLineSeries* s = m_series[i];
        if (first + i >= runs.size()) {
            s->clear();
            s->setVisible(false);
            continue;
        }
        const ScopeRun& run = runs[first + i];
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(run.samples.size()));
        for (const ScopeSample& sample : run.samples) {
            points.append(QPointF(sample.t - run.stepTime, sample.position));
            lo = std::min<int>(lo, sample.position);
            hi = std::max<int>(hi, sample.position);
        }
        if (!run.samples.empty())
            longest = std::max(longest, run.samples.back().t - run.stepTime);
        lo = std::min({lo, run.from, run.to});
        hi = std::max({hi, run.from, run.to});
        s->replace(points);
        s->setName(QStringLiteral("#%1").arg(run.number));
        s->setPen(QPen(RunColour(run.number - 1), 1.5));
        s->setVisible(true);
    }
    m_axisT->setRange(0, longest);
    if (hi >= lo)
        m_axisCounts->setRange(lo - 20, hi + 20);
}
