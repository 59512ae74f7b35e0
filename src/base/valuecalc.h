#pragma once

#include <cstdint>
#include <string>

// The four conversions that the program page and the test page share:
// text to number, percent to value, percent text, and the
// register address of a byte of a page's register image.
//
// Stateless: no base, no fields, no virtual operations. Every operation is a
// pure function of its arguments. Single-precision results are computed in
// double precision and then rounded to float at exactly the steps noted
// below, so the texts and counts come out the same on every machine.
class CValueCalc {
public:
    CValueCalc() {}
    ~CValueCalc() {}

    // The leading run of decimal digits of `text` as a number. No leading
    // digit (empty text, a sign, a blank, ...) gives 0; a number above
    // 2147483647 gives 2147483647. Never negative; never overflows, however
    // long the digit run.
    int TextToInt(const std::string& text) const;

    // The value that is `percent` percent of the span high - low:
    // p := float(percent / 100); v := float((high - low) * p); truncated
    // toward zero. A v that is not a number gives 0, one beyond the int range
    // gives INT_MIN / INT_MAX (never happens for the page's 0..40 of 1023).
    int PercentToValue(int low, int high, float percent) const;

    // The percent text for `value` over the span high - low:
    // P := float(value / (high - low) * 100); withSign == 1 gives "%.0f%%"
    // when P is whole and "%.1f%%" otherwise; any other withSign gives "%.0f".
    // A zero span (low == high) counts as 0 percent: "0%" or "0".
    std::string PercentText(int low, int high, float value, int withSign) const;

    // `value` with `decimals` digits after a "." (printf's "%.Nf" in the C
    // locale), the same in every locale the program runs in.
    static std::string FixedText(double value, int decimals);

    // The position of `field` in the register image that starts at
    // `imageStart`, which is the register's address: field - imageStart.
    int RegAddress(const uint8_t* field, const uint8_t* imageStart) const;
};

// `counts` of the horn's position (0..1023 over 200 degrees) in degrees with
// one decimal and the sign, "." in every locale: 256 gives "50.0°", 1023
// gives "200.0°". Tenths are rounded halves away from zero. Every text that
// shows an angle in degrees uses this.
std::string DegreesText(int counts);
