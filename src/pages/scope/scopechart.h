#pragma once

#include <vector>

#include <QChartView>
#include <QImage>

#include "scope/scopebuffer.h"
#include "scope/scoperun.h"

class QAreaSeries;
class QLineSeries;
class QValueAxis;

// A chart view that zooms and pans on both axes: the wheel zooms the time
// around the mouse, Ctrl+wheel the values; a left drag zooms into the box
// drawn; a right drag pans; a double-click asks for everything to be fitted
// (FitRequested), which the chart's owner or the chart itself does.
class CNavigableChart : public QChartView {
    Q_OBJECT
public:
    explicit CNavigableChart(QWidget* parent = nullptr);

    QValueAxis* TimeAxis() const { return m_axisT; }

signals:
    void FitRequested();

protected:
    // The time axis and the value axes zoomed together (the first is the
    // one shown on the left).
    void SetAxes(QValueAxis* time, std::vector<QValueAxis*> values);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    QValueAxis* m_axisT = nullptr;
    std::vector<QValueAxis*> m_values;
    bool m_panning = false;
    QPointF m_panFrom;
};

// The live plot: goal and present position in counts (left axis, with
// degrees on a right axis at 200/1023 degrees per count), speed and load as
// raw numbers on scales of their own. It draws a decimated view of the
// buffer, the least and greatest value per pixel column and series, and
// breaks its lines where reads failed.
//
// Qt Charts gives the axes, the legend and the zoom; the traces are one item
// in the chart's scene that shows a cached image of the plot area. Each pixel
// column of the image is drawn from its own column of the decimation and the
// one before it (a vertical run of pixels from the least to the greatest
// value, reaching to the line's previous column; empty columns between two
// samples get the straight line between them), so a column can be drawn
// again alone and comes out the same. A redraw therefore decimates and draws
// only what changed: the columns at the right edge that new samples reached,
// the image moved left by whole columns when the span moved by whole columns
// (SetSpan puts the span on a grid of column widths), and the columns at the
// left edge whose oldest samples the full buffer let go. A change of size,
// zoom, value range or shown series draws everything again.
//
// Speed and load have scales of their own, with their zeros at different
// heights, so that the two do not lie on one another at rest; their axes are
// hidden unless asked for (SetSpeedLoadAxesVisible), leaving the width to
// the plot: the hover line reads their values. The ±5-count settling band is
// shaded around the goal.
//
// Zoom and pan as CNavigableChart; a change of the time span by the user is
// a user view change (UserViewChanged), which the page takes as leaving
// follow mode. Mouse moves report the time under the mouse.
class CScopeChart : public CNavigableChart {
    Q_OBJECT
public:
    explicit CScopeChart(QWidget* parent = nullptr);
    ~CScopeChart() override;

    // The time span shown, in seconds, moved to the nearest whole number of
    // column widths at or after t1 (the same width), so that a span that
    // follows the newest sample moves by whole columns.
    void SetSpan(double t0, double t1);
    double SpanStart() const { return m_t0; }
    double SpanEnd() const { return m_t1; }

    // Draws the buffer's samples over the span: only what changed since the
    // last redraw of the same buffer. The buffer must stay until the chart
    // goes or is given another: a change of size draws from it again.
    void Redraw(const CScopeBuffer& buffer);

    void SetSeriesVisible(int series, bool visible);
    bool SeriesVisible(int series) const { return m_visible[series]; }
    void SetSpeedLoadAxesVisible(bool visible);
    bool SpeedLoadAxesVisible() const;

    // The pixel columns of the plot area (at least 1), in device pixels.
    int Columns() const;

    // The value axes back to their whole ranges.
    void FitValues();
    QValueAxis* CountsAxis() const { return m_axisCounts; }
    QValueAxis* DegreesAxis() const { return m_axisDegrees; }
    QValueAxis* SpeedAxis() const { return m_axisSpeed; }
    QValueAxis* LoadAxis() const { return m_axisLoad; }

    // The chart as a picture of `size` (logical pixels), laid out afresh at
    // that size with the same span, value ranges and series.
    QImage Picture(const CScopeBuffer& buffer, QSize size) const;

    // The traces' image (the plot area, in device pixels), and the pixel
    // columns [first, end) the last redraw drew; for tests.
    const QImage& TraceImage() const;
    struct Drawn {
        int first = 0;
        int end = 0;
        bool whole = false;
    };
    Drawn LastDrawn() const;
    // The colour each series is drawn in.
    static QColor SeriesColour(int series);

signals:
    void UserViewChanged(double t0, double t1);
    void Hovered(double t);
    // The mouse left the plot.
    void HoverEnded();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    class CTraceItem;
    void OnAxisChanged(qreal lo, qreal hi);

    QChart* m_chart;
    QValueAxis* m_axisCounts;
    QValueAxis* m_axisDegrees;
    QValueAxis* m_axisSpeed;
    QValueAxis* m_axisLoad;
    QLineSeries* m_legend[SERIES_COUNT] = {}; // no points: legend entries and colours
    CTraceItem* m_traces = nullptr;
    const CScopeBuffer* m_buffer = nullptr;   // the last one drawn
    bool m_visible[SERIES_COUNT] = {true, true, true, true};
    double m_t0 = 0;
    double m_t1 = 10;
    bool m_setting = false; // our own axis change, not the user's
    double m_gridWidth = 0; // the column width SetSpan last put the span on
    int m_gridColumns = 0;
};

// The last runs overlaid, each in its own colour, aligned at their step: the
// time axis starts at the step. A run's line breaks where nothing was
// sampled; the ±5-count settling band is shaded around each run's goal.
// Zoom and pan as CNavigableChart; a double-click fits everything, FitToRun
// the responses: from the step until the last run has settled.
class CRunsChart : public CNavigableChart {
    Q_OBJECT
public:
    static constexpr int MAX_RUNS = 8;

    explicit CRunsChart(QWidget* parent = nullptr);
    // The runs to overlay, the last MAX_RUNS of them; the view fits to them.
    void Show(const std::vector<ScopeRun>& runs);
    void FitToRun();
    void FitAll();
    // The overlay as a picture of `size` (logical pixels), laid out afresh
    // at that size with the same runs and ranges.
    QImage Picture(QSize size) const;
    // The colour run `index` of the shown ones gets.
    static QColor RunColour(int index);

    QValueAxis* CountsAxis() const { return m_axisCounts; }
    // The lines drawn for the runs: one per stretch of samples.
    const std::vector<QLineSeries*>& Lines() const { return m_lines; }

private:
    QChart* m_chart;
    QValueAxis* m_axisCounts;
    std::vector<QLineSeries*> m_lines;
    std::vector<QAreaSeries*> m_bands;
    std::vector<ScopeRun> m_shown;
};
