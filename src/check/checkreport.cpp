/*
 * Renders a CheckReport as text for people, as JSON and as CSV, without changing it. Each report
 * line points to its row in the measurement table, which supplies the key, unit and step, so that
 * pointer must be set. The readable report is put together from the smaller texts for outcome,
 * counts, failures and values, and the JSON takes its verdict from the same outcome function. A
 * value that was not obtained is NaN and shows as "-" in the readable report and as an empty cell
 * in the CSV.
 */
#include "check/checkreport.h"

#include <algorithm>
#include <cmath>

#include "base/jsonwriter.h"
#include "base/numbertext.h"
#include "base/timefigure.h"
#include "scope/scopecsv.h"

namespace {

// A text that fills its column or overruns it is not cut but gets one blank, so neighbouring
// columns never touch. "s/60°" has 6 bytes but 5 characters, so at width 10 it gets 5 blanks.
std::string Pad(const std::string& text, size_t width)
{
    // Width in characters: UTF-8 continuation bytes take no column.
    const size_t columns = static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

// Hands over only the numbers; the unit stays with the measurement.
TimeFigure FigureOf(const CheckLine& line)
{
    TimeFigure figure;
    figure.value = line.value;
    figure.resolution = line.resolution;
    figure.samples = line.samples;
    return figure;
}

// Decimals a time figure is shown with, by its unit.
int TimeDecimals(const std::string& unit)
{
    // Whole rpm, tenths of a millisecond, and thousandths for the rest, which are the s and s/60°
    // figures.
    return unit == "rpm" ? 0 : unit == "ms" ? 1 : 3;
}

} // namespace

// Tests for NaN first, so that a missing number appears as a dash in its column.
std::string CheckNumberText(double value)
{
    return std::isnan(value) ? "-" : ShortNumberText(value, 3);
}

// A timed value is written as a time figure if it has a resolution or was skipped; otherwise it is
// a plain number, and NaN gives "-" in either case. The callers put the unit after the text
// themselves.
std::string CheckValueText(const CheckLine& line)
{
    // A time figure put in as a plain number ("already there": 0) has no
    // resolution and no samples; one that was not resolved is SKIPPED.
    const bool figure = line.measure->timed && !std::isnan(line.value) &&
                        (!std::isnan(line.resolution) || line.verdict == CheckVerdict::Skipped);
    if (!figure)
        return CheckNumberText(line.value);
    return TimeFigureText(FigureOf(line), 1, TimeDecimals(line.measure->unit), "");
}

// The order of the tests sets the precedence: a failed put-back, then a cancel, then an error. A
// run with both a cancel and an error is therefore CANCELLED, and Passed() decides only when none
// of the three applies.
std::string CheckOutcomeText(const CheckReport& report)
{
    // A put-back that failed outweighs a cancel: the servo is not as it was.
    if (!report.restoreError.empty())
        return "ERROR";
    if (report.cancelled)
        return "CANCELLED";
    if (!report.error.empty())
        return "ERROR";
    return report.Passed() ? "PASS" : "FAIL";
}

// The first three counts appear even when zero, as in "3 pass, 0 fail, 0 skipped"; the info count
// is added only when there is one.
std::string CheckCountsText(const CheckReport& report)
{
    std::string text = std::to_string(report.Count(CheckVerdict::Pass)) + " pass, " +
                       std::to_string(report.Count(CheckVerdict::Fail)) + " fail, " +
                       std::to_string(report.Count(CheckVerdict::Skipped)) + " skipped";
    if (const size_t info = report.Count(CheckVerdict::Info))
        text += ", " + std::to_string(info) + " info";
    return text;
}

// The unit is left out when there is no value, so that the text never reads "- ms".
std::string CheckFailedLineText(const CheckLine& line)
{
    std::string text = std::string(line.measure->name) + ": " + CheckValueText(line);
    if (!std::isnan(line.value) && *line.measure->unit)
        text += std::string(" ") + line.measure->unit;
    if (!line.limit.empty())
        text += " (limit " + line.limit + ")";
    return text;
}

// Joins the failed lines with "; ". The result is empty when nothing failed, which CheckReportText
// uses to leave out its "Failed:" line.
std::string CheckFailedText(const CheckReport& report)
{
    std::string text;
    for (const CheckLine* line : report.Failed())
        text += (text.empty() ? "" : "; ") + CheckFailedLineText(*line);
    return text;
}

// Puts the outcome and the reasons for it first, each reason only if present, and then one section
// for each step that ran.
std::string CheckReportText(const CheckReport& report)
{
    std::string text = "Health check: " + CheckOutcomeText(report) + " (profile " + report.profile + "; " +
                       CheckCountsText(report) + "; " + ShortNumberText(report.seconds, 3) + " s)\n";
    const std::string failed = CheckFailedText(report);
    if (!failed.empty())
        text += "Failed: " + failed + "\n";
    if (!report.stall.empty())
        text += "Stall: " + report.stall + " (the lines that follow from it say so)\n";
    if (!report.error.empty())
        text += "Stopped: " + report.error + "\n";
    if (report.cancelled)
        text += "Stopped: cancelled\n";
    if (!report.restoreError.empty())
        text += "Warning: " + report.restoreError + "\n";
    // A step that did not run is dropped here together with its lines, whereas the JSON lists it
    // with "ran" set to false.
    for (const CheckStepTime& step : report.steps) {
        if (!step.ran)
            continue;
        text += "\n" + std::string(CheckStepName(step.step)) + " (" + ShortNumberText(step.seconds, 3) + " s";
        if (step.repeats > 0)
            text += ", " + std::to_string(step.repeats) + " moves repeated";
        text += ")\n";
        if (step.step == CheckStep::Link && !report.link.empty())
            text += "  " + report.link + "\n";
        // Goes through all lines for each step and picks out its own, so report.lines need not be
        // grouped by step; within a section their order is kept.
        for (const CheckLine& line : report.lines) {
            if (line.measure->step != step.step)
                continue;
            // The longest key, pulse.failsafe_error_counts, has 27 characters, so a width of 28
            // leaves one blank after it. A longer key would push its row out of line.
            text += "  " + Pad(line.measure->key, 28) + Pad(CheckValueText(line), 15) + Pad(line.measure->unit, 10) +
                    Pad(line.limit.empty() ? "-" : line.limit, 12) + Pad(CheckVerdictText(line.verdict), 8);
            text += line.note;
            // Without a note the line would end in the padding of the verdict column, so the
            // blanks are removed.
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            text += "\n";
        }
    }
    return text;
}

// Each Key must be followed by exactly one value, object or array, and each Begin closed by its
// End in reverse order.
std::string CheckReportJson(const CheckReport& report)
{
    CJsonWriter json;
    json.BeginObject();
    // The verdict can be CANCELLED or ERROR as well as PASS or FAIL, while "passed" takes Passed()
    // directly.
    json.Key("verdict").String(CheckOutcomeText(report));
    json.Key("passed").Bool(report.Passed());
    json.Key("profile").String(report.profile);
    json.Key("seconds").Number(report.seconds);
    json.Key("error");
    json.StringOrNull(report.error);
    json.Key("restore_error");
    json.StringOrNull(report.restoreError);
    json.Key("cancelled").Bool(report.cancelled);
    json.Key("link");
    json.StringOrNull(report.link);
    json.Key("stall");
    json.StringOrNull(report.stall);
    json.Key("counts").BeginObject();
    json.Key("pass").Int(int64_t(report.Count(CheckVerdict::Pass)));
    json.Key("fail").Int(int64_t(report.Count(CheckVerdict::Fail)));
    json.Key("skipped").Int(int64_t(report.Count(CheckVerdict::Skipped)));
    json.Key("info").Int(int64_t(report.Count(CheckVerdict::Info)));
    json.EndObject();
    json.Key("steps").BeginArray();
    for (const CheckStepTime& step : report.steps) {
        json.BeginObject();
        json.Key("name").String(CheckStepName(step.step));
        json.Key("ran").Bool(step.ran);
        json.Key("seconds").Number(step.seconds);
        json.Key("repeats").Int(step.repeats);
        json.EndObject();
    }
    json.EndArray();
    json.Key("measurements").BeginArray();
    for (const CheckLine& line : report.lines) {
        json.BeginObject();
        json.Key("key").String(line.measure->key);
        json.Key("name").String(line.measure->name);
        json.Key("step").String(CheckStepName(line.measure->step));
        json.Key("value").Number(line.value);
        json.Key("resolution").Number(line.resolution);
        // Only timed measurements have a "samples" key, so a reader of the JSON has to allow for
        // its absence.
        if (line.measure->timed)
            json.Key("samples").Int(line.samples);
        json.Key("unit").String(line.measure->unit);
        json.Key("limit");
        json.StringOrNull(line.limit);
        json.Key("verdict").String(CheckVerdictText(line.verdict));
        json.Key("note").String(line.note);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.Text() + "\n";
}

// The order of the fields in each row must match the header line. Value and resolution have their
// own columns, unlike in the readable report, where they share one text.
std::string CheckReportCsv(const CheckReport& report)
{
    std::string csv = "key,step,value,resolution,unit,limit,verdict,note\n";
    // Gives an empty cell for NaN instead of the "-" of CheckNumberText, so that the number
    // columns contain nothing but numbers.
    const auto number = [](double v) { return std::isnan(v) ? std::string() : ShortNumberText(v, 3); };
    for (const CheckLine& line : report.lines) {
        csv += CsvField(line.measure->key) + "," + CsvField(CheckStepName(line.measure->step)) + "," +
               number(line.value) + "," + number(line.resolution) + "," + CsvField(line.measure->unit) + "," +
               CsvField(line.limit) + "," + CheckVerdictText(line.verdict) + "," + CsvField(line.note) + "\n";
    }
    return csv;
}
