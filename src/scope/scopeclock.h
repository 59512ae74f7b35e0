#pragma once

#include <functional>

class CServoSession;

// Seconds on a clock that runs with the session's (the devices' clock),
// from an origin of its own: the page's time axis starts at 0.
using ScopeClock = std::function<double()>;

// The time on `clock` of a request the session stamped `sentAt` (on its own
// clock, when the request reached the servo): how long ago that was, taken
// back from now on `clock`. Now on `clock` when nothing was sent (NaN).
double StampOnClock(const ScopeClock& clock, const CServoSession& session, double sentAt);
