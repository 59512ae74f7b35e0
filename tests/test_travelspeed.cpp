/*
 * Checks ComputeTravelSpeed, which turns a tick count and two position limits into seconds per 60
 * degrees and a whole rpm. A tick stands for 20 ms, the span max - min becomes degrees through
 * DEGREES_PER_COUNT, and rpm follows from the seconds. Besides ordinary rows, the tests pin what
 * zero, negative and extreme inputs give after floating-point division, where rpmFinite tells a
 * real 0 rpm from a quotient that has no finite value.
 */
#include "link/travelspeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string Shown(float secPer60)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(secPer60));
    return text;
}

TEST(TravelSpeed, DegreesPerCount)
{
    EXPECT_EQ(DEGREES_PER_COUNT, 0.19550343f);
    EXPECT_EQ(DEGREES_PER_COUNT, static_cast<float>(200.0 / 1023.0));
}

struct Row {
    int ticks;
    int16_t min;
    int16_t max;
    float secPer60;
    const char* shown;
    int32_t rpm;
};

TEST(TravelSpeed, WorkedRows)
{
    // First row: 50 ticks are 1000 ms and 1023 counts are 200 degrees, so 1000 / 200 * 60 / 1000 =
    // 0.3 s; 10 / 0.3 = 33.3 rpm, cut to 33, not rounded.
    const Row rows[] = {
        {50, 0, 1023, 0.3f, "0.30", 33},
        {25, 200, 800, 0.25575f, "0.26", 39},
        {100, 300, 700, 1.5345f, "1.53", 6},
        {1, 0, 1023, 0.006f, "0.01", 1666},
    };
    for (const Row& row : rows) {
        const TravelSpeed s = ComputeTravelSpeed(row.ticks, row.min, row.max);
        EXPECT_NEAR(s.secPer60, row.secPer60, 1e-5f) << row.ticks;
        EXPECT_EQ(Shown(s.secPer60), row.shown) << row.ticks;
        EXPECT_TRUE(s.rpmFinite) << row.ticks;
        EXPECT_EQ(s.rpm, row.rpm) << row.ticks;
    }
}

TEST(TravelSpeed, SinglePrecisionSteps)
{
    // Recomputed step by step with the same roundings.
    const float k = float(200.0 / 1023.0);
    // The narrowing to float after each step is part of the result: the comparison below is exact,
    // so another order or precision could differ in the last bit.
    const float degrees = float(600 * double(k));
    const float expected = float(500 / double(degrees) * 60 / 1000);
    EXPECT_EQ(ComputeTravelSpeed(25, 200, 800).secPer60, expected);
}

TEST(TravelSpeed, EqualLimitsGiveInfinityAndZeroRpm)
{
    // 200 ms over 0 degrees divides to +infinity, and the reciprocal of that is a finite 0.
    const TravelSpeed s = ComputeTravelSpeed(10, 511, 511);
    EXPECT_TRUE(std::isinf(s.secPer60));
    EXPECT_GT(s.secPer60, 0.0f);
    EXPECT_TRUE(s.rpmFinite);
    EXPECT_EQ(s.rpm, 0);
}

TEST(TravelSpeed, MaximumBelowMinimumGivesNegativeValues)
{
    const TravelSpeed s = ComputeTravelSpeed(50, 1023, 0);
    EXPECT_NEAR(s.secPer60, -0.3f, 1e-6f);
    EXPECT_EQ(Shown(s.secPer60), "-0.30");
    EXPECT_TRUE(s.rpmFinite);
    EXPECT_EQ(s.rpm, -33);
}

TEST(TravelSpeed, ZeroTicksGiveZeroAndNoFiniteRpm)
{
    const TravelSpeed s = ComputeTravelSpeed(0, 0, 1023);
    EXPECT_EQ(s.secPer60, 0.0f);
    // Here rpm would be 1 / 0, so the flag is false and the stored 0 is only a placeholder.
    EXPECT_FALSE(s.rpmFinite);
    EXPECT_EQ(s.rpm, 0);
}

TEST(TravelSpeed, ZeroTicksAndEqualLimitsGiveNoNumber)
{
    const TravelSpeed s = ComputeTravelSpeed(0, 300, 300);
    EXPECT_TRUE(std::isnan(s.secPer60));
    EXPECT_FALSE(s.rpmFinite);
    EXPECT_EQ(s.rpm, 0);
}

TEST(TravelSpeed, NegativeTicksWithEqualLimitsGiveMinusInfinity)
{
    const TravelSpeed s = ComputeTravelSpeed(-1, 5, 5);
    EXPECT_TRUE(std::isinf(s.secPer60));
    EXPECT_LT(s.secPer60, 0.0f);
    EXPECT_TRUE(s.rpmFinite);
    EXPECT_EQ(s.rpm, 0);
}

TEST(TravelSpeed, SignedSixteenBitLimits)
{
    // Span 65535 counts: the subtraction is done in int, nothing overflows.
    const TravelSpeed s = ComputeTravelSpeed(1, INT16_MIN, INT16_MAX);
    const float degrees = float(65535 * double(DEGREES_PER_COUNT));
    const float secPer60 = float(20 / double(degrees) * 60 / 1000);
    EXPECT_EQ(s.secPer60, secPer60);
    EXPECT_TRUE(s.rpmFinite);
    EXPECT_EQ(s.rpm, static_cast<int32_t>(1 / (double(secPer60) * 6) * 60));
    EXPECT_GT(s.rpm, 100000);
}

TEST(TravelSpeed, ExtremeTickCountsStayDefined)
{
    // At 20 ms per tick this count exceeds a 32-bit int, so the product has to be formed in a
    // wider type.
    const TravelSpeed slow = ComputeTravelSpeed(2147483647, 0, 1);
    EXPECT_GT(slow.secPer60, 0.0f);
    EXPECT_TRUE(std::isfinite(slow.secPer60));
    EXPECT_TRUE(slow.rpmFinite);
    EXPECT_EQ(slow.rpm, 0);

    const TravelSpeed back = ComputeTravelSpeed(-2147483647 - 1, 0, 1023);
    EXPECT_LT(back.secPer60, 0.0f);
    EXPECT_TRUE(back.rpmFinite);
    EXPECT_EQ(back.rpm, 0);
}

} // namespace
