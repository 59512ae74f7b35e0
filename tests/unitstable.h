#pragma once

// One value of every setting as each place shows it: the text a person
// reads (Compare, History, the command line's human output, tooltips), the
// unit column of Compare, and the exact value of the settings text and the
// JSON, which reads back to the same count. Every value lies in the page's
// range and stays as it is when the page shows it (clamps included), so
// an image holding them all is one the page and `get` show unchanged.

#include <array>

#include "settings/settingcatalog.h"

namespace unitstable {

struct Row {
    SettingId id;
    int raw;
    const char* shown;
    const char* unit;
    const char* exact;
};

// clang-format off
inline const std::array<Row, SETTING_COUNT>& Rows()
{
    static const std::array<Row, SETTING_COUNT> rows = {{
        {SettingId::FailSafe, 1, "ON", "OFF or ON", "ON"},
        {SettingId::Direction, 0, "CCW", "CCW or CW", "CCW"},
        {SettingId::SpeedEnable, 1, "on", "off or on", "on"},
        {SettingId::Speed, 511, "50.0% (511 counts)", "% of 1023 counts", "49.95"},
        {SettingId::MinV, 50, "50", "no unit", "50"},
        {SettingId::Torque, 900, "50% (900 counts)", "% of 1800 counts", "50"},
        {SettingId::Punch, 12, "12", "no unit", "12"},
        {SettingId::MaxAngle, 767, "75.0% (767 counts, 150.0\u00b0)", "% of 1023 counts (200\u00b0)", "75"},
        {SettingId::MinAngle, 256, "25.0% (256 counts, 50.0\u00b0)", "% of 1023 counts (200\u00b0)", "25"},
        {SettingId::CentreAngle, 511, "50.0% (511 counts, 99.9\u00b0)", "% of 1023 counts (200\u00b0)", "49.95"},
        {SettingId::FailSafeAngle, 700, "68.4% (700 counts, 136.9\u00b0)", "% of 1023 counts (200\u00b0)", "68.4"},
        {SettingId::MinPulse, 900, "900 \u00b5s", "\u00b5s", "900"},
        {SettingId::MaxPulse, 2100, "2100 \u00b5s", "\u00b5s", "2100"},
        {SettingId::CentrePulse, 1500, "1500 \u00b5s", "\u00b5s", "1500"},
        {SettingId::PHold, 9, "9", "no unit", "9"},
        {SettingId::PRun, 30, "30", "no unit", "30"},
        {SettingId::Range, 20, "20", "no unit", "20"},
        {SettingId::Acc, 14, "14", "no unit", "14"},
        {SettingId::Dcc, 6, "6", "no unit", "6"},
        {SettingId::DeadBand, 3, "3", "1 to 5", "3"},
        {SettingId::Resolution, 2, "2", "1 to 5", "2"},
        {SettingId::OverloadEnable, 1, "on", "off or on", "on"},
        {SettingId::OverloadTime, 10, "10 x20ms (200 ms)", "x20ms (20 ms steps)", "10"},
    }};
    return rows;
}
// clang-format on

// An image that holds every row's value, on the factory configuration.
inline RegisterImage Image()
{
    RegisterImage image{};
    LoadConfigDefaults(image.data());
    for (const Row& row : Rows())
        PutRawValue(image, Setting(row.id), row.raw);
    return image;
}

} // namespace unitstable
