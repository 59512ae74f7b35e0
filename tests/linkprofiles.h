#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "sim/simhid.h"
#include "sim/simlinkprofile.h"

// A test body run at every link profile of the simulated programmer:
//
//   class MyTest : public LinkProfileTest {};
//   TEST_P(MyTest, Something) { SimLink sim(SimTime::Virtual, Profile()); ... }
//   INSTANTIATE_LINK_PROFILES(MyTest);
//
// The cases read "Profiles/MyTest.Something/Fast", ".../UsbLowSpeed" and
// ".../UsbLowSpeed20".
class LinkProfileTest : public testing::TestWithParam<SimLinkProfile> {
protected:
    SimLinkProfile Profile() const { return GetParam(); }
};

// GoogleTest prints a profile by its name.
inline void PrintTo(SimLinkProfile profile, std::ostream* os)
{
    *os << SimLinkProfileName(profile);
}

inline std::string LinkProfileCaseName(const testing::TestParamInfo<SimLinkProfile>& info)
{
    switch (info.param) {
    case SimLinkProfile::Fast: return "Fast";
    case SimLinkProfile::UsbLowSpeed: return "UsbLowSpeed";
    case SimLinkProfile::UsbLowSpeed20: return "UsbLowSpeed20";
    }
    return "Unknown";
}

#define INSTANTIATE_LINK_PROFILES(suite)                                                      \
    INSTANTIATE_TEST_SUITE_P(Profiles, suite, testing::ValuesIn(ALL_SIM_LINK_PROFILES),      \
                             LinkProfileCaseName)

// The true position at t (seconds), interpolated between the trajectory's
// points on either side; NaN outside the recording.
inline double TrajectoryPositionAt(const std::vector<SimTrajectoryPoint>& points, double t)
{
    const auto after = std::lower_bound(points.begin(), points.end(), t,
                                        [](const SimTrajectoryPoint& p, double at) { return p.t < at; });
    if (after == points.end())
        return std::numeric_limits<double>::quiet_NaN();
    if (after->t == t || after == points.begin())
        return after->t == t ? after->position : std::numeric_limits<double>::quiet_NaN();
    const SimTrajectoryPoint& before = *(after - 1);
    return before.position + (after->position - before.position) * (t - before.t) / (after->t - before.t);
}
