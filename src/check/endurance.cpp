/*
 * Moves a servo back and forth between two goals for a set time, samples its status on the way and
 * judges its moves against limits. Run() opens the log, has Begin() take hold of the servo and
 * settle the goals, drives a lead-in to the first goal, then alternates until the time is up or a
 * step returns false, and puts the servo back on either way out. Steps report trouble as a bool:
 * Alarm() and Cancelled() note the cause in the shared report m_r, and callers pass the false
 * upwards.
 */
#include "check/endurance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "check/endurancelog.h"
#include "check/endurancetext.h"
#include "base/numbertext.h"
#include "scope/scopecsv.h"
#include "scope/stepmetrics.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PROGRESS_EVERY_S = 1;

std::string Fixed(double value, int decimals)
{
    return EnduranceFixed(value, decimals);
}

// ---- the run ------------------------------------------------------------------

class CEnduranceRun {
public:
    // Options and callback are held by reference, so both must outlive the object; RunEndurance()
    // builds and runs it in one expression, within the life of its own arguments.
    CEnduranceRun(CServoSession& session, const EnduranceOptions& options, const RunEnv& env,
                  const EnduranceProgressFn& progress)
        : m_s(session), m_run(session, env), m_o(options), m_progress(progress)
    {
        m_r.dwellMs = options.dwellMs;
        m_r.plannedSeconds = options.seconds;
        m_r.csvPath = options.csvPath;
    }

    EnduranceReport Run();

private:
    bool Begin();
    void Restore();
    // One move to `goal` and its dwell; false when the run ends in it.
    // `judged`: its figures are judged by the limits (not the lead-in).
    bool Cycle(int goal, EnduranceCycle& cycle, bool judged);
    bool Judge(const EnduranceCycle& cycle);
    bool Alarm(EnduranceAlarm alarm, const std::string& text);
    bool Cancelled();
    // Waits until `next` on the run's clock, then sets it one period on.
    bool Tick(double& next);
    bool Log(const std::string& line);
    // fdatasync once rows have waited syncSeconds since the last one.
    bool SyncWhenDue();
    void Progress(bool force);

    CServoSession& m_s;
    CServoRun m_run;
    const EnduranceOptions& m_o;
    const EnduranceProgressFn& m_progress;
    EnduranceReport m_r;
    // Empty when no log was asked for and after a failed write or sync; Log() and SyncWhenDue()
    // then return true, so a lost log raises a single alarm.
    std::optional<CEnduranceLog> m_log;
    double m_start = 0;
    double m_lastSync = 0;
    bool m_unsynced = false;
    double m_lastProgress = -1;
    // Carried from one cycle into the next and cleared by a good status read alone; a goal write
    // that goes through leaves it as it is.
    int m_failedInARow = 0;
    int m_position = 0;   // the last position read

    ServoHold m_hold;
};

// Keeps the first alarm and drops later ones, so a log that fails after a stall does not hide the
// stall. The result is false so that callers can return it directly.
bool CEnduranceRun::Alarm(EnduranceAlarm alarm, const std::string& text)
{
    if (m_r.alarm == EnduranceAlarm::None) {
        m_r.alarm = alarm;
        m_r.alarmText = std::string(EnduranceAlarmText(alarm)) + ": " + text;
    }
    return false;
}

bool CEnduranceRun::Cancelled()
{
    if (m_run.Cancelled())
        m_r.cancelled = true;
    return m_r.cancelled;
}

bool CEnduranceRun::Tick(double& next)
{
    if (!m_run.WaitUntil(next)) {
        m_r.cancelled = true;
        return false;
    }
    // Rows written during a long dwell reach the disk within the minute too.
    if (!SyncWhenDue())
        return false;
    const double period = m_o.sampleMs / 1000.0;
    next += period;
    // Fallen behind (slow replies): the next read a period from now, not a
    // burst to catch up.
    if (next < m_run.Now())
        next = m_run.Now() + period;
    return !Cancelled();
}

bool CEnduranceRun::Log(const std::string& line)
{
    if (!m_log)
        return true;
    std::string why;
    if (!m_log->Write(line + "\n", why)) {
        m_r.csvBytes = m_log->Bytes();
        m_log.reset();
        return Alarm(EnduranceAlarm::Error, why);
    }
    m_r.csvBytes = m_log->Bytes();
    m_unsynced = true;
    return SyncWhenDue();
}

// Time runs from the last sync or the start of the run: at 60 s, after a sync at 100 s, a row
// written at 130 s is synced by the first call from 160 s on.
bool CEnduranceRun::SyncWhenDue()
{
    const double now = m_run.Now();
    if (!m_log || !m_unsynced || now - m_lastSync < m_o.syncSeconds)
        return true;
    std::string why;
    m_lastSync = now;
    m_unsynced = false;
    if (m_log->Sync(why))
        return true;
    m_log.reset();
    return Alarm(EnduranceAlarm::Error, why);
}

void CEnduranceRun::Progress(bool force)
{
    if (!m_progress)
        return;
    const double elapsed = m_run.Now() - m_start;
    // With a report at 10.4 s, a cycle ending at 11.2 s is passed over and one ending at 11.5 s is
    // told.
    if (!force && m_lastProgress >= 0 && elapsed - m_lastProgress < PROGRESS_EVERY_S)
        return;
    m_lastProgress = elapsed;
    EnduranceProgress p;
    p.cycles = m_r.cycles.size();
    p.elapsed = elapsed;
    p.seconds = m_o.seconds;
    if (!m_r.cycles.empty())
        p.last = m_r.cycles.back();
    p.trend = EnduranceTrendOf(m_r.cycles, elapsed);
    m_progress(p);
}

bool CEnduranceRun::Begin()
{
    const auto failed = [this](const std::string& what, const SessionOutcome& o) {
        return Alarm(EnduranceAlarm::Error, RunFailureText(o, what));
    };
    std::string what;
    const SessionOutcome held = m_hold.Take(m_s, what);
    if (!held.Ok())
        return failed(what, held);
    uint8_t angles[4] = {};
    const SessionOutcome ends = m_s.ReadRegisters(REG_MIN_ANGLE, sizeof angles, angles);
    if (!ends.Ok())
        return failed("reading the end points (0x18..0x1B)", ends);
    const int e1 = GetReg16(angles, 0);
    const int e2 = GetReg16(angles, REG_MAX_ANGLE - REG_MIN_ANGLE);
    const int lo = std::clamp(std::min(e1, e2), 0, int(POSITION_MAX));
    const int hi = std::clamp(std::max(e1, e2), 0, int(POSITION_MAX));
    // For end points 256 and 767 the quarter is 511 / 4 = 127 in whole numbers, which gives 383
    // and 640.
    m_r.a = m_o.a >= 0 ? m_o.a : lo + (hi - lo) / 4;
    m_r.b = m_o.b >= 0 ? m_o.b : hi - (hi - lo) / 4;
    for (const int goal : {m_r.a, m_r.b}) {
        if (goal < lo || goal > hi)
            return Alarm(EnduranceAlarm::Error, "the goal " + std::to_string(goal) + " lies outside the end points " +
                                                    std::to_string(lo) + ".." + std::to_string(hi));
    }
    // Equal goals would leave no move to measure; a pair derived in full meets only when the two
    // end points are equal.
    if (m_r.a == m_r.b)
        return Alarm(EnduranceAlarm::Error, "the goals A and B are the same (" + std::to_string(m_r.a) + ")");
    SessionOutcome o = m_run.StartBusControl();
    if (!o.Ok())
        return failed("", o);
    StatusBlock b;
    o = m_s.ReadStatusBlock(b);
    if (!o.Ok())
        return failed("reading the status (0x3B)", o);
    m_position = b.position;
    return Log("0," + Fixed(0, 3) + "," + std::to_string(m_r.a) + "," + std::to_string(m_r.b) + ",,,,,,," +
               CsvField("start: between " + std::to_string(m_r.a) + " and " + std::to_string(m_r.b) + ", dwell " +
                        std::to_string(m_o.dwellMs) + " ms, for " + EnduranceClock(m_o.seconds)));
}

// Fills `c` in two loops: the first repeats the goal write until it is accepted, the second reads
// the status until the dwell is over or the move stalls. After a cancel or too many failed
// requests `c` is left half filled, and Run() does not keep it.
bool CEnduranceRun::Cycle(int goal, EnduranceCycle& c, bool judged)
{
    const double stall = m_o.limits.StallSeconds();
    // Counts failed goal writes as well as failed reads; true means the run may go on.
    const auto readsFailed = [&] {
        ++m_failedInARow;
        ++c.failedReads;
        if (m_o.limits.failedReads.Holds(m_failedInARow))
            return true;
        return Alarm(EnduranceAlarm::FailedReads,
                     std::to_string(m_failedInARow) + " requests failed in a row (failed_reads " +
                         m_o.limits.failedReads.Text() + ", cycle " + std::to_string(c.number) + ")");
    };
    c.goal = goal;
    // The position last read, not the nominal `from`, is the base for travel and overshoot, as the
    // servo may rest some counts off its goal.
    const int fromPosition = m_position;
    double next = m_run.Now();
    c.t = next - m_start;
    // The goal, written again at the pace of the reads until it goes through.
    for (;;) {
        if (Cancelled())
            return false;
        if (m_run.WriteGoal(goal).Ok())
            break;
        if (!readsFailed() || !Tick(next))
            return false;
    }
    // From the goal's arrival at the servo.
    const double t0 = m_run.GoalAt();
    next = t0 + m_o.sampleMs / 1000.0;
    std::vector<ScopeSample> samples;
    // Set at the first sample within SETTLE_BAND and kept even if the servo swings out again, so
    // the dwell runs from that sample.
    double arrivedAt = NaN;
    for (;;) {
        if (!Tick(next))
            return false;
        StatusBlock b;
        ScopeSample s;
        // A failed read gives no sample, so a servo that falls silent is stopped by the
        // failed-reads limit and not by the stall check below.
        if (!m_run.Read(b, s).Ok()) {
            if (!readsFailed())
                return false;
            continue;
        }
        m_failedInARow = 0;
        samples.push_back(s);
        m_position = b.position;
        c.peakLoad = std::max(c.peakLoad, std::abs(int(b.load)));
        // Arrival is tested before the stall, so a sample that is late but within the band counts
        // as arrived and is left to the travel limit.
        if (std::isnan(arrivedAt) && std::abs(b.position - goal) <= SETTLE_BAND)
            arrivedAt = s.t;
        if (std::isnan(arrivedAt) && s.t - t0 > stall) {
            c.stalled = true;
            c.travelS = NaN;
            c.errorCounts = std::abs(goal - b.position);
            return Alarm(EnduranceAlarm::Stall, "did not arrive at " + std::to_string(goal) + " within " +
                                                    ShortNumberText(stall, 3) + " s; at " + std::to_string(b.position) +
                                                    " (cycle " + std::to_string(c.number) + ")");
        }
        if (!std::isnan(arrivedAt) && (s.t - arrivedAt) * 1000 >= m_o.dwellMs)
            break;
    }
    const StepMetrics m = ComputeStepMetrics(samples, t0, fromPosition, goal);
    c.travelS = m.valid ? m.travel.value : NaN;
    c.travelResolutionS = m.valid && m.travel.Measured() ? m.travel.resolution : NaN;
    // A move of no length has no travel time to measure; 0 keeps it apart from NaN, which means
    // the servo did not arrive.
    if (std::isnan(c.travelS) && fromPosition == goal)
        c.travelS = 0;
    c.overshootPct = m.valid ? m.overshootPct : 0;
    c.errorCounts = std::abs(goal - m_position);
    return !judged || Judge(c);
}

// The table's order decides which figure is named when several are out. Failed reads are missing
// from it because Cycle() judges them as they happen.
bool CEnduranceRun::Judge(const EnduranceCycle& c)
{
    const struct {
        const char* key;
        const CheckLimit& limit;
        double value;
    } figures[] = {
        {"travel_s", m_o.limits.travel, c.travelS},
        {"overshoot_pct", m_o.limits.overshoot, c.overshootPct},
        {"peak_load", m_o.limits.peakLoad, double(c.peakLoad)},
        {"error_counts", m_o.limits.error, double(c.errorCounts)},
    };
    for (const auto& f : figures) {
        if (!f.limit.Holds(f.value))
            return Alarm(EnduranceAlarm::Limit, std::string(f.key) + " " + ShortNumberText(f.value, 3) + " outside " +
                                                    f.limit.Text() + " (cycle " + std::to_string(c.number) + ")");
    }
    return true;
}

void CEnduranceRun::Restore()
{
    const std::string why = m_hold.PutBack(m_s, m_o.pulse);
    if (!why.empty())
        m_r.restoreError = why;
}

EnduranceReport CEnduranceRun::Run()
{
    m_start = m_run.Now();
    m_lastSync = m_start;
    bool ok = true;
    if (!m_o.csvPath.empty()) {
        std::string why;
        m_log.emplace();
        if (!m_log->Open(m_o.csvPath, why)) {
            m_log.reset();
            ok = Alarm(EnduranceAlarm::Error, why);
        }
        if (m_log)
            m_r.csvBytes = m_log->Bytes();
    }
    ok = ok && !Cancelled() && Begin();
    if (ok) {
        // The lead-in: to A from wherever the servo is, not counted.
        EnduranceCycle lead;
        lead.from = m_position;
        ok = Cycle(m_r.a, lead, false);
    }
    int goal = m_r.b;
    // The time is checked between cycles, so a move begun just before the end is still finished
    // and the run can outlast the duration.
    while (ok && m_run.Now() - m_start < m_o.seconds) {
        EnduranceCycle c;
        c.number = m_r.cycles.size() + 1;
        c.from = goal == m_r.a ? m_r.b : m_r.a;
        ok = Cycle(goal, c, true);
        // A cycle that came to its end is kept, within its limits or not,
        // and so is the one that stalled.
        if (ok || m_r.alarm == EnduranceAlarm::Limit || c.stalled) {
            m_r.cycles.push_back(c);
            // Log() stands first so that the row is written even when the cycle ended in an alarm.
            ok = Log(EnduranceCsvRow(c)) && ok;
        }
        goal = goal == m_r.a ? m_r.b : m_r.a;
        Progress(false);
    }
    // Done before the end row, which also carries a failure to put the servo back.
    Restore();
    m_r.seconds = m_run.Now() - m_start;
    m_r.trend = EnduranceTrendOf(m_r.cycles, m_r.seconds);
    if (m_log) {
        std::string end = "end: ";
        end += m_r.cancelled ? "cancelled" : m_r.alarm == EnduranceAlarm::None ? "done" : m_r.alarmText;
        if (!m_r.restoreError.empty())
            end += "; " + m_r.restoreError;
        std::string why;
        const bool written = Log(std::to_string(m_r.cycles.size()) + "," + Fixed(m_r.seconds, 3) + ",,,,,,,,," +
                                 CsvField(end));
        // A failed Log() has already dropped the log and raised its alarm; here a failed sync or
        // close is reported.
        if (m_log && !(written && m_log->Sync(why) && m_log->Close(why)))
            Alarm(EnduranceAlarm::Error, why);
        if (m_log)
            m_r.csvBytes = m_log->Bytes();
        m_log.reset();
    }
    Progress(true);
    return m_r;
}


} // namespace

EnduranceReport RunEndurance(CServoSession& session, const EnduranceOptions& options, const RunEnv& env,
                             const EnduranceProgressFn& progress)
{
    return CEnduranceRun(session, options, env, progress).Run();
}

