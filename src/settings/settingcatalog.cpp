/*
 * Holds the table of servo settings and the rules for reading, wording, parsing, clamping and
 * writing their values. The table's rows drive the general code: RawValue and PutRawValue turn a
 * row's address, width, pair and mask into accesses to a register image, and the text functions
 * follow its kind and range. The Store functions add the limits that settings put on each other,
 * and ApplyShowAll runs them over a whole image in a fixed order. SetSetting ties it together:
 * find the key, parse the text, tidy a copy of the image, store the value, then list the registers
 * to send and the questions to ask. Nothing here talks to a servo; the functions work on images
 * the caller passes or on copies of them.
 */
#include "settings/settingcatalog.h"

#include <cstdlib>

#include "base/valuecalc.h"

namespace {

// The "s" can follow the last escape directly because it is not a hex digit; a letter from a to f
// there would be read as part of the escape.
constexpr const char* MICROSECONDS = "\xC2\xB5s";

using K = SettingKind;
using G = SettingGroup;
using S = SettingId;

} // namespace

// Setting() indexes this table by the enumerator's number, so the rows must stand in the order of
// SettingId. A pair of 0 means no second register and a mask of 0 means the whole register. The
// span is the count that 100 % stands for and must not be 0 in a Percent row, since ValueText
// divides by it. The last column is the key of another row, which must exist: SetSetting looks it
// up and uses the result unchecked.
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

// The id must be a real row's number: operator[] makes no bounds check.
const SettingInfo& Setting(SettingId id)
{
    return SettingCatalog()[static_cast<size_t>(id)];
}

// Compares keys exactly, case included. The pointer leads into the static table, so it stays valid
// and must not be freed; an unknown key gives null.
const SettingInfo* FindSetting(std::string_view key)
{
    for (const SettingInfo& s : SettingCatalog()) {
        if (key == s.key)
            return &s;
    }
    return nullptr;
}

const char* GroupName(SettingGroup group)
{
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

// ---- values ------------------------------------------------------------------

int RawValue(const RegisterImage& image, const SettingInfo& setting)
{
    // A masked setting reads as 0 or 1 wherever its bit sits in the byte, so it compares directly
    // with the raw value of a switch. The byte's other bits are ignored.
    if (setting.mask != 0)
        return (image[setting.address] & setting.mask) != 0 ? 1 : 0;
    if (setting.width == 2)
        return GetReg16(image.data(), setting.address);
    // Of a register pair only the first is read. A second one that differs does not show here; the
    // next PutRawValue makes both equal.
    return image[setting.address];
}

int RawValue(const RegisterImage& image, SettingId id)
{
    return RawValue(image, Setting(id));
}

// Makes no range check: a one-byte setting keeps the low 8 bits, so 300 would be stored as 44.
// Callers bring a raw value that was checked before, as by ParseSettingValue.
void PutRawValue(RegisterImage& image, const SettingInfo& setting, int raw)
{
    if (setting.mask != 0) {
        // Only the masked bit changes; the rest of the byte belongs to other functions of the
        // servo and must survive.
        if (raw != 0)
            image[setting.address] |= setting.mask;
        else
            image[setting.address] &= static_cast<uint8_t>(~setting.mask);
        return;
    }
    if (setting.width == 2) {
        SetReg16(image.data(), setting.address, static_cast<uint16_t>(raw));
        return;
    }
    image[setting.address] = static_cast<uint8_t>(raw);
    // Both registers of a pair hold the same value, so one setting in the table means two bytes in
    // the image.
    if (setting.pairAddress != 0)
        image[setting.pairAddress] = static_cast<uint8_t>(raw);
}

bool InPageRange(const SettingInfo& setting, int raw)
{
    return raw >= setting.low && raw <= setting.high;
}

// A radio value outside its range gives an empty text, where ValueText still prints the number: a
// DeadBand of 0 is "" here and "0" there. Percent texts from here are for showing; those of
// ValueText are chosen so that they parse back to the same count.
std::string ShownText(const SettingInfo& setting, int raw)
{
    switch (setting.kind) {
    case K::Switch: return setting.names[raw != 0 ? 1 : 0];
    case K::Percent: return CValueCalc().PercentText(0, setting.span, static_cast<float>(raw), 1);
    case K::Number: return std::to_string(raw);
    case K::Radio: return InPageRange(setting, raw) ? std::to_string(raw) : std::string();
    }
    return std::string();
}

namespace {

// Rounds numerator / denominator (denominator > 0) to the nearest whole
// number, halves away from zero.
long long RoundedQuotient(long long numerator, long long denominator)
{
    // Doubling both sides adds the half without losing it when the denominator is odd: 5/3 is (10
    // + 3) / 6 = 2 and 4/3 is (8 + 3) / 6 = 1. Working on the magnitude makes -5/2 come out as -3,
    // the mirror of 3.
    const long long magnitude = (std::llabs(numerator) * 2 + denominator) / (denominator * 2);
    return numerator < 0 ? -magnitude : magnitude;
}

// A decimal number as written: [-]whole[.fraction], every digit kept.
struct Decimal {
    bool negative = false;
    long long whole = 0; // meaningless when `huge`
    bool huge = false;   // more than 9 whole digits after the leading zeros
    std::string fraction;
};

// The failures are kept apart so that ParseSettingValue can word each one: "12,5" gets a hint
// about the separator, and "12.5" for a whole-number setting is told from text that is no number.
enum class DecimalForm { Ok, NotANumber, CommaSeparator, Fraction };

// Reads [-]digits[.digits] and nothing else (".5" is a number, "5." not).
DecimalForm ReadDecimal(std::string_view text, bool allowFraction, Decimal& out)
{
    // Adds to `out` and never clears it, so the caller must pass a fresh Decimal.
    size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        out.negative = true;
        ++i;
    }
    int wholeDigits = 0;
    int significant = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // Needs a digit before the comma: "12,5" and "1,000" are reported as a separator problem,
        // without reading on, while ",5" falls through to NotANumber.
        if (c == ',' && !point && wholeDigits > 0)
            return DecimalForm::CommaSeparator;
        if (c < '0' || c > '9')
            return DecimalForm::NotANumber;
        if (point) {
            out.fraction += c;
            continue;
        }
        ++wholeDigits;
        // Leading zeros count as digits, so "0" is a number, but not towards the limit of nine:
        // "0000000050" is 50 and not huge.
        if (significant == 0 && c == '0')
            continue;
        // Stopping at nine significant digits keeps `whole` below 1,000,000,000, so neither it nor
        // its product with a span can overflow a long long.
        if (++significant > 9)
            out.huge = true;
        else
            out.whole = out.whole * 10 + (c - '0');
    }
    // Turns away "", "-", "." and "5.", while ".5" passes because its fraction has a digit.
    if ((wholeDigits == 0 && out.fraction.empty()) || (point && out.fraction.empty()))
        return DecimalForm::NotANumber;
    // Tested only after the form is known to be good, so "5.x" is no number but "5.5" is a
    // fraction. "5.0" counts as a fraction too.
    if (point && !allowFraction)
        return DecimalForm::Fraction;
    return DecimalForm::Ok;
}

bool IsZero(const Decimal& d)
{
    return !d.huge && d.whole == 0 && d.fraction.find_first_not_of('0') == std::string::npos;
}

// Whether a percentage lies in 0..100, exactly.
bool PercentInRange(const Decimal& d)
{
    // Comes before the sign test so that "-0" and "-0.0" are taken as 0.
    if (IsZero(d))
        return true;
    if (d.negative || d.huge || d.whole > 100)
        return false;
    // At a whole part of 100 only zeros may follow: "100.00" is in range, "100.01" is not.
    return d.whole < 100 || d.fraction.find_first_not_of('0') == std::string::npos;
}

// The count a percentage stands for: span * p / 100, rounded to the nearest
// whole count, halves away from zero; exact for any number of decimals.
// With product := floor(span * |p|), the count is (product + 50) / 100,
// because the part of span * |p| below 1 cannot lift product % 100 to 50.
long long PercentToCount(const Decimal& d, int span)
{
    // floor(span * 0.fraction): the carry out of multiplying the fraction's
    // digits by span from the right.
    long long carry = 0;
    // Dividing by ten at each digit gives the exact floor, and the carry stays below span however
    // long the fraction is. For "25" and a span of 1023: 5 * 1023 / 10 = 511, then (2 * 1023 +
    // 511) / 10 = 255, the floor of 255.75.
    for (size_t i = d.fraction.size(); i-- > 0;)
        carry = ((d.fraction[i] - '0') * static_cast<long long>(span) + carry) / 10;
    // `whole` must be meaningful here, so a huge number has to be turned away first, as
    // PercentInRange does for ParseSettingValue. For 2.5 % of 1023 the product is 2046 + 511 =
    // 2557 and the count 26.
    const long long product = d.whole * span + carry;
    const long long count = (product + 50) / 100;
    return d.negative ? -count : count;
}

// Changes ASCII letters only and does not depend on the locale.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Indexed by the number of decimals, so ScaledText and ValueText can work with 0, 1 or 2 and no
// more.
constexpr long long POWERS_OF_TEN[] = {1, 10, 100};

// Text of a whole number of hundredths etc.: 4995 with 2 decimals is "49.95".
std::string ScaledText(long long scaled, int decimals)
{
    // The sign is put back at the end because the whole part alone can lose it: -5 with 1 decimal
    // has the whole part 0 and must still read "-0.5".
    const long long magnitude = std::llabs(scaled);
    std::string text = std::to_string(magnitude / POWERS_OF_TEN[decimals]);
    if (decimals > 0) {
        const std::string fraction = std::to_string(magnitude % POWERS_OF_TEN[decimals]);
        // The remainder loses its leading zeros as a number, so they are filled in: 4905 with 2
        // decimals leaves 5, which becomes "05" and gives "49.05".
        text += '.' + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return scaled < 0 ? '-' + text : text;
}

} // namespace

std::string ValueText(const SettingInfo& setting, int raw)
{
    switch (setting.kind) {
    case K::Switch: return setting.names[raw != 0 ? 1 : 0];
    case K::Number:
    case K::Radio: return std::to_string(raw);
    case K::Percent: break;
    }
    // The fewest decimals (0, 1 or 2) whose text reads back to `raw`. Two
    // always do: a hundredth of a percent is less than half a count of any
    // span below 5000.
    const auto scaled = [&](int decimals) {
        return RoundedQuotient(static_cast<long long>(raw) * 100 * POWERS_OF_TEN[decimals], setting.span);
    };
    // With a span of 1023, raw 512 is done at once: "50" reads back as 512. Raw 511 also rounds to
    // "50" and then "50.0", both of which read back as 512, so it ends as "49.95".
    for (int decimals = 0; decimals < 2; ++decimals) {
        const std::string text = ScaledText(scaled(decimals), decimals);
        // Declared inside the loop so that each try starts with an empty fraction and a zero whole
        // part.
        Decimal d;
        if (ReadDecimal(text, true, d) == DecimalForm::Ok && PercentToCount(d, setting.span) == raw)
            return text;
    }
    return ScaledText(scaled(2), 2);
}

std::string RangeText(const SettingInfo& setting)
{
    switch (setting.kind) {
    case K::Switch: return std::string(setting.names[0]) + " or " + setting.names[1];
    // The table's low and high are register counts, so a percent setting names the range the user
    // types instead.
    case K::Percent: return "0 to 100 %";
    case K::Number:
    case K::Radio: break;
    }
    std::string text = std::to_string(setting.low) + " to " + std::to_string(setting.high);
    // The unit must be "" and not null when there is none, since it is dereferenced here.
    if (*setting.unit)
        text += std::string(" ") + setting.unit;
    return text;
}

// Turns typed text into a register value, or into an error that quotes the text and names what
// would be accepted. The raw value is set only along with `ok`, so callers must look at `ok`
// first.
SettingValue ParseSettingValue(const SettingInfo& setting, std::string_view text)
{
    SettingValue result;
    // Only spaces and tabs at the ends are dropped; one inside, as in "1 0", still makes the text
    // no number.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    const std::string quoted = QuotedText(text);
    if (text.empty()) {
        result.error = "no value";
        return result;
    }
    if (setting.kind == K::Switch) {
        const std::string lower = Lower(text);
        for (int i = 0; i < 2; ++i) {
            // Switches are taken by name in either case, so "cw" gives 1 for the direction; the
            // digits 0 and 1 are refused. Both names must be set in a Switch row.
            if (lower == Lower(setting.names[i])) {
                result.ok = true;
                result.raw = i;
                return result;
            }
        }
        result.error = quoted + " is not " + RangeText(setting);
        return result;
    }

    Decimal d;
    switch (ReadDecimal(text, setting.kind == K::Percent, d)) {
    case DecimalForm::Ok: break;
    case DecimalForm::CommaSeparator:
        result.error = quoted + " is not a number (the decimal separator is \".\")";
        return result;
    case DecimalForm::Fraction:
        result.error = quoted + " is not a whole number";
        return result;
    case DecimalForm::NotANumber:
        result.error = quoted + " is not a number";
        return result;
    }
    const std::string outOfRange = quoted + " is out of range: " + RangeText(setting);
    if (setting.kind == K::Percent) {
        if (!PercentInRange(d)) {
            result.error = outOfRange;
            return result;
        }
        // A percentage within 0 to 100 always lands in 0..span, which is the low..high of the
        // Percent rows, so the count needs no second check. "50" with a span of 1023 gives 512.
        result.raw = static_cast<int>(PercentToCount(d, setting.span));
    } else {
        const long long value = d.negative ? -d.whole : d.whole;
        // `huge` has to be asked first because `whole` then holds only the leading nine digits. A
        // P(Hold) of 31 ends here with "0 to 30" in its message.
        if (d.huge || value < setting.low || value > setting.high) {
            result.error = outOfRange;
            return result;
        }
        result.raw = static_cast<int>(value);
    }
    result.ok = true;
    return result;
}

std::string QuotedText(std::string_view text)
{
    // Limits the input bytes, not the output: a byte that is escaped takes four characters.
    constexpr size_t LONGEST = 40;
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < LONGEST; ++i) {
        // The unsigned type matters for bytes from 0x80 up: as a negative char they would give a
        // wrong index into `digits`.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    if (text.size() > LONGEST)
        out += "...";
    return out + '"';
}

// ---- PA margin -----------------------------------------------------------------

int16_t PaFromPercent(int percent)
{
    return static_cast<int16_t>(CValueCalc().PercentToValue(0, POSITION_MAX, static_cast<float>(percent)));
}

std::string PaText(int16_t counts)
{
    return CValueCalc().PercentText(0, POSITION_MAX, counts, 0);
}

// ---- storing as the page does --------------------------------------------------

namespace {

// Gives the register as a signed 16-bit number, the type the clamps below compare and store.
int16_t Reg(const RegisterImage& image, uint8_t address)
{
    return GetReg16(image.data(), address);
}

void Put(RegisterImage& image, uint8_t address, int16_t v)
{
    SetReg16(image.data(), address, static_cast<uint16_t>(v));
}

} // namespace

// Clamps to the centre first and to the margin last, so the margin wins when both cannot hold.
// With no margin, the centre at 500 and the fail-safe angle at 800, a request of 700 is stored and
// pulls the fail-safe angle down to 700; a request of 400 is stored as 500. Returns what was
// stored.
int16_t StoreMaxAngle(RegisterImage& image, int16_t pa, int16_t v)
{
    if (v < Reg(image, REG_CENTRE_ANGLE))
        v = Reg(image, REG_CENTRE_ANGLE);
    if (v > POSITION_MAX - pa)
        v = static_cast<int16_t>(POSITION_MAX - pa);
    // Must come before the fail-safe step, because StoreFailSafeAngle reads the new maximum from
    // the image.
    Put(image, REG_MAX_ANGLE, v);
    if (v < Reg(image, REG_FAIL_SAFE_ANGLE))
        StoreFailSafeAngle(image, v);
    return v;
}

// The mirror of StoreMaxAngle: not above the centre, then not below the margin, which wins. A
// fail-safe angle now below the minimum is raised to it.
int16_t StoreMinAngle(RegisterImage& image, int16_t pa, int16_t v)
{
    if (v > Reg(image, REG_CENTRE_ANGLE))
        v = Reg(image, REG_CENTRE_ANGLE);
    if (v < pa)
        v = pa;
    Put(image, REG_MIN_ANGLE, v);
    if (v > Reg(image, REG_FAIL_SAFE_ANGLE))
        StoreFailSafeAngle(image, v);
    return v;
}

namespace {

// Takes its limits from the image, so the end points have to be up to date before. The maximum is
// applied last and wins if the two are crossed.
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

// Moves neither the end points nor the fail-safe angle; the centre is what gives way.
int16_t StoreCentreAngle(RegisterImage& image, int16_t v)
{
    return StoreBetweenEndPoints(image, REG_CENTRE_ANGLE, v);
}

int16_t StoreFailSafeAngle(RegisterImage& image, int16_t v)
{
    return StoreBetweenEndPoints(image, REG_FAIL_SAFE_ANGLE, v);
}

// Holds the value against the centre only. The 500 to 2500 range of the table is checked when text
// is parsed, not here.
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

// Here the minimum is applied last and wins if the end points are crossed, the other way round
// from the angles.
int16_t StoreCentrePulse(RegisterImage& image, int16_t v)
{
    if (v > Reg(image, REG_MAX_PULSE))
        v = Reg(image, REG_MAX_PULSE);
    if (v < Reg(image, REG_MIN_PULSE))
        v = Reg(image, REG_MIN_PULSE);
    Put(image, REG_CENTRE_PULSE, v);
    return v;
}

// Touches an end point only when it lies inside the margin. With a margin of 51, a minimum of 20
// and a fail-safe angle of 30 both become 51, the second through StoreMinAngle. The centre angle
// is left as it is.
void ApplyPaMargin(RegisterImage& image, int16_t pa)
{
    if (Reg(image, REG_MIN_ANGLE) < pa)
        StoreMinAngle(image, pa, pa);
    if (Reg(image, REG_MAX_ANGLE) > POSITION_MAX - pa)
        StoreMaxAngle(image, pa, static_cast<int16_t>(POSITION_MAX - pa));
}

// Returns the value really stored, which can differ from `raw` after a clamp; SetSetting compares
// the two. Settings without a Store function of their own go in unclamped and are read back from
// the image.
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
    const SettingInfo& setting = Setting(id);
    PutRawValue(image, setting, raw);
    return RawValue(image, setting);
}

// The order decides the result, because each step clamps against what the earlier ones left. With
// a maximum of 400 and a centre of 500, the maximum is raised to 500 since it comes first; were
// the centre first, it would drop to 400 instead.
const std::array<ShowStep, 21> SHOW_ALL_ORDER = {
    ShowStep::FailSafe,      ShowStep::Direction,  ShowStep::Speed,      ShowStep::Torque,   ShowStep::MaxAngle,
    ShowStep::MinAngle,      ShowStep::CentreAngle, ShowStep::FailSafeAngle, ShowStep::MinPulse, ShowStep::MaxPulse,
    ShowStep::CentrePulse,   ShowStep::DeadBand,   ShowStep::Resolution, ShowStep::Acc,      ShowStep::Dcc,
    ShowStep::PHold,         ShowStep::PRun,       ShowStep::Pa,         ShowStep::Overload, ShowStep::Range,
    ShowStep::MinV,
};

void ApplyShowStep(RegisterImage& image, int16_t pa, ShowStep step)
{
    // Steps that store a register's own value back change nothing; those
    // with clamps or a register pair do.
    const auto restore = [&image, pa](SettingId id) { StoreSetting(image, pa, id, RawValue(image, id)); };
    switch (step) {
    case ShowStep::MaxAngle: restore(S::MaxAngle); break;
    case ShowStep::MinAngle: restore(S::MinAngle); break;
    case ShowStep::CentreAngle: restore(S::CentreAngle); break;
    case ShowStep::FailSafeAngle: restore(S::FailSafeAngle); break;
    case ShowStep::MinPulse: restore(S::MinPulse); break;
    case ShowStep::MaxPulse: restore(S::MaxPulse); break;
    case ShowStep::CentrePulse: restore(S::CentrePulse); break;
    // For this and the other paired settings, storing the value back copies the first register
    // over the second: ACC registers holding 20 and 25 become 20 and 20.
    case ShowStep::DeadBand: restore(S::DeadBand); break;
    case ShowStep::Acc: restore(S::Acc); break;
    case ShowStep::Dcc: restore(S::Dcc); break;
    case ShowStep::PHold: restore(S::PHold); break;
    case ShowStep::Pa: ApplyPaMargin(image, pa); break;
    default: break;
    }
}

void ApplyShowAll(RegisterImage& image, int16_t pa)
{
    for (ShowStep step : SHOW_ALL_ORDER)
        ApplyShowStep(image, pa, step);
}

// ---- writing -------------------------------------------------------------------

std::vector<RegWrite> GroupWrites(SettingGroup group, const RegisterImage& image)
{
    // Lists addresses and byte counts, not values, so whoever sends them needs the matching image.
    // A group goes out as a whole: changing one of its settings sends its neighbours too. The
    // image given here matters only for the speed group.
    switch (group) {
    case G::FailSafe: return {{REG_FAIL_SAFE, 1}};
    case G::Direction: return {{REG_DIRECTION, 1}};
    case G::DeadBand: return {{REG_DEAD_BAND_1, 1}, {REG_DEAD_BAND_2, 1}};
    case G::Resolution: return {{REG_RESOLUTION, 1}};
    case G::Speed:
        // While speed setting is off the speed value itself is not sent.
        if (image[REG_SPEED_ENABLE] != 0)
            return {{REG_SPEED, 2}, {REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}};
        return {{REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}};
    case G::Power: return {{REG_TORQUE, 2}, {REG_PUNCH, 2}};
    case G::Epa: return {{REG_MAX_ANGLE, 2}, {REG_MIN_ANGLE, 2}, {REG_CENTRE_ANGLE, 2}, {REG_FAIL_SAFE_ANGLE, 2}};
    case G::Pulse: return {{REG_MIN_PULSE, 2}, {REG_MAX_PULSE, 2}, {REG_CENTRE_PULSE, 2}};
    case G::Stretch:
        // Both registers of each pair go out.
        return {{REG_P_RUN, 1}, {REG_P_HOLD_1, 1}, {REG_P_HOLD_2, 1}, {REG_ACC_1, 1},
                {REG_ACC_2, 1}, {REG_DCC_1, 1},    {REG_DCC_2, 1},    {REG_RANGE, 1}};
    // REG_UNLOAD goes out as a whole byte although the setting is one bit of it, so the image must
    // hold the right values for the other bits.
    case G::Overload: return {{REG_UNLOAD, 1}, {REG_OVERLOAD_T, 1}};
    }
    return {};
}

// Anything but LowSpeed gets the torque text, here and in QuestionTitle, so a further question
// would need its own case in both.
const char* QuestionText(WriteQuestion question)
{
    return question == WriteQuestion::LowSpeed ? "Low speed whether to continue"
                                                : "Torsion is too small whether to continue";
}

const char* QuestionTitle(WriteQuestion question)
{
    return question == WriteQuestion::LowSpeed ? "Speed Set" : "Troque Set";
}

namespace {

bool LowSpeed(const RegisterImage& image)
{
    // A low speed counts only while speed setting is on; otherwise GroupWrites does not send the
    // value. A speed of exactly LOW_SPEED raises no question.
    return image[REG_SPEED_ENABLE] != 0 && Reg(image, REG_SPEED) < LOW_SPEED;
}

bool LowTorque(const RegisterImage& image)
{
    return Reg(image, REG_TORQUE) < LOW_TORQUE;
}

} // namespace

std::vector<WriteQuestion> GroupQuestions(SettingGroup group, const RegisterImage& image)
{
    if (group == G::Speed && LowSpeed(image))
        return {WriteQuestion::LowSpeed};
    // Asked whatever the speed settings are.
    if (group == G::Power && LowTorque(image))
        return {WriteQuestion::LowTorque};
    return {};
}

std::vector<WriteQuestion> WriteAllQuestions(const RegisterImage& image)
{
    // Both questions can come up, the speed one first, unlike GroupQuestions, which looks only at
    // the group being written.
    std::vector<WriteQuestion> questions;
    if (LowSpeed(image))
        questions.push_back(WriteQuestion::LowSpeed);
    if (LowTorque(image))
        questions.push_back(WriteQuestion::LowTorque);
    return questions;
}

WriteAllPlan PrepareWriteAll(const RegisterImage& image, int16_t pa)
{
    WriteAllPlan plan;
    plan.image = image;
    // The image is tidied before the questions are worked out, so they judge the values that would
    // be sent. The caller's image stays unchanged.
    ApplyShowAll(plan.image, pa);
    plan.questions = WriteAllQuestions(plan.image);
    return plan;
}

// Works out one change without sending it: the result carries the new image, the registers to
// write and the questions to ask first. On failure only the setting, if it was found, and the
// error are filled in.
SetSettingResult SetSetting(const RegisterImage& image, std::string_view key, std::string_view value, int16_t pa)
{
    SetSettingResult result;
    result.setting = FindSetting(key);
    if (!result.setting) {
        result.error = "unknown setting " + QuotedText(key);
        return result;
    }
    const SettingInfo& setting = *result.setting;
    const SettingValue parsed = ParseSettingValue(setting, value);
    if (!parsed.ok) {
        result.error = std::string(setting.key) + ": " + parsed.error;
        return result;
    }

    // Tidying a copy first means that the new value is clamped against limits which already agree
    // with each other.
    RegisterImage shown = image;
    ApplyShowAll(shown, pa);
    if (setting.enabledBy && RawValue(shown, *FindSetting(setting.enabledBy)) == 0) {
        result.error = std::string(setting.key) + " can be changed only while " + setting.enabledBy + " is on";
        return result;
    }

    result.requested = parsed.raw;
    result.stored = StoreSetting(shown, pa, setting.id, parsed.raw);
    // A clamp is reported, not refused: with the centre pulse at 1500, a min_pulse of 1600 is
    // stored as 1500 and sets this flag.
    result.clamped = result.stored != result.requested;
    result.image = shown;
    // Uses the image after the store, so turning speed_enable on sends the speed value as well.
    // Only this setting's group is listed; changes that the tidying made in other groups are in
    // the image but not among the writes.
    result.writes = GroupWrites(setting.group, shown);
    result.questions = GroupQuestions(setting.group, shown);
    result.ok = true;
    return result;
}
