#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/valuecalc.h"
#include "settings/settingtable.h"

// A setting's value: read from and put into the image, as the page shows it
// and in the user's unit (the settings text, the JSON and the command line),
// read back from the user's text; and the PA margin's conversions.

// The setting's register value as the page reads it: a 2-byte register as
// signed 16-bit, a 1-byte register unsigned, a bit setting 0 or 1.
int RawValue(const RegisterImage& image, const SettingInfo& setting);
int RawValue(const RegisterImage& image, SettingId id);

// Puts `raw` into the setting's register(s) as loaded bytes would be, with no
// clamps: both registers of a pair, only the bit of a bit setting.
void PutRawValue(RegisterImage& image, const SettingInfo& setting, int raw);

// Whether `raw` lies in the range the page allows.
bool InPageRange(const SettingInfo& setting, int raw);

// What the page shows for `raw`, exactly: the percent text with sign
// ("50.0%", CValueCalc), "%d", the switch's name, or a radio button's name
// ("" when the value selects none). The page's labels are the setting's
// label, ":" and this text.
std::string ShownText(const SettingInfo& setting, int raw);

// `raw` in the user's unit as the settings text, the JSON and the command
// line write it, the same in every locale: a percentage with "." and at
// most two decimals (the fewest that read back to the same count: 511 of
// 1023 is "49.95", 1023 is "100"), a whole number, or the switch's name.
std::string ValueText(const SettingInfo& setting, int raw);

// The one way a value is shown to a person: in Compare, History, the
// command line's human output and tooltips. The page's text (ShownText) with
// its unit; beside a percentage its register count, and for an end point
// also the angle (1023 counts are 200 degrees):
//   "50.0% (511 counts)", "25.0% (256 counts, 50.0°)", "1500 µs",
//   "10 x20ms (200 ms)", "ON", "3", and "7 (no button)" for a radio value
//   that selects none. The same in every locale. Not for files: they hold
// ValueText, which reads back to the same count.
std::string ShownValueText(const SettingInfo& setting, int raw);

// What a setting's values are, in words, for a unit column: "% of 1023
// counts (200°)" for an end point, "% of 1800 counts", "µs", "x20ms (20 ms
// steps)", the switch's names ("OFF or ON"), the radio buttons ("1 to 5"),
// or "no unit" for a plain number the firmware takes as it is.
std::string UnitText(const SettingInfo& setting);

// Whether the setting is an angle of the horn (the end points, centre and
// fail-safe angle), whose counts are also shown in degrees.
bool IsAngleSetting(const SettingInfo& setting);

// An angle's counts in degrees: DegreesText (src/base/valuecalc).

// Reads a value in the user's unit ("." decimal separator only; switch names
// in any case) and checks it against the page's range. A percentage is
// rounded to the nearest count, halves up.
struct SettingValue {
    bool ok = false;
    int raw = 0;
    std::string error; // e.g. "120 is out of range: 0 to 100 %"
};
SettingValue ParseSettingValue(const SettingInfo& setting, std::string_view text);

// The page's range in the user's unit: "0 to 100 %", "500 to 2500 µs",
// "1 to 5", "OFF or ON".
std::string RangeText(const SettingInfo& setting);

// A key or value as messages quote it: in double quotes, bytes outside
// printable ASCII as \xNN, cut after 40 characters with "...".
std::string QuotedText(std::string_view text);

// ---- PA margin -----------------------------------------------------------------
// A page value, not a register: the end points stay at or above the margin
// and at or below 1023 minus it. Entered in percent of 1023 (0..40).

constexpr int16_t DEFAULT_PA = 60;
constexpr int PA_LIMIT_PERCENT = 40;
// The margin in counts for an entered percentage (6 gives 61, 40 gives 409).
int16_t PaFromPercent(int percent);
// The PA box's text: the percentage without sign (60 gives "6").
std::string PaText(int16_t counts);

// A sweep's trial, from the history's source of its write ("quelmar-cli tune
// try p_run 50", "SCOPE sweep try p_run 50") and the configuration before
// the sweep: the setting, the value tried as the source says it, and the
// original in the same unit (ValueText). False when the source names no
// setting of the catalogue.
struct SweepTrialWords {
    const SettingInfo* setting = nullptr;
    std::string tried;
    std::string original;
};
bool ReadSweepTrial(const std::string& source, const RegisterImage& before, SweepTrialWords* words);
