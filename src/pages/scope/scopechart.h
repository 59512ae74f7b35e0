#pragma once

#include <vector>

#include <QChartView>

#include "scope/scopebuffer.h"
#include "scope/scoperun.h"

class QLineSeries;
class QValueAxis;

// The live plot: goal and present position in counts (left axis, with
// degrees on a right axis at 200/1023 degrees per count), speed and load as
// raw numbers on an axis of their own. It draws a decimated view of the
// buffer, two points (least and greatest) per pixel column and series, and
// breaks its lines where reads failed.
//
// Qt Charts gives the axes, the legend and the zoom; the traces themselves
// are one item in the chart's scene that paints the columns as polylines.
// Handing the chart's line series a few thousand points per frame costs about
// a microsecond a point (their hit-test shapes are rebuilt), which alone
// would take half of a 16 ms frame for four series at 1200 pixels; the item
// draws the same lines in a fraction of that.
//
// Left drag zooms into a time span, the wheel zooms around the mouse, right
// drag pans; each of these is a user view change (UserViewChanged), which the
// page takes as leaving follow mode. Mouse moves report the time under the
// mouse.
class CScopeChart : public QChartView {
    Q_OBJECT
public:
    explicit CScopeChart(QWidget* parent = nullptr);

    // The time span shown, in seconds.
    void SetSpan(double t0, double t1);
    double SpanStart() const { return m_t0; }
    double SpanEnd() const { return m_t1; }

    // Draws the buffer's samples over the span.
    void Redraw(const CScopeBuffer& buffer);

    void SetSeriesVisible(int series, bool visible);
    bool SeriesVisible(int series) const { return m_visible[series]; }

    // The pixel columns of the plot area (at least 1).
    int Columns() const;

signals:
    void UserViewChanged(double t0, double t1);
    void Hovered(double t);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class CTraceItem;
    void OnAxisChanged(qreal lo, qreal hi);

    QChart* m_chart;
    QValueAxis* m_axisT;
    QValueAxis* m_axisCounts;
    QValueAxis* m_axisDegrees;
    QValueAxis* m_axisRaw;
    QLineSeries* m_legend[SERIES_COUNT] = {}; // no points: legend entries and colours
    CTraceItem* m_traces = nullptr;
    bool m_visible[SERIES_COUNT] = {true, true, true, true};
    double m_t0 = 0;
    double m_t1 = 10;
    bool m_setting = false; // our own axis change, not the user's
    bool m_panning = false;
    QPointF m_panFrom;
};

// The last runs overlaid, each in its own colour, aligned at their step: the
// time axis starts at the step.
class CRunsChart : public QChartView {
    Q_OBJECT
public:
    static constexpr int MAX_RUNS = 8;

    explicit CRunsChart(QWidget* parent = nullptr);
    // The runs to overlay, the last MAX_RUNS of them.
    void Show(const std::vector<ScopeRun>& runs);
    // The colour run `index` of the shown ones gets.
    static QColor RunColour(int index);

private:
    QChart* m_chart;
    QValueAxis* m_axisT;
    QValueAxis* m_axisCounts;
    std::vector<QLineSeries*> m_series;
};
