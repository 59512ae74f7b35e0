/*
 * Words a measured figure for display, checking for a missing value before too few samples.
 */
#include "base/timefigure.h"

#include "base/valuecalc.h"

bool TimeFigure::Resolved() const
{
    return Measured() && samples >= TIME_FIGURE_MIN_SAMPLES;
}

std::string TimeFigureText(const TimeFigure& figure, double scale, int decimals, const std::string& unit)
{
    if (!figure.Measured())
        return "--";
    if (!figure.Resolved())
        return "not resolved";
    std::string text = CValueCalc::FixedText(figure.value * scale, decimals);
    // NaN differs from itself, so an unknown resolution leaves out the "±" part.
    if (figure.resolution == figure.resolution)
        text += " \u00B1 " + CValueCalc::FixedText(figure.resolution * scale, decimals);
    if (!unit.empty())
        text += " " + unit;
    return text;
}
