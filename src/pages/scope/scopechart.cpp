#include "pages/scope/scopechart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// To the nearest whole number, halves up; without a call into the maths
// library, which a redraw would make some ten thousand times.
int Round(double x)
{
    // Far outside the image (values zoomed far in) is as good as outside.
    const double up = std::clamp(x, -1e9, 1e9) + 0.5;
    const int whole = static_cast<int>(up);
    return whole - (up < whole ? 1 : 0);
}

// [lo, hi] scaled by `factor` around `at`.
void ZoomAxis(QValueAxis* axis, double at, double factor)
{
    axis->setRange(at - (at - axis->min()) * factor, at + (axis->max() - at) * factor);
}

} // namespace

// The traces: the decimated columns of each shown quantity drawn into an
// image of the plot area, one pixel column per decimated column, and the
// image shown over the plot area.
class CScopeChart::CTraceItem : public QGraphicsItem {
public:
    CTraceItem(QChart* chart, QValueAxis* const axes[SERIES_COUNT]) : QGraphicsItem(chart), m_chart(chart)
    {
        std::copy(axes, axes + SERIES_COUNT, m_axes);
        setZValue(10);
    }

    // The plot area's place and size; the next Update draws everything.
    void Relayout(qreal dpr)
    {
        prepareGeometryChange();
        m_rect = m_chart->plotArea();
        m_dpr = dpr;
        m_valid = false;
        update();
    }
    // The buffer's samples over [t0, t1): what changed since the last call.
    void Update(const CScopeBuffer& buffer, double t0, double t1, const bool visible[SERIES_COUNT])
    {
        const int n = std::max(1, static_cast<int>(m_rect.width() * m_dpr));
        const int h = std::max(1, static_cast<int>(m_rect.height() * m_dpr));
        double width = (t1 - t0) / n;
        // A span on the grid of SetSpan has its width to rounding.
        if (std::fabs(width - m_width) <= 1e-9 * width)
            width = m_width;
        double first = 0;
        double last = 0;
        const bool any = buffer.Extent(first, last);
        Ranges ranges;
        ReadRanges(ranges);
        bool same = m_valid && any && m_image.width() == n && m_image.height() == h && width == m_width &&
                    ranges == m_ranges && std::equal(visible, visible + SERIES_COUNT, m_visible) &&
                    first >= m_oldest && last >= m_newest;
        long shift = 0;
        if (same) {
            const double columns = (t0 - m_t0) / width;
            shift = std::lround(columns);
            same = std::fabs(columns - double(shift)) < 1e-6 && shift >= 0 && shift < n;
        }
        const double oldestBefore = m_oldest;
        const double newestBefore = m_newest;
        std::copy(visible, visible + SERIES_COUNT, m_visible);
        m_ranges = ranges;
        m_width = width;
        m_t0 = t0;
        m_oldest = first;
        m_newest = last;
        if (!same) {
            m_columns = any ? buffer.Decimate(t0, t1, n) : std::vector<ScopeColumn>(size_t(n));
            if (m_image.width() != n || m_image.height() != h || m_image.devicePixelRatio() != m_dpr) {
                m_image = QImage(n, h, QImage::Format_ARGB32_Premultiplied);
                m_image.setDevicePixelRatio(m_dpr);
            }
            m_image.fill(0);
            Draw(0, n);
            m_drawn = {0, n, true};
            m_valid = true;
            update();
            return;
        }
        if (shift == 0 && first == oldestBefore && last == newestBefore) {
            m_drawn = {n, n, false};
            return;
        }
        const auto columnOf = [&](double t) {
            return static_cast<int>(std::clamp(std::floor((t - t0) / width), -1.0, double(n)));
        };
        // The image and the columns move left by whole columns.
        const int d = static_cast<int>(shift);
        if (d > 0) {
            m_columns.erase(m_columns.begin(), m_columns.begin() + d);
            for (int c = n - d; c < n; ++c) {
                ScopeColumn empty;
                empty.t = t0 + c * width;
                m_columns.push_back(empty);
            }
            for (int y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
                std::memmove(line, line + d, size_t(n - d) * sizeof(QRgb));
                std::fill(line + n - d, line + n, QRgb(0));
            }
        }
        // New samples: from the column of the newest one drawn before.
        const int right = std::max(0, columnOf(newestBefore));
        if (right < n)
            Replace(buffer, right, n);
        // Samples the full buffer let go, at the left edge.
        int left = -1;
        if (first > oldestBefore && columnOf(first) >= 0)
            left = std::min(n - 1, columnOf(first));
        if (left >= 0)
            Replace(buffer, 0, left + 1);

        // A column's pixels depend on the line's previous column: a changed
        // column redraws the columns after it up to the next with samples.
        int leftEnd = -1;
        if (d > 0 || left >= 0) {
            leftEnd = left + 1;
            while (leftEnd < n - 1 && m_columns[size_t(leftEnd)].count == 0)
                ++leftEnd;
        }
        int from = right;
        while (from > 0 && m_columns[size_t(from - 1)].count == 0)
            --from;
        if (leftEnd >= 0 && leftEnd + 1 >= from) {
            Draw(0, n);
            m_drawn = {0, n, false};
        } else {
            if (leftEnd >= 0)
                Draw(0, leftEnd + 1);
            if (from < n)
                Draw(from, n);
            m_drawn = {leftEnd >= 0 ? 0 : from, n, false};
        }
        if (d > 0 || leftEnd >= 0)
            update();
        else if (from < n)
            update(QRectF(m_rect.left() + from / m_dpr, m_rect.top(), (n - from) / m_dpr + 1, m_rect.height()));
    }

    const std::vector<ScopeColumn>& Columns() const { return m_columns; }
    const QImage& Image()
    {
        Refresh();
        return m_image;
    }
    Drawn LastDrawn() const { return m_drawn; }

    QRectF boundingRect() const override { return m_rect; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        Refresh();
        if (!m_image.isNull())
            painter->drawImage(m_rect.topLeft(), m_image);
    }

private:
    struct Ranges {
        double lo[SERIES_COUNT] = {};
        double hi[SERIES_COUNT] = {};
        bool operator==(const Ranges& o) const
        {
            return std::equal(lo, lo + SERIES_COUNT, o.lo) && std::equal(hi, hi + SERIES_COUNT, o.hi);
        }
    };
    void ReadRanges(Ranges& r) const
    {
        for (int k = 0; k < SERIES_COUNT; ++k) {
            r.lo[k] = m_axes[k]->min();
            r.hi[k] = m_axes[k]->max();
        }
    }

    // A value axis zoomed since the image was drawn: the same columns drawn
    // again on the new scales.
    void Refresh()
    {
        if (!m_valid || m_image.isNull())
            return;
        Ranges now;
        ReadRanges(now);
        if (now == m_ranges)
            return;
        m_ranges = now;
        m_image.fill(0);
        Draw(0, m_image.width());
        m_drawn = {0, m_image.width(), true};
    }

    // Columns [from, to) decimated afresh from the buffer.
    void Replace(const CScopeBuffer& buffer, int from, int to)
    {
        const double t0 = m_t0 + from * m_width;
        const double t1 = m_t0 + to * m_width;
        const std::vector<ScopeColumn> fresh = buffer.Decimate(t0, t1, to - from);
        std::copy(fresh.begin(), fresh.end(), m_columns.begin() + from);
    }

    // Pixel columns [from, to): the band around the goal, then each shown
    // series, each over the ones before it.
    void Draw(int from, int to)
    {
        const int h = m_image.height();
        const qsizetype stride = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
        auto* bits = reinterpret_cast<QRgb*>(m_image.bits());
        for (int y = 0; y < h; ++y)
            std::fill(bits + y * stride + from, bits + y * stride + to, QRgb(0));
        const auto fill = [&](int x, int top, int bottom, QRgb colour) {
            top = std::max(top, 0);
            bottom = std::min(bottom, h - 1);
            for (QRgb* p = bits + top * stride + x; top <= bottom; ++top, p += stride)
                *p = colour;
        };
        if (m_visible[SERIES_GOAL]) {
            const double scale = (h - 1) / (m_ranges.hi[SERIES_GOAL] - m_ranges.lo[SERIES_GOAL]);
            const int band = static_cast<int>(std::lround(SETTLE_BAND * scale));
            const QRgb colour = qPremultiply(BAND_COLOUR.rgba());
            Spans(SERIES_GOAL, from, to,
                  [&](int x, int top, int bottom) { fill(x, top - band, bottom + band, colour); });
        }
        // The position over everything, the goal under it.
        for (int k : {SERIES_SPEED, SERIES_LOAD, SERIES_GOAL, SERIES_POSITION}) {
            if (!m_visible[k])
                continue;
            const QRgb colour = SERIES_COLOURS[k].rgba();
            Spans(k, from, to, [&](int x, int top, int bottom) { fill(x, top, bottom, colour); });
        }
    }

    // The rows of series k's line in pixel columns [from, to), top <= bottom:
    // a column with samples from its greatest to its least value, reaching
    // to the line's previous column; an empty column between two with
    // samples, the straight line between them. Nothing across a break.
    template <class Out>
    void Spans(int k, int from, int to, Out out) const
    {
        const int n = static_cast<int>(m_columns.size());
        const double hi = m_ranges.hi[k];
        const double scale = (m_image.height() - 1) / (hi - m_ranges.lo[k]);
        const auto row = [&](int16_t v) { return Round((hi - v) * scale); };
        struct Rows {
            int top;
            int bottom;
        };
        const auto rows = [&](const ScopeColumn& c) { return Rows{row(c.max[k]), row(c.min[k])}; };
        // Where the line leaves column p and enters column c.
        const auto ends = [&](int p, int c, int& yp, int& yc) {
            const Rows a = rows(m_columns[size_t(p)]);
            const Rows b = rows(m_columns[size_t(c)]);
            if (b.bottom < a.top) {
                yp = a.top;
                yc = b.bottom;
            } else if (b.top > a.bottom) {
                yp = a.bottom;
                yc = b.top;
            } else {
                yp = (a.top + a.bottom) / 2;
                yc = std::clamp(yp, b.top, b.bottom);
            }
        };
        const auto at = [](int p, int c, int yp, int yc, int x) {
            return Round(yp + double(yc - yp) * (x - p) / (c - p));
        };
        // From row a (the column before) to row b (this one).
        const auto step = [](int a, int b) { return b > a ? Rows{a + 1, b} : b < a ? Rows{b, a - 1} : Rows{b, b}; };

        int p = -1;
        for (int i = from - 1; i >= 0; --i) {
            if (m_columns[size_t(i)].count) {
                p = i;
                break;
            }
        }
        int next = -1;
        for (int x = from; x < to; ++x) {
            const ScopeColumn& c = m_columns[size_t(x)];
            if (c.count) {
                Rows r = rows(c);
                if (p >= 0 && !c.breakBefore) {
                    int yp = 0;
                    int yc = 0;
                    ends(p, x, yp, yc);
                    const Rows s = step(at(p, x, yp, yc, x - 1), yc);
                    r = {std::min(r.top, s.top), std::max(r.bottom, s.bottom)};
                }
                out(x, r.top, r.bottom);
                p = x;
                continue;
            }
            if (p < 0)
                continue;
            if (next <= x) {
                next = x + 1;
                while (next < n && m_columns[size_t(next)].count == 0)
                    ++next;
            }
            if (next >= n || m_columns[size_t(next)].breakBefore)
                continue;
            int yp = 0;
            int yc = 0;
            ends(p, next, yp, yc);
            const Rows s = step(at(p, next, yp, yc, x - 1), at(p, next, yp, yc, x));
            out(x, s.top, s.bottom);
        }
    }

    QChart* m_chart;
    QValueAxis* m_axes[SERIES_COUNT] = {};
    QRectF m_rect;
    qreal m_dpr = 1;
    std::vector<ScopeColumn> m_columns;
    QImage m_image;
    bool m_valid = false;
    Ranges m_ranges;
    bool m_visible[SERIES_COUNT] = {};
    double m_width = 0; // seconds a column
    double m_t0 = 0;
    double m_oldest = 0; // the buffer's extent when last drawn
    double m_newest = 0;
    Drawn m_drawn;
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
    // The page's boxes that show each trace are its legend on the screen;
    // the picture has this one.
    m_chart->legend()->setVisible(false);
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
        connect(axis, &QValueAxis::rangeChanged, this, [this] { m_traces->update(); }); // drawn on the new scale

    m_axisT->setRange(m_t0, m_t1);
    connect(m_axisT, &QValueAxis::rangeChanged, this, &CScopeChart::OnAxisChanged);
    connect(m_chart, &QChart::plotAreaChanged, this, [this] {
        // A new size: everything drawn again, from the buffer last drawn.
        m_traces->Relayout(devicePixelRatioF());
        if (m_buffer)
            Redraw(*m_buffer);
    });
    // The view made a chart of its own, which it lets go of here without
    // deleting it.
    QChart* const made = chart();
    setChart(m_chart);
    if (made != m_chart)
        delete made;
    setRenderHint(QPainter::Antialiasing, false);
    SetAxes(m_axisT, {m_axisCounts, m_axisSpeed, m_axisLoad});
    SetSpeedLoadAxesVisible(false);
}

CScopeChart::~CScopeChart() = default;

QColor CScopeChart::SeriesColour(int series)
{
    return SERIES_COLOURS[series];
}

void CScopeChart::SetSpeedLoadAxesVisible(bool visible)
{
    m_axisSpeed->setVisible(visible);
    m_axisLoad->setVisible(visible);
}

bool CScopeChart::SpeedLoadAxesVisible() const
{
    return m_axisSpeed->isVisible();
}

const QImage& CScopeChart::TraceImage() const
{
    return m_traces->Image();
}

CScopeChart::Drawn CScopeChart::LastDrawn() const
{
    return m_traces->LastDrawn();
}

void CScopeChart::FitValues()
{
    m_axisCounts->setRange(0, POSITION_MAX);
    m_axisSpeed->setRange(-SPEED_RANGE, SPEED_RANGE);
    m_axisLoad->setRange(LOAD_MIN, LOAD_MAX);
}

int CScopeChart::Columns() const
{
    return std::max(1, static_cast<int>(m_chart->plotArea().width() * devicePixelRatioF()));
}

void CScopeChart::SetSpan(double t0, double t1)
{
    if (!(t1 > t0))
        t1 = t0 + 1;
    const int columns = Columns();
    if (columns > 1) {
        // On the grid of column widths: the same columns, moved. The same
        // span and columns give or take rounding are the same width to the
        // last bit.
        double width = (t1 - t0) / columns;
        if (columns == m_gridColumns && std::fabs(width - m_gridWidth) <= 1e-9 * width)
            width = m_gridWidth;
        m_gridWidth = width;
        m_gridColumns = columns;
        const double end = std::ceil(t1 / width - 1e-9);
        t0 = (end - columns) * width;
        t1 = end * width;
    }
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
    m_buffer = &buffer;
    m_traces->Update(buffer, m_t0, m_t1, m_visible);
}

QImage CScopeChart::Picture(const CScopeBuffer& buffer, QSize size) const
{
    // Not shown: a window may not be larger than the screen.
    CScopeChart copy;
    copy.resize(size);
    for (int k = 0; k < SERIES_COUNT; ++k)
        copy.SetSeriesVisible(k, m_visible[k]);
    copy.SetSpeedLoadAxesVisible(SpeedLoadAxesVisible());
    copy.m_chart->legend()->setVisible(true);
    copy.m_axisCounts->setRange(m_axisCounts->min(), m_axisCounts->max());
    copy.m_axisSpeed->setRange(m_axisSpeed->min(), m_axisSpeed->max());
    copy.m_axisLoad->setRange(m_axisLoad->min(), m_axisLoad->max());
    copy.m_axisT->setRange(m_t0, m_t1);
    copy.grab(); // lays the chart out at its size
    copy.Redraw(buffer);
    return copy.grab().toImage();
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
    else if (!m_panning)
        emit HoverEnded();
    CNavigableChart::mouseMoveEvent(event);
}

void CScopeChart::leaveEvent(QEvent* event)
{
    emit HoverEnded();
    CNavigableChart::leaveEvent(event);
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

QImage CRunsChart::Picture(QSize size) const
{
    CRunsChart copy;
    copy.resize(size);
    copy.grab(); // lays the chart out at its size
    copy.Show(m_shown);
    copy.m_axisT->setRange(m_axisT->min(), m_axisT->max());
    copy.m_axisCounts->setRange(m_axisCounts->min(), m_axisCounts->max());
    return copy.grab().toImage();
}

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
