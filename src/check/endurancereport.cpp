/*
 * Works out the trend of a run and writes its figures as terminal text, JSON and CSV rows.
 * EnduranceTrendOf averages the first and last stretch of the cycles, and EnduranceTrendText words
 * the result; the text and JSON reports share Outcome() for the verdict. Decimals in text and CSV
 * go through EnduranceFixed, where NaN becomes an empty string, so the functions that print a
 * travel time for a reader turn NaN into "-" first.
 */
#include "check/endurance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/jsonwriter.h"
#include "base/numbertext.h"
#include "base/valuecalc.h"
#include "check/endurancetext.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double HOUR_S = 3600;

std::string Fixed(double value, int decimals)
{
    return EnduranceFixed(value, decimals);
}

// "0.074 ± 0.020", "0.074" without a resolution, "-" for none.
std::string TravelText(const EnduranceCycle& c)
{
    if (std::isnan(c.travelS))
        return "-";
    return Fixed(c.travelS, 3) + (std::isnan(c.travelResolutionS) ? "" : " \u00B1 " + Fixed(c.travelResolutionS, 3));
}

} // namespace

std::string EnduranceFixed(double value, int decimals)
{
    if (std::isnan(value))
        return "";
    const std::string text = CValueCalc::FixedText(value, decimals);
    // A value that rounds to zero loses its minus sign: -0.04 to one decimal is "-0.0" and becomes
    // "0.0", while "-0.5" holds another digit and keeps its sign.
    return text.find_first_not_of("-0.") == std::string::npos && text[0] == '-' ? text.substr(1) : text;
}

// Part seconds are cut off and negative times count as 0: 3725.9 gives 3725, so 1 hour, 2 minutes
// and 5 seconds, "01:02:05". Hours are not wrapped into days; 30 days read "720:00:00".
std::string EnduranceClock(double seconds)
{
    const long s = std::max(0L, std::lround(std::floor(seconds)));
    // Holds "MM:SS" without a terminator, hence the explicit length of 5 below.
    char buffer[32];
    const auto two = [](char* p, long v) {
        p[0] = char('0' + v / 10 % 10);
        p[1] = char('0' + v % 10);
    };
    const std::string hours = std::to_string(s / 3600);
    two(buffer, s / 60 % 60);
    buffer[2] = ':';
    two(buffer + 3, s % 60);
    return (hours.size() < 2 ? "0" + hours : hours) + ":" + std::string(buffer, 5);
}

EnduranceTrend EnduranceTrendOf(const std::vector<EnduranceCycle>& cycles, double seconds)
{
    EnduranceTrend trend;
    const auto mean = [](auto begin, auto end) {
        EnduranceFigures f;
        double travel = 0;
        size_t arrived = 0;
        for (auto c = begin; c != end; ++c) {
            ++f.cycles;
            // A cycle that did not arrive stays out of the travel mean but counts in the others:
            // with 0.1 s, 0.2 s and NaN the travel is 0.15 s over two, while overshoot is averaged
            // over three.
            if (!std::isnan(c->travelS)) {
                travel += c->travelS;
                ++arrived;
            }
            f.overshootPct += c->overshootPct;
            f.peakLoad += c->peakLoad;
            f.errorCounts += c->errorCounts;
        }
        f.travelS = arrived ? travel / double(arrived) : NaN;
        if (f.cycles) {
            f.overshootPct /= double(f.cycles);
            f.peakLoad /= double(f.cycles);
            f.errorCounts /= double(f.cycles);
        }
        return f;
    };
    if (cycles.empty())
        return trend;
    // Measured from the first counted cycle, so the lead-in does not shorten the first stretch.
    const double from = cycles.front().t;
    if (seconds - from >= 2 * HOUR_S) {
        // The hours from the first cycle's start and up to the run's end.
        trend.windowS = HOUR_S;
        // With a first cycle at 2 s and a run of 10802 s, the first stretch takes cycles begun
        // before 3602 s and the last those begun from 7202 s on. The two hours asked for above
        // keep the stretches apart. The last one can be empty if no cycle began in that hour.
        const auto firstEnd = std::find_if(cycles.begin(), cycles.end(),
                                           [&](const EnduranceCycle& c) { return c.t >= from + HOUR_S; });
        const auto lastBegin = std::find_if(cycles.begin(), cycles.end(),
                                            [&](const EnduranceCycle& c) { return c.t >= seconds - HOUR_S; });
        trend.first = mean(cycles.begin(), firstEnd);
        trend.last = mean(lastBegin, cycles.end());
    } else {
        // A tenth of the cycles each (one at least).
        trend.windowS = (seconds - from) / 10;
        // 34 cycles give 3.4, so 3; 4 cycles give 0.4, rounded to 0 and raised to 1. A single
        // cycle is both the first and the last stretch.
        const long n = std::max(1L, std::lround(double(cycles.size()) / 10));
        trend.first = mean(cycles.begin(), cycles.begin() + n);
        trend.last = mean(cycles.end() - n, cycles.end());
    }
    return trend;
}

namespace {

std::string FiguresText(const EnduranceFigures& f)
{
    if (!f.cycles)
        return "no cycles";
    return EnduranceCyclesText(f.cycles) + ", travel " + (std::isnan(f.travelS) ? "-" : Fixed(f.travelS, 3)) +
           " s, overshoot " + Fixed(f.overshootPct, 1) + " %, peak load " + Fixed(f.peakLoad, 0) + ", error " +
           Fixed(f.errorCounts, 1) + " counts";
}

// Writes a value, so the caller must have written its key just before.
void FiguresJson(CJsonWriter& json, const EnduranceFigures& f)
{
    json.BeginObject();
    json.Key("cycles").Int(int64_t(f.cycles));
    json.Key("travel_s").Number(f.travelS);
    json.Key("overshoot_pct").Number(f.overshootPct);
    json.Key("peak_load").Number(f.peakLoad);
    json.Key("error_counts").Number(f.errorCounts);
    json.EndObject();
}

// The first case that fits decides: a run that is both cancelled and alarmed reads CANCELLED, and
// the alarm still shows in its own field or line. PASS is reached under the same conditions as
// Passed().
std::string Outcome(const EnduranceReport& r)
{
    // A put-back that failed outweighs a cancel: the servo is not as it was.
    if (!r.restoreError.empty())
        return "ERROR";
    if (r.cancelled)
        return "CANCELLED";
    if (r.alarm == EnduranceAlarm::Error)
        return "ERROR";
    return r.alarm == EnduranceAlarm::None ? "PASS" : "ALARM";
}


} // namespace

std::string EnduranceReportText(const EnduranceReport& r)
{
    std::string text = "Endurance run: " + Outcome(r) + " (" + EnduranceCyclesText(r.cycles.size()) + " between " +
                       std::to_string(r.a) + " and " + std::to_string(r.b) + ", dwell " + std::to_string(r.dwellMs) +
                       " ms, " + EnduranceClock(r.seconds) + " of " + EnduranceClock(r.plannedSeconds) + ")\n";
    if (r.alarm != EnduranceAlarm::None)
        text += "  alarm: " + r.alarmText + "\n";
    if (!r.restoreError.empty())
        text += "  " + r.restoreError + "\n";
    if (!r.cycles.empty()) {
        const EnduranceCycle& c = r.cycles.back();
        text += "  last cycle: travel " + TravelText(c) + " s, overshoot " +
                Fixed(c.overshootPct, 1) + " %, peak load " + std::to_string(c.peakLoad) + ", error " +
                std::to_string(c.errorCounts) + " counts\n";
        const std::string trend = EnduranceTrendText(r.trend);
        text += "  " + trend.substr(0, trend.find('\n')) + "\n  " + trend.substr(trend.find('\n') + 1) + "\n";
    }
    if (!r.csvPath.empty())
        text += "  log: " + r.csvPath + " (" + std::to_string(r.csvBytes) + " bytes written)\n";
    return text;
}

std::string EnduranceReportJson(const EnduranceReport& r)
{
    CJsonWriter json;
    json.BeginObject();
    json.Key("outcome").String(Outcome(r));
    json.Key("passed").Bool(r.Passed());
    json.Key("alarm");
    // EnduranceAlarmText would give "none"; the empty string is passed instead so that no alarm is
    // named.
    json.StringOrNull(r.alarm == EnduranceAlarm::None ? std::string() : EnduranceAlarmText(r.alarm));
    json.Key("alarm_text");
    json.StringOrNull(r.alarmText);
    json.Key("cancelled").Bool(r.cancelled);
    json.Key("restore_error");
    json.StringOrNull(r.restoreError);
    json.Key("a").Int(r.a);
    json.Key("b").Int(r.b);
    json.Key("dwell_ms").Int(r.dwellMs);
    json.Key("seconds").Number(r.seconds);
    json.Key("planned_seconds").Number(r.plannedSeconds);
    json.Key("cycles").Int(int64_t(r.cycles.size()));
    json.Key("last");
    if (r.cycles.empty()) {
        json.Null();
    } else {
        const EnduranceCycle& c = r.cycles.back();
        json.BeginObject();
        json.Key("cycle").Int(int64_t(c.number));
        json.Key("goal").Int(c.goal);
        json.Key("travel_s").Number(c.travelS);
        json.Key("travel_resolution_s").Number(c.travelResolutionS);
        json.Key("stalled").Bool(c.stalled);
        json.Key("overshoot_pct").Number(c.overshootPct);
        json.Key("peak_load").Int(c.peakLoad);
        json.Key("error_counts").Int(c.errorCounts);
        json.EndObject();
    }
    json.Key("trend").BeginObject();
    json.Key("window_s").Number(r.trend.windowS);
    json.Key("first");
    FiguresJson(json, r.trend.first);
    json.Key("last");
    FiguresJson(json, r.trend.last);
    json.EndObject();
    json.Key("csv");
    json.StringOrNull(r.csvPath);
    json.Key("csv_bytes").Int(int64_t(r.csvBytes));
    json.EndObject();
    return json.Text() + "\n";
}

std::string EnduranceCyclesText(size_t cycles)
{
    return std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles");
}

std::string EnduranceTrendText(const EnduranceTrend& trend)
{
    if (!trend.first.cycles)
        return "";
    // The window tells the two kinds of trend apart: tenths come from less than two hours, so they
    // stay below 720 s, far under an hour.
    const std::string window = trend.windowS >= HOUR_S ? "hour" : "tenth";
    return "first " + window + ": " + FiguresText(trend.first) + "\nlast " + window + ":  " +
           FiguresText(trend.last);
}

// EnduranceCsvRow() and the start and end rows of the run build these eleven columns by hand, in
// this order; a column added here has to be added in all three.
std::string EnduranceCsvHeader()
{
    return "cycle,time_s,from,goal,travel_s,travel_resolution_s,overshoot_pct,peak_load,error_counts,failed_reads,note";
}

std::string EnduranceCsvRow(const EnduranceCycle& c)
{
    // A travel time of NaN comes out as an empty field, so a stalled cycle keeps its columns in
    // place.
    return std::to_string(c.number) + "," + Fixed(c.t, 3) + "," + std::to_string(c.from) + "," +
           std::to_string(c.goal) + "," + Fixed(c.travelS, 3) + "," + Fixed(c.travelResolutionS, 3) + "," +
           Fixed(c.overshootPct, 1) + "," + std::to_string(c.peakLoad) + "," + std::to_string(c.errorCounts) + "," +
           std::to_string(c.failedReads) + "," + (c.stalled ? "stalled" : "");
}

std::string EnduranceProgressText(const EnduranceProgress& p)
{
    std::string text = "cycle " + std::to_string(p.cycles) + ", " + EnduranceClock(p.elapsed) + " of " + EnduranceClock(p.seconds);
    if (p.cycles) {
        const EnduranceCycle& c = p.last;
        text += ", travel " + TravelText(c) + " s, overshoot " +
                Fixed(c.overshootPct, 1) + " %, peak load " + std::to_string(c.peakLoad) + ", error " +
                std::to_string(c.errorCounts) + " counts";
    }
    return text;
}
