/*
 * Times requests to the servo by running each kind several times in a row and taking the median,
 * so that one slow trip does not shift the figure. Status reads are timed first, then writes of
 * the goal the servo already holds. NaN stands for a figure that could not be measured, and both
 * the sample rate and the text test for it before they calculate.
 */
#include "link/linktiming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr double NOT_MEASURED = std::numeric_limits<double>::quiet_NaN();

// Takes its list by value because sorting reorders it. An even count averages the two middle
// values: 18 and 20 give 19.
double Median(std::vector<double> values)
{
    if (values.empty())
        return NOT_MEASURED;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median time that `count` runs of `request` took on the session's
// clock; NOT_MEASURED with the outcome in `timing` when one failed.
template <typename Request>
double MedianTrip(CServoSession& session, int count, LinkTiming& timing, Request request)
{
    std::vector<double> trips;
    for (int i = 0; i < count; ++i) {
        const double start = session.Now();
        const SessionOutcome outcome = request();
        if (!outcome.Ok()) {
            timing.outcome = outcome;
            return NOT_MEASURED;
        }
        trips.push_back(session.Now() - start);
    }
    return Median(std::move(trips));
}

} // namespace

double LinkTiming::MaxSampleRate() const
{
    // Written as a negation because a comparison with NaN is false: this catches NaN as well as
    // negative times.
    if (!(readSeconds >= 0))
        return 0;
    if (readSeconds == 0)
        return std::numeric_limits<double>::infinity();
    return 1.0 / readSeconds;
}

LinkTiming MeasureLinkTiming(CServoSession& session, int reads)
{
    LinkTiming timing;
    timing.readSeconds = timing.writeSeconds = NOT_MEASURED;
    // At least one run, so a request that succeeds always yields a figure, even when `reads` is 0
    // or negative.
    const int count = std::max(reads, 1);

    StatusBlock block;
    timing.readSeconds = MedianTrip(session, count, timing, [&] { return session.ReadStatusBlock(block); });
    if (!timing.outcome.Ok())
        return timing;

    // The goal must be known before any write is timed, since writing another value would move the
    // servo. If this read fails, readSeconds keeps its figure and writeSeconds stays NaN.
    uint8_t goal[2];
    const SessionOutcome goalRead = session.ReadRegisters(REG_GOAL_POSITION, 2, goal);
    if (!goalRead.Ok()) {
        timing.outcome = goalRead;
        return timing;
    }
    const auto position = static_cast<uint16_t>(GetReg16(goal, 0));
    timing.writeSeconds = MedianTrip(session, count, timing, [&] { return session.WriteGoal(position); });
    return timing;
}

std::string LinkTimingText(const LinkTiming& timing)
{
    if (!(timing.readSeconds >= 0))
        return "link: not measured";
    const double ms = timing.readSeconds * 1000.0;
    // Below 0.5 the rounding further down would print "0 ms".
    if (ms < 0.5)
        return "link: under 1 ms a read, over 1000 samples/s";
    const long wholeMs = std::lround(ms);
    // The small addition keeps a rate that floating-point division left just under a whole number
    // from losing one. At 19 ms the rate is 52.6, shown as 52.
    const long rate = static_cast<long>(std::floor(timing.MaxSampleRate() + 1e-9));
    return "link: " + std::to_string(wholeMs) + " ms a read, at most " + std::to_string(rate) + " samples/s";
}
