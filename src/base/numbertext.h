#pragma once

#include <string>
#include <string_view>

// Numbers as the program writes and reads them in its texts and files: "."
// as the decimal separator in every locale, never an exponent.

// `value` with at most `decimals` digits after the point, trailing zeros
// (and a trailing point) dropped, and no "-0": "12.5", "0.125", "3".
// NaN and infinities give "".
std::string ShortNumberText(double value, int decimals = 3);

// A whole number or a decimal ("12", "-0.5", "+3.25"), with nothing else in
// `text`: no blanks, no exponent, no thousands separator. false otherwise,
// and `value` is then unchanged.
bool ReadDecimal(std::string_view text, double& value);
