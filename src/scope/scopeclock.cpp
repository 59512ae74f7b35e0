/*
 * Moves a session's time stamp onto another clock by its age.
 */
#include "scope/scopeclock.h"

#include "link/servosession.h"

double StampOnClock(const ScopeClock& clock, const CServoSession& session, double sentAt)
{
    const double now = clock();
    // Only NaN differs from itself.
    if (sentAt != sentAt)
        return now;
    return now - (session.Now() - sentAt);
}
