/*
 * Pins the exact results of the conversions between register counts, percentages and text, then
 * those of the time figures, short numbers and JSON output. Each test builds its own objects and
 * shares nothing with the others, so they pass in any order. Expected values are written out by
 * hand or computed in integers, which keeps a rounding slip from cancelling itself out. The edge
 * cases hold as firmly as the plain ones: overflow saturates, a zero span gives zero, and NaN has
 * a defined result in each conversion that is given one.
 */
#include "base/valuecalc.h"

#include <gtest/gtest.h>

#include "decimalcomma.h"

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// ---- TextToInt --------------------------------------------------------------

TEST(ValueCalcTextToInt, PlainNumbers)
{
    CValueCalc calc;
    EXPECT_EQ(calc.TextToInt("0"), 0);
    EXPECT_EQ(calc.TextToInt("1"), 1);
    EXPECT_EQ(calc.TextToInt("255"), 255);
    EXPECT_EQ(calc.TextToInt("2147483647"), 2147483647);
}

TEST(ValueCalcTextToInt, EmptyTextIsZero)
{
    CValueCalc calc;
    EXPECT_EQ(calc.TextToInt(""), 0);
}

TEST(ValueCalcTextToInt, LeadingDigitRunOnly)
{
    CValueCalc calc;
    EXPECT_EQ(calc.TextToInt("12abc"), 12);
    EXPECT_EQ(calc.TextToInt("007"), 7);
    EXPECT_EQ(calc.TextToInt("12 34"), 12);
    EXPECT_EQ(calc.TextToInt("9.5"), 9);
    EXPECT_EQ(calc.TextToInt("30-"), 30);
}

TEST(ValueCalcTextToInt, NothingBeforeTheDigitsIsAllowed)
{
    CValueCalc calc;
    EXPECT_EQ(calc.TextToInt(" 12"), 0);
    EXPECT_EQ(calc.TextToInt("-5"), 0);
    EXPECT_EQ(calc.TextToInt("+5"), 0);
    EXPECT_EQ(calc.TextToInt("\t7"), 0);
    EXPECT_EQ(calc.TextToInt("abc"), 0);
    // The explicit length 3 keeps the leading NUL, without which the string would be built empty.
    // The literal is split because "\012" would be read as one octal escape, a newline.
    EXPECT_EQ(calc.TextToInt(std::string("\0" "12", 3)), 0);
    // Split because a hex escape takes in every hex digit that follows it. The byte is also
    // negative where char is signed, so it must not pass for a digit.
    EXPECT_EQ(calc.TextToInt("\xff" "12"), 0);
}

TEST(ValueCalcTextToInt, SaturatesAboveIntMax)
{
    CValueCalc calc;
    // Only adding the last digit overflows here: 2147483640 + 8. In the next case 214748365 * 10
    // is already too large, so a check on the addition alone would miss it.
    EXPECT_EQ(calc.TextToInt("2147483648"), 2147483647);
    EXPECT_EQ(calc.TextToInt("2147483650"), 2147483647);
    // This is 2^32, which would wrap to 0 in 32 bits; 2^64 + 1 below would wrap to 1 in 64 bits.
    EXPECT_EQ(calc.TextToInt("4294967296"), 2147483647);
    EXPECT_EQ(calc.TextToInt("99999999999999999999"), 2147483647);
    EXPECT_EQ(calc.TextToInt("18446744073709551617"), 2147483647); // 2^64 + 1
    // Leading zeros don't count towards the limit, so saturation must go by the value and not by
    // the number of digits.
    EXPECT_EQ(calc.TextToInt("0000000000000000000000002147483647"), 2147483647);
    EXPECT_EQ(calc.TextToInt("00000000000000000000000000000042x"), 42);
}

TEST(ValueCalcTextToInt, VeryLongDigitRunDoesNotOverflow)
{
    CValueCalc calc;
    EXPECT_EQ(calc.TextToInt(std::string(1000000, '9')), 2147483647);
    EXPECT_EQ(calc.TextToInt(std::string(1000000, '1') + "abc"), 2147483647);
    EXPECT_EQ(calc.TextToInt(std::string(1000000, '0')), 0);
    EXPECT_EQ(calc.TextToInt(std::string(1000000, '0') + "123"), 123);
}

// ---- PercentToValue ---------------------------------------------------------

TEST(ValueCalcPercentToValue, WorkedExamples)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentToValue(0, 1023, 0.0f), 0);
    EXPECT_EQ(calc.PercentToValue(0, 1023, 6.0f), 61);
    EXPECT_EQ(calc.PercentToValue(0, 1023, 10.0f), 102);
    // 1023 * 0.25 is 255.75: the fraction is dropped, where rounding would give 256.
    EXPECT_EQ(calc.PercentToValue(0, 1023, 25.0f), 255);
    EXPECT_EQ(calc.PercentToValue(0, 1023, 40.0f), 409);
}

TEST(ValueCalcPercentToValue, EveryPaPercentageIsTheWholePart)
{
    CValueCalc calc;
    // The expected value multiplies before it divides, all in int, so it owes nothing to float.
    // For 7 percent it is 7161 / 100 = 71.
    for (int pct = 0; pct <= 40; ++pct)
        EXPECT_EQ(calc.PercentToValue(0, 1023, static_cast<float>(pct)), 1023 * pct / 100) << pct;
}

TEST(ValueCalcPercentToValue, SpanIsHighMinusLow)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentToValue(0, 1800, 50.0f), 900);
    // The result is a share of the span and not a position in it: 6% of 1123 - 100 is 61, and the
    // low end is not added back.
    EXPECT_EQ(calc.PercentToValue(100, 1123, 6.0f), 61);
    EXPECT_EQ(calc.PercentToValue(0, 1023, 100.0f), 1023);
}

TEST(ValueCalcPercentToValue, TruncatesTowardZero)
{
    CValueCalc calc;
    // 1023 * 0.06 = 61.38 both ways; the negative span truncates up.
    EXPECT_EQ(calc.PercentToValue(1023, 0, 6.0f), -61);
    EXPECT_EQ(calc.PercentToValue(0, 1023, -6.0f), -61);
    EXPECT_EQ(calc.PercentToValue(0, 10, 19.0f), 1);
}

TEST(ValueCalcPercentToValue, SinglePrecisionSteps)
{
    CValueCalc calc;
    // p := float(0.07) is just above 0.07; 100 * p rounded to float is 7.
    EXPECT_EQ(calc.PercentToValue(0, 100, 7.0f), 7);
    // float(29 / 100) = 0.28999999166; * 100 = 28.999999166 -> float 29.0.
    EXPECT_EQ(calc.PercentToValue(0, 100, 29.0f), 29);
}

TEST(ValueCalcPercentToValue, NoUndefinedConversions)
{
    CValueCalc calc;
    // The span is 4294967295, which doesn't fit an int, so the subtraction needs a wider type and
    // the result is limited to the int range.
    EXPECT_EQ(calc.PercentToValue(INT_MIN, INT_MAX, 100.0f), INT_MAX);
    EXPECT_EQ(calc.PercentToValue(INT_MAX, INT_MIN, 100.0f), INT_MIN);
    EXPECT_EQ(calc.PercentToValue(0, 1023, std::numeric_limits<float>::infinity()), INT_MAX);
    EXPECT_EQ(calc.PercentToValue(0, 1023, -std::numeric_limits<float>::infinity()), INT_MIN);
    // NaN compares false with both limits, so clamping alone would let it through to an undefined
    // conversion.
    EXPECT_EQ(calc.PercentToValue(0, 1023, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(calc.PercentToValue(5, 5, 40.0f), 0);
}

// ---- PercentText ------------------------------------------------------------

TEST(ValueCalcPercentText, RegisterMapExamples)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1023, 1023, 1), "100%");
    // 511 / 1023 is 49.95%, which rounds to 50.0 but is not whole, so the decimal stays. 900 of
    // 1800 is exactly 50 and loses it.
    EXPECT_EQ(calc.PercentText(0, 1023, 511, 1), "50.0%");
    EXPECT_EQ(calc.PercentText(0, 1023, 60, 1), "5.9%");
    EXPECT_EQ(calc.PercentText(0, 1023, 60, 0), "6");
    EXPECT_EQ(calc.PercentText(0, 1800, 900, 1), "50%");
    EXPECT_EQ(calc.PercentText(0, 1023, 1000, 1), "97.8%");
    EXPECT_EQ(calc.PercentText(0, 1023, 0, 1), "0%");
    EXPECT_EQ(calc.PercentText(0, 1800, 0, 1), "0%");
}

TEST(ValueCalcPercentText, ConversionExamples)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1023, 409, 0), "40");
    EXPECT_EQ(calc.PercentText(0, 1800, 900, 1), "50%");
    EXPECT_EQ(calc.PercentText(0, 1023, 511, 1), "50.0%");
    EXPECT_EQ(calc.PercentText(0, 1023, 1023, 1), "100%");
}

TEST(ValueCalcPercentText, DefaultsOfTheProgramPage)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1800, 1800, 1), "100%");  // torque
    EXPECT_EQ(calc.PercentText(0, 1023, 256, 1), "25.0%");  // min angle 25.024
    EXPECT_EQ(calc.PercentText(0, 1023, 767, 1), "75.0%");  // max angle 74.976
    EXPECT_EQ(calc.PercentText(0, 1023, 60, 1), "5.9%");    // PA label
}

TEST(ValueCalcPercentText, PlainFormForAnyOtherWithSign)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1023, 1023, 0), "100");
    // Only 1 selects the form with the percent sign; 2 and -1 behave like 0.
    EXPECT_EQ(calc.PercentText(0, 1023, 1023, 2), "100");
    EXPECT_EQ(calc.PercentText(0, 1023, 1023, -1), "100");
    EXPECT_EQ(calc.PercentText(0, 1023, 511, 0), "50");
    EXPECT_EQ(calc.PercentText(0, 1023, 0, 0), "0");
}

TEST(ValueCalcPercentText, WholePercentagesHaveNoDecimal)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1800, 18, 1), "1%");
    EXPECT_EQ(calc.PercentText(0, 1800, 450, 1), "25%");
    EXPECT_EQ(calc.PercentText(0, 1800, 1, 1), "0.1%");
    EXPECT_EQ(calc.PercentText(0, 1800, 9, 1), "0.5%");
}

TEST(ValueCalcPercentText, NegativeValuesFromSigned16BitRegisters)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1023, -1, 1), "-0.1%");
    EXPECT_EQ(calc.PercentText(0, 1023, -1023, 1), "-100%");
    EXPECT_EQ(calc.PercentText(0, 1023, -32768, 1), "-3203.1%");
}

TEST(ValueCalcPercentText, ZeroSpanIsZeroPercent)
{
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 0, 0, 1), "0%");
    // Dividing by this span would give infinity, and 0 / 0 NaN, so a zero span has to be caught
    // before the division.
    EXPECT_EQ(calc.PercentText(0, 0, 511, 1), "0%");
    EXPECT_EQ(calc.PercentText(7, 7, -3, 0), "0");
}

TEST(ValueCalcPercentText, ExtremeArgumentsStayDefined)
{
    CValueCalc calc;
    const float big = std::numeric_limits<float>::max();
    // Times 100 this is about 3.4e40, 41 digits if carried in double. Only the closing percent
    // sign is pinned, which a buffer cut short would lose.
    const std::string text = calc.PercentText(0, 1, big, 1);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '%');
    // The value is not measured from the low end; otherwise 0 would lie halfway along this span
    // and read about 50%.
    EXPECT_EQ(calc.PercentText(INT_MIN, INT_MAX, 0, 1), "0%");
    EXPECT_EQ(calc.PercentText(0, 1023, std::numeric_limits<float>::infinity(), 1), "inf%");
}

TEST(ValueCalcPercentText, SameTextsUnderADecimalCommaLocale)
{
    // Held in a named object so that it lives until the end of the test. printf takes its decimal
    // point from the locale, so "75,0%" would appear if the text followed it.
    const DecimalCommaLocale locale;
    if (!locale.Active())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    CValueCalc calc;
    EXPECT_EQ(calc.PercentText(0, 1023, 767, 1), "75.0%");
    EXPECT_EQ(calc.PercentText(0, 1023, 60, 1), "5.9%");
    EXPECT_EQ(calc.PercentText(0, 1023, -1, 1), "-0.1%");
    EXPECT_EQ(calc.PercentText(0, 1023, 409, 0), "40");
    EXPECT_EQ(CValueCalc::FixedText(1.25, 2), "1.25");
    EXPECT_EQ(CValueCalc::FixedText(49.5, 0), "50");
}

TEST(ValueCalcFixedText, RoundsAsPrintfDoes)
{
    // Halfway cases round to even on the exact binary value, as printf does.
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"}, {3.5, 0, "4"},
        {0.1, 1, "0.1"},    {-0.05, 1, "-0.1"}, {1e6, 2, "1000000.00"}, {0.0, 3, "0.000"},
    };
    for (const auto& c : cases) {
        char expected[64];
        // printf's own result is held against the same literal, so a C library that rounds
        // differently shows up as such. -0.05 gives -0.1 because its stored value lies slightly
        // beyond the halfway point.
        std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
        EXPECT_EQ(CValueCalc::FixedText(c.value, c.decimals), c.text) << c.value;
        EXPECT_EQ(std::string(expected), c.text) << c.value;
    }
}

// ---- RegAddress -------------------------------------------------------------

TEST(ValueCalcRegAddress, OffsetIntoTheImage)
{
    CValueCalc calc;
    uint8_t image[0x44] = {};
    EXPECT_EQ(calc.RegAddress(image, image), 0);
    EXPECT_EQ(calc.RegAddress(&image[0x16], image), 0x16);
    EXPECT_EQ(calc.RegAddress(&image[0x3B], image), 0x3B);
    EXPECT_EQ(calc.RegAddress(&image[0x43], image), 0x43);
}

} // namespace

#include "base/timefigure.h"

// Figures are scaled by 1000 before printing, so 0.0172 with an error of 0.002 reads 17 and 2. A
// NaN error drops the second part, an error larger than the value makes it "not resolved", and a
// default figure shows dashes.
TEST(TimeFigureText, SaysHowExactAFigureIs)
{
    struct Case {
        TimeFigure figure;
        const char* text;
    } cases[] = {
        {{0.0172, 0.002, 5}, "17 \u00B1 2 ms"},
        {{0.0172, std::numeric_limits<double>::quiet_NaN(), 3}, "17 ms"},
        {{0.0172, 0.02, 2}, "not resolved"},
        {{}, "--"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeFigureText(c.figure, 1000, 0, "ms"), c.text);
}

#include "base/jsonwriter.h"
#include "base/numbertext.h"

TEST(NumberText, ShortTextAndDecimalsReadBack)
{
    EXPECT_EQ(ShortNumberText(12.5), "12.5");
    EXPECT_EQ(ShortNumberText(0.1254), "0.125");
    EXPECT_EQ(ShortNumberText(3.0), "3");
    // Rounds to zero at three decimals and must not keep its minus sign.
    EXPECT_EQ(ShortNumberText(-0.0001), "0");
    EXPECT_EQ(ShortNumberText(std::numeric_limits<double>::quiet_NaN()), "");

    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"12", true, 12}, {"-0.5", true, -0.5}, {"+3.25", true, 3.25}, {"", false, 0},
                 {"+", false, 0},  {"1e3", false, 0},   {"1,5", false, 0},     {" 1", false, 0},
                 {"++1", false, 0}};
    for (const Case& c : cases) {
        // 99 is a marker that no row uses: a failed read must leave the caller's value as it was.
        double value = 99;
        EXPECT_EQ(ReadDecimal(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
    }
}

TEST(JsonWriter, NestsSeparatesAndEscapes)
{
    CJsonWriter json;
    json.BeginObject();
    json.Key("name").String("a \"b\"\\\n");
    // Number shortens to three decimals and writes NaN as null, since JSON has no NaN. Fixed keeps
    // its two decimals and drops the sign of a negative that rounds to zero.
    json.Key("values").BeginArray().Number(0.1254).Fixed(-0.0001, 2).Number(std::nan("")).Int(-3).EndArray();
    json.Key("empty").BeginObject().EndObject();
    json.Key("ok").Bool(true);
    json.Key("none").Null();
    json.EndObject();
    EXPECT_EQ(json.Text(), "{\"name\": \"a \\\"b\\\"\\\\\\u000A\", \"values\": [0.125, 0.00, null, -3], "
                           "\"empty\": {}, \"ok\": true, \"none\": null}");
}
