#include "check/checkreport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "scope/scopecsv.h"
#include "settings/settingstext.h"

namespace {

// Up to three decimals, trailing zeros dropped: "12.5", "0.125", "3".
std::string Number(double value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    std::string text(buffer, r.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

std::string ValueText(double value)
{
    return std::isnan(value) ? "-" : Number(value);
}

std::string Pad(const std::string& text, size_t width)
{
    // Width in characters: UTF-8 continuation bytes take no column.
    const size_t columns = static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

} // namespace

std::string CheckNumberText(double value)
{
    return ValueText(value);
}

std::string CheckOutcomeText(const CheckReport& report)
{
    if (report.cancelled)
        return "CANCELLED";
    if (!report.error.empty() || !report.restoreError.empty())
        return "ERROR";
    return report.Passed() ? "PASS" : "FAIL";
}

std::string CheckReportText(const CheckReport& report)
{
    std::string text = "Health check: " + CheckOutcomeText(report) + " (profile " + report.profile + "; " +
                       std::to_string(report.Count(CheckVerdict::Pass)) + " pass, " +
                       std::to_string(report.Count(CheckVerdict::Fail)) + " fail, " +
                       std::to_string(report.Count(CheckVerdict::Skipped)) + " skipped; " +
                       Number(report.seconds) + " s)\n";
    if (!report.error.empty())
        text += "Stopped: " + report.error + "\n";
    if (report.cancelled)
        text += "Stopped: cancelled\n";
    if (!report.restoreError.empty())
        text += "Warning: " + report.restoreError + "\n";
    for (const CheckStepTime& step : report.steps) {
        if (!step.ran)
            continue;
        text += "\n" + std::string(CheckStepName(step.step)) + " (" + Number(step.seconds) + " s)\n";
        for (const CheckLine& line : report.lines) {
            if (line.measure->step != step.step)
                continue;
            text += "  " + Pad(line.measure->key, 28) + Pad(ValueText(line.value), 9) + Pad(line.measure->unit, 10) +
                    Pad(line.limit.empty() ? "-" : line.limit, 12) + Pad(CheckVerdictText(line.verdict), 8);
            text += line.note;
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            text += "\n";
        }
    }
    return text;
}

std::string CheckReportJson(const CheckReport& report)
{
    const auto orNull = [](double v) { return std::isnan(v) ? std::string("null") : Number(v); };
    std::string json = "{\n  \"verdict\": " + JsonString(CheckOutcomeText(report)) +
                       ",\n  \"passed\": " + (report.Passed() ? "true" : "false") +
                       ",\n  \"profile\": " + JsonString(report.profile) +
                       ",\n  \"seconds\": " + Number(report.seconds) +
                       ",\n  \"error\": " + (report.error.empty() ? "null" : JsonString(report.error)) +
                       ",\n  \"restore_error\": " +
                       (report.restoreError.empty() ? "null" : JsonString(report.restoreError)) +
                       ",\n  \"cancelled\": " + (report.cancelled ? "true" : "false") + ",\n  \"steps\": [";
    bool first = true;
    for (const CheckStepTime& step : report.steps) {
        json += std::string(first ? "\n" : ",\n") + "    {\"name\": " + JsonString(CheckStepName(step.step)) +
                ", \"ran\": " + (step.ran ? "true" : "false") + ", \"seconds\": " + Number(step.seconds) + "}";
        first = false;
    }
    json += "\n  ],\n  \"measurements\": [";
    first = true;
    for (const CheckLine& line : report.lines) {
        json += std::string(first ? "\n" : ",\n") + "    {\"key\": " + JsonString(line.measure->key) +
                ", \"step\": " + JsonString(CheckStepName(line.measure->step)) + ", \"value\": " + orNull(line.value) +
                ", \"unit\": " + JsonString(line.measure->unit) +
                ", \"limit\": " + (line.limit.empty() ? "null" : JsonString(line.limit)) +
                ", \"verdict\": " + JsonString(CheckVerdictText(line.verdict)) +
                ", \"note\": " + JsonString(line.note) + "}";
        first = false;
    }
    json += "\n  ]\n}\n";
    return json;
}

std::string CheckReportCsv(const CheckReport& report)
{
    std::string csv = "key,step,value,unit,limit,verdict,note\n";
    for (const CheckLine& line : report.lines) {
        csv += CsvField(line.measure->key) + "," + CsvField(CheckStepName(line.measure->step)) + "," +
               (std::isnan(line.value) ? std::string() : Number(line.value)) + "," + CsvField(line.measure->unit) +
               "," + CsvField(line.limit) + "," + CheckVerdictText(line.verdict) + "," + CsvField(line.note) + "\n";
    }
    return csv;
}
