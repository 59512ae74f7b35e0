#include "check/endurance.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomicsave.h"
#include "scope/scopecsv.h"
#include "scope/stepmetrics.h"
#include "settings/settingstext.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DEFAULT_STALL_S = 3;
constexpr double PROGRESS_EVERY_S = 1;
constexpr double HOUR_S = 3600;

// ---- numbers and texts, the same in every locale ----------------------------

std::string Fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    const std::string text(buffer, r.ptr);
    return text.find_first_not_of("-0.") == std::string::npos && text[0] == '-' ? text.substr(1) : text;
}

// Up to three decimals, trailing zeros dropped.
std::string Number(double value)
{
    std::string text = Fixed(value, 3);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string JsonNumber(double value)
{
    return std::isnan(value) ? "null" : Number(value);
}

// "01:02:03"
std::string Clock(double seconds)
{
    const long s = std::max(0L, std::lround(std::floor(seconds)));
    char buffer[32];
    const auto two = [](char* p, long v) {
        p[0] = char('0' + v / 10 % 10);
        p[1] = char('0' + v % 10);
    };
    const std::string hours = std::to_string(s / 3600);
    two(buffer, s / 60 % 60);
    buffer[2] = ':';
    two(buffer + 3, s % 60);
    return (hours.size() < 2 ? "0" + hours : hours) + ":" + std::string(buffer, 5);
}

// ---- limits -------------------------------------------------------------------

struct LimitKey {
    const char* key;
    CheckLimit EnduranceLimits::*member;
    const char* description;
};

const LimitKey LIMIT_KEYS[] = {
    {"travel_s", &EnduranceLimits::travel,
     "from the goal write until within 5 counts (s); its max is the stall limit"},
    {"overshoot_pct", &EnduranceLimits::overshoot, "beyond the goal, % of the move"},
    {"peak_load", &EnduranceLimits::peakLoad, "largest load during a move and its dwell"},
    {"error_counts", &EnduranceLimits::error, "distance from the goal at the end of the dwell (counts)"},
    {"failed_reads", &EnduranceLimits::failedReads, "status reads failed in a row; above the max the run stops"},
};

bool ReadNumber(std::string_view text, double& value)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == end && std::fabs(value) <= 1e9;
}

// ---- the log ----------------------------------------------------------------

// The CSV log: opened for appending, never through a symbolic link; each
// row goes to the file in one write as it comes (a kill loses at most the
// row being written), and the file is synced to the disk when asked.
class CEnduranceLog {
public:
    ~CEnduranceLog()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Open(const std::string& path, std::string& why)
    {
        m_path = path;
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return Fail("cannot open", why);
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return Fail("cannot open", why);
        if (!S_ISREG(st.st_mode)) {
            why = "cannot write the log " + m_path + ": not a regular file";
            return false;
        }
        m_size = st.st_size;
        return st.st_size > 0 || Write(EnduranceCsvHeader() + "\n", why);
    }

    // The line whole, or (as far as the file lets itself be cut back)
    // nothing of it.
    bool Write(const std::string& line, std::string& why)
    {
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Fail("cannot write", why);
                if (done && ::ftruncate(m_fd, m_size) == 0)
                    m_bytes -= done;
                return false;
            }
            done += size_t(n);
            m_bytes += size_t(n);
        }
        m_size += off_t(line.size());
        return true;
    }

    bool Sync(std::string& why) { return ::fdatasync(m_fd) == 0 || Fail("cannot sync", why); }

    bool Close(std::string& why)
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 || Fail("cannot close", why);
    }

    size_t Bytes() const { return m_bytes; }

private:
    bool Fail(const char* what, std::string& why)
    {
        const int e = errno;
        why = std::string(what) + " the log " + m_path + ": " + SaveResult::FromErrno(e).error();
        return false;
    }

    std::string m_path;
    int m_fd = -1;
    off_t m_size = 0;   // the file's, after the last whole line
    size_t m_bytes = 0; // written by this run
};

// ---- the run ------------------------------------------------------------------

class CEnduranceRun {
public:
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
    std::optional<CEnduranceLog> m_log;
    double m_start = 0;
    double m_lastSync = 0;
    bool m_unsynced = false;
    double m_lastProgress = -1;
    int m_failedInARow = 0;
    int m_position = 0;   // the last position read

    ServoHold m_hold;
};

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
    m_r.a = m_o.a >= 0 ? m_o.a : lo + (hi - lo) / 4;
    m_r.b = m_o.b >= 0 ? m_o.b : hi - (hi - lo) / 4;
    for (const int goal : {m_r.a, m_r.b}) {
        if (goal < lo || goal > hi)
            return Alarm(EnduranceAlarm::Error, "the goal " + std::to_string(goal) + " lies outside the end points " +
                                                    std::to_string(lo) + ".." + std::to_string(hi));
    }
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
                        std::to_string(m_o.dwellMs) + " ms, for " + Clock(m_o.seconds)));
}

bool CEnduranceRun::Cycle(int goal, EnduranceCycle& c, bool judged)
{
    const double stall = m_o.limits.StallSeconds();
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
    double arrivedAt = NaN;
    for (;;) {
        if (!Tick(next))
            return false;
        StatusBlock b;
        ScopeSample s;
        if (!m_run.Read(b, s).Ok()) {
            if (!readsFailed())
                return false;
            continue;
        }
        m_failedInARow = 0;
        samples.push_back(s);
        m_position = b.position;
        c.peakLoad = std::max(c.peakLoad, std::abs(int(b.load)));
        if (std::isnan(arrivedAt) && std::abs(b.position - goal) <= SETTLE_BAND)
            arrivedAt = s.t;
        if (std::isnan(arrivedAt) && s.t - t0 > stall) {
            c.stalled = true;
            c.travelS = NaN;
            c.errorCounts = std::abs(goal - b.position);
            return Alarm(EnduranceAlarm::Stall, "did not arrive at " + std::to_string(goal) + " within " +
                                                    Number(stall) + " s; at " + std::to_string(b.position) +
                                                    " (cycle " + std::to_string(c.number) + ")");
        }
        if (!std::isnan(arrivedAt) && (s.t - arrivedAt) * 1000 >= m_o.dwellMs)
            break;
    }
    const StepMetrics m = ComputeStepMetrics(samples, t0, fromPosition, goal);
    c.travelS = m.valid ? m.travel.value : NaN;
    c.travelResolutionS = m.valid && m.travel.Measured() ? m.travel.resolution : NaN;
    if (std::isnan(c.travelS) && fromPosition == goal)
        c.travelS = 0;
    c.overshootPct = m.valid ? m.overshootPct : 0;
    c.errorCounts = std::abs(goal - m_position);
    return !judged || Judge(c);
}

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
            return Alarm(EnduranceAlarm::Limit, std::string(f.key) + " " + Number(f.value) + " outside " +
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
    while (ok && m_run.Now() - m_start < m_o.seconds) {
        EnduranceCycle c;
        c.number = m_r.cycles.size() + 1;
        c.from = goal == m_r.a ? m_r.b : m_r.a;
        ok = Cycle(goal, c, true);
        // A cycle that came to its end is kept, within its limits or not,
        // and so is the one that stalled.
        if (ok || m_r.alarm == EnduranceAlarm::Limit || c.stalled) {
            m_r.cycles.push_back(c);
            ok = Log(EnduranceCsvRow(c)) && ok;
        }
        goal = goal == m_r.a ? m_r.b : m_r.a;
        Progress(false);
    }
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

// ---- public -----------------------------------------------------------------

EnduranceLimits EnduranceLimits::Defaults()
{
    EnduranceLimits l;
    l.travel.max = DEFAULT_STALL_S;
    l.overshoot.max = 50;
    l.peakLoad.max = 1000;
    l.error.max = 20;
    l.failedReads.max = 24;
    return l;
}

double EnduranceLimits::StallSeconds() const
{
    return travel.max ? *travel.max : DEFAULT_STALL_S;
}

ParsedEnduranceLimits ParseEnduranceLimits(std::string_view text)
{
    ParsedEnduranceLimits result;
    result.limits = EnduranceLimits::Defaults();
    std::vector<std::string_view> keys;
    for (const LimitKey& k : LIMIT_KEYS)
        keys.push_back(k.key);
    std::vector<std::optional<CheckLimit>> given;
    CheckProfileError error;
    if (!ReadLimitLines(text, keys, "figure", given, error)) {
        result.error = error.message;
        return result;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i])
            result.limits.*LIMIT_KEYS[i].member = *given[i];
    }
    result.ok = true;
    return result;
}

std::string EnduranceLimitsText(const EnduranceLimits& limits)
{
    std::string text = "# Quelmar endurance-run limits: `key = min..max`, \".\" as the decimal separator;\n"
                       "# either bound may be left out. A figure outside its limit stops the run.\n";
    for (const LimitKey& k : LIMIT_KEYS)
        text += std::string("# ") + k.description + "\n" + k.key + " = " + (limits.*k.member).Text() + "\n";
    return text;
}

const char* EnduranceAlarmText(EnduranceAlarm alarm)
{
    switch (alarm) {
    case EnduranceAlarm::None: return "none";
    case EnduranceAlarm::Stall: return "stall";
    case EnduranceAlarm::FailedReads: return "failed reads";
    case EnduranceAlarm::Limit: return "limit";
    case EnduranceAlarm::Error: return "error";
    }
    return "";
}

EnduranceTrend EnduranceTrendOf(const std::vector<EnduranceCycle>& cycles, double seconds)
{
    EnduranceTrend trend;
    const auto mean = [](auto begin, auto end) {
        EnduranceFigures f;
        double travel = 0;
        size_t arrived = 0;
        for (auto c = begin; c != end; ++c) {
            ++f.cycles;
            if (!std::isnan(c->travelS)) {
                travel += c->travelS;
                ++arrived;
            }
            f.overshootPct += c->overshootPct;
            f.peakLoad += c->peakLoad;
            f.errorCounts += c->errorCounts;
        }
        f.travelS = arrived ? travel / double(arrived) : NaN;
        if (f.cycles) {
            f.overshootPct /= double(f.cycles);
            f.peakLoad /= double(f.cycles);
            f.errorCounts /= double(f.cycles);
        }
        return f;
    };
    if (cycles.empty())
        return trend;
    const double from = cycles.front().t;
    if (seconds - from >= 2 * HOUR_S) {
        // The hours from the first cycle's start and up to the run's end.
        trend.windowS = HOUR_S;
        const auto firstEnd = std::find_if(cycles.begin(), cycles.end(),
                                           [&](const EnduranceCycle& c) { return c.t >= from + HOUR_S; });
        const auto lastBegin = std::find_if(cycles.begin(), cycles.end(),
                                            [&](const EnduranceCycle& c) { return c.t >= seconds - HOUR_S; });
        trend.first = mean(cycles.begin(), firstEnd);
        trend.last = mean(lastBegin, cycles.end());
    } else {
        // A tenth of the cycles each (one at least).
        trend.windowS = (seconds - from) / 10;
        const long n = std::max(1L, std::lround(double(cycles.size()) / 10));
        trend.first = mean(cycles.begin(), cycles.begin() + n);
        trend.last = mean(cycles.end() - n, cycles.end());
    }
    return trend;
}

namespace {

std::string FiguresText(const EnduranceFigures& f)
{
    if (!f.cycles)
        return "no cycles";
    return EnduranceCyclesText(f.cycles) + ", travel " + (std::isnan(f.travelS) ? "-" : Fixed(f.travelS, 3)) +
           " s, overshoot " + Fixed(f.overshootPct, 1) + " %, peak load " + Fixed(f.peakLoad, 0) + ", error " +
           Fixed(f.errorCounts, 1) + " counts";
}

std::string FiguresJson(const EnduranceFigures& f)
{
    return "{\"cycles\": " + std::to_string(f.cycles) + ", \"travel_s\": " + JsonNumber(f.travelS) +
           ", \"overshoot_pct\": " + JsonNumber(f.overshootPct) + ", \"peak_load\": " + JsonNumber(f.peakLoad) +
           ", \"error_counts\": " + JsonNumber(f.errorCounts) + "}";
}

std::string Outcome(const EnduranceReport& r)
{
    // A put-back that failed outweighs a cancel: the servo is not as it was.
    if (!r.restoreError.empty())
        return "ERROR";
    if (r.cancelled)
        return "CANCELLED";
    if (r.alarm == EnduranceAlarm::Error)
        return "ERROR";
    return r.alarm == EnduranceAlarm::None ? "PASS" : "ALARM";
}

} // namespace

std::string EnduranceReportText(const EnduranceReport& r)
{
    std::string text = "Endurance run: " + Outcome(r) + " (" + EnduranceCyclesText(r.cycles.size()) + " between " +
                       std::to_string(r.a) + " and " + std::to_string(r.b) + ", dwell " + std::to_string(r.dwellMs) +
                       " ms, " + Clock(r.seconds) + " of " + Clock(r.plannedSeconds) + ")\n";
    if (r.alarm != EnduranceAlarm::None)
        text += "  alarm: " + r.alarmText + "\n";
    if (!r.restoreError.empty())
        text += "  " + r.restoreError + "\n";
    if (!r.cycles.empty()) {
        const EnduranceCycle& c = r.cycles.back();
        text += "  last cycle: travel " + (std::isnan(c.travelS) ? "-" : Fixed(c.travelS, 3)) + " s, overshoot " +
                Fixed(c.overshootPct, 1) + " %, peak load " + std::to_string(c.peakLoad) + ", error " +
                std::to_string(c.errorCounts) + " counts\n";
        const std::string trend = EnduranceTrendText(r.trend);
        text += "  " + trend.substr(0, trend.find('\n')) + "\n  " + trend.substr(trend.find('\n') + 1) + "\n";
    }
    if (!r.csvPath.empty())
        text += "  log: " + r.csvPath + " (" + std::to_string(r.csvBytes) + " bytes written)\n";
    return text;
}

std::string EnduranceReportJson(const EnduranceReport& r)
{
    std::string json = "{\"outcome\": \"" + Outcome(r) + "\", \"passed\": " + (r.Passed() ? "true" : "false") +
                       ", \"alarm\": " +
                       (r.alarm == EnduranceAlarm::None ? "null" : JsonString(EnduranceAlarmText(r.alarm))) +
                       ", \"alarm_text\": " + (r.alarmText.empty() ? "null" : JsonString(r.alarmText)) +
                       ", \"cancelled\": " + (r.cancelled ? "true" : "false") + ", \"restore_error\": " +
                       (r.restoreError.empty() ? "null" : JsonString(r.restoreError)) +
                       ", \"a\": " + std::to_string(r.a) + ", \"b\": " + std::to_string(r.b) +
                       ", \"dwell_ms\": " + std::to_string(r.dwellMs) + ", \"seconds\": " + JsonNumber(r.seconds) +
                       ", \"planned_seconds\": " + JsonNumber(r.plannedSeconds) +
                       ", \"cycles\": " + std::to_string(r.cycles.size()) + ", \"last\": ";
    if (r.cycles.empty()) {
        json += "null";
    } else {
        const EnduranceCycle& c = r.cycles.back();
        json += "{\"cycle\": " + std::to_string(c.number) + ", \"goal\": " + std::to_string(c.goal) +
                ", \"travel_s\": " + JsonNumber(c.travelS) + ", \"overshoot_pct\": " + JsonNumber(c.overshootPct) +
                ", \"peak_load\": " + std::to_string(c.peakLoad) + ", \"error_counts\": " +
                std::to_string(c.errorCounts) + "}";
    }
    json += ", \"trend\": {\"window_s\": " + JsonNumber(r.trend.windowS) + ", \"first\": " +
            FiguresJson(r.trend.first) + ", \"last\": " + FiguresJson(r.trend.last) + "}";
    json += ", \"csv\": " + (r.csvPath.empty() ? std::string("null") : JsonString(r.csvPath)) +
            ", \"csv_bytes\": " + std::to_string(r.csvBytes) + "}\n";
    return json;
}

std::string EnduranceCyclesText(size_t cycles)
{
    return std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles");
}

std::string EnduranceTrendText(const EnduranceTrend& trend)
{
    if (!trend.first.cycles)
        return "";
    const std::string window = trend.windowS >= HOUR_S ? "hour" : "tenth";
    return "first " + window + ": " + FiguresText(trend.first) + "\nlast " + window + ":  " +
           FiguresText(trend.last);
}

std::string EnduranceCsvHeader()
{
    return "cycle,time_s,from,goal,travel_s,travel_resolution_s,overshoot_pct,peak_load,error_counts,failed_reads,note";
}

std::string EnduranceCsvRow(const EnduranceCycle& c)
{
    return std::to_string(c.number) + "," + Fixed(c.t, 3) + "," + std::to_string(c.from) + "," +
           std::to_string(c.goal) + "," + Fixed(c.travelS, 3) + "," + Fixed(c.travelResolutionS, 3) + "," +
           Fixed(c.overshootPct, 1) + "," + std::to_string(c.peakLoad) + "," + std::to_string(c.errorCounts) + "," +
           std::to_string(c.failedReads) + "," + (c.stalled ? "stalled" : "");
}

std::string EnduranceProgressText(const EnduranceProgress& p)
{
    std::string text = "cycle " + std::to_string(p.cycles) + ", " + Clock(p.elapsed) + " of " + Clock(p.seconds);
    if (p.cycles) {
        const EnduranceCycle& c = p.last;
        text += ", travel " + (std::isnan(c.travelS) ? std::string("-") : Fixed(c.travelS, 3)) + " s, overshoot " +
                Fixed(c.overshootPct, 1) + " %, peak load " + std::to_string(c.peakLoad) + ", error " +
                std::to_string(c.errorCounts) + " counts";
    }
    return text;
}

bool ParseEnduranceDuration(std::string_view text, double& seconds)
{
    text = TrimmedBlanks(text);
    if (text.empty())
        return false;
    double total = 0;
    bool unitSeen = false;
    while (!text.empty()) {
        size_t digits = 0;
        while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
            ++digits;
        double value = 0;
        if (!digits || !ReadNumber(text.substr(0, digits), value))
            return false;
        text.remove_prefix(digits);
        double unit = 1;
        if (text.empty()) {
            if (unitSeen)
                return false; // "1h30": 30 what?
        } else {
            switch (text.front()) {
            case 'd': unit = 86400; break;
            case 'h': unit = 3600; break;
            case 'm': unit = 60; break;
            case 's': unit = 1; break;
            default: return false;
            }
            text.remove_prefix(1);
            unitSeen = true;
        }
        total += value * unit;
    }
    if (total < 1 || total > 30 * 86400)
        return false;
    seconds = total;
    return true;
}

EnduranceReport RunEndurance(CServoSession& session, const EnduranceOptions& options, const RunEnv& env,
                             const EnduranceProgressFn& progress)
{
    return CEnduranceRun(session, options, env, progress).Run();
}
