#pragma once

#include <cstdint>
#include <string>

// How the simulated programmer's USB link behaves in time.
//   Fast:          every report at once (virtual time) or after 1 ms (real
//                  time): the link does not get in the way.
//   UsbLowSpeed:   a low-speed HID box as a host sees it: each feature report
//                  takes about 2 ms on the control endpoint, and input
//                  reports come in on the host's polling grid of 8 ms (its
//                  phase fixed per connection), at most one report a poll.
//   UsbLowSpeed20: the same with 20 ms polls (a box that asks for a longer
//                  interval, or a busy hub).
enum class SimLinkProfile { Fast, UsbLowSpeed, UsbLowSpeed20 };

constexpr SimLinkProfile ALL_SIM_LINK_PROFILES[3] = {SimLinkProfile::Fast, SimLinkProfile::UsbLowSpeed,
                                                     SimLinkProfile::UsbLowSpeed20};

// "fast", "usb-low-speed", "usb-low-speed-20".
const char* SimLinkProfileName(SimLinkProfile profile);
// The profile of that name; false (profile untouched) for any other text.
bool ParseSimLinkProfile(const std::string& name, SimLinkProfile& profile);
// The names in ALL_SIM_LINK_PROFILES' order, comma-separated: for messages.
std::string SimLinkProfileList();

// A profile's figures in microseconds.
struct SimLinkTiming {
    int64_t featureReportUs = 0; // each feature report on its way to the box
    int64_t pollUs = 0;          // the host's input polling interval; 0: none, reports at once
    int64_t processingUs = 0;    // from a request's arrival to its answer being ready
};
// Fast's processing time depends on the clock (0 in virtual time, 1 ms in
// real time); `realTime` says which.
SimLinkTiming SimLinkTimingOf(SimLinkProfile profile, bool realTime);
