#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/settingvalues.h"

// The page's rules on the image: the clamps each setter applies as it stores
// a value (end points, pulses, the PA margin, register pairs), and what
// showing an image does to it, step by step in the page's order.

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
// setters run step by step in the order of SHOW_STEPS on the image's own
// values, so the clamps of an earlier step are seen by a later one, each
// pair's first register is copied into its second, and the PA margin pushes
// the end points inward.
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
constexpr size_t SHOW_STEP_COUNT = 21;

// What a show step does to the image.
enum class ShowEffect : uint8_t {
    None,     // its setters store the image's own values back: nothing changes
    Restore,  // `setting` is stored back through StoreSetting (clamps, pair)
    PaMargin, // the margin pushes the end points inward (ApplyPaMargin)
};

struct ShowStepRule {
    ShowStep step;
    ShowEffect effect;
    SettingId setting; // Restore: the setting stored back; the others: the
                       // first setting the step shows (Pa shows none)
};

// Every show step once, in the order the page shows them.
extern const std::array<ShowStepRule, SHOW_STEP_COUNT> SHOW_STEPS;

// Whether `rows` has one row per show step, each at its step's index: a
// table of the page's setters checks itself with this at compile time.
template <class Row, size_t N>
constexpr bool OneRowPerShowStep(const Row (&rows)[N])
{
    if (N != SHOW_STEP_COUNT)
        return false;
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(rows[i].step) != i)
            return false;
    }
    return true;
}

void ApplyShowStep(RegisterImage& image, int16_t pa, const ShowStepRule& rule);
void ApplyShowAll(RegisterImage& image, int16_t pa);
