#include "scope/scopecsv.h"

#include <charconv>
#include <cmath>

#include <QString>

namespace {

void AppendInt(std::string& out, long value)
{
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

// Fixed notation with `decimals` digits; nothing for NaN or infinity.
void AppendFixed(std::string& out, double value, int decimals)
{
    if (!std::isfinite(value))
        return;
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
                      "rise_s,overshoot_pct,settling_s,steady_error,travel_s,s_per_60,rpm,step_s\r\n";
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
        for (int v : {s.pHold, s.pRun, s.range, s.acc, s.dcc, s.punch, s.speed, s.speedEnable, s.deadBand}) {
            out += ',';
            if (s.read)
                AppendInt(out, v);
        }
        const bool valid = m.valid;
        const double nan = std::nan("");
        out += ',';
        AppendFixed(out, valid ? m.rise.value : nan, 3);
        out += ',';
        AppendFixed(out, valid ? m.overshootPct : nan, 1);
        out += ',';
        AppendFixed(out, valid ? m.settling.value : nan, 3);
        out += ',';
        AppendFixed(out, valid ? m.steadyError : nan, 1);
        out += ',';
        AppendFixed(out, valid ? m.travel.value : nan, 3);
        out += ',';
        const bool travelled = valid && m.travel.Measured();
        AppendFixed(out, travelled ? double(m.speed.secPer60) : nan, 2);
        out += ',';
        if (travelled && m.speed.rpmFinite)
            AppendInt(out, m.speed.rpm);
        out += ',';
        AppendFixed(out, r.stepTime, 6);
        out += "\r\n";
    }
    return out;
}
