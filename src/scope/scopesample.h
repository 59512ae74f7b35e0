#pragma once

#include <cstdint>

// One read of the servo's status block with the goal in force at the time.
// `t` is seconds on the monotonic clock, taken when the reply arrived.
// `missedBefore` counts the failed reads between the previous sample and this
// one; `resumed` says that sampling was stopped between them (STOP, another
// page, an unplug). Either way nothing is known of the time in between: the
// plot breaks its lines there instead of joining across the gap.
struct ScopeSample {
    double t = 0;
    int16_t goal = 0;
    int16_t position = 0;
    int16_t speed = 0;
    int16_t load = 0;
    uint16_t missedBefore = 0;
    bool resumed = false;
};

// A stretch without samples lies between `s` and the sample before it.
inline bool GapBefore(const ScopeSample& s)
{
    return s.missedBefore != 0 || s.resumed;
}

// The plotted quantities of a sample, in the order of ScopeSeries.
enum ScopeSeries { SERIES_GOAL, SERIES_POSITION, SERIES_SPEED, SERIES_LOAD, SERIES_COUNT };

inline int SeriesValue(const ScopeSample& s, int series)
{
    switch (series) {
    case SERIES_GOAL: return s.goal;
    case SERIES_POSITION: return s.position;
    case SERIES_SPEED: return s.speed;
    default: return s.load;
    }
}
