// Tooltips of the SCOPE page. Ranges are those of its spin boxes and slider.
// The live chart itself has none: a tooltip there would cover the traces
// that the mouse is reading; its zoom and pan are told on the Follow box.

#include "pages/scope/scopetooltips.h"

#include <algorithm>
#include <iterator>

#include <QHeaderView>
#include <QTableWidget>

#include "pages/scope/scopepage.h"

using namespace sc;

namespace {

// The run table's columns, in order.
const char* const kRunColumns[] = {
    "The run's number; its colour is the run's in the RUNS overlay (the last 8 runs).",
    "The step: from goal to goal, in position counts.",
    "The settings the servo had when the run began: P(Hold), P(Run), Range, ACC, DCC, Punch, Speed (with on or "
    "off) and dead band (DB).",
    "Rise time in seconds: from 10 % to 90 % of the step.",
    "Overshoot beyond the goal, in percent of the step.",
    "Settling time in seconds: from the step until the position stays within 5 counts of the goal.",
    "Steady-state error in position counts: the goal minus the mean position over the later half of the "
    "settled samples.",
    "Travel time in seconds per 60°, by the travel test's formula.",
    "Travel speed in revolutions per minute, by the travel test's formula.",
};

} // namespace

// Pairs each control's object name with its help text; the page has no control ids to look up, so
// the name is the only link between a text here and its widget. The names come from the constants
// in sc, so a renamed constant breaks the build here, while a control given some other name would
// simply not match its entry. The two chart names have no entry. The table is built afresh on each
// call and touches no widget, so it can be read without a page.
ToolTipTable ScopeToolTips()
{
    using T = ControlToolTip;
    // The limits in these texts are plain literals, not computed from the code that enforces them:
    // the 25 failed reads, the last 8 and last 100 runs, the 2 to 64 repeats and the spin box
    // ranges. A change to a limit has to be repeated here by hand. The figures also depend on one
    // another: with 1023 counts for 200°, one count is about 0.196°, so goal 512 is about 100.1°,
    // and one hour at 100 Hz is 360000 samples. Adjacent literals are joined with nothing between
    // them, so each piece carries its own space at the break.
    return {
        T::Named(NAME_RATE, "Sampling rate: 50 Hz, 100 Hz, or Fastest (the next status read as soon as the last "
                            "one ended). It can be changed while sampling is stopped."),
        T::Named(NAME_SAMPLE, "START reads the servo's status over and over and plots it; STOP ends the sampling. "
                              "Sampling stops by itself after 25 failed reads in a row."),
        T::Named(NAME_PAUSE, "Freezes the chart while sampling goes on; Resume draws it again."),
        T::Named(NAME_FOLLOW, "Follow: the chart shows the latest seconds. Zooming (a box drawn with the left "
                              "button, the mouse wheel; Ctrl+wheel for the values), panning (right drag) or "
                              "fitting the whole history (double-click) turns it off."),
        T::Named(NAME_FOLLOW_SECONDS, "Seconds the chart shows while it follows: 1 to 3600 s."),
        T::Named(NAME_SHOW[SERIES_GOAL], "Shows or hides the goal trace (position counts, left axis)."),
        T::Named(NAME_SHOW[SERIES_POSITION], "Shows or hides the present position trace (position counts, left "
                                             "axis; degrees on the right axis)."),
        T::Named(NAME_SHOW[SERIES_SPEED], "Shows or hides the present speed trace, as the servo reports it; its "
                                          "unit is the servo firmware's (its axis with Axes)."),
        T::Named(NAME_SHOW[SERIES_LOAD], "Shows or hides the present load (torque) trace, as the servo reports "
                                         "it; its unit is the servo firmware's (its axis with Axes)."),
        T::Named(NAME_AXES, "Shows the axes of the speed and load traces, in the servo firmware's units, to the "
                            "right of the degrees. Hidden, the traces keep their scales and the line under the chart "
                            "reads their values."),
        T::Named(NAME_LIVE, "The newest sample: goal, position (and degrees), speed and load, read once a "
                            "second."),
        T::Named(NAME_LINK, "What the link to the servo allows, measured when sampling starts: the round trip "
                            "of a status read and the most samples a second it gives; Fastest samples at that "
                            "rate."),
        T::Named(NAME_HOVER, "The sample nearest the time under the mouse: time, goal, position (and degrees), "
                             "speed and load."),
        T::Named(NAME_STATUS, "Samples kept (up to one hour at 100 Hz), status reads that failed, and the oldest "
                              "samples dropped once the history is full."),
        T::Named(NAME_GOAL, "Goal position: 0 to 1023 position counts (1023 counts are 200°), written to the servo "
                            "when you finish the entry."),
        T::Named(NAME_GOAL_SLIDER, "Goal position: 0 to 1023 position counts (1023 counts are 200°), written to the "
                                   "servo when you let go of the thumb, or at once with a key or a click."),
        T::Named(NAME_STEP_A, "Step start A: 0 to 1023 position counts."),
        T::Named(NAME_STEP_B, "Step end B: 0 to 1023 position counts."),
        T::Named(NAME_STEP_MODE, "Single: one step from A to B, one run. Square: steps between B and A, one every "
                                 "dwell, each step a run, until STEP is pressed again. Repeat ×N: the step from "
                                 "rest at A to B, again and again, merged into one run by the time since each goal "
                                 "reached the servo."),
        T::Named(NAME_REPEATS, "Repeat ×N: 2 to 64 repeats at most. The repeats end once the merged response has "
                               "its samples 2 ms apart or closer around 10 %, 90 % and settling."),
        T::Named(NAME_DWELL, "Dwell: 100 to 60000 ms. The time at A before the step, and between two steps of the "
                             "square wave."),
        T::Named(NAME_STEP, "Sends the goal to A, waits one dwell, then steps to B (Single) or keeps stepping "
                            "between B and A (Square). Pressed again (STOP), it stops."),
        T::Named(NAME_VIEW, "RUNS shows the last 8 runs overlaid, aligned at their step; LIVE goes back to the "
                            "live chart."),
        T::Named(NAME_FIT_RUN, "Shows the runs overlay fitted to the responses: from the step until the runs have "
                               "settled, and the counts they went through."),
        T::Named(NAME_RUN_TABLE, "One line per run (the last 100): its step, the settings it ran with (the whole "
                                 "text in the cell's tooltip) and its figures. Drag the bar above it to give it more "
                                 "rows."),
        T::Named(NAME_EXPORT_SAMPLES, "Saves every sample kept as CSV: time in seconds, goal, position, speed, "
                                      "load, with \".\" as the decimal separator; an empty line where nothing "
                                      "was sampled."),
        T::Named(NAME_EXPORT_RUNS, "Saves the runs of the table as CSV: number, step, settings, figures and the "
                                   "step's time on the samples' clock, with \".\" as the decimal separator."),
        T::Named(NAME_EXPORT_CHART, "Saves the chart shown (live or the runs overlay) as a PNG picture, laid out "
                                    "at the chart's size on the screen and at least 1200 x 600 pixels."),
        T::Named(NAME_CLEAR_RUNS, "Empties the run table and the runs overlay; the samples stay."),
        T::Named(NAME_SWEEP, "Opens \"Sweep a setting\": one of P(Run), P(Hold), ACC, DCC, Punch or DeadBand "
                             "tried at a list of values, a few step runs each, with a table of their figures and "
                             "the best value marked; the original value is written back at the end."),
    };
}

// Works in two steps, because a column of the run table is not a widget and has no object name:
// the controls get their texts by name, then the header items get theirs by position. Call it once
// the page's controls and the table's header items exist, since whatever is made later is not
// visited. The page is dereferenced unchecked and must not be null.
void SetScopeToolTips(QWidget* page)
{
    // Done before the table lookup, so the early return below costs only the column texts.
    ApplyToolTips(page, ScopeToolTips());
    // The search goes through all descendants, so the table is found however deeply the layouts
    // and the splitter nest it. Both type and name must match. Latin-1 is enough here because the
    // object name is plain ASCII.
    auto* table = page->findChild<QTableWidget*>(QString::fromLatin1(NAME_RUN_TABLE));
    if (!table)
        return;
    // The smaller count keeps both lookups in range if the table and the list of texts drift
    // apart. Both are 9 now; a table of 10 columns would give min(10, 9) = 9 and leave the last
    // one without a text. The cast is needed because std::min takes two values of one type and
    // std::size yields an unsigned one.
    const int columns = std::min(table->columnCount(), static_cast<int>(std::size(kRunColumns)));
    // Texts are matched by index alone, so a column inserted or moved in the table needs the same
    // change in kRunColumns, or the texts after it describe the wrong figures.
    for (int c = 0; c < columns; ++c) {
        // A QTableWidget returns null for a column whose header item was never set; such a column
        // is skipped. The text is decoded as UTF-8 because one of them holds "60°", whose degree
        // sign is two bytes and would show as two characters if read as Latin-1.
        if (QTableWidgetItem* header = table->horizontalHeaderItem(c))
            header->setToolTip(QString::fromUtf8(kRunColumns[c]));
    }
}
