#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// How the simulation's time passes.
//   Virtual: time stands still until someone advances it (tests); waiting
//            for a report or a time-out moves it forward instead of sleeping.
//   Real:    time is the machine's monotonic clock (the program without a
//            programmer plugged in); advancing it sleeps.
enum class SimTime { Virtual, Real };

// The simulation's time in microseconds since construction. Thread-safe.
class CSimClock {
public:
    explicit CSimClock(SimTime mode);

    SimTime Mode() const { return m_mode; }

    int64_t NowUs() const;

    // Virtual: moves time forward by the amount; Real: sleeps that long.
    // Negative amounts do nothing.
    void AdvanceMs(int64_t ms) { AdvanceUs(ms * 1000); }
    void AdvanceUs(int64_t us);

    // Brings time to at least the given instant: Virtual moves it forward
    // (never back), Real sleeps until then.
    void AdvanceToUs(int64_t us);

private:
    const SimTime m_mode;
    const std::chrono::steady_clock::time_point m_origin;
    std::atomic<int64_t> m_virtualUs{0};
};
