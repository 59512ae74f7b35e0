/*
 * Maps each link profile to its name and its timing figures, and text back to a profile. Parsing
 * and the printed list both walk ALL_SIM_LINK_PROFILES and ask SimLinkProfileName, so a new
 * profile needs a case in both switches and a place in that array.
 */
#include "sim/simlinkprofile.h"

const char* SimLinkProfileName(SimLinkProfile profile)
{
    switch (profile) {
    case SimLinkProfile::Fast: return "fast";
    case SimLinkProfile::UsbLowSpeed: return "usb-low-speed";
    case SimLinkProfile::UsbLowSpeed20: return "usb-low-speed-20";
    }
    return "fast";
}

bool ParseSimLinkProfile(const std::string& name, SimLinkProfile& profile)
{
    for (SimLinkProfile p : ALL_SIM_LINK_PROFILES) {
        if (name == SimLinkProfileName(p)) {
            profile = p;
            return true;
        }
    }
    return false;
}

std::string SimLinkProfileList()
{
    std::string list;
    for (SimLinkProfile p : ALL_SIM_LINK_PROFILES)
        list += (list.empty() ? "" : ", ") + std::string(SimLinkProfileName(p));
    return list;
}

SimLinkTiming SimLinkTimingOf(SimLinkProfile profile, bool realTime)
{
    // Fields that a case does not set stay 0, so Fast has no report delay and no poll grid.
    SimLinkTiming t;
    switch (profile) {
    case SimLinkProfile::Fast:
        t.processingUs = realTime ? 1000 : 0;
        break;
    case SimLinkProfile::UsbLowSpeed:
        t.featureReportUs = 2000;
        t.pollUs = 8000;
        t.processingUs = 500;
        break;
    case SimLinkProfile::UsbLowSpeed20:
        t.featureReportUs = 2000;
        t.pollUs = 20000;
        t.processingUs = 500;
        break;
    }
    return t;
}
