/*
 * Reads a run's servo settings out of a register image, judges when a step has ended and merges
 * repeats of a step into one run. RunSettled looks for rest in the samples, while RunLimitSeconds
 * works out a time limit from the settings for a servo that never comes to rest. MergedRun leaves
 * the sorting and the figures to the step metrics functions.
 */
#include "scope/scoperun.h"

#include <algorithm>
#include <cstdlib>

#include "link/registers.h"

RunSettings RunSettings::FromImage(const uint8_t* regs)
{
    RunSettings s;
    s.pHold = regs[REG_P_HOLD_1];
    s.pRun = regs[REG_P_RUN];
    s.range = regs[REG_RANGE];
    s.acc = regs[REG_ACC_1];
    s.dcc = regs[REG_DCC_1];
    s.punch = GetReg16(regs, REG_PUNCH);
    s.speed = GetReg16(regs, REG_SPEED);
    s.speedEnable = regs[REG_SPEED_ENABLE];
    s.deadBand = regs[REG_DEAD_BAND_1];
    s.read = true;
    return s;
}

std::string RunSettings::Label() const
{
    if (!read)
        return "settings not read";
    return "P(Hold) " + std::to_string(pHold) + " P(Run) " + std::to_string(pRun) + " Range " + std::to_string(range)
        + " ACC " + std::to_string(acc) + " DCC " + std::to_string(dcc) + " Punch " + std::to_string(punch)
        + " Speed " + std::to_string(speed) + (speedEnable ? " on" : " off") + " DB " + std::to_string(deadBand);
}

namespace {

// The speed a servo makes with its speed setting off: 1023 counts in 0.4 s
// (about 0.12 s/60°), a brisk servo; the speed setting scales it, down to
// MIN_SPEED_SETTING of 1023.
constexpr double FULL_SPEED_COUNTS_PER_S = 1023.0 / 0.4;
constexpr int MIN_SPEED_SETTING = 16;

} // namespace

bool RunSettled(const std::vector<ScopeSample>& samples, double stepTime, int from, int to)
{
    if (samples.empty())
        return false;
    // With a hold of 0.5 s and a step at 10.0, nothing can count as settled until the newest
    // sample is at 10.5 or later.
    const double since = samples.back().t - RUN_SETTLE_HOLD_S;
    if (since < stepTime)
        return false;
    // The stretch must be covered: a sample at or before its start.
    const auto first = std::find_if(samples.begin(), samples.end(), [&](const ScopeSample& s) {
        return s.t >= stepTime;
    });
    if (first == samples.end() || first->t > since)
        return false;
    bool inBand = true;
    int lo = samples.back().position;
    int hi = lo;
    for (auto it = samples.rbegin(); it != samples.rend() && it->t >= since; ++it) {
        if (std::abs(it->position - to) > SETTLE_BAND)
            inBand = false;
        lo = std::min<int>(lo, it->position);
        hi = std::max<int>(hi, it->position);
    }
    // Standing still counts only away from the start, since a servo that has not begun to move is
    // just as still.
    const bool still = hi - lo <= 1 && std::abs(samples.back().position - from) > SETTLE_BAND;
    return inBand || still;
}

double RunLimitSeconds(const RunSettings& settings, int from, int to)
{
    int speed = POSITION_MAX;
    if (!settings.read)
        speed = MIN_SPEED_SETTING;
    else if (settings.speedEnable != 0)
        speed = std::clamp(settings.speed, MIN_SPEED_SETTING, POSITION_MAX);
    const double travel = std::abs(to - from) / (FULL_SPEED_COUNTS_PER_S * speed / POSITION_MAX);
    return std::max(2.0, 3 * travel + 1);
}

ScopeRun MergedRun(const std::vector<ScopeRun>& repeats)
{
    ScopeRun merged;
    if (repeats.empty())
        return merged;
    const ScopeRun& first = repeats.front();
    merged.number = first.number;
    merged.from = first.from;
    merged.to = first.to;
    merged.settings = first.settings;
    merged.label = first.label;
    merged.stepTime = 0;
    merged.repeats = int(repeats.size());
    std::vector<StepRepeat> parts;
    parts.reserve(repeats.size());
    for (const ScopeRun& r : repeats)
        parts.push_back({&r.samples, r.stepTime});
    // The parts point into the samples of `repeats`. Each sample has its own run's step time taken
    // off, which is why the metrics take the step as being at 0.
    merged.samples = MergeStepRepeats(parts);
    merged.metrics = ComputeStepMetrics(merged.samples, 0, merged.from, merged.to);
    return merged;
}
