/*
 * Tries a list of values of one servo setting and measures how the servo steps with each of them.
 * Start() reads the configuration, and BeginValue() writes a value and has the step runner move
 * the servo between A and B; from then on the owner's Advance() calls drive the runner, whose
 * run-ended event leads through OnRunEnded() to the next run, the next value or the end. m_image
 * follows the bytes the servo holds, while m_originalImage and m_touched keep what is needed to
 * put them back. Every way out of a running sweep goes through Finish(), which writes either the
 * value to apply or the original bytes. The rest reads value lists from text and turns the results
 * into a table or JSON.
 */
#include "scope/tuningsweep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/jsonwriter.h"
#include "base/valuecalc.h"
#include "settings/settingstext.h"

namespace {

constexpr double NEVER = std::numeric_limits<double>::infinity();
// Stands for a figure that has no value. Any comparison with NaN is false, so the code tests with
// std::isfinite before it compares or adds.
const double NONE = std::numeric_limits<double>::quiet_NaN();

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r';
}

// The words of a values text, split at blanks and commas.
std::vector<std::string_view> Words(std::string_view text)
{
    // The words are views into `text`, so its characters must outlive them.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !IsBlank(text[i]))
            ++i;
        // Blanks at the end of the text leave start equal to i, and no empty word is added for
        // them.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The number must fill the whole text: "5" is taken, "5x" and an empty text are not.
// std::from_chars takes a minus sign but neither a plus sign nor leading blanks.
bool WholeNumber(std::string_view text, int& value)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// What a figure cell shows without a value: a value with no runs (yet).
const char* const NO_FIGURE = "\u2014";

std::string Fixed(double value, int decimals)
{
    return std::isfinite(value) ? CValueCalc::FixedText(value, decimals) : std::string("--");
}

// The figure a rule ranks by.
double RankedFigure(const SweepFigures& f, SweepBestBy rule)
{
    // For each of these figures smaller is better; BestIndex() relies on that.
    switch (rule) {
    case SweepBestBy::Settling: return f.settling.value;
    case SweepBestBy::Rise: return f.rise.value;
    case SweepBestBy::Overshoot: return f.overshootPct;
    }
    return NONE;
}

// Mean and worst of one figure over the runs: `worse(a, b)` says a is worse.
template <class Get, class Worse>
void Figure(const std::vector<ScopeRun>& runs, Get get, Worse worse, double& mean, double& worst)
{
    // The mean is taken over the runs that have the figure, but a single run without it leaves the
    // worst without a value. With 4, none and 6 the mean is 5 and the worst is NaN.
    double sum = 0;
    int n = 0;
    bool missing = false;
    worst = NONE;
    for (const ScopeRun& run : runs) {
        const double v = run.metrics.valid ? get(run.metrics) : NONE;
        if (!std::isfinite(v)) {
            missing = true;
            continue;
        }
        sum += v;
        ++n;
        // The first value must be taken unasked: worst is still NaN then, and no comparison with
        // it would let a value in.
        if (n == 1 || worse(v, worst))
            worst = v;
    }
    mean = n > 0 ? sum / n : NONE;
    if (missing)
        worst = NONE;
}

// The same for a time figure: the mean's value with the coarsest resolution
// and the fewest samples of the runs, the worst run's figure whole.
template <class Get>
void TimeFigures(const std::vector<ScopeRun>& runs, Get get, TimeFigure& mean, TimeFigure& worst)
{
    double sum = 0;
    int n = 0;
    bool missing = false;
    mean = TimeFigure();
    worst = TimeFigure();
    for (const ScopeRun& run : runs) {
        const TimeFigure f = run.metrics.valid ? get(run.metrics) : TimeFigure();
        if (!std::isfinite(f.value)) {
            missing = true;
            continue;
        }
        sum += f.value;
        // The first run's figure sets resolution and sample count outright, so that the defaults
        // of an empty TimeFigure take no part in the maximum and the minimum.
        mean.resolution = n == 0 ? f.resolution : std::max(mean.resolution, f.resolution);
        mean.samples = n == 0 ? f.samples : std::min(mean.samples, f.samples);
        ++n;
        if (n == 1 || f.value > worst.value)
            worst = f;
    }
    mean.value = n > 0 ? sum / n : NONE;
    // A run that never settled, say, has no finite settling time. That counts as worse than any
    // time, so the worst has no value, and SummariseRuns() then finds the value not eligible when
    // it ranks by this figure.
    if (missing)
        worst = TimeFigure();
}

// A mean / worst pair of time figures in ms ("125 / 131 ± 16 ms").
std::string TimePair(const TimeFigure& mean, const TimeFigure& worst, double scale, const std::string& unit)
{
    if (mean.Resolved() && worst.Resolved()) {
        // Both numbers get the coarser resolution, so they are written with the same number of
        // decimals and one ± serves for both. A mean of 125 ± 10 ms and a worst of 131 ± 16 ms
        // become "125 ± 16 ms" and "131 ± 16 ms"; the first is cut before its " ±", giving "125 /
        // 131 ± 16 ms".
        TimeFigure coarser = worst;
        coarser.resolution = std::max(mean.resolution, worst.resolution);
        const std::string both = StepFigureText(coarser, scale, unit);
        TimeFigure bare = mean;
        bare.resolution = coarser.resolution;
        const std::string first = StepFigureText(bare, scale, unit);
        return first.substr(0, first.find(" \u00B1")) + " / " + both;
    }
    // With either one unresolved there is no common resolution to show, so each is written whole.
    return StepFigureText(mean, scale, unit) + " / " + StepFigureText(worst, scale, unit);
}

// A time figure in the JSON: {"value": .., "resolution": .., "resolved": ..}
// in its unit, or null without a value.
void JsonFigure(CJsonWriter& json, const TimeFigure& f, int decimals)
{
    if (!f.Measured()) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("value").Number(f.value, decimals);
    // One decimal more than the value, so that a fine resolution is not rounded away to 0.
    json.Key("resolution").Number(f.resolution, decimals + 1);
    json.Key("resolved").Bool(f.Resolved());
    json.EndObject();
}

void JsonFigures(CJsonWriter& json, const SweepFigures& f)
{
    json.BeginObject();
    json.Key("rise_s");
    JsonFigure(json, f.rise, 4);
    json.Key("overshoot_pct").Number(f.overshootPct, 2);
    json.Key("settling_s");
    JsonFigure(json, f.settling, 4);
    json.Key("steady_error").Number(f.steadyError, 2);
    json.Key("s_per_60");
    JsonFigure(json, f.secPer60, 3);
    json.EndObject();
}

} // namespace

const std::vector<const SettingInfo*>& SweepableSettings()
{
    // Built at the first call and kept, so the reference returned stays good for the life of the
    // program.
    static const std::vector<const SettingInfo*> settings = {
        &Setting(SettingId::PRun), &Setting(SettingId::PHold), &Setting(SettingId::Acc),
        &Setting(SettingId::Dcc),  &Setting(SettingId::Punch), &Setting(SettingId::DeadBand),
    };
    return settings;
}

// Compares addresses, not keys: `setting` must be the very object Setting() refers to, and a copy
// of it is not found.
bool SweepableSetting(const SettingInfo& setting)
{
    const auto& all = SweepableSettings();
    return std::find(all.begin(), all.end(), &setting) != all.end();
}

// Takes single values and ranges in any mix, such as "8, 16 20..30 step 5", and keeps their order
// and any duplicates. An error in a later word returns at once with the values read before it
// still in the result; only the error for too many values clears them.
SweepValues ParseSweepValues(const SettingInfo& setting, std::string_view text)
{
    SweepValues result;
    const std::vector<std::string_view> words = Words(text);
    const auto one = [&](std::string_view word, int& raw) {
        const SettingValue v = ParseSettingValue(setting, word);
        if (!v.ok) {
            result.error = v.error;
            return false;
        }
        raw = v.raw;
        return true;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // The words are split already, so a range must be written without blanks around its dots:
        // "10..20", not "10 .. 20".
        const size_t dots = word.find("..");
        if (dots == std::string_view::npos) {
            int raw = 0;
            if (!one(word, raw))
                return result;
            result.values.push_back(raw);
        } else {
            int from = 0;
            int to = 0;
            if (!one(word.substr(0, dots), from) || !one(word.substr(dots + 2), to))
                return result;
            int step = 1;
            // "step" and its number are words of their own and belong to the range just before
            // them. They are passed over by i += 2 below, or the next turns of the loop would read
            // them as values.
            if (i + 1 < words.size() && words[i + 1] == "step") {
                if (i + 2 >= words.size() || !WholeNumber(words[i + 2], step) || step < 1) {
                    result.error = "\"step\" takes a whole number of 1 or more after it";
                    return result;
                }
                i += 2;
            }
            const int dir = to >= from ? 1 : -1;
            // Walks the raw values in either direction. The far end is included only when a step
            // lands on it: 10..20 step 4 gives 10, 14, 18, and 20..10 step 5 gives 20, 15, 10.
            for (long v = from; dir > 0 ? v <= to : v >= to; v += long(dir) * step) {
                // Stops one value past the limit, which is enough for the check below to see that
                // there are too many, without filling memory from a very wide range.
                if (result.values.size() > SweepPlan::MAX_VALUES)
                    break;
                result.values.push_back(int(v));
            }
        }
        if (result.values.size() > SweepPlan::MAX_VALUES) {
            result.error = "more than " + std::to_string(SweepPlan::MAX_VALUES) + " values";
            result.values.clear();
            return result;
        }
    }
    // Reached with a text that is empty or holds nothing but blanks and commas.
    if (result.values.empty()) {
        result.error = "no values";
        return result;
    }
    result.ok = true;
    return result;
}

// ParseSweepBestBy() reads these names back and SweepJson() writes them, so a change here changes
// both the input accepted and the output.
const char* SweepBestByName(SweepBestBy rule)
{
    switch (rule) {
    case SweepBestBy::Settling: return "settling";
    case SweepBestBy::Rise: return "rise";
    case SweepBestBy::Overshoot: return "overshoot";
    }
    return "";
}

// The name must match exactly, in lower case; `rule` is left as it was when none does.
bool ParseSweepBestBy(std::string_view name, SweepBestBy& rule)
{
    for (SweepBestBy r : {SweepBestBy::Settling, SweepBestBy::Rise, SweepBestBy::Overshoot}) {
        if (name == SweepBestByName(r)) {
            rule = r;
            return true;
        }
    }
    return false;
}

// The runner is given m_clock because the parameter `clock` has been moved from by then, so
// m_clock must be declared before m_runner. The handlers capture `this`, which ties the runner to
// this object's address. The first event, goalWritten, is left empty; the runner tests each
// handler before it calls it.
CTuningSweep::CTuningSweep(CServoSession& session, const CScopeBuffer& buffer, Clock clock, Events events)
    : m_session(session),
      m_buffer(buffer),
      m_clock(std::move(clock)),
      m_events(std::move(events)),
      m_runner(session, buffer, m_clock,
               {{}, [this](const SessionOutcome&) { Fail("the goal could not be written"); },
                [this](const ScopeRun& run) { OnRunEnded(run); }})
{
}

// An empty text means the plan can be run. The setting is checked first because the range check
// reads its limits through the pointer. Values are compared as raw values, the form in which
// ParseSweepValues() delivers them.
std::string CTuningSweep::PlanError(const SweepPlan& plan)
{
    if (!plan.setting || !SweepableSetting(*plan.setting))
        return "a sweep takes one of p_run, p_hold, acc, dcc, punch, dead_band";
    if (plan.values.empty() || plan.values.size() > SweepPlan::MAX_VALUES)
        return "from 1 to " + std::to_string(SweepPlan::MAX_VALUES) + " values";
    for (int v : plan.values) {
        if (v < plan.setting->low || v > plan.setting->high)
            return std::string(plan.setting->key) + ": " + QuotedText(std::to_string(v)) +
                   " is out of range: " + RangeText(*plan.setting);
    }
    if (plan.steps < 1 || plan.steps > SweepPlan::MAX_STEPS)
        return "from 1 to " + std::to_string(SweepPlan::MAX_STEPS) + " steps per value";
    if (plan.repeats < 1 || plan.repeats > CStepRunner::MAX_REPEATS)
        return "from 1 to " + std::to_string(CStepRunner::MAX_REPEATS) + " repeats per step";
    if (plan.a < 0 || plan.a > POSITION_MAX || plan.b < 0 || plan.b > POSITION_MAX || plan.a == plan.b)
        return "A and B must differ, each from 0 to " + std::to_string(POSITION_MAX);
    return "";
}

bool CTuningSweep::Start(const SweepPlan& plan)
{
    if (Running())
        return false;
    // Everything checked before anything is sent; a plan refused leaves the
    // last sweep's results as they were.
    const std::string refused = PlanError(plan);
    if (!refused.empty()) {
        m_error = refused;
        return false;
    }
    m_error.clear();
    m_restoreError.clear();
    m_results.clear();
    m_touched.clear();
    // An index into the plan's values, -1 for none. While it is -1, Finish() puts the original
    // back.
    m_applied = -1;
    m_index = 0;
    m_run = 0;
    m_original = 0;
    m_final = 0;
    m_plan = plan;

    const SessionOutcome read = m_session.ReadConfig(m_originalImage.data());
    if (!read.Ok()) {
        // Nothing written, nothing to put back; the end is told all the same.
        m_state = State::Running;
        // Fail() does nothing unless the state is Running, which is why the state is set just
        // before. m_touched is empty here, so Finish() writes no register.
        Fail(std::string("the servo's configuration could not be read (") + ExchangeOutcomeText(read.exchange) +
             ")");
        return false;
    }
    // From here on m_image changes with each write that reaches the servo, while m_originalImage
    // stays as read, for the restore.
    m_image = m_originalImage;
    m_original = RawValue(m_originalImage, *m_plan.setting);
    m_final = m_original;
    m_state = State::Running;
    BeginValue();
    // BeginValue() writes the first value and starts the first run within this call, so a failed
    // write, or a handler that ended the sweep, already shows in the state.
    return m_state == State::Running || m_state == State::Done;
}

// Works out the new image from m_image, sends only the registers that belong to the setting, then
// brings m_image up to date. `what` goes into the text passed along with the write, and "apply"
// also allows the write to be left out. On failure the reason is in m_error, and the caller
// decides what becomes of the sweep.
bool CTuningSweep::WriteValue(int raw, const std::string& what)
{
    const SettingInfo& setting = *m_plan.setting;
    const std::string text = ValueText(setting, raw);
    const SetSettingResult set = SetSetting(m_image, setting.key, text);
    if (!set.ok) {
        m_error = set.error;
        return false;
    }
    const std::vector<RegWrite> writes = SettingOwnWrites(setting, m_image, set);
    // A value applied that the servo holds already needs no write.
    if (what == "apply" && std::all_of(writes.begin(), writes.end(), [&](const RegWrite& w) {
            return std::equal(set.image.begin() + w.address, set.image.begin() + w.address + w.width,
                              m_image.begin() + w.address);
        })) {
        m_final = set.stored;
        return true;
    }
    const ConfigWriteOutcome written = m_session.WriteConfig(
        set.image.data(), writes, m_plan.source + " " + what + " " + setting.key + " " + text);
    // What went through is on the servo now, and to be put back.
    for (size_t i = 0; i < writes.size(); ++i) {
        const RegWrite& w = writes[i];
        // The write that failed is counted too unless it was never sent, since the servo may have
        // taken it although the exchange went wrong. With three writes, one through and the second
        // sent but failed, the first two are recorded and the third is not.
        if (i < written.written || (i == written.written && written.exchange != ExchangeOutcome::NotSent)) {
            std::copy(set.image.begin() + w.address, set.image.begin() + w.address + w.width,
                      m_image.begin() + w.address);
            // Each register is listed once, however many values are tried, so the restore writes
            // it once.
            if (std::find(m_touched.begin(), m_touched.end(), w) == m_touched.end())
                m_touched.push_back(w);
        }
    }
    if (!written.Ok()) {
        m_error = std::string(setting.key) + " " + text + " could not be written (" +
                  ExchangeOutcomeText(written.exchange) + ")";
        return false;
    }
    m_final = set.stored;
    return true;
}

void CTuningSweep::BeginValue()
{
    const int value = m_plan.values[m_index];
    if (!WriteValue(value, "try")) {
        Fail(m_error);
        return;
    }
    SweepValueResult result;
    result.value = value;
    // Added only after the write succeeded, so that during a value's runs the last result is the
    // one for m_index; OnRunEnded() depends on this.
    m_results.push_back(std::move(result));
    if (m_events.valueWritten)
        m_events.valueWritten(m_index);
    // The handler may have called Cancel() or Apply(), and the sweep is then finished and its
    // registers dealt with. Going on would move the servo for a sweep that is over.
    if (m_state != State::Running)
        return;
    m_run = 0;
    NextRun();
}

void CTuningSweep::NextRun()
{
    // To A and at rest there, then the step to B that counts; or the
    // repeats of that step, whose merge counts.
    if (m_plan.repeats > 1) {
        m_phase = Phase::Stepping;
        // The outcome can be ignored, here and for StepTo() below: the runner also tells a failed
        // goal write through its event, and that calls Fail(). The returns to A happen inside the
        // runner and are not told as runs, so the phase is Stepping from the start.
        m_runner.StartRepeats(m_plan.a, m_plan.b, m_plan.repeats);
        return;
    }
    m_phase = Phase::Returning;
    m_runner.StepTo(m_plan.a);
}

void CTuningSweep::OnRunEnded(const ScopeRun& run)
{
    // Finish() sets the state before it stops the runner, and stopping ends the open run and tells
    // it here. This test keeps that cut-off run out of the results.
    if (m_state != State::Running)
        return;
    // The move to A only prepares the step and is not counted. The step to B follows whether that
    // move ended at rest or at its time limit.
    if (m_phase == Phase::Returning) {
        m_phase = Phase::Stepping;
        m_runner.StepTo(m_plan.b);
        return;
    }
    SweepValueResult& result = m_results.back();
    // Copied because the runner's run is const and the label names the value that was being tried.
    ScopeRun counted = run;
    counted.label = std::string(SettingName(*m_plan.setting)) + " " + ValueText(*m_plan.setting, result.value);
    result.runs.push_back(std::move(counted));
    // Done after every run, before the handler is called, so that the handler sees figures that
    // include this run.
    SummariseRuns(result, m_plan);
    ++m_run;
    if (m_events.runEnded)
        m_events.runEnded(m_index, result.runs.back());
    if (m_state != State::Running)
        return;
    if (m_run < m_plan.steps) {
        NextRun();
        return;
    }
    if (++m_index < m_plan.values.size()) {
        BeginValue();
        return;
    }
    // Brings the index back from one past the end to the last value, so that it still names a
    // value of the plan.
    m_index = m_plan.values.size() - 1;
    // With no eligible value nothing is marked to apply, and Finish() restores the original.
    if (m_plan.applyBest && BestIndex() >= 0)
        m_applied = BestIndex();
    Finish(State::Done);
}

// Works the figures out afresh from all of the value's runs, so it can be called again after each
// added run.
void SummariseRuns(SweepValueResult& r, const SweepPlan& plan)
{
    const auto larger = [](double a, double b) { return a > b; };
    r.validRuns = int(std::count_if(r.runs.begin(), r.runs.end(), [](const ScopeRun& x) { return x.metrics.valid; }));
    TimeFigures(r.runs, [](const StepMetrics& m) { return m.rise; }, r.mean.rise, r.worst.rise);
    Figure(r.runs, [](const StepMetrics& m) { return m.overshootPct; }, larger, r.mean.overshootPct,
           r.worst.overshootPct);
    TimeFigures(r.runs, [](const StepMetrics& m) { return m.settling; }, r.mean.settling, r.worst.settling);
    // The mean keeps the signs while the worst goes by size: errors of 3 and -4 counts give a mean
    // of -0.5 and a worst of -4.
    Figure(r.runs, [](const StepMetrics& m) { return m.steadyError; },
           [](double a, double b) { return std::fabs(a) > std::fabs(b); }, r.mean.steadyError, r.worst.steadyError);
    TimeFigures(r.runs, [](const StepMetrics& m) { return m.secPer60; }, r.mean.secPer60, r.worst.secPer60);
    const double limit = plan.maxOvershootPct;
    // Eligible takes all the planned steps, a ranked figure in every run, and an overshoot within
    // the limit in the worst run, not on average: with a limit of 5 %, runs of 3, 4 and 6 % are
    // out although their mean is about 4.3 %. A negative limit means no limit. The 1e-9 keeps
    // rounding from refusing a value that lies right at the limit.
    r.eligible = int(r.runs.size()) >= plan.steps && std::isfinite(RankedFigure(r.worst, plan.bestBy)) &&
                 (limit < 0 || (std::isfinite(r.worst.overshootPct) && r.worst.overshootPct <= limit + 1e-9));
}

int CTuningSweep::BestIndex() const
{
    int best = -1;
    for (size_t i = 0; i < m_results.size(); ++i) {
        const SweepValueResult& r = m_results[i];
        if (!r.eligible)
            continue;
        // Ranks by the mean; the worst only decides who is eligible. The comparison is strict, so
        // of equal values the one earlier in the plan wins.
        if (best < 0 || RankedFigure(r.mean, m_plan.bestBy) < RankedFigure(m_results[best].mean, m_plan.bestBy))
            best = int(i);
    }
    return best;
}

void CTuningSweep::Fail(const std::string& why)
{
    // The first failure is the one kept. Later ones, for instance while the runner is being
    // stopped, find the state changed and are dropped.
    if (m_state != State::Running)
        return;
    m_error = why;
    Finish(State::Failed);
}

void CTuningSweep::Cancel()
{
    if (!Running())
        return;
    Finish(State::Cancelled);
}

// The index counts in the plan, not in the results, so a value not yet tried can be applied as
// well. During a sweep this ends it as cancelled and Finish() writes the value; afterwards the
// value is written directly. Before the first sweep there is no plan, and the answer is false.
bool CTuningSweep::Apply(size_t index)
{
    if (m_state == State::Idle || index >= m_plan.values.size())
        return false;
    if (Running()) {
        m_applied = int(index);
        Finish(State::Cancelled);
        // Finish() leaves a failed write of the chosen value in m_restoreError, so an empty text
        // means the servo has it.
        return m_restoreError.empty();
    }
    m_restoreError.clear();
    if (!WriteValue(m_plan.values[index], "apply")) {
        m_restoreError = m_error;
        return false;
    }
    m_applied = int(index);
    return true;
}

void CTuningSweep::Finish(State state)
{
    // The state must change before Stop(): the runner tells the run it ends from inside that call,
    // and OnRunEnded() would otherwise count it and start the next one.
    m_state = state;
    m_runner.Stop();
    if (m_applied >= 0) {
        // WriteValue() reports through m_error, which may already hold why the sweep failed. That
        // reason is kept, and the failed write goes to m_restoreError instead.
        const std::string error = m_error;
        if (!WriteValue(m_plan.values[size_t(m_applied)], "apply")) {
            m_restoreError = m_error;
            m_error = error;
        }
    } else if (!m_touched.empty()) {
        // The original bytes of every register the sweep wrote.
        const ConfigWriteOutcome written = m_session.WriteConfig(
            m_originalImage.data(), m_touched,
            m_plan.source + " restore " + m_plan.setting->key + " " + ValueText(*m_plan.setting, m_original));
        if (written.Ok()) {
            // The whole image can be taken back at once because m_touched lists every register in
            // which m_image was changed.
            m_image = m_originalImage;
            m_final = m_original;
        } else {
            m_restoreError = std::string("the original ") + m_plan.setting->key + " " +
                             ValueText(*m_plan.setting, m_original) + " could not be written back (" +
                             ExchangeOutcomeText(written.exchange) + ")";
        }
    }
    // Told last, so that the handler finds the final value and both error texts settled.
    if (m_events.ended)
        m_events.ended();
}

// One call can end a run, write the next value and start its first run, all through the runner's
// events.
void CTuningSweep::Advance()
{
    if (Running())
        m_runner.Advance();
}

double CTuningSweep::NextDeadline() const
{
    return Running() ? m_runner.NextDeadline() : NEVER;
}

SweepTable SweepTableOf(const CTuningSweep& sweep)
{
    SweepTable table;
    const SweepPlan& plan = sweep.Plan();
    const std::string label = plan.setting ? SettingName(*plan.setting) : "Value";
    table.header = {label, "Runs", "Rise", "Over %", "Settle", "Error", "S/60", "Best"};
    const int best = sweep.BestIndex();
    // -1 while no value is eligible; no row is then marked as best.
    table.bestRow = best;
    const auto pair = [](double mean, double worst, int decimals) {
        return Fixed(mean, decimals) + " / " + Fixed(worst, decimals);
    };
    for (size_t i = 0; i < sweep.Results().size(); ++i) {
        const SweepValueResult& r = sweep.Results()[i];
        std::string value = plan.setting ? ValueText(*plan.setting, r.value) : std::to_string(r.value);
        if (r.value == sweep.OriginalValue())
            value += " (was)";
        std::string mark = int(i) == best ? "best" : "";
        // Results are added in the plan's order from its first value, so a result's index and the
        // applied index in the plan name the same value.
        if (int(i) == sweep.AppliedIndex())
            mark += mark.empty() ? "applied" : ", applied";
        if (r.runs.empty()) {
            // Not tried yet, or being tried: nothing to show until its runs come.
            table.rows.push_back({value, NO_FIGURE, NO_FIGURE, NO_FIGURE, NO_FIGURE, NO_FIGURE, NO_FIGURE, mark});
            continue;
        }
        // The runs cell shows valid runs over runs made, such as "2/3". Rise and settling are
        // scaled from seconds to ms; the time per 60 degrees stays in seconds.
        table.rows.push_back({value, std::to_string(r.validRuns) + "/" + std::to_string(r.runs.size()),
                              TimePair(r.mean.rise, r.worst.rise, 1000, "ms"),
                              pair(r.mean.overshootPct, r.worst.overshootPct, 1),
                              TimePair(r.mean.settling, r.worst.settling, 1000, "ms"),
                              pair(r.mean.steadyError, r.worst.steadyError, 1),
                              TimePair(r.mean.secPer60, r.worst.secPer60, 1, "s"), mark});
    }
    return table;
}

std::string SweepTableText(const SweepTable& table)
{
    std::vector<size_t> widths(table.header.size(), 0);
    const auto measure = [&](const std::vector<std::string>& row) {
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    };
    measure(table.header);
    for (const auto& row : table.rows)
        measure(row);
    const auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        // The header sets the number of columns: cells of a row beyond it are neither measured nor
        // written.
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            text += row[c];
            if (c + 1 < row.size())
                text += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        // An empty last cell, as in a row without a mark, would leave the padding of the cell
        // before it at the end of the line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text + "\n";
    };
    std::string text = line(table.header);
    for (const auto& row : table.rows)
        text += line(row);
    return text;
}

std::string SweepJson(const CTuningSweep& sweep)
{
    const SweepPlan& plan = sweep.Plan();
    const SettingInfo* setting = plan.setting;
    // The setting's own text goes in unquoted, so it must be valid JSON by itself, such as a plain
    // number. Without a setting the raw value is written.
    const auto value = [&](CJsonWriter& json, int raw) {
        if (setting)
            json.Raw(ValueText(*setting, raw));
        else
            json.Int(raw);
    };
    // The sweep can be written out at any time; before its end this key holds "idle" or "running",
    // and the best is the best so far.
    const char* ended = "running";
    switch (sweep.CurrentState()) {
    case CTuningSweep::State::Idle: ended = "idle"; break;
    case CTuningSweep::State::Running: ended = "running"; break;
    case CTuningSweep::State::Done: ended = "done"; break;
    case CTuningSweep::State::Cancelled: ended = "cancelled"; break;
    case CTuningSweep::State::Failed: ended = "failed"; break;
    }
    const int best = sweep.BestIndex();
    const auto text = [](CJsonWriter& json, const std::string& s) {
        if (s.empty())
            json.Null();
        else
            json.String(s);
    };
    CJsonWriter json;
    json.BeginObject();
    json.Key("format").String("quelmar-tune");
    json.Key("version").Int(2);
    json.Key("setting").String(setting ? setting->key : "");
    json.Key("label").String(setting ? setting->label : "");
    json.Key("between").BeginArray().Int(plan.a).Int(plan.b).EndArray();
    json.Key("steps").Int(plan.steps);
    json.Key("repeats").Int(plan.repeats);
    json.Key("best_by").String(SweepBestByName(plan.bestBy));
    json.Key("max_overshoot_pct");
    // A negative limit means none, as in SummariseRuns(), and is written as null.
    if (plan.maxOvershootPct < 0)
        json.Null();
    else
        json.Number(plan.maxOvershootPct, 2);
    json.Key("ended").String(ended);
    json.Key("error");
    text(json, sweep.Error());
    json.Key("restore_error");
    text(json, sweep.RestoreError());
    json.Key("original");
    value(json, sweep.OriginalValue());
    json.Key("best");
    if (best < 0)
        json.Null();
    else
        value(json, sweep.Results()[size_t(best)].value);
    json.Key("applied");
    if (sweep.AppliedIndex() < 0)
        json.Null();
    else
        value(json, plan.values[size_t(sweep.AppliedIndex())]);
    json.Key("final");
    value(json, sweep.FinalValue());
    json.Key("values").BeginArray();
    for (size_t i = 0; i < sweep.Results().size(); ++i) {
        const SweepValueResult& r = sweep.Results()[i];
        json.BeginObject();
        json.Key("value");
        value(json, r.value);
        json.Key("best").Bool(int(i) == best);
        json.Key("valid_runs").Int(r.validRuns);
        // A value without runs has no figures.
        json.Key("mean");
        if (r.runs.empty())
            json.Null();
        else
            JsonFigures(json, r.mean);
        json.Key("worst");
        if (r.runs.empty())
            json.Null();
        else
            JsonFigures(json, r.worst);
        json.Key("runs").BeginArray();
        for (const ScopeRun& run : r.runs) {
            const StepMetrics& m = run.metrics;
            // An invalid run still gets an entry, with the figures of an empty SweepFigures, so
            // the array has one entry for each run made and keeps their order.
            SweepFigures f;
            if (m.valid) {
                f.rise = m.rise;
                f.overshootPct = m.overshootPct;
                f.settling = m.settling;
                f.steadyError = m.steadyError;
                f.secPer60 = m.secPer60;
            }
            JsonFigures(json, f);
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.Text() + "\n";
}
