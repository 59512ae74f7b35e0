#pragma once

#include <cstdint>

// Degrees per position count: 200.0 / 1023.0 rounded to single precision.
constexpr float DEGREES_PER_COUNT = float(200.0 / 1023.0); // 0.19550343f

// The travel test's derived values: seconds per 60 degrees and
// revolutions per minute.
struct TravelSpeed {
    float secPer60;  // may be +inf, -inf or NaN (see ComputeTravelSpeed)
    int32_t rpm;     // 0 when rpmFinite is false
    bool rpmFinite;  // false when rpm has no finite int32 value
};

// The travel-speed formula as a pure function. `ticks` is the
// number of 20 ms ticks the servo took from one end point to the other;
// minAngle and maxAngle are REG_MIN_ANGLE and REG_MAX_ANGLE (signed 16-bit).
//
//   k        := DEGREES_PER_COUNT
//   span     := maxAngle - minAngle
//   degrees  := float(span * k)
//   ms       := ticks * 20
//   secPer60 := float(ms / degrees * 60 / 1000)   (left to right, in double)
//   rpm      := trunc(1 / (secPer60 * 6) * 60)    (in double)
//
// secPer60 is returned as computed, with the IEEE results of a division by
// zero: equal limits give +inf (or -inf for negative ticks), and with zero
// ticks as well NaN. When the rpm quotient is not finite (zero ticks, NaN)
// or lies outside the int32 range, rpmFinite is false and rpm is 0: an
// infinity or NaN is never converted to an integer. An infinite secPer60
// gives rpm 0, which is finite.
TravelSpeed ComputeTravelSpeed(int ticks, int16_t minAngle, int16_t maxAngle);
