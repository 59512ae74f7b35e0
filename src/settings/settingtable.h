#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/registers.h"

// The table of every setting the PROGRAM page lets the user see and change:
// its key, the page's label, its group, its unit, its register(s) in the
// configuration image, the range the page allows and the switch that must
// be on for the page to let the user change it. A new setting is one row
// here; its conversions follow from its kind (settingvalues.h).

enum class SettingId : uint8_t {
    FailSafe,
    Direction,
    SpeedEnable,
    Speed,
    MinV,
    Torque,
    Punch,
    MaxAngle,
    MinAngle,
    CentreAngle,
    FailSafeAngle,
    MinPulse,
    MaxPulse,
    CentrePulse,
    PHold,
    PRun,
    Range,
    Acc,
    Dcc,
    DeadBand,
    Resolution,
    OverloadEnable,
    OverloadTime,
};
constexpr size_t SETTING_COUNT = 23;

// The group box (or toggle / radio group) a setting belongs to; each writes
// its registers with its own SET button, or at once on a click.
enum class SettingGroup : uint8_t {
    FailSafe,   // push button, writes on click
    Direction,  // push button, writes on click
    Speed,      // SET 1086
    Power,      // SET 1087
    Epa,        // SET 1088
    Pulse,      // SET 1089
    Stretch,    // SET 1090
    DeadBand,   // radio group, writes on click
    Resolution, // radio group, writes on click
    Overload,   // SET 1120
};
constexpr size_t SETTING_GROUP_COUNT = 10;

enum class SettingKind : uint8_t {
    Switch,  // two states with the page's names for 0 and not 0 ("OFF"/"ON")
    Percent, // register counts shown as a percentage of `span`
    Number,  // a whole number shown as "%d" (pulse widths, edit boxes)
    Radio,   // radio buttons "1".."5"; any other value selects no button
};

struct SettingInfo {
    SettingId id;
    const char* key;   // stable lower-case key, e.g. "max_angle"
    const char* label; // the page's text beside the control, e.g. "Max"
    SettingGroup group;
    SettingKind kind;
    const char* unit; // as the user sees it: "%", "\xC2\xB5s" (µs), "x20ms", or ""
    uint8_t address;  // the register; the first of a pair
    uint8_t width;    // bytes of the register, 1 or 2 (2: little-endian)
    uint8_t pairAddress; // the second register of a pair holding the same value, or 0
    uint8_t mask;        // a bit setting's bit of the register, or 0 for the whole register
    int low;             // the range the page allows, in register values
    int high;            //   (a Percent setting's 0..span is 0..100 %)
    int span;            // Percent: the count that is 100 %; else 0
    const char* names[2];    // Switch: the names of 0 and of not 0
    const char* enabledBy;   // key of the switch that must be on for the page
                             // to let the user change this one, or nullptr
};

// The catalogue, in the page's order (top left to bottom right).
const std::array<SettingInfo, SETTING_COUNT>& SettingCatalog();
const SettingInfo& Setting(SettingId id);
// The setting with this exact key, or nullptr.
const SettingInfo* FindSetting(std::string_view key);
// The setting's name where the program speaks beyond the PROGRAM page
// (Compare, History, the command line, SCOPE's sweep): the page's label,
// but "Torque" for the label the page spells "Troque".
const char* SettingName(const SettingInfo& setting);

// The caption of a group box (or toggle / radio group): "Speed", "EPA", ...
const char* GroupName(SettingGroup group);
