#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "check/checkprofile.h"
#include "check/runcore.h"
#include "link/servosession.h"

// The endurance run: the servo moved between two goals A and B, with a dwell
// at each, for a duration (hours), each move measured: travel time,
// overshoot, peak load and position error. It stops with an alarm when the
// servo does not arrive in time (a stall), when too many status reads fail in
// a row, or when a figure leaves its limit. Waits and the stop come from a
// RunEnv; time is the session's clock, every sample stamped when its request
// reached the servo and every cycle timed from its goal's arrival. The configuration is never written; torque,
// control mode, goal and the line are put back at the end, on an alarm and
// on Cancel.

// The figures a run judges, as a limit each: `key = min..max` text in the
// style of a check profile.
//   travel_s       from the goal write until within SETTLE_BAND counts; its
//                  max is also how long a move may take before it is a stall
//   overshoot_pct  beyond the goal, % of the move
//   peak_load      largest |load| during the move and its dwell
//   error_counts   |goal - position| at the end of the dwell
//   failed_reads   status reads failed in a row (any cycle); above the max
//                  the run stops
struct EnduranceLimits {
    CheckLimit travel;
    CheckLimit overshoot;
    CheckLimit peakLoad;
    CheckLimit error;
    CheckLimit failedReads;

    // travel_s = ..3, overshoot_pct = ..50, peak_load = ..1000,
    // error_counts = ..20, failed_reads = ..24.
    static EnduranceLimits Defaults();
    // The stall limit: travel's max, or 3 s when it has none.
    double StallSeconds() const;
};

struct ParsedEnduranceLimits {
    bool ok = false;
    EnduranceLimits limits;  // the defaults, with what the text sets over them
    std::string error;       // "line 3: unknown figure \"travl_s\""
};

// Reads `key = min..max` lines (a lone number is min and max; either end may
// be open; '#' comments; "." whatever the locale); keys not given keep their
// defaults. An unknown key, a key given twice, a limit that does not read or
// whose min lies above its max fail the text, naming the line.
ParsedEnduranceLimits ParseEnduranceLimits(std::string_view text);
// The limits as text that ParseEnduranceLimits reads back, with comments.
std::string EnduranceLimitsText(const EnduranceLimits& limits);

struct EnduranceOptions {
    // The two goals; -1: the pair a quarter of the way in from each end
    // point (256..767: 383 and 640).
    int a = -1;
    int b = -1;
    int dwellMs = 500;       // at each goal, from its arrival
    double seconds = 60;     // how long the run goes on
    int sampleMs = 20;       // status reads this far apart (50 Hz)
    EnduranceLimits limits = EnduranceLimits::Defaults();
    // The log, written as the run goes: a row per cycle and per alarm,
    // appended (the header only into an empty file), synced to the disk at
    // least every `syncSeconds` of the run's clock and at its end. Never
    // through a symbolic link. Empty: no log.
    std::string csvPath;
    double syncSeconds = 60;
    // For putting a line that was in pulse generation back as it was.
    PulseSettings pulse;
};

enum class EnduranceAlarm {
    None,
    Stall,       // the position did not arrive within the stall limit
    FailedReads, // more status reads failed in a row than failed_reads allows
    Limit,       // a figure left its limit
    Error,       // the run could not go on: a request before it, the log
};
// "none", "stall", "failed reads", "limit", "error"
const char* EnduranceAlarmText(EnduranceAlarm alarm);

constexpr double ENDURANCE_NAN = std::numeric_limits<double>::quiet_NaN();

// One move and its dwell.
struct EnduranceCycle {
    size_t number = 0;       // 1, 2, ...
    double t = 0;            // seconds from the start of the run, at the goal write
    int from = 0;            // the goal moved away from
    int goal = 0;
    double travelS = 0;      // NaN: did not arrive
    double travelResolutionS = ENDURANCE_NAN; // travelS's resolution (NaN: none known)
    double overshootPct = 0;
    int peakLoad = 0;
    int errorCounts = 0;
    int failedReads = 0;     // status reads that failed during the cycle
    bool stalled = false;    // did not arrive within the stall limit: the run's last
};

// Means of the figures over a stretch of cycles.
struct EnduranceFigures {
    size_t cycles = 0;
    double travelS = 0;      // over the cycles that arrived; NaN: none did
    double overshootPct = 0;
    double peakLoad = 0;
    double errorCounts = 0;
};

// The first stretch of the run against the last: an hour each when the
// cycles went on for two hours or more, otherwise the first and the last
// tenth of the cycles (one at least).
struct EnduranceTrend {
    double windowS = 0;       // an hour, or a tenth of the time from the first cycle on
    EnduranceFigures first;
    EnduranceFigures last;
};
// The trend of `cycles` over a run of `seconds`.
EnduranceTrend EnduranceTrendOf(const std::vector<EnduranceCycle>& cycles, double seconds);

struct EnduranceProgress {
    size_t cycles = 0;
    double elapsed = 0;
    double seconds = 0;       // the duration asked for
    EnduranceCycle last;      // valid when cycles > 0
    EnduranceTrend trend;
};

struct EnduranceReport {
    int a = 0;
    int b = 0;
    int dwellMs = 0;
    double seconds = 0;        // how long it ran
    double plannedSeconds = 0;
    std::vector<EnduranceCycle> cycles;
    EnduranceTrend trend;
    EnduranceAlarm alarm = EnduranceAlarm::None;
    std::string alarmText;     // what the alarm says: "stall: did not arrive at 740 within 3 s (cycle 4)"
    bool cancelled = false;
    std::string restoreError;  // putting torque, control mode and goal back failed
    std::string csvPath;
    size_t csvBytes = 0;       // written to the log by this run

    bool Passed() const { return alarm == EnduranceAlarm::None && !cancelled && restoreError.empty(); }
};

// Told of the run's progress, on its thread: after each cycle, at most once
// a second of the run's clock (and after the last).
using EnduranceProgressFn = std::function<void(const EnduranceProgress&)>;

// Runs the endurance run on `session`. Returns at the end of the duration, on
// an alarm, or when env.cancelled() / a false env.wait() stops it.
EnduranceReport RunEndurance(CServoSession& session, const EnduranceOptions& options, const RunEnv& env,
                             const EnduranceProgressFn& progress = {});

// The figures of a report, the same in every locale.
// A summary for a terminal: the outcome, the cycles, the trend.
std::string EnduranceReportText(const EnduranceReport& report);
// One JSON object (the shape is in src/check/README.md).
std::string EnduranceReportJson(const EnduranceReport& report);
// The log's header and one row (no line end at the end of either).
std::string EnduranceCsvHeader();
std::string EnduranceCsvRow(const EnduranceCycle& cycle);
// "1 cycle", "3 cycles"
std::string EnduranceCyclesText(size_t cycles);
// "first tenth: 12 cycles, travel 0.102 s, ...\nlast tenth:  ..." ("hour"
// for a trend by the hour); "" without cycles.
std::string EnduranceTrendText(const EnduranceTrend& trend);
// One progress line: "cycle 120, 00:02:00 of 00:30:00, travel 0.102 s, ..."
std::string EnduranceProgressText(const EnduranceProgress& progress);

// "90s", "30m", "12h", "1h30m", or plain seconds; false for anything else
// or a duration outside 1 s .. 30 days.
bool ParseEnduranceDuration(std::string_view text, double& seconds);
