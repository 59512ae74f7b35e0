#include "travelspeed.h"

#include <cmath>
#include <limits>

namespace {

// a / b in IEEE double arithmetic. Dividing by zero is undefined behaviour in
// C++, so that case is spelt out: +-inf by the signs, NaN for 0 / 0.
double Divide(double a, double b)
{
    if (b != 0.0)
        return a / b;
    if (a == 0.0 || std::isnan(a))
        return std::numeric_limits<double>::quiet_NaN();
    const bool negative = std::signbit(a) != std::signbit(b);
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
}

} // namespace

TravelSpeed ComputeTravelSpeed(int ticks, int16_t minAngle, int16_t maxAngle)
{
    const float k = DEGREES_PER_COUNT;
    const int span = static_cast<int>(maxAngle) - static_cast<int>(minAngle);
    const float degrees = static_cast<float>(static_cast<double>(span) * static_cast<double>(k));
    // In 64 bits: ticks * 20 would overflow an int for very large tick
    // counts; every int tick count times 20 is still exact in a double.
    const long long ms = static_cast<long long>(ticks) * 20;

    const double seconds = Divide(static_cast<double>(ms), static_cast<double>(degrees)) * 60.0 / 1000.0;

    TravelSpeed result;
    result.secPer60 = static_cast<float>(seconds);

    const double rpm = Divide(1.0, static_cast<double>(result.secPer60) * 6.0) * 60.0;
    const double whole = std::trunc(rpm);
    if (std::isfinite(whole) && whole >= -2147483648.0 && whole <= 2147483647.0) {
        result.rpm = static_cast<int32_t>(whole);
        result.rpmFinite = true;
    } else {
        result.rpm = 0;
        result.rpmFinite = false;
    }
    return result;
}
