/*
 * Keeps the tables of steps and measurements and turns profile texts into limits and back.
 * ParseCheckProfile hands the table's keys to ReadLimitLines, which fills a list of limits
 * parallel to those keys, and then stores the limits that were given in table order.
 * CheckProfileText walks the same table to write a profile out again. Lookups by index rely on
 * each row standing at its enum value, which is checked at compile time. The measurement list and
 * the built-in profile are created on first use and stay constant afterwards, so references to
 * them remain valid.
 */
#include "check/checkprofile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "base/numbertext.h"
#include "settings/settingstext.h"

namespace {

// Limits lie within this of zero.
constexpr double LIMIT_MAGNITUDE = 1e9;

// A whole number or a decimal with "." in every locale (ReadDecimal),
// within LIMIT_MAGNITUDE; nothing else on it.
bool ReadNumber(std::string_view text, double& value)
{
    // Reads into a local first, so that `value` keeps its old content when the text is refused.
    double read = 0;
    if (!ReadDecimal(text, read) || std::fabs(read) > LIMIT_MAGNITUDE)
        return false;
    value = read;
    return true;
}

// Shortest text that reads back to the same double (a limit's magnitude
// keeps it within the buffer, down to the smallest subnormal).
std::string NumberText(double value)
{
    char buffer[1200];
    // The fixed form keeps exponents out of the text and to_chars ignores the locale, so 0.03 is
    // written as 0.03 and 10 as 10. It writes no terminating zero, so the string has to end at
    // r.ptr.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

// A short, printable quote of what the user wrote, for a message.
std::string Quoted(std::string_view text)
{
    // Control characters become '?' so that a message stays on one line whatever the profile
    // contains.
    std::string quoted = "\"";
    // The cast matters where char is signed: the bytes of a UTF-8 character would otherwise be
    // negative, compare below 0x20 and turn into '?'.
    for (char c : text.substr(0, 40))
        quoted += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    // A text of exactly 40 bytes is quoted whole; one of 41 shows its first 40 followed by dots.
    return quoted + (text.size() > 40 ? "...\"" : "\"");
}

} // namespace

namespace {

// Pairs a step with its name for people. The step itself is stored only so that the row order can
// be checked at compile time.
struct StepRow {
    CheckStep step;
    const char* name;
};

// CheckStepName uses the step's value as the index here, so the rows must follow the enum.
constexpr StepRow STEP_ROWS[] = {
    {CheckStep::Link, "Link"},
    {CheckStep::Centre, "Centre"},
    {CheckStep::EndPoints, "End points"},
    {CheckStep::DeadBand, "Dead band"},
    {CheckStep::Speed, "Speed"},
    {CheckStep::Step, "Step response"},
    {CheckStep::Delay, "Delay and repeatability"},
    {CheckStep::Hold, "Holding"},
    {CheckStep::Pulse, "Pulse following"},
};
// A row that is missing or out of place stops the build instead of giving a step another step's
// name.
static_assert(OneRowPerCheckStep(STEP_ROWS), "one row per check step, in the enum's order");

using S = CheckStep;
using M = CheckMeasureId;
// Marks the last field of a row. Rows that leave it out take the default false from CheckMeasure.
constexpr bool TIMED = true;

// Rows of one step must stay together, because CheckProfileText starts a new heading whenever the
// step changes from one row to the next. The keys are matched exactly against profile texts, so a
// renamed key makes profiles that use the old one fail as having an unknown measurement.
constexpr CheckMeasure MEASURE_ROWS[] = {
    {M::LinkPingMedian, "link.ping_median_ms", S::Link, "ms", "Ping, median", "ping round trip, median"},
    {M::LinkPingP99, "link.ping_p99_ms", S::Link, "ms", "Ping, 99th percentile", "ping round trip, 99th percentile"},
    {M::LinkReadMedian, "link.read_median_ms", S::Link, "ms", "Status read, median", "status-read round trip, median"},
    {M::LinkReadP99, "link.read_p99_ms", S::Link, "ms", "Status read, 99th percentile", "status-read round trip, 99th percentile"},
    {M::LinkFailures, "link.failures", S::Link, "", "Failed requests", "pings and status reads that failed, of 40"},
    {M::CentreErrorCounts, "centre.error_counts", S::Centre, "counts", "Centre error", "distance from 511 once settled"},
    {M::CentreErrorDeg, "centre.error_deg", S::Centre, "°", "Centre error in degrees", "the same in degrees"},
    {M::EndsMinError, "ends.min_error_counts", S::EndPoints, "counts", "Error at the minimum angle", "distance from the minimum angle once settled"},
    {M::EndsMinTime, "ends.min_time_s", S::EndPoints, "s", "Time to the minimum angle", "time from the centre to within 5 counts of the minimum angle", TIMED},
    {M::EndsMaxError, "ends.max_error_counts", S::EndPoints, "counts", "Error at the maximum angle", "distance from the maximum angle once settled"},
    {M::EndsMaxTime, "ends.max_time_s", S::EndPoints, "s", "Time to the maximum angle", "time from the minimum to within 5 counts of the maximum angle", TIMED},
    {M::DeadBandUp, "deadband.up_counts", S::DeadBand, "counts", "Dead band upward", "smallest goal step upward that moves the servo"},
    {M::DeadBandDown, "deadband.down_counts", S::DeadBand, "counts", "Dead band downward", "smallest goal step downward that moves the servo"},
    {M::SpeedUpS60, "speed.up_s60", S::Speed, "s/60°", "Speed upward", "travel speed from the minimum to the maximum angle", TIMED},
    {M::SpeedUpRpm, "speed.up_rpm", S::Speed, "rpm", "Speed upward in rpm", "the same in revolutions per minute", TIMED},
    {M::SpeedDownS60, "speed.down_s60", S::Speed, "s/60°", "Speed downward", "travel speed from the maximum to the minimum angle", TIMED},
    {M::SpeedDownRpm, "speed.down_rpm", S::Speed, "rpm", "Speed downward in rpm", "the same in revolutions per minute", TIMED},
    {M::SpeedAsymmetry, "speed.asymmetry_pct", S::Speed, "%", "Speed asymmetry", "difference of the two travel times, % of their mean"},
    {M::SmallRise, "step.small.rise_s", S::Step, "s", "Rise time, small step", "small step (40 counts): rise time 10-90 %", TIMED},
    {M::SmallOvershoot, "step.small.overshoot_pct", S::Step, "%", "Overshoot, small step", "small step: overshoot, % of the step"},
    {M::SmallSettling, "step.small.settling_s", S::Step, "s", "Settling time, small step", "small step: time until it stays within 5 counts", TIMED},
    {M::SmallError, "step.small.error_counts", S::Step, "counts", "Steady error, small step", "small step: steady-state error"},
    {M::MediumRise, "step.medium.rise_s", S::Step, "s", "Rise time, medium step", "medium step (100 counts): rise time 10-90 %", TIMED},
    {M::MediumOvershoot, "step.medium.overshoot_pct", S::Step, "%", "Overshoot, medium step", "medium step: overshoot, % of the step"},
    {M::MediumSettling, "step.medium.settling_s", S::Step, "s", "Settling time, medium step", "medium step: time until it stays within 5 counts", TIMED},
    {M::MediumError, "step.medium.error_counts", S::Step, "counts", "Steady error, medium step", "medium step: steady-state error"},
    {M::LargeRise, "step.large.rise_s", S::Step, "s", "Rise time, large step", "large step (300 counts): rise time 10-90 %", TIMED},
    {M::LargeOvershoot, "step.large.overshoot_pct", S::Step, "%", "Overshoot, large step", "large step: overshoot, % of the step"},
    {M::LargeSettling, "step.large.settling_s", S::Step, "s", "Settling time, large step", "large step: time until it stays within 5 counts", TIMED},
    {M::LargeError, "step.large.error_counts", S::Step, "counts", "Steady error, large step", "large step: steady-state error"},
    {M::ResponseDelay, "response.delay_ms", S::Delay, "ms", "Response delay", "time from the goal's arrival at the servo to the first movement", TIMED},
    {M::SpreadUp, "repeat.spread_up_counts", S::Delay, "counts", "Repeatability from below", "spread of 5 approaches to 511 from below"},
    {M::SpreadDown, "repeat.spread_down_counts", S::Delay, "counts", "Repeatability from above", "spread of 5 approaches to 511 from above"},
    {M::Hysteresis, "repeat.hysteresis_counts", S::Delay, "counts", "Hysteresis", "difference of the mean positions from each side (gear play)"},
    {M::HoldLoadMean, "hold.load_mean", S::Hold, "", "Holding load, mean", "load while holding for 3 s, mean"},
    {M::HoldLoadPeak, "hold.load_peak", S::Hold, "", "Holding load, peak", "load while holding, peak"},
    {M::HoldDrift, "hold.drift_counts", S::Hold, "counts", "Drift while holding", "largest distance from where the hold began"},
    {M::PulseAt1000, "pulse.at_1000us_counts", S::Pulse, "counts", "Position at 1000 µs", "position reached at a 1000 µs pulse"},
    {M::PulseAt1500, "pulse.at_1500us_counts", S::Pulse, "counts", "Position at 1500 µs", "position reached at a 1500 µs pulse"},
    {M::PulseAt2000, "pulse.at_2000us_counts", S::Pulse, "counts", "Position at 2000 µs", "position reached at a 2000 µs pulse"},
    {M::PulseSlope, "pulse.slope_counts_per_us", S::Pulse, "counts/us", "Pulse slope", "counts per microsecond between 1000 and 2000 us, either direction"},
    {M::PulseLinearity, "pulse.linearity_counts", S::Pulse, "counts", "Pulse linearity", "distance of the 1500 µs position from the line through the others"},
    {M::PulseFailSafe, "pulse.failsafe_error_counts", S::Pulse, "counts", "Fail-safe error", "one second after the pulse stops: distance from the Fail-Safe angle"},
};

// Runs at compile time and compares each row's id with its index, which is what allows
// CheckMeasureOf to index without searching.
constexpr bool OneRowPerMeasure()
{
    // Comes before the loop so that a table with too few rows is never read past its end.
    if (std::size(MEASURE_ROWS) != CHECK_MEASURE_COUNT)
        return false;
    for (size_t i = 0; i < CHECK_MEASURE_COUNT; ++i) {
        if (static_cast<size_t>(MEASURE_ROWS[i].id) != i)
            return false;
    }
    return true;
}
static_assert(OneRowPerMeasure(), "one row per measurement id, at its index");

} // namespace

// A value outside the enum gives an empty text rather than null, so the callers can build a
// std::string from the result without a test.
const char* CheckStepName(CheckStep step)
{
    const size_t i = static_cast<size_t>(step);
    return i < CHECK_STEP_COUNT ? STEP_ROWS[i].name : "";
}

// Copies the constant table into a vector on the first call. The vector is never changed after
// that, so the references and pointers into it that CheckMeasureOf and FindCheckMeasure return
// hold for the rest of the program.
const std::vector<CheckMeasure>& CheckMeasures()
{
    static const std::vector<CheckMeasure> measures(std::begin(MEASURE_ROWS), std::end(MEASURE_ROWS));
    return measures;
}

// There is no range check: `id` must be one of the enum's values. The row order asserted above
// makes the index the right one.
const CheckMeasure& CheckMeasureOf(CheckMeasureId id)
{
    return CheckMeasures()[static_cast<size_t>(id)];
}

// Compares whole keys, case included, one after the other. The pointer refers to the shared list,
// so the caller must not delete it.
const CheckMeasure* FindCheckMeasure(std::string_view key)
{
    for (const CheckMeasure& m : CheckMeasures()) {
        if (key == m.key)
            return &m;
    }
    return nullptr;
}

// Both bounds are inclusive, so 0..10 holds for 0 and for 10, and an absent bound accepts
// everything on its side.
bool CheckLimit::Holds(double value) const
{
    // Without this test a limit with no bounds would accept NaN, since neither comparison would be
    // made.
    if (std::isnan(value))
        return false;
    return (!min || value >= *min) && (!max || value <= *max);
}

// Writes the form that ReadLimitLines reads. That function refuses a range without any bound, so
// "any" can only come from a limit that was put together in code.
std::string CheckLimit::Text() const
{
    if (!min && !max)
        return "any";
    // A lone number stands for both bounds when read, so a min and max of 511 shrink to "511"
    // without loss.
    if (min && max && *min == *max)
        return NumberText(*min);
    return (min ? NumberText(*min) : "") + ".." + (max ? NumberText(*max) : "");
}

// Null means that the profile does not judge this measurement. The pointer leads into `limits` and
// is good only until that vector changes.
const CheckLimit* CheckProfile::Limit(std::string_view key) const
{
    for (const Entry& e : limits) {
        if (e.key == key)
            return &e.limit;
    }
    return nullptr;
}

// Takes the text apart line by line and leaves at the first fault. `limits` is parallel to `keys`
// and is cleared first; after a fault it still holds the lines read before it, so callers should
// use it only on true. `error` is left alone on success. The keys should be distinct, as the
// search stops at the first match.
bool ReadLimitLines(std::string_view text, const std::vector<std::string_view>& keys, const char* what,
                    std::vector<std::optional<CheckLimit>>& limits, CheckProfileError& error)
{
    // Returns false itself, so that each check below can record its message and leave in a single
    // statement.
    const auto fail = [&error](int line, const std::string& message) {
        error.line = line;
        error.message = "line " + std::to_string(line) + ": " + message;
        return false;
    };
    // The byte order mark would otherwise become part of the first key and make it unknown.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    limits.assign(keys.size(), std::nullopt);
    int number = 0;
    // The test for number == 0 gives an empty text one pass, which ends as a blank line, so an
    // empty text is valid and sets no limits. A line break at the very end does not start another
    // line.
    while (!text.empty() || number == 0) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // For "a\nb" the first pass takes "a" and leaves "b"; the second finds no line break,
        // takes the rest and empties `text`, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The test for an empty line comes first because back() must not be called on an empty
        // view.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Cuts the comment off before anything else is examined, so '=' or ".." inside a comment
        // has no effect. Without a '#' the position is npos and the whole line stays. Skipped
        // lines are still counted, which keeps the numbers in messages true to the text.
        const size_t hash = line.find('#');
        line = TrimmedBlanks(line.substr(0, hash));
        if (line.empty())
            continue;
        // The first '=' separates key and value. A second one would end up in the value.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail(number, "expected `key = min..max`, not " + Quoted(line));
        const std::string_view key = TrimmedBlanks(line.substr(0, equals));
        const std::string_view value = TrimmedBlanks(line.substr(equals + 1));
        if (key.empty())
            return fail(number, std::string("no ") + what + " before '='");
        // An unknown key makes find return the end, which gives an index equal to keys.size().
        const size_t index = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
        if (index == keys.size())
            return fail(number, std::string("unknown ") + what + " " + Quoted(key));
        const std::string name(keys[index]);
        // A second line for the same key is refused even if it repeats the same limit.
        if (limits[index])
            return fail(number, name + " is given twice");
        if (value.empty())
            return fail(number, name + ": no limit after '='");
        CheckLimit limit;
        // Looks for two dots in a row, so single decimal points do not split the value: "0.5..2"
        // gives "0.5" and "2".
        const size_t dots = value.find("..");
        double number1 = 0;
        double number2 = 0;
        if (dots == std::string_view::npos) {
            if (!ReadNumber(value, number1))
                return fail(number, name + ": " + Quoted(value) +
                                        " is not a number or a range min..max (numbers from -1000000000 to 1000000000)");
            limit.min = limit.max = number1;
        } else {
            // With "5.." the upper part starts right at the end of the value, which substr
            // permits, and comes out empty.
            const std::string_view low = TrimmedBlanks(value.substr(0, dots));
            const std::string_view high = TrimmedBlanks(value.substr(dots + 2));
            if (low.empty() && high.empty())
                return fail(number, name + ": a range needs a min, a max or both");
            const std::string range = " is not a number from -1000000000 to 1000000000";
            if (!low.empty() && !ReadNumber(low, number1))
                return fail(number, name + ": the min " + Quoted(low) + range);
            if (!high.empty() && !ReadNumber(high, number2))
                return fail(number, name + ": the max " + Quoted(high) + range);
            // number1 and number2 stay 0 for a side that was left out. Setting the bound
            // regardless would turn "..10" into 0..10 and shut out negative values.
            if (!low.empty())
                limit.min = number1;
            if (!high.empty())
                limit.max = number2;
            // Equal bounds are accepted, so "5..5" reads as exactly 5, while "5..3" is refused.
            if (limit.min && limit.max && *limit.min > *limit.max)
                return fail(number, name + ": the min " + NumberText(*limit.min) + " lies above the max " +
                                        NumberText(*limit.max));
        }
        limits[index] = limit;
    }
    return true;
}

// The name and the limits are filled in only after the whole text has been read, so a faulty text
// yields ok = false, the error and an empty profile.
ParsedProfile ParseCheckProfile(std::string_view text, const std::string& name)
{
    // The views refer to string literals in the measurement table, so they stay valid throughout
    // the read.
    std::vector<std::string_view> keys;
    for (const CheckMeasure& m : CheckMeasures())
        keys.push_back(m.key);
    std::vector<std::optional<CheckLimit>> found;
    ParsedProfile result;
    if (!ReadLimitLines(text, keys, "measurement", found, result.error))
        return result;
    result.ok = true;
    result.profile.name = name;
    // found[i] belongs to measurement i because the keys were collected in that order. The limits
    // therefore end up in catalogue order, whatever the order of the lines in the text.
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i])
            result.profile.limits.push_back({CheckMeasures()[i].key, *found[i]});
    }
    return result;
}

// Goes through the same parser as a user's profile, once, on first use.
const CheckProfile& GenericCheckProfile()
{
    static const CheckProfile profile = [] {
        // The positions at 1000, 1500 and 2000 µs have no line, so they are measured but not
        // judged. The two centre limits agree: 10 counts of 1023 over 200 degrees are about 1.96
        // degrees. The rpm floor is looser than the s/60° ceiling, as 5 rpm means 2 s for 60
        // degrees against the 1.5 allowed.
        const char* const text =
            "link.ping_median_ms = 0..50\n"
            "link.ping_p99_ms = 0..200\n"
            "link.read_median_ms = 0..50\n"
            "link.read_p99_ms = 0..200\n"
            "link.failures = 0..2\n"
            "centre.error_counts = 0..10\n"
            "centre.error_deg = 0..2\n"
            "ends.min_error_counts = 0..10\n"
            "ends.min_time_s = 0..3\n"
            "ends.max_error_counts = 0..10\n"
            "ends.max_time_s = 0..3\n"
            "deadband.up_counts = 1..10\n"
            "deadband.down_counts = 1..10\n"
            "speed.up_s60 = 0.03..1.5\n"
            "speed.up_rpm = 5..\n"
            "speed.down_s60 = 0.03..1.5\n"
            "speed.down_rpm = 5..\n"
            "speed.asymmetry_pct = 0..25\n"
            "step.small.rise_s = 0..1.5\n"
            "step.small.overshoot_pct = 0..20\n"
            "step.small.settling_s = 0..2\n"
            "step.small.error_counts = 0..10\n"
            "step.medium.rise_s = 0..1.5\n"
            "step.medium.overshoot_pct = 0..20\n"
            "step.medium.settling_s = 0..2\n"
            "step.medium.error_counts = 0..10\n"
            "step.large.rise_s = 0..1.5\n"
            "step.large.overshoot_pct = 0..20\n"
            "step.large.settling_s = 0..2\n"
            "step.large.error_counts = 0..10\n"
            "response.delay_ms = 0..100\n"
            "repeat.spread_up_counts = 0..4\n"
            "repeat.spread_down_counts = 0..4\n"
            "repeat.hysteresis_counts = 0..4\n"
            "hold.load_mean = 0..500\n"
            "hold.load_peak = 0..800\n"
            "hold.drift_counts = 0..3\n"
            "pulse.slope_counts_per_us = 0.1..5\n"
            "pulse.linearity_counts = 0..20\n"
            "pulse.failsafe_error_counts = 0..15\n";
        // Each key above must exist in the measurement table and each limit must read, since a
        // single fault leaves the returned profile empty.
        return ParseCheckProfile(text, "generic").profile;
    }();
    return profile;
}

// Walks the measurement table rather than the profile's limits, so that the text also offers the
// measurements the profile does not judge.
std::string CheckProfileText(const CheckProfile& profile)
{
    std::string text =
        "# Quelmar health-check profile \"" + profile.name + "\".\n"
        "# One measurement a line: `key = min..max` in the unit given above it, with\n"
        "# \".\" as the decimal separator. Either bound may be left out (`..10`: at\n"
        "# most 10; `2..`: at least 2). A measurement without a line is measured and\n"
        "# reported but not judged. Lines starting with # are comments.\n";
    // Link is also the step of the first row, so comparing steps alone would leave out the first
    // heading; `first` forces it.
    CheckStep step = CheckStep::Link;
    bool first = true;
    for (const CheckMeasure& m : CheckMeasures()) {
        if (first || m.step != step)
            text += std::string("\n# ---- ") + CheckStepName(m.step) + "\n";
        first = false;
        step = m.step;
        // An empty unit, as for link.failures, gets no brackets.
        text += std::string("# ") + m.description + (*m.unit ? std::string(" (") + m.unit + ")" : "") + "\n";
        const CheckLimit* limit = profile.Limit(m.key);
        // An unjudged measurement becomes a commented line such as "# hold.load_mean = 0..", which
        // turns into a valid limit of at least 0 once the '#' is removed.
        text += (limit ? std::string() : std::string("# ")) + m.key + " = " +
                (limit ? limit->Text() : std::string("0..")) + "\n";
    }
    return text;
}
