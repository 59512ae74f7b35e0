/*
 * Prints the health check report of a simulated servo, with WEAR and PROFILE choosing its wear and
 * link profile, without judging the result.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "check/checkreport.h"
#include "wornservo.h"
TEST(Dump, Report)
{
    const char* wear = getenv("WEAR") ? getenv("WEAR") : "healthy";
    SimLinkProfile p = SimLinkProfile::Fast;
    if (getenv("PROFILE")) ParseSimLinkProfile(getenv("PROFILE"), p);
    WornServoRig rig(wear, p);
    const CheckReport r = RunHealthCheck(rig.session, GenericCheckProfile(), rig.Env());
    std::printf("%s", CheckReportText(r).c_str());
}
