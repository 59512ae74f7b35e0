// Long runs in virtual time: one simulated hour of status polling and one of
// the travel test, 180,000 ticks of 20 ms each. The test is the timer: it
// moves the simulation's clock 20 ms and runs one tick, and lets the page
// take what its ticks handed over once a simulated second, as a busy
// user-interface thread would (the newest copy of the run stands for the 50
// before it). Checked: no tick waits or fails (the ticks add up to the
// elapsed virtual time exactly), every tick makes its request, the travel
// test turns at the same count all hour, the labels follow the servo, and
// the process's memory and open handles stay flat after a warm-up.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include <QCoreApplication>

#include "testpagefixture.h"

using namespace tp;

namespace {

constexpr int kTicks = 180000;     // one hour of 20 ms ticks
constexpr int kTickMs = 20;
constexpr int kWarmUp = 5000;      // ticks before the first sample
constexpr int kSettleEvery = 50;   // hand-overs taken once a simulated second
constexpr int kLogEvery = 1000;    // the simulation's own wire log is counted and emptied

// A leak of even the smallest heap block (32 bytes) per tick would grow the
// resident set by more than 5 MiB over the 175,000 ticks after the warm-up.
constexpr long kResidentSlackKiB = 2048;

// AddressSanitizer keeps freed blocks in quarantine (up to 256 MiB), so the
// resident set grows with every allocation there and says nothing about
// leaks; its own leak check at exit stands in for this one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSetMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSetMeasurable = false;
#else
constexpr bool kResidentSetMeasurable = true;
#endif
#else
constexpr bool kResidentSetMeasurable = true;
#endif

struct Footprint {
    long residentKiB = 0;
    int handles = 0;
};

Footprint Measure()
{
    Footprint f;
    long size = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> size >> resident;
    f.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(fds))
            f.handles += e->d_name[0] != '.' ? 1 : 0;
        closedir(fds);
    }
    return f;
}

// Memory and handles at the end against after the warm-up.
void ExpectFlat(const Footprint& warm, const Footprint& end)
{
    std::printf("resident %ld KiB after warm-up, %+ld KiB at the end%s; %d open handles, then %d\n", warm.residentKiB,
                end.residentKiB - warm.residentKiB, kResidentSetMeasurable ? "" : " (not judged under ASan)",
                warm.handles, end.handles);
    if (kResidentSetMeasurable) {
        EXPECT_LE(end.residentKiB - warm.residentKiB, kResidentSlackKiB);
    }
    EXPECT_EQ(end.handles, warm.handles);
}

// The page in robot mode, entered as a user does: TEST MODE, then mode SET
// "Robot". The status window timer is never started: the test calls its
// handler itself, so that nothing ticks on the machine's clock.
class SoakTest : public TestPageTest {
protected:
    void SetUp() override
    {
        TestPageTest::SetUp();
        page->EnterPulseMode(0);
        Click(IDC_ROBOT);
        Click(IDC_MODE_SET);
        ASSERT_EQ(prompter.Messages(), std::vector<QString>{"Robot Mode"});
        prompter.shown.clear();
        programmer.ClearLog();
        wallStart = std::chrono::steady_clock::now();
    }

    void TearDown() override
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        std::printf("one simulated hour took %.2f s\n", seconds);
        RecordProperty("wall_seconds", std::to_string(seconds));
    }

    // Counts the requests the programmer received since the last call, by
    // instruction, and empties its log.
    void CountRequests()
    {
        for (const std::vector<uint8_t>& p : programmer.Packets())
            ++requests[p[4]];
        programmer.ClearLog();
    }

    static void Settle() { QCoreApplication::processEvents(); }

    std::map<int, int> requests; // instruction -> count
    std::chrono::steady_clock::time_point wallStart;
};

TEST_F(SoakTest, StatusPollingForAnHour)
{
    CSimClock& clock = backend.Clock();
    const int64_t start = clock.NowUs();
    Footprint warm;
    int lowest = POSITION_MAX, highest = 0;

    for (int tick = 1; tick <= kTicks; ++tick) {
        // The servo is sent to the other end every 10 s, so that the polls
        // have a moving servo to show.
        if (tick % 500 == 1)
            programmer.SetReg16(REG_GOAL_POSITION, (tick / 500) % 2 ? 700 : 300);
        clock.AdvanceMs(kTickMs);
        page->OnTimer(TIMER_STATUS);
        if (tick % kSettleEvery == 0) {
            Settle();
            const int shown = Text(IDC_POSITION).toInt();
            ASSERT_EQ(shown, programmer.Reg16(REG_PRESENT_POSITION)) << "tick " << tick;
            lowest = std::min(lowest, shown);
            highest = std::max(highest, shown);
        }
        if (tick % kLogEvery == 0)
            CountRequests();
        if (tick == kWarmUp)
            warm = Measure();
        if (!prompter.Messages().empty())
            FAIL() << "tick " << tick << ": " << prompter.Messages().front().toStdString();
    }
    const Footprint end = Measure();

    EXPECT_EQ(clock.NowUs() - start, int64_t{kTicks} * kTickMs * 1000) << "a poll waited";
    EXPECT_EQ(requests, (std::map<int, int>{{INST_READ, kTicks}}));
    EXPECT_LE(lowest, 305);
    EXPECT_GE(highest, 695);
    EXPECT_EQ(Text(IDC_ROBOT_START), "START");
    ExpectFlat(warm, end);
}

TEST_F(SoakTest, TravelTestForAnHour)
{
    Click(IDC_TRAVEL_ENABLE);
    Click(IDC_ROBOT_START);
    ASSERT_TRUE(timer->Running());
    programmer.ClearLog();

    CSimClock& clock = backend.Clock();
    const int64_t start = clock.NowUs();
    Footprint warm;
    std::vector<int> travels; // ticks from one goal change to the next
    int sinceTurn = 0;
    int goal = programmer.Reg16(REG_GOAL_POSITION);
    std::string secPer60;

    for (int tick = 1; tick <= kTicks; ++tick) {
        clock.AdvanceMs(kTickMs);
        ASSERT_TRUE(timer->Fire()) << "tick " << tick;
        ++sinceTurn;
        const int now = programmer.Reg16(REG_GOAL_POSITION);
        if (now != goal) {
            travels.push_back(sinceTurn);
            sinceTurn = 0;
            goal = now;
        }
        if (tick % kSettleEvery == 0) {
            Settle();
            ASSERT_EQ(Position(IDC_GOAL), goal) << "tick " << tick;
            if (tick == kWarmUp)
                secPer60 = Text(IDC_SEC_PER_60).toStdString();
            if (tick > kWarmUp) {
                ASSERT_EQ(Text(IDC_SEC_PER_60).toStdString(), secPer60) << "tick " << tick;
            }
        }
        if (tick % kLogEvery == 0)
            CountRequests();
        if (tick == kWarmUp)
            warm = Measure();
    }
    const Footprint end = Measure();
    EXPECT_TRUE(prompter.Messages().empty());

    EXPECT_EQ(clock.NowUs() - start, int64_t{kTicks} * kTickMs * 1000) << "a tick waited";
    // From the centre to the minimum first, then full travels between the
    // end points, each taking the same number of ticks all hour long.
    ASSERT_GE(travels.size(), 3u);
    const auto [fewest, most] = std::minmax_element(travels.begin() + 1, travels.end());
    EXPECT_LE(*most - *fewest, 1) << "full travels took " << *fewest << " to " << *most << " ticks";
    const int turns = static_cast<int>(travels.size());
    EXPECT_EQ(requests, (std::map<int, int>{{INST_READ, kTicks}, {INST_WRITE, turns}}));
    EXPECT_FALSE(secPer60.empty());

    ExpectFlat(warm, end);

    Click(IDC_ROBOT_START); // STOP
    EXPECT_FALSE(timer->Running());
}

} // namespace
