#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The measurements of the health check and the profiles that judge them.

// The steps of the health check, in the order they run.
enum class CheckStep : uint8_t {
    Link,       // ping and status-read round trips
    Centre,     // goal 511, settled
    EndPoints,  // to the minimum and the maximum angle
    DeadBand,   // the smallest goal step that moves, each way
    Speed,      // full travel both ways
    Step,       // step responses at three amplitudes
    Delay,      // response delay and repeatability
    Hold,       // load and drift while holding
    Pulse,      // pulse following and fail-safe (the last)
};
constexpr size_t CHECK_STEP_COUNT = size_t(CheckStep::Pulse) + 1;

// Whether `rows` has one row per step, each at its step's index: a table
// of the steps checks itself with this at compile time.
template <class Row, size_t N>
constexpr bool OneRowPerCheckStep(const Row (&rows)[N])
{
    if (N != CHECK_STEP_COUNT)
        return false;
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(rows[i].step) != i)
            return false;
    }
    return true;
}

// "Link", "Centre", "End points", ...
const char* CheckStepName(CheckStep step);

// Every measurement by name, in the order the check makes them (the
// catalogue's order). The check puts its figures in by these, so that a
// misspelt measurement does not compile; profiles and reports use the keys.
enum class CheckMeasureId : uint8_t {
    LinkPingMedian, LinkPingP99, LinkReadMedian, LinkReadP99, LinkFailures,
    CentreErrorCounts, CentreErrorDeg,
    EndsMinError, EndsMinTime, EndsMaxError, EndsMaxTime,
    DeadBandUp, DeadBandDown,
    SpeedUpS60, SpeedUpRpm, SpeedDownS60, SpeedDownRpm, SpeedAsymmetry,
    SmallRise, SmallOvershoot, SmallSettling, SmallError,
    MediumRise, MediumOvershoot, MediumSettling, MediumError,
    LargeRise, LargeOvershoot, LargeSettling, LargeError,
    ResponseDelay, SpreadUp, SpreadDown, Hysteresis,
    HoldLoadMean, HoldLoadPeak, HoldDrift,
    PulseAt1000, PulseAt1500, PulseAt2000, PulseSlope, PulseLinearity, PulseFailSafe,
    Last = PulseFailSafe
};
constexpr size_t CHECK_MEASURE_COUNT = size_t(CheckMeasureId::Last) + 1;

// One measurement: its key in profiles and reports, its step, its unit, its
// plain name and what it is.
struct CheckMeasure {
    CheckMeasureId id;
    const char* key;         // "centre.error_counts"
    CheckStep step;
    const char* unit;        // "counts", "s", "ms", "%", "rpm", "s/60°", ""
    const char* name;        // as people read it: "Overshoot, small step"
    const char* description; // one line, for the profile's comments
    // A time figure (or one worked out from a time): it carries its
    // resolution, and is not judged when too few samples covered it.
    bool timed = false;
};

// Every measurement, in the order the check makes them: the measurement of
// id i at index i.
const std::vector<CheckMeasure>& CheckMeasures();
const CheckMeasure& CheckMeasureOf(CheckMeasureId id);
// By key, for the texts that name one (profiles); null for no measurement.
const CheckMeasure* FindCheckMeasure(std::string_view key);

// The range a measurement must lie in; either end may be open.
struct CheckLimit {
    std::optional<double> min;
    std::optional<double> max;

    bool Holds(double value) const; // false for NaN
    // "0..10", "..10", "1..", "any"
    std::string Text() const;
};

// A profile: a limit for some of the measurements (the others are not
// judged). Its name is the file's, or "generic".
struct CheckProfile {
    std::string name;
    struct Entry {
        std::string key;
        CheckLimit limit;
    };
    std::vector<Entry> limits; // in catalogue order

    const CheckLimit* Limit(std::string_view key) const;
};

struct CheckProfileError {
    int line = 0;        // 1-based
    std::string message; // names the line: "line 4: unknown measurement \"centre.eror\""
};

struct ParsedProfile {
    bool ok = false;
    CheckProfile profile;
    CheckProfileError error; // the first fault, when not ok
};

// Reads lines `key = min..max` whose keys are among `keys`, each at most
// once: `limits` gets one entry per key, empty where the text gives none.
// The rules are ParseCheckProfile's below; `what` names the keys in the
// message for one that is none of them ("measurement", "figure"). False,
// with `error`, for the first fault. The profiles and the endurance run's
// limits both read this way.
bool ReadLimitLines(std::string_view text, const std::vector<std::string_view>& keys, const char* what,
                    std::vector<std::optional<CheckLimit>>& limits, CheckProfileError& error);

// Reads a profile text: `key = min..max` per line, where either bound may be
// left out ("..10": at most 10; "2..": at least 2) and a lone number is
// min and max at once. Numbers use "." whatever the locale. Blank lines and
// lines starting with '#' are skipped; a '#' after the limit starts a
// comment; "\r\n" line ends and a UTF-8 byte order mark are accepted. An
// unknown key, a key given twice, a limit that does not read or whose min
// lies above its max fail the whole text, and the message names the line.
ParsedProfile ParseCheckProfile(std::string_view text, const std::string& name);

// The built-in profile: limits generous enough that any working servo
// passes them.
const CheckProfile& GenericCheckProfile();

// The profile as a commented text that ParseCheckProfile reads back: a
// header, then per measurement its description and unit as a comment and
// its line (commented out when the profile leaves it unjudged).
std::string CheckProfileText(const CheckProfile& profile);
