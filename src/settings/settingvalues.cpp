/*
 * Converts settings between register bytes, whole-number raw values and text. RawValue and
 * PutRawValue deal with bits, widths and pairs; ValueText writes a raw value so that
 * ParseSettingValue can read it back, while the Shown functions produce text for display.
 * Percentages are parsed as decimal digits and converted with integers, so floating point cannot
 * shift a stored count. PutRawValue does no range check; ParseSettingValue or InPageRange has to
 * come first where the page's range matters.
 */
#include "settings/settingvalues.h"

#include <cstdlib>

#include "base/valuecalc.h"

using K = SettingKind;

int RawValue(const RegisterImage& image, const SettingInfo& setting)
{
    // A bit setting gives 0 or 1 whatever the bit's position: mask 0x02 on a register of 0x06
    // gives 1, not 2.
    if (setting.mask != 0)
        return (image[setting.address] & setting.mask) != 0 ? 1 : 0;
    if (setting.width == 2)
        return GetReg16(image.data(), setting.address);
    // For a pair this is the first register only; a different value in the second goes unnoticed
    // here.
    return image[setting.address];
}

int RawValue(const RegisterImage& image, SettingId id)
{
    return RawValue(image, Setting(id));
}

void PutRawValue(RegisterImage& image, const SettingInfo& setting, int raw)
{
    // Changes just the masked bit, so the other bits of the shared register survive.
    if (setting.mask != 0) {
        if (raw != 0)
            image[setting.address] |= setting.mask;
        else
            image[setting.address] &= static_cast<uint8_t>(~setting.mask);
        return;
    }
    if (setting.width == 2) {
        // Keeps the low 16 bits of `raw`. The early return means a pair address would be ignored
        // on a two-byte setting; the catalogue's pairs are all one byte wide.
        SetReg16(image.data(), setting.address, static_cast<uint16_t>(raw));
        return;
    }
    // Keeps the low 8 bits, so 300 would be stored as 44, in both registers of a pair.
    image[setting.address] = static_cast<uint8_t>(raw);
    if (setting.pairAddress != 0)
        image[setting.pairAddress] = static_cast<uint8_t>(raw);
}

bool InPageRange(const SettingInfo& setting, int raw)
{
    return raw >= setting.low && raw <= setting.high;
}

std::string ShownText(const SettingInfo& setting, int raw)
{
    switch (setting.kind) {
    case K::Switch: return setting.names[raw != 0 ? 1 : 0];
    case K::Percent: return CValueCalc().PercentText(0, setting.span, static_cast<float>(raw), 1);
    case K::Number: return std::to_string(raw);
    // A value with no radio button shows as empty text. ValueText gives the number instead, so
    // that it is not lost in a file.
    case K::Radio: return InPageRange(setting, raw) ? std::to_string(raw) : std::string();
    }
    return std::string();
}

namespace {

// Rounds numerator / denominator (denominator > 0) to the nearest whole
// number, halves away from zero.
long long RoundedQuotient(long long numerator, long long denominator)
{
    // Works on the magnitude because integer division cuts toward zero: 7 / 2 becomes (14 + 2) / 4
    // = 4, and -7 / 2 gives -4.
    const long long magnitude = (std::llabs(numerator) * 2 + denominator) / (denominator * 2);
    return numerator < 0 ? -magnitude : magnitude;
}

// A decimal number as written: [-]whole[.fraction], every digit kept.
struct Decimal {
    // Kept apart from `whole`, since -0.5 has a whole part of 0 that cannot carry the sign.
    bool negative = false;
    long long whole = 0; // meaningless when `huge`
    bool huge = false;   // more than 9 whole digits after the leading zeros
    // Held as digits, so the number of decimals is not limited and nothing is rounded while
    // reading.
    std::string fraction;
};

enum class DecimalForm { Ok, NotANumber, CommaSeparator, Fraction };

// Reads [-]digits[.digits] and nothing else (".5" is a number, "5." not).
DecimalForm ReadDecimal(std::string_view text, bool allowFraction, Decimal& out)
{
    // `out` must be freshly constructed, as its digits are added to what it already holds.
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
        // A second point falls through to the digit test below and is refused there.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // Only a comma after a digit and before any point gets its own result, so "49,5" earns the
        // hint about the separator while ",5" is plainly not a number.
        if (c == ',' && !point && wholeDigits > 0)
            return DecimalForm::CommaSeparator;
        if (c < '0' || c > '9')
            return DecimalForm::NotANumber;
        if (point) {
            out.fraction += c;
            continue;
        }
        ++wholeDigits;
        // Leading zeros do not count toward the 9-digit limit, so "0000000000100" reads as 100.
        if (significant == 0 && c == '0')
            continue;
        // Stopping at 9 digits keeps `whole`, and its later product with a span, well within long
        // long.
        if (++significant > 9)
            out.huge = true;
        else
            out.whole = out.whole * 10 + (c - '0');
    }
    // Catches "", "-", "." and "5.". It stands before the fraction test so that "5." is not a
    // number even for a whole-number setting.
    if ((wholeDigits == 0 && out.fraction.empty()) || (point && out.fraction.empty()))
        return DecimalForm::NotANumber;
    // Refuses any point, including "5.0", where the setting takes whole numbers.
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
    // Zero is accepted first, because "-0" and "-0.00" would otherwise fail the sign test.
    if (IsZero(d))
        return true;
    if (d.negative || d.huge || d.whole > 100)
        return false;
    // At exactly 100 the fraction may hold only zeros: 100.00 passes and 100.01 does not.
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
    // For 49.95 with span 1023, the digit 5 gives 5115 / 10 = 511 and the digit 9 gives (9207 +
    // 511) / 10 = 971. Dropping the remainder at each digit still leaves the exact floor of the
    // whole product.
    for (size_t i = d.fraction.size(); i-- > 0;)
        carry = ((d.fraction[i] - '0') * static_cast<long long>(span) + carry) / 10;
    // Continuing 49.95: 49 * 1023 + 971 = 51098, and (51098 + 50) / 100 = 511. An exact half goes
    // up: 50 % is 51150, which gives 512.
    const long long product = d.whole * span + carry;
    const long long count = (product + 50) / 100;
    return d.negative ? -count : count;
}

// Touches ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through unchanged.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Indexed by the number of decimals, which therefore has to stay within 0 to 2.
constexpr long long POWERS_OF_TEN[] = {1, 10, 100};

// Text of a whole number of hundredths etc.: 4995 with 2 decimals is "49.95".
std::string ScaledText(long long scaled, int decimals)
{
    const long long magnitude = std::llabs(scaled);
    std::string text = std::to_string(magnitude / POWERS_OF_TEN[decimals]);
    if (decimals > 0) {
        const std::string fraction = std::to_string(magnitude % POWERS_OF_TEN[decimals]);
        // The zeros lost by to_string are put back: 4905 with 2 decimals has a remainder of 5 and
        // must read "49.05", not "49.5".
        text += '.' + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    // The sign is added at the end, since a value such as -5 hundredths has a whole part of 0 and
    // would lose it.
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
    // Raw 511 of 1023 tries "50" and "50.0", which both read back as 512, and so ends as "49.95".
    // Raw 512 is done at once with "50".
    for (int decimals = 0; decimals < 2; ++decimals) {
        const std::string text = ScaledText(scaled(decimals), decimals);
        Decimal d;
        if (ReadDecimal(text, true, d) == DecimalForm::Ok && PercentToCount(d, setting.span) == raw)
            return text;
    }
    return ScaledText(scaled(2), 2);
}

// Speed and torque are percentages too, but of other quantities; the group test keeps degrees away
// from them.
bool IsAngleSetting(const SettingInfo& setting)
{
    return setting.kind == K::Percent && setting.group == SettingGroup::Epa;
}

std::string ShownValueText(const SettingInfo& setting, int raw)
{
    switch (setting.kind) {
    case K::Switch: return ShownText(setting, raw);
    // A radio value of 7 shows as "7 (no button)", where ShownText alone would be empty.
    case K::Radio: return InPageRange(setting, raw) ? ShownText(setting, raw) : std::to_string(raw) + " (no button)";
    case K::Percent: {
        std::string text = ShownText(setting, raw) + " (" + std::to_string(raw) + " counts";
        if (IsAngleSetting(setting))
            text += ", " + DegreesText(raw);
        return text + ")";
    }
    case K::Number: break;
    }
    std::string text = ShownText(setting, raw);
    // Handled before the general unit, because this count stands for steps of 20 ms: 5 shows as "5
    // x20ms (100 ms)".
    if (setting.id == SettingId::OverloadTime)
        return text + " " + setting.unit + " (" + std::to_string(raw * 20) + " ms)";
    if (*setting.unit)
        text += std::string(" ") + setting.unit;
    return text;
}

std::string UnitText(const SettingInfo& setting)
{
    switch (setting.kind) {
    case K::Switch:
    // Switches and radio buttons have no unit, so their choices stand in for it, such as "1 to 5".
    case K::Radio: return RangeText(setting);
    case K::Percent:
        return "% of " + std::to_string(setting.span) + " counts" + (IsAngleSetting(setting) ? " (200\xC2\xB0)" : "");
    case K::Number: break;
    }
    if (setting.id == SettingId::OverloadTime)
        return std::string(setting.unit) + " (20 ms steps)";
    return *setting.unit ? setting.unit : "no unit";
}

std::string RangeText(const SettingInfo& setting)
{
    switch (setting.kind) {
    case K::Switch: return std::string(setting.names[0]) + " or " + setting.names[1];
    // Fixed text that matches the check in PercentInRange; low and high are register counts and
    // would mislead beside a percent sign.
    case K::Percent: return "0 to 100 %";
    case K::Number:
    case K::Radio: break;
    }
    std::string text = std::to_string(setting.low) + " to " + std::to_string(setting.high);
    if (*setting.unit)
        text += std::string(" ") + setting.unit;
    return text;
}

// Blanks are trimmed here as well, so a caller need not do it. Each failing path sets `error` and
// returns before `ok` is set.
SettingValue ParseSettingValue(const SettingInfo& setting, std::string_view text)
{
    SettingValue result;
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
        // Only the two names are accepted, in any mix of upper and lower case: "on" matches "ON",
        // but "1" is refused.
        const std::string lower = Lower(text);
        for (int i = 0; i < 2; ++i) {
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
    // Only percentages may have a fraction. A unit is not accepted, so "50%" is not a number.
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
        // The percentage is checked rather than the count, because rounding would hide an excess:
        // 100.01 % of 1023 still rounds to 1023. It also keeps a huge number, whose `whole` is
        // incomplete, away from PercentToCount.
        if (!PercentInRange(d)) {
            result.error = outOfRange;
            return result;
        }
        result.raw = static_cast<int>(PercentToCount(d, setting.span));
    } else {
        const long long value = d.negative ? -d.whole : d.whole;
        // `huge` is tested first because `whole` then lacks digits and could appear to be in
        // range.
        if (d.huge || value < setting.low || value > setting.high) {
            result.error = outOfRange;
            return result;
        }
        result.raw = static_cast<int>(value);
    }
    result.ok = true;
    return result;
}

// Makes text from a file printable for a message. The limit counts bytes of the input, so exactly
// 40 are shown whole and "..." appears from 41 on.
std::string QuotedText(std::string_view text)
{
    constexpr size_t LONGEST = 40;
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < LONGEST; ++i) {
        // Through plain char, a byte of 0x80 or more could be negative, and `c >> 4` would then
        // index outside `digits`.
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
    // Uses the same 0 to POSITION_MAX scale as the angle settings, so the margin can be compared
    // directly with the end point registers in ApplyPaMargin.
    return static_cast<int16_t>(CValueCalc().PercentToValue(0, POSITION_MAX, static_cast<float>(percent)));
}

std::string PaText(int16_t counts)
{
    return CValueCalc().PercentText(0, POSITION_MAX, counts, 0);
}

// Reads the key and value after the last " try " in `source`: "try acc 20" after a space gives the
// setting acc and the text "20". `words` is written only once everything has been found, so it is
// untouched on false. The tried text is taken as it stands, without being parsed.
bool ReadSweepTrial(const std::string& source, const RegisterImage& before, SweepTrialWords* words)
{
    // Searching from the end lets the words in front contain " try " themselves; the 5 below is
    // the length of that marker.
    const size_t at = source.rfind(" try ");
    if (at == std::string::npos)
        return false;
    const std::string rest = source.substr(at + 5);
    const size_t space = rest.find(' ');
    if (space == std::string::npos || space + 1 >= rest.size())
        return false;
    const SettingInfo* setting = FindSetting(rest.substr(0, space));
    if (!setting)
        return false;
    words->setting = setting;
    words->tried = rest.substr(space + 1);
    // Written by ValueText from the image before the trial, so it has the form that
    // ParseSettingValue reads.
    words->original = ValueText(*setting, RawValue(before, *setting));
    return true;
}
