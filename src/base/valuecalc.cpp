#include "base/valuecalc.h"

#include <charconv>
#include <climits>
#include <cmath>

int CValueCalc::TextToInt(const std::string& text) const
{
    // Accumulate in 64 bits and stop growing at the cap, so that a digit run
    // of any length neither overflows nor changes the saturated result.
    const long long cap = INT_MAX;
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        if (number <= cap)
            number = number * 10 + (c - '0');
    }
    return number > cap ? INT_MAX : static_cast<int>(number);
}

int CValueCalc::PercentToValue(int low, int high, float percent) const
{
    const float p = static_cast<float>(static_cast<double>(percent) / 100.0);
    // The span in double: high - low in int could overflow.
    const double span = static_cast<double>(high) - static_cast<double>(low);
    const float v = static_cast<float>(span * static_cast<double>(p));
    // Converting a float outside the int range (or NaN) to int is undefined
    // behaviour, so such results are mapped explicitly.
    if (std::isnan(v))
        return 0;
    const float t = std::trunc(v);
    if (t >= 2147483648.0f)
        return INT_MAX;
    if (t < -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(t);
}

std::string CValueCalc::PercentText(int low, int high, float value, int withSign) const
{
    const double span = static_cast<double>(high) - static_cast<double>(low);
    // Zero span: the division would give an infinity or NaN (and dividing by
    // zero is undefined in C++). Every caller passes a fixed span of 1023 or
    // 1800, so this never happens in the program; we choose to show such a
    // value as 0 percent ("0%" / "0") rather than "inf%" or "nan%".
    float p = 0.0f;
    if (span != 0.0)
        p = static_cast<float>(static_cast<double>(value) / span * 100.0);

    // I := P truncated toward zero. std::trunc keeps it a float, so a P too
    // large for an int (possible with a float value argument) is not an
    // undefined conversion; for every P in the int range it is the same test.
    const float whole = std::trunc(p);

    // "%.1f" or "%.0f" as printf formats them in the C locale, whatever
    // locale the program runs in: to_chars never uses a decimal comma.
    const int decimals = withSign == 1 && p - whole != 0.0f ? 1 : 0;
    std::string text = FixedText(static_cast<double>(p), decimals);
    if (withSign == 1)
        text += '%';
    return text;
}

std::string CValueCalc::FixedText(double value, int decimals)
{
    // The longest text is a double near DBL_MAX in fixed notation: 309
    // digits, a sign, a point and the decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return std::string();
    return std::string(buffer, result.ptr);
}

int CValueCalc::RegAddress(const uint8_t* field, const uint8_t* imageStart) const
{
    return static_cast<int>(field - imageStart);
}

std::string DegreesText(int counts)
{
    // 1023 counts are 200 degrees: tenths = counts * 2000 / 1023, rounded
    // half away from zero in integers.
    constexpr long long SPAN = 1023;
    const long long scaled = static_cast<long long>(counts) * 2000;
    const long long magnitude = ((scaled < 0 ? -scaled : scaled) * 2 + SPAN) / (2 * SPAN);
    const std::string digits = std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
    return (scaled < 0 && magnitude != 0 ? "-" : "") + digits + "\xC2\xB0";
}
