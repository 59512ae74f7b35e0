#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/registers.h"

// Every setting the PROGRAM page lets the user see and change, as data: its
// key, the page's label, its unit, its register(s) in the configuration
// image, the range the page allows, and the conversions between the register
// value and what the page shows. Below the table: what the page does to the
// image when it stores a value (end-point, pulse and PA clamps, register
// pairs), which registers each group's SET button sends in which order, and
// the questions asked before a group or WRITE goes out.
//
// The PROGRAM page stores, clamps, converts and writes through these
// functions, so the command line and the History window get exactly the
// bytes and texts the page would. Plain C++; the image is the 68-byte
// RegisterImage of link/registers.h indexed by register address.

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

// The caption of a group box (or toggle / radio group): "Speed", "EPA", ...
const char* GroupName(SettingGroup group);

// ---- values ------------------------------------------------------------------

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

// ---- storing as the page does --------------------------------------------------

// Each stores `v` as the page's setter of that setting does and returns the
// value stored. Values compare as signed 16-bit.
//   max angle: raised to the centre, then lowered to 1023 - pa; a fail-safe
//              angle above it follows it down (StoreFailSafeAngle).
//   min angle: lowered to the centre, then raised to pa; a fail-safe angle
//              below it follows it up.
//   centre / fail-safe angle: raised to the minimum, then lowered to the maximum.
//   min pulse: lowered to the centre pulse. max pulse: raised to it.
//   centre pulse: lowered to the max pulse, then raised to the min pulse.
int16_t StoreMaxAngle(RegisterImage& image, int16_t pa, int16_t v);
int16_t StoreMinAngle(RegisterImage& image, int16_t pa, int16_t v);
int16_t StoreCentreAngle(RegisterImage& image, int16_t v);
int16_t StoreFailSafeAngle(RegisterImage& image, int16_t v);
int16_t StoreMinPulse(RegisterImage& image, int16_t v);
int16_t StoreMaxPulse(RegisterImage& image, int16_t v);
int16_t StoreCentrePulse(RegisterImage& image, int16_t v);

// After the margin changed: a minimum angle below it is raised to it, then a
// maximum angle above 1023 - pa is lowered to that (each through its store).
// Lowering the margin never moves the end points back.
void ApplyPaMargin(RegisterImage& image, int16_t pa);

// Stores `raw` as the page's setter for the setting does: the clamps above
// for angles and pulses, both registers of a pair, only the bit of a bit
// setting. Returns the register value stored.
int StoreSetting(RegisterImage& image, int16_t pa, SettingId id, int raw);

// What showing an image does to it (after READ, OPEN and RESET): the page's
// setters run in this order on the image's own values, so the clamps of an
// earlier step are seen by a later one, each pair's first register is
// copied into its second, and the PA margin pushes the end points inward.
enum class ShowStep : uint8_t {
    FailSafe,
    Direction,
    Speed,  // speed and speed enable
    Torque, // torque and punch
    MaxAngle,
    MinAngle,
    CentreAngle,
    FailSafeAngle,
    MinPulse,
    MaxPulse,
    CentrePulse,
    DeadBand,
    Resolution,
    Acc,
    Dcc,
    PHold,
    PRun,
    Pa,
    Overload, // overload time and REG_UNLOAD
    Range,
    MinV,
};
extern const std::array<ShowStep, 21> SHOW_ALL_ORDER;
void ApplyShowStep(RegisterImage& image, int16_t pa, ShowStep step);
void ApplyShowAll(RegisterImage& image, int16_t pa);

// ---- writing -------------------------------------------------------------------

// Writes are RegWrite (link/registers.h): `width` image bytes from `address`.

// The writes of a group's SET button (or its toggle / radio click), in the
// order they are sent. The Speed group sends the speed only while speed
// setting is enabled in `image`.
std::vector<RegWrite> GroupWrites(SettingGroup group, const RegisterImage& image);

// Speeds and torques below these are written only after the user agrees.
constexpr int16_t LOW_SPEED = 511;
constexpr int16_t LOW_TORQUE = 900;

enum class WriteQuestion : uint8_t {
    LowSpeed,  // speed setting enabled and the speed below LOW_SPEED
    LowTorque, // torque below LOW_TORQUE
};
// The question box's text and title, exactly as the page shows them.
const char* QuestionText(WriteQuestion question);
const char* QuestionTitle(WriteQuestion question);

// The questions to ask, in order, before the group's writes go out; a No
// ends the command. Speed asks LowSpeed, Power asks LowTorque, the others
// nothing.
std::vector<WriteQuestion> GroupQuestions(SettingGroup group, const RegisterImage& image);
// WRITE's questions: LowSpeed, then LowTorque, as they apply.
std::vector<WriteQuestion> WriteAllQuestions(const RegisterImage& image);

// WRITE for a caller without the page: the image as the page would hold it
// after showing it (ApplyShowAll with the margin `pa`), the questions to
// ask, and the one write to send.
struct WriteAllPlan {
    RegisterImage image{};
    std::vector<WriteQuestion> questions;
    RegWrite write = WRITE_ALL_RANGE;
};
WriteAllPlan PrepareWriteAll(const RegisterImage& image, int16_t pa = DEFAULT_PA);

// One setting changed as the page changes it: the image is first taken as
// the page shows it (ApplyShowAll with `pa`), then `value` (in the user's
// unit, ValueText's form) is checked against the page's range and stored
// with the page's clamps. The result holds the new image, the value stored,
// and what the page's SET button (or the click) of the setting's group asks
// and sends, in order.
//
// Refused, with a message and no image: an unknown key, a value that does
// not read or is out of range, and a setting the page does not let the user
// change while its switch (enabledBy) is off.
struct SetSettingResult {
    bool ok = false;
    std::string error;
    const SettingInfo* setting = nullptr;
    RegisterImage image{};
    int requested = 0; // the register value asked for
    int stored = 0;    // the register value stored after the clamps
    bool clamped = false;
    std::vector<RegWrite> writes;
    std::vector<WriteQuestion> questions;
};
SetSettingResult SetSetting(const RegisterImage& image, std::string_view key, std::string_view value,
                            int16_t pa = DEFAULT_PA);
