/*
 * Stores servo settings into a register image under the clamps that tie angles and pulses to one
 * another. StoreSetting picks the clamp by setting id and hands the remaining settings to
 * PutRawValue. The clamps read their limits from the image at the moment they run, so the order of
 * the stores decides the outcome. ApplyShowAll walks SHOW_STEPS and puts an image's own values
 * back through those same clamps.
 */
#include "settings/settingrules.h"

using S = SettingId;

namespace {

// The int16_t result makes the comparisons signed: a register holding 0xFFFF counts as -1 and lies
// below a limit of 0.
int16_t Reg(const RegisterImage& image, uint8_t address)
{
    return GetReg16(image.data(), address);
}

void Put(RegisterImage& image, uint8_t address, int16_t v)
{
    SetReg16(image.data(), address, static_cast<uint16_t>(v));
}

} // namespace

int16_t StoreMaxAngle(RegisterImage& image, int16_t pa, int16_t v)
{
    if (v < Reg(image, REG_CENTRE_ANGLE))
        v = Reg(image, REG_CENTRE_ANGLE);
    // The margin comes last and so wins over the centre: with pa 100 and a centre of 950, a v of
    // 900 rises to 950 and then drops to 923.
    if (v > POSITION_MAX - pa)
        v = static_cast<int16_t>(POSITION_MAX - pa);
    // Stored before the fail-safe angle follows, because StoreFailSafeAngle takes its upper limit
    // from this register.
    Put(image, REG_MAX_ANGLE, v);
    if (v < Reg(image, REG_FAIL_SAFE_ANGLE))
        StoreFailSafeAngle(image, v);
    return v;
}

int16_t StoreMinAngle(RegisterImage& image, int16_t pa, int16_t v)
{
    if (v > Reg(image, REG_CENTRE_ANGLE))
        v = Reg(image, REG_CENTRE_ANGLE);
    if (v < pa)
        v = pa;
    Put(image, REG_MIN_ANGLE, v);
    // The fail-safe store lowers to the maximum last, so with a new minimum of 600 and a maximum
    // of 500 the fail-safe angle ends at 500.
    if (v > Reg(image, REG_FAIL_SAFE_ANGLE))
        StoreFailSafeAngle(image, v);
    return v;
}

namespace {

int16_t StoreBetweenEndPoints(RegisterImage& image, uint8_t address, int16_t v)
{
    if (v < Reg(image, REG_MIN_ANGLE))
        v = Reg(image, REG_MIN_ANGLE);
    if (v > Reg(image, REG_MAX_ANGLE))
        v = Reg(image, REG_MAX_ANGLE);
    Put(image, address, v);
    return v;
}

} // namespace

int16_t StoreCentreAngle(RegisterImage& image, int16_t v)
{
    return StoreBetweenEndPoints(image, REG_CENTRE_ANGLE, v);
}

int16_t StoreFailSafeAngle(RegisterImage& image, int16_t v)
{
    return StoreBetweenEndPoints(image, REG_FAIL_SAFE_ANGLE, v);
}

int16_t StoreMinPulse(RegisterImage& image, int16_t v)
{
    if (v > Reg(image, REG_CENTRE_PULSE))
        v = Reg(image, REG_CENTRE_PULSE);
    Put(image, REG_MIN_PULSE, v);
    return v;
}

int16_t StoreMaxPulse(RegisterImage& image, int16_t v)
{
    if (v < Reg(image, REG_CENTRE_PULSE))
        v = Reg(image, REG_CENTRE_PULSE);
    Put(image, REG_MAX_PULSE, v);
    return v;
}

int16_t StoreCentrePulse(RegisterImage& image, int16_t v)
{
    if (v > Reg(image, REG_MAX_PULSE))
        v = Reg(image, REG_MAX_PULSE);
    // The minimum is checked last and wins when the limits are crossed: minimum 1600 and maximum
    // 1500 give 1600.
    if (v < Reg(image, REG_MIN_PULSE))
        v = Reg(image, REG_MIN_PULSE);
    Put(image, REG_CENTRE_PULSE, v);
    return v;
}

// With pa 50, a minimum of 20 becomes 50 and a maximum of 1023 becomes 973. The centre angle is
// not moved, even if it then lies outside the end points.
void ApplyPaMargin(RegisterImage& image, int16_t pa)
{
    if (Reg(image, REG_MIN_ANGLE) < pa)
        StoreMinAngle(image, pa, pa);
    if (Reg(image, REG_MAX_ANGLE) > POSITION_MAX - pa)
        StoreMaxAngle(image, pa, static_cast<int16_t>(POSITION_MAX - pa));
}

int StoreSetting(RegisterImage& image, int16_t pa, SettingId id, int raw)
{
    const auto v = static_cast<int16_t>(raw);
    switch (id) {
    case S::MaxAngle: return StoreMaxAngle(image, pa, v);
    case S::MinAngle: return StoreMinAngle(image, pa, v);
    case S::CentreAngle: return StoreCentreAngle(image, v);
    case S::FailSafeAngle: return StoreFailSafeAngle(image, v);
    case S::MinPulse: return StoreMinPulse(image, v);
    case S::MaxPulse: return StoreMaxPulse(image, v);
    case S::CentrePulse: return StoreCentrePulse(image, v);
    default: break;
    }
    // The value is read back because the store can shorten it: 300 put into a one-byte register
    // returns 44, and a bit setting returns 0 or 1.
    const SettingInfo& setting = Setting(id);
    PutRawValue(image, setting, raw);
    return RawValue(image, setting);
}

namespace {

using E = ShowEffect;
using T = ShowStep;

} // namespace

namespace {

// clang-format off
constexpr std::array<ShowStepRule, SHOW_STEP_COUNT> STEPS = {{
    {T::FailSafe, E::None, S::FailSafe},
    {T::Direction, E::None, S::Direction},
    {T::Speed, E::None, S::Speed},
    {T::Torque, E::None, S::Torque},
    {T::MaxAngle, E::Restore, S::MaxAngle},
    {T::MinAngle, E::Restore, S::MinAngle},
    {T::CentreAngle, E::Restore, S::CentreAngle},
    {T::FailSafeAngle, E::Restore, S::FailSafeAngle},
    {T::MinPulse, E::Restore, S::MinPulse},
    {T::MaxPulse, E::Restore, S::MaxPulse},
    {T::CentrePulse, E::Restore, S::CentrePulse},
    {T::DeadBand, E::Restore, S::DeadBand},
    {T::Resolution, E::None, S::Resolution},
    {T::Acc, E::Restore, S::Acc},
    {T::Dcc, E::Restore, S::Dcc},
    {T::PHold, E::Restore, S::PHold},
    {T::PRun, E::None, S::PRun},
    {T::Pa, E::PaMargin, S::MinAngle},
    {T::Overload, E::None, S::OverloadTime},
    {T::Range, E::None, S::Range},
    {T::MinV, E::None, S::MinV},
}};
// clang-format on

constexpr bool EveryStepOnce(const std::array<ShowStepRule, SHOW_STEP_COUNT>& rows)
{
    // Counts the rows of each step: a missing step gives 0 and a repeated one 2, and either stops
    // the build. The order of the rows is not checked.
    for (size_t step = 0; step < SHOW_STEP_COUNT; ++step) {
        int seen = 0;
        for (const ShowStepRule& row : rows)
            seen += static_cast<size_t>(row.step) == step ? 1 : 0;
        if (seen != 1)
            return false;
    }
    return true;
}
static_assert(EveryStepOnce(STEPS), "each show step has one place in the order");

} // namespace

const std::array<ShowStepRule, SHOW_STEP_COUNT> SHOW_STEPS = STEPS;

void ApplyShowStep(RegisterImage& image, int16_t pa, const ShowStepRule& rule)
{
    switch (rule.effect) {
    case E::None: break;
    // RawValue reads only the first register of a pair and the store writes both, so dead band
    // registers holding 2 and 4 become 2 and 2.
    case E::Restore: StoreSetting(image, pa, rule.setting, RawValue(image, rule.setting)); break;
    case E::PaMargin: ApplyPaMargin(image, pa); break;
    }
}

void ApplyShowAll(RegisterImage& image, int16_t pa)
{
    // The order matters: with maximum 400, centre 500 and pa 0, the maximum step runs first and
    // raises the maximum to 500. Were the centre restored first, it would drop to 400 instead.
    for (const ShowStepRule& rule : SHOW_STEPS)
        ApplyShowStep(image, pa, rule);
}
