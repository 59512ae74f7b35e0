/*
 * Holds the fixed table that describes each setting and the lookups into it by id and by key. The
 * other settings code takes addresses, widths, ranges and names from these rows, so a change to a
 * row alters storing, parsing and display together. Lookups hand out references and pointers into
 * one static array, which stay valid until the program ends.
 */
#include "settings/settingtable.h"

namespace {

// UTF-8 bytes of the micro sign, then "s". A hex escape runs on through any hex digits after it;
// "s" is not one, so the escape ends where it should.
constexpr const char* MICROSECONDS = "\xC2\xB5s";

using K = SettingKind;
using G = SettingGroup;
using S = SettingId;

} // namespace

// Rows must stand in the order of SettingId, because Setting uses the id as the index. Too many
// rows fail to compile, but one too few leaves a zeroed last row whose null key FindSetting would
// compare. A Percent row needs a span above 0, as ValueText divides by it, and a high equal to the
// span, as parsing checks 0 to 100 % while InPageRange checks low and high. An unused unit is ""
// and not nullptr, since the text functions read its first character.
const std::array<SettingInfo, SETTING_COUNT>& SettingCatalog()
{
    // clang-format off
    static const std::array<SettingInfo, SETTING_COUNT> catalog = {{
        // id, key, label, group, kind, unit, address, width, pair, mask, low, high, span, names, enabledBy
        {S::FailSafe, "fail_safe", "Fail Safe", G::FailSafe, K::Switch, "", REG_FAIL_SAFE, 1, 0, 0, 0, 1, 0, {"OFF", "ON"}, nullptr},
        {S::Direction, "direction", "Direction", G::Direction, K::Switch, "", REG_DIRECTION, 1, 0, 0, 0, 1, 0, {"CCW", "CW"}, nullptr},
        {S::SpeedEnable, "speed_enable", "Enable", G::Speed, K::Switch, "", REG_SPEED_ENABLE, 1, 0, 0, 0, 1, 0, {"off", "on"}, nullptr},
        {S::Speed, "speed", "Speed", G::Speed, K::Percent, "%", REG_SPEED, 2, 0, 0, 0, 1023, 1023, {nullptr, nullptr}, "speed_enable"},
        {S::MinV, "min_v", "MinV", G::Speed, K::Number, "", REG_MIN_V, 1, 0, 0, 0, 255, 0, {nullptr, nullptr}, nullptr},
        {S::Torque, "torque", "Troque", G::Power, K::Percent, "%", REG_TORQUE, 2, 0, 0, 0, 1800, 1800, {nullptr, nullptr}, nullptr},
        {S::Punch, "punch", "Punch", G::Power, K::Number, "", REG_PUNCH, 2, 0, 0, 0, 255, 0, {nullptr, nullptr}, nullptr},
        {S::MaxAngle, "max_angle", "Max", G::Epa, K::Percent, "%", REG_MAX_ANGLE, 2, 0, 0, 0, POSITION_MAX, POSITION_MAX, {nullptr, nullptr}, nullptr},
        {S::MinAngle, "min_angle", "Min", G::Epa, K::Percent, "%", REG_MIN_ANGLE, 2, 0, 0, 0, POSITION_MAX, POSITION_MAX, {nullptr, nullptr}, nullptr},
        {S::CentreAngle, "centre_angle", "Center", G::Epa, K::Percent, "%", REG_CENTRE_ANGLE, 2, 0, 0, 0, POSITION_MAX, POSITION_MAX, {nullptr, nullptr}, nullptr},
        {S::FailSafeAngle, "fail_safe_angle", "Fail-Safe", G::Epa, K::Percent, "%", REG_FAIL_SAFE_ANGLE, 2, 0, 0, 0, POSITION_MAX, POSITION_MAX, {nullptr, nullptr}, nullptr},
        {S::MinPulse, "min_pulse", "Min", G::Pulse, K::Number, MICROSECONDS, REG_MIN_PULSE, 2, 0, 0, 500, 2500, 0, {nullptr, nullptr}, nullptr},
        {S::MaxPulse, "max_pulse", "Max", G::Pulse, K::Number, MICROSECONDS, REG_MAX_PULSE, 2, 0, 0, 500, 2500, 0, {nullptr, nullptr}, nullptr},
        {S::CentrePulse, "centre_pulse", "Center", G::Pulse, K::Number, MICROSECONDS, REG_CENTRE_PULSE, 2, 0, 0, 500, 2500, 0, {nullptr, nullptr}, nullptr},
        {S::PHold, "p_hold", "P(Hold)", G::Stretch, K::Number, "", REG_P_HOLD_1, 1, REG_P_HOLD_2, 0, 0, 30, 0, {nullptr, nullptr}, nullptr},
        {S::PRun, "p_run", "P(Run)", G::Stretch, K::Number, "", REG_P_RUN, 1, 0, 0, 0, 255, 0, {nullptr, nullptr}, nullptr},
        {S::Range, "range", "Range", G::Stretch, K::Number, "", REG_RANGE, 1, 0, 0, 0, 255, 0, {nullptr, nullptr}, nullptr},
        {S::Acc, "acc", "ACC", G::Stretch, K::Number, "", REG_ACC_1, 1, REG_ACC_2, 0, 0, 50, 0, {nullptr, nullptr}, nullptr},
        {S::Dcc, "dcc", "DCC", G::Stretch, K::Number, "", REG_DCC_1, 1, REG_DCC_2, 0, 0, 255, 0, {nullptr, nullptr}, nullptr},
        {S::DeadBand, "dead_band", "DeadBand", G::DeadBand, K::Radio, "", REG_DEAD_BAND_1, 1, REG_DEAD_BAND_2, 0, 1, 5, 0, {nullptr, nullptr}, nullptr},
        {S::Resolution, "resolution", "Resolution", G::Resolution, K::Radio, "", REG_RESOLUTION, 1, 0, 0, 1, 5, 0, {nullptr, nullptr}, nullptr},
        {S::OverloadEnable, "overload_enable", "Enable", G::Overload, K::Switch, "", REG_UNLOAD, 1, 0, UNLOAD_OVERLOAD_BIT, 0, 1, 0, {"off", "on"}, nullptr},
        {S::OverloadTime, "overload_time", "OverloadT", G::Overload, K::Number, "x20ms", REG_OVERLOAD_T, 1, 0, 0, 0, 255, 0, {nullptr, nullptr}, "overload_enable"},
    }};
    // clang-format on
    return catalog;
}

// The index is not checked, so `id` has to be one of the enumerators.
const SettingInfo& Setting(SettingId id)
{
    return SettingCatalog()[static_cast<size_t>(id)];
}

// Compares the contents exactly, case included: "Max_Angle" and an empty key both give nullptr.
const SettingInfo* FindSetting(std::string_view key)
{
    for (const SettingInfo& s : SettingCatalog()) {
        if (key == s.key)
            return &s;
    }
    return nullptr;
}

// SettingsJson writes `label` itself, so its "label" and the name given here differ for this one
// setting.
const char* SettingName(const SettingInfo& setting)
{
    return setting.id == SettingId::Torque ? "Torque" : setting.label;
}

const char* GroupName(SettingGroup group)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new group here. The empty string is returned only for a value outside the enum.
    switch (group) {
    case G::FailSafe: return "Fail Safe";
    case G::Direction: return "Direction";
    case G::Speed: return "Speed";
    case G::Power: return "Power";
    case G::Epa: return "EPA";
    case G::Pulse: return "Pulse";
    case G::Stretch: return "Stretch";
    case G::DeadBand: return "DeadBand";
    case G::Resolution: return "Resolution";
    case G::Overload: return "Overload";
    }
    return "";
}
