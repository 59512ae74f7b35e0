/*
 * Turns recorded samples and finished runs into CSV text held in one string, leaving the writing
 * of files to the caller. Both tables build their lines by appending to that string through shared
 * number helpers based on std::to_chars, which ignores the locale. A value that cannot be given
 * becomes an empty field, so the columns stay lined up with the header.
 */
#include "scope/scopecsv.h"

#include <charconv>
#include <cmath>

#include <QString>

namespace {

void AppendInt(std::string& out, long value)
{
    // Room for any 64-bit value: at most 19 digits and a sign.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// Fixed notation with `decimals` digits; nothing for NaN or infinity.
void AppendFixed(std::string& out, double value, int decimals)
{
    if (!std::isfinite(value))
        return;
    // A finite value too long for 64 characters is left out like NaN, as to_chars then reports an
    // error.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec == std::errc())
        out.append(buffer, r.ptr);
}

} // namespace

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string SamplesCsv(const std::vector<ScopeSample>& samples)
{
    std::string out = "time_s,goal,position,speed,load\r\n";
    out.reserve(out.size() + samples.size() * 32);
    for (const ScopeSample& s : samples) {
        // The blank line goes before the sample that carries the gap mark, so a marked first
        // sample puts one straight after the header.
        if (GapBefore(s))
            out += "\r\n";
        AppendFixed(out, s.t, 6);
        out += ',';
        AppendInt(out, s.goal);
        out += ',';
        AppendInt(out, s.position);
        out += ',';
        AppendInt(out, s.speed);
        out += ',';
        AppendInt(out, s.load);
        out += "\r\n";
    }
    return out;
}

std::string RunsCsv(const std::vector<ScopeRun>& runs)
{
    std::string out = "run,from,to,settings,p_hold,p_run,range,acc,dcc,punch,speed,speed_enable,dead_band,"
                      "rise_s,rise_resolution_s,overshoot_pct,settling_s,settling_resolution_s,steady_error,travel_s,"
                      "travel_resolution_s,s_per_60,s_per_60_resolution,rpm,rpm_resolution,step_s,repeats\r\n";
    for (const ScopeRun& r : runs) {
        const RunSettings& s = r.settings;
        const StepMetrics& m = r.metrics;
        AppendInt(out, r.number);
        out += ',';
        AppendInt(out, r.from);
        out += ',';
        AppendInt(out, r.to);
        out += ',';
        out += CsvField(s.Label());
        // Settings that were not read still give their nine commas, so that the figures after them
        // keep their columns.
        for (int v : {s.pHold, s.pRun, s.range, s.acc, s.dcc, s.punch, s.speed, s.speedEnable, s.deadBand}) {
            out += ',';
            if (s.read)
                AppendInt(out, v);
        }
        const bool valid = m.valid;
        // AppendFixed writes nothing for NaN, so passing it leaves the field empty.
        const double nan = std::nan("");
        // A time figure: its value, then its resolution ("not resolved"
        // when too few samples covered it; empty when there is no value).
        const auto figure = [&](const TimeFigure& f, int decimals) {
            // The resolution gets one digit more than the value: a rise of 0.12 s with a
            // resolution of 0.01 s gives 0.120,0.0100.
            out += ',';
            AppendFixed(out, valid ? f.value : nan, decimals);
            out += ',';
            if (valid && f.Measured() && !f.Resolved())
                out += "not resolved";
            else if (valid)
                AppendFixed(out, f.resolution, decimals + 1);
        };
        figure(m.rise, 3);
        out += ',';
        AppendFixed(out, valid ? m.overshootPct : nan, 1);
        figure(m.settling, 3);
        out += ',';
        AppendFixed(out, valid ? m.steadyError : nan, 1);
        figure(m.travel, 3);
        figure(m.secPer60, 2);
        out += ',';
        // The whole number comes from m.speed, cut toward zero by TravelSpeedOver: 0.15 s/60°
        // gives 66, not 67.
        if (valid && m.rpm.Measured())
            AppendInt(out, m.speed.rpm);
        out += ',';
        if (valid && m.rpm.Measured() && !m.rpm.Resolved())
            out += "not resolved";
        else if (valid)
            AppendFixed(out, m.rpm.resolution, 1);
        out += ',';
        AppendFixed(out, r.stepTime, 6);
        out += ',';
        AppendInt(out, r.repeats);
        out += "\r\n";
    }
    return out;
}
