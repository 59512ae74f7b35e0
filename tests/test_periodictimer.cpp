// The periodic timer's schedule, in virtual time: when its ticks come, after
// ticks of any length; and the monotonic clock's sleep and wake.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/periodictimer.h"

namespace {

constexpr int64_t kMs = 1000000; // ns

// Virtual time: a sleep brings the clock to its deadline at once; the ticks
// move it on by the time they take. Wake ends every sleep after it.
class CVirtualClock : public CTimerClock {
public:
    explicit CVirtualClock(int64_t start) : m_now(start) {}

    bool Usable() const override { return true; }
    int64_t NowNs() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_now;
    }
    bool SleepUntil(int64_t deadlineNs) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_woken)
            return false;
        m_now = std::max(m_now, deadlineNs);
        return true;
    }
    void Wake() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_woken = true;
    }
    void ClearWake() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_woken = false;
    }
    void Advance(int64_t ns)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_now += ns;
    }

private:
    std::mutex m_lock;
    int64_t m_now;
    bool m_woken = false;
};

// Runs a 20 ms timer on virtual time whose ticks take `workMs` each, one
// tick per entry, and returns when each tick came, in ms from the start.
std::vector<int64_t> TickTimes(const std::vector<int64_t>& workMs)
{
    constexpr int64_t start = 5000 * kMs;
    auto owned = std::make_unique<CVirtualClock>(start);
    CVirtualClock& clock = *owned;
    CThreadTimer timer(std::move(owned));
    std::vector<int64_t> times;
    std::promise<void> done;
    timer.Start(20, [&] {
        times.push_back((clock.NowNs() - start) / kMs);
        clock.Advance(workMs[times.size() - 1] * kMs);
        if (times.size() < workMs.size())
            return true;
        done.set_value();
        return false;
    });
    done.get_future().wait();
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    return times;
}

} // namespace

// Each deadline is the one before plus the period, whatever the ticks take:
// a timer that counted its next deadline from the end of a tick would drift
// by the tick's length every period. A tick that runs past deadlines has
// them skipped: the timer resumes at the next deadline still ahead, on the
// same grid, instead of firing the missed ticks back to back.
TEST(PeriodicTimer, TicksOnAFixedGridAndSkipsWhatAnOverrunMissed)
{
    const struct {
        const char* name;
        std::vector<int64_t> workMs;
        std::vector<int64_t> expectedMs;
    } cases[] = {
        {"short ticks", {3, 3, 3, 3, 3, 3}, {20, 40, 60, 80, 100, 120}},
        {"ticks of almost a period", {19, 19, 19, 19}, {20, 40, 60, 80}},
        {"one tick runs 2.75 periods", {3, 55, 3, 3}, {20, 40, 100, 120}},
        {"one tick runs 1.25 periods", {25, 3, 3}, {20, 60, 80}},
        {"every tick overruns", {30, 30, 30}, {20, 60, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TickTimes(c.workMs), c.expectedMs);
    }
}

// Stop ends a run on its clock's Wake, and a new Start runs again.
TEST(PeriodicTimer, StopsAndStartsAgain)
{
    auto owned = std::make_unique<CVirtualClock>(0);
    CVirtualClock& clock = *owned;
    CThreadTimer timer(std::move(owned));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::promise<void> ticked;
        bool first = true;
        timer.Start(10, [&] {
            if (std::exchange(first, false))
                ticked.set_value();
            clock.Advance(1 * kMs);
            return true; // only Stop ends this run
        });
        ticked.get_future().wait();
        EXPECT_TRUE(timer.Running());
        timer.Stop();
        EXPECT_FALSE(timer.Running());
    }
}

// The monotonic clock's sleep never ends before its deadline, a deadline
// already past (or at the clock's zero) ends it at once, and Wake ends it
// however far off the deadline is, until ClearWake.
TEST(MonotonicTimerClock, SleepsToTheDeadlineAndWakes)
{
    CMonotonicTimerClock clock;
    ASSERT_TRUE(clock.Usable());

    const int64_t soon = clock.NowNs() + 2 * kMs;
    EXPECT_TRUE(clock.SleepUntil(soon));
    EXPECT_GE(clock.NowNs(), soon);
    EXPECT_TRUE(clock.SleepUntil(clock.NowNs() - 1000 * kMs));
    EXPECT_TRUE(clock.SleepUntil(0));

    const int64_t anHourOn = clock.NowNs() + int64_t{3600} * 1000 * kMs;
    clock.Wake();
    EXPECT_FALSE(clock.SleepUntil(anHourOn));
    EXPECT_FALSE(clock.SleepUntil(anHourOn)) << "a Wake holds until ClearWake";
    clock.ClearWake();
    EXPECT_TRUE(clock.SleepUntil(clock.NowNs()));

    // A Wake from another thread ends a sleep in progress.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.Wake();
    });
    EXPECT_FALSE(clock.SleepUntil(anHourOn));
    waker.join();
}
