/*
 * Turns doubles into short decimal text and strict decimal text back into doubles.
 */
#include "base/numbertext.h"

#include <charconv>
#include <cmath>

#include "base/valuecalc.h"

std::string ShortNumberText(double value, int decimals)
{
    if (!std::isfinite(value))
        return std::string();
    std::string text = CValueCalc::FixedText(value, decimals);
    // Zeros are dropped only after a point; otherwise "100" would become "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

bool ReadDecimal(std::string_view text, double& value)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return false;
    const char* end = text.data() + text.size();
    double read = 0;
    const auto r = std::from_chars(text.data(), end, read, std::chars_format::fixed);
    // Stopping before the end refuses "12mm"; from_chars also reads "inf" and "nan", which the
    // finite test refuses.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(read))
        return false;
    value = read;
    return true;
}
