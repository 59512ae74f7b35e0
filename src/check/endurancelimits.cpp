/*
 * Sets the default limits of a run and turns limits into text and back. One table ties each key to
 * its member of EnduranceLimits, and both directions walk it, so a new figure needs a member there
 * and a row here.
 */
#include "check/endurance.h"

#include <optional>
#include <vector>

namespace {

// Serves as the default travel max and as the fallback when a text leaves that max open, so a move
// that does not arrive still runs into a stall.
constexpr double DEFAULT_STALL_S = 3;

struct LimitKey {
    const char* key;
    CheckLimit EnduranceLimits::*member;
    const char* description;
};

const LimitKey LIMIT_KEYS[] = {
    {"travel_s", &EnduranceLimits::travel,
     "from the goal write until within 5 counts (s); its max is the stall limit"},
    {"overshoot_pct", &EnduranceLimits::overshoot, "beyond the goal, % of the move"},
    {"peak_load", &EnduranceLimits::peakLoad, "largest load during a move and its dwell"},
    {"error_counts", &EnduranceLimits::error, "distance from the goal at the end of the dwell (counts)"},
    {"failed_reads", &EnduranceLimits::failedReads, "status reads failed in a row; above the max the run stops"},
};

} // namespace

EnduranceLimits EnduranceLimits::Defaults()
{
    EnduranceLimits l;
    l.travel.max = DEFAULT_STALL_S;
    l.overshoot.max = 50;
    l.peakLoad.max = 1000;
    l.error.max = 20;
    l.failedReads.max = 24;
    return l;
}

double EnduranceLimits::StallSeconds() const
{
    return travel.max ? *travel.max : DEFAULT_STALL_S;
}

ParsedEnduranceLimits ParseEnduranceLimits(std::string_view text)
{
    ParsedEnduranceLimits result;
    result.limits = EnduranceLimits::Defaults();
    std::vector<std::string_view> keys;
    for (const LimitKey& k : LIMIT_KEYS)
        keys.push_back(k.key);
    std::vector<std::optional<CheckLimit>> given;
    CheckProfileError error;
    // ReadLimitLines fills `given` by the position of the key in `keys`, so index i there and in
    // LIMIT_KEYS is the same figure.
    if (!ReadLimitLines(text, keys, "figure", given, error)) {
        // On an error the limits stay at the defaults and `ok` stays false.
        result.error = error.message;
        return result;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i])
            result.limits.*LIMIT_KEYS[i].member = *given[i];
    }
    result.ok = true;
    return result;
}

std::string EnduranceLimitsText(const EnduranceLimits& limits)
{
    std::string text = "# Quelmar endurance-run limits: `key = min..max`, \".\" as the decimal separator;\n"
                       "# either bound may be left out. A figure outside its limit stops the run.\n";
    for (const LimitKey& k : LIMIT_KEYS)
        text += std::string("# ") + k.description + "\n" + k.key + " = " + (limits.*k.member).Text() + "\n";
    return text;
}

const char* EnduranceAlarmText(EnduranceAlarm alarm)
{
    // Without a default case a compiler can warn about an alarm added to the enum but not here.
    switch (alarm) {
    case EnduranceAlarm::None: return "none";
    case EnduranceAlarm::Stall: return "stall";
    case EnduranceAlarm::FailedReads: return "failed reads";
    case EnduranceAlarm::Limit: return "limit";
    case EnduranceAlarm::Error: return "error";
    }
    return "";
}
