// The tuning sweep against the simulated servo in virtual time: what it
// writes on the wire and into the history, the original put back at the end,
// on Cancel and after a failed write, Apply, the checks before anything is
// sent, and the figures the simulator's model gives for different values.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "link/registers.h"
#include "link/servosession.h"
#include "scope/tuningsweep.h"
#include "simlink.h"
#include "wirelog.h"

namespace {

using Lines = std::vector<std::string>;

// What the history is told: each action that writes, with its writes.
struct HistoryLog : CConfigObserver {
    void ConfigRead(const uint8_t*) override { lines.push_back("read"); }
    void WritesBegin(const std::string& source) override
    {
        lines.push_back(source);
        if (onBegin)
            onBegin(source);
    }
    void Wrote(uint8_t address, const uint8_t* bytes, size_t count) override
    {
        lines.push_back("  wrote " + HexText(&address, 1) + " " + HexText(bytes, count));
    }
    void WritesEnd(const uint8_t*) override {}
    Lines lines;
    std::function<void(const std::string&)> onBegin;
};

// Virtual time in 10 ms steps, each with a status read into the buffer (as
// SCOPE's sampler makes) and the sweep's Advance, as the page calls it.
struct SweepRig : SimLink {
    SweepRig()
    {
        ConnectInPacketMode();
        programmer.SetReportLatencyUs(1000);
        EXPECT_TRUE(session.EnterBusMode(1).Ok());
        session.AttachConfigObserver(&history);
        programmer.ClearLog();
    }
    ~SweepRig() { session.DetachConfigObserver(&history); }

    double Now() { return backend.Clock().NowUs() / 1e6; }

    // Until the sweep ends or `seconds` have passed.
    void Run(double seconds)
    {
        const int64_t endUs = backend.Clock().NowUs() + static_cast<int64_t>(seconds * 1e6);
        while (sweep.Running() && backend.Clock().NowUs() < endUs) {
            backend.Clock().AdvanceToUs(std::min(endUs, backend.Clock().NowUs() + 10000));
            StatusBlock block;
            const SessionOutcome read = session.ReadStatusBlock(block);
            if (read.Ok()) {
                ScopeSample s;
                s.t = read.sentAt; // when the servo took it, as the sampler stamps
                s.goal = static_cast<int16_t>(session.Record().goal);
                s.position = block.position;
                buffer.Append(s);
            } else {
                buffer.AppendGap();
            }
            sweep.Advance();
        }
    }

    // The wire without the status reads, the goal writes and the motion
    // settings the step runner reads: the configuration traffic alone.
    Lines ConfigWire() const
    {
        Lines lines;
        for (const std::string& line : WireLog(programmer)) {
            if (line.rfind("read 3B", 0) == 0 || line.rfind("write 37", 0) == 0 || line.rfind("read 09", 0) == 0)
                continue;
            lines.push_back(line);
        }
        return lines;
    }

    SweepPlan Plan(SettingId id, std::vector<int> values, int steps = 2)
    {
        SweepPlan plan;
        plan.setting = &Setting(id);
        plan.values = std::move(values);
        plan.steps = steps;
        plan.source = "test";
        return plan;
    }

    HistoryLog history;
    CScopeBuffer buffer;
    int ended = 0;
    std::vector<size_t> runsOf; // the value index of each counted run, in order
    CTuningSweep sweep{session, buffer, [this] { return Now(); },
                       {{}, [this](size_t index, const ScopeRun&) { runsOf.push_back(index); },
                        [this] { ++ended; }}};
};

} // namespace

// At the end and on Cancel (however far the sweep came) the servo gets its
// original value back, as a write the history records like each value's.
TEST(TuningSweep, TheOriginalIsWrittenBackAtTheEndAndOnCancel)
{
    const struct {
        const char* name;
        double cancelAfter; // seconds; negative: run to the end
        Lines wire;
        Lines history;
        size_t runs;
    } cases[] = {
        {"to the end", -1,
         {"read 00 50", "write 29 28", "write 29 3C", "write 29 1E"},
         {"read", "test try p_run 40", "  wrote 29 28", "test try p_run 60", "  wrote 29 3C",
          "test restore p_run 30", "  wrote 29 1E"},
         4},
        {"cancelled during the first value", 0.3,
         {"read 00 50", "write 29 28", "write 29 1E"},
         {"read", "test try p_run 40", "  wrote 29 28", "test restore p_run 30", "  wrote 29 1E"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepRig rig;
        ASSERT_TRUE(rig.sweep.Start(rig.Plan(SettingId::PRun, {40, 60}))) << rig.sweep.Error();
        EXPECT_EQ(rig.sweep.OriginalValue(), 30);
        if (c.cancelAfter >= 0) {
            rig.Run(c.cancelAfter);
            ASSERT_TRUE(rig.sweep.Running());
            rig.sweep.Cancel();
        } else {
            rig.Run(60);
        }
        EXPECT_FALSE(rig.sweep.Running());
        EXPECT_EQ(rig.sweep.CurrentState(),
                  c.cancelAfter >= 0 ? CTuningSweep::State::Cancelled : CTuningSweep::State::Done);
        EXPECT_EQ(rig.ended, 1);
        EXPECT_EQ(rig.ConfigWire(), c.wire);
        EXPECT_EQ(rig.history.lines, c.history);
        EXPECT_EQ(rig.programmer.Reg(REG_P_RUN), 30);
        EXPECT_EQ(rig.sweep.FinalValue(), 30);
        EXPECT_EQ(rig.runsOf.size(), c.runs);
        EXPECT_TRUE(rig.sweep.RestoreError().empty());
        // Nothing moves after the end.
        const size_t wire = WireLog(rig.programmer).size();
        rig.sweep.Advance();
        EXPECT_EQ(WireLog(rig.programmer).size(), wire);
    }
}

// Each value gets its runs, every one from A to B, and the pair registers
// of P(Hold) go out as the PROGRAM page writes them.
TEST(TuningSweep, EachValueGetsItsRunsFromAToB)
{
    SweepRig rig;
    SweepPlan plan = rig.Plan(SettingId::PHold, {4, 12}, 3);
    plan.a = 200;
    plan.b = 600;
    ASSERT_TRUE(rig.sweep.Start(plan));
    rig.Run(60);
    ASSERT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Done);
    EXPECT_EQ(rig.runsOf, (std::vector<size_t>{0, 0, 0, 1, 1, 1}));
    ASSERT_EQ(rig.sweep.Results().size(), 2u);
    for (const SweepValueResult& r : rig.sweep.Results()) {
        SCOPED_TRACE(r.value);
        ASSERT_EQ(r.runs.size(), 3u);
        EXPECT_EQ(r.validRuns, 3);
        for (const ScopeRun& run : r.runs) {
            EXPECT_EQ(run.from, 200);
            EXPECT_EQ(run.to, 600);
            EXPECT_EQ(run.settings.pHold, r.value); // the servo had the value while it ran
            EXPECT_EQ(run.label, "P(Hold) " + std::to_string(r.value));
        }
        EXPECT_TRUE(std::isfinite(r.mean.settling.value));
        EXPECT_GE(r.worst.settling.value, r.mean.settling.value);
    }
    EXPECT_EQ(rig.ConfigWire(), (Lines{"read 00 50", "write 0B 04", "write 0C 04", "write 0B 0C", "write 0C 0C",
                                       "write 0B 08", "write 0C 08"}));
}

// Apply keeps the value chosen: at the end by the rule (the command line's
// --apply), while the sweep runs (it ends it), or after it ended.
TEST(TuningSweep, ApplyWritesTheChosenValueAndKeepsIt)
{
    const struct {
        const char* name;
        bool applyBest;
        double applyAfter; // seconds; negative: after the end
        int kept;
        Lines wire;
    } cases[] = {
        // Without overshoot P(Run) 30 settles soonest; 90 overshoots.
        {"the best at the end", true, 1e9, 30, {"read 00 50", "write 29 5A", "write 29 1E"}}, // 30 is in force
        {"while it runs", false, 0.3, 30, {"read 00 50", "write 29 5A", "write 29 1E"}},
        // The end put the original, 50, back; Apply then writes 90.
        {"after the end", false, -1, 90, {"read 00 50", "write 29 5A", "write 29 1E", "write 29 32", "write 29 5A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepRig rig;
        rig.programmer.SetReg(REG_P_RUN, 50);
        SweepPlan plan = rig.Plan(SettingId::PRun, {90, 30});
        plan.applyBest = c.applyBest;
        ASSERT_TRUE(rig.sweep.Start(plan));
        if (c.applyAfter >= 0 && c.applyAfter < 1e9) {
            rig.Run(c.applyAfter);
            ASSERT_TRUE(rig.sweep.Apply(1));
        } else {
            rig.Run(60);
        }
        if (c.applyAfter < 0) {
            ASSERT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Done);
            EXPECT_EQ(rig.sweep.BestIndex(), 1);
            ASSERT_TRUE(rig.sweep.Apply(0));
        }
        EXPECT_FALSE(rig.sweep.Running());
        EXPECT_EQ(rig.programmer.Reg(REG_P_RUN), c.kept);
        EXPECT_EQ(rig.sweep.FinalValue(), c.kept);
        EXPECT_EQ(rig.ConfigWire(), c.wire);
    }
}

// A plan that cannot be carried out is refused before anything is sent.
TEST(TuningSweep, APlanOutOfRangeIsRefusedBeforeAnythingIsSent)
{
    const struct {
        const char* name;
        SettingId setting;
        std::vector<int> values;
        int steps, a, b;
        const char* error;
    } cases[] = {
        {"ACC above its range", SettingId::Acc, {10, 70}, 2, 300, 700, "acc: \"70\" is out of range: 0 to 50"},
        {"DeadBand below", SettingId::DeadBand, {0}, 2, 300, 700, "dead_band: \"0\" is out of range: 1 to 5"},
        {"no values", SettingId::Punch, {}, 2, 300, 700, "from 1 to 256 values"},
        {"no runs", SettingId::Punch, {10}, 0, 300, 700, "from 1 to 100 steps per value"},
        {"A is B", SettingId::Punch, {10}, 1, 500, 500, "A and B must differ, each from 0 to 1023"},
        {"B beyond the travel", SettingId::Punch, {10}, 1, 500, 1024, "A and B must differ, each from 0 to 1023"},
        {"not a motion setting", SettingId::Speed, {50}, 1, 300, 700,
         "a sweep takes one of p_run, p_hold, acc, dcc, punch, dead_band"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepRig rig;
        SweepPlan plan = rig.Plan(c.setting, c.values, c.steps);
        plan.a = c.a;
        plan.b = c.b;
        EXPECT_FALSE(rig.sweep.Start(plan));
        EXPECT_EQ(rig.sweep.Error(), c.error);
        EXPECT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Idle);
        EXPECT_TRUE(WireLog(rig.programmer).empty());
        EXPECT_TRUE(rig.history.lines.empty());
    }
}

TEST(TuningSweep, ValuesReadFromATextInTheSettingsRange)
{
    const struct {
        SettingId setting;
        const char* text;
        std::vector<int> values;
        const char* error;
    } cases[] = {
        {SettingId::PRun, "10 20 30", {10, 20, 30}, ""},
        {SettingId::PRun, "10, 20,30", {10, 20, 30}, ""},
        {SettingId::PRun, "30..60 step 10", {30, 40, 50, 60}, ""},
        {SettingId::PRun, "60..30 step 15 5", {60, 45, 30, 5}, ""},
        {SettingId::DeadBand, "1..3", {1, 2, 3}, ""},
        {SettingId::Acc, "40..60 step 10", {}, "\"60\" is out of range: 0 to 50"},
        {SettingId::PRun, "10..20 step 0", {}, "\"step\" takes a whole number of 1 or more after it"},
        {SettingId::PRun, "10..20 step", {}, "\"step\" takes a whole number of 1 or more after it"},
        {SettingId::PRun, "ten", {}, nullptr},
        {SettingId::PRun, "  ", {}, "no values"},
        {SettingId::PRun, "0..255 0..255", {}, "more than 256 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SweepValues parsed = ParseSweepValues(Setting(c.setting), c.text);
        EXPECT_EQ(parsed.ok, c.values.size() > 0);
        EXPECT_EQ(parsed.values, c.values);
        if (c.error)
            EXPECT_EQ(parsed.error, c.error);
        else
            EXPECT_FALSE(parsed.error.empty());
    }
}

// A write that fails stops the sweep with the reason and still puts the
// original back; when that fails too, the sweep says so.
TEST(TuningSweep, AFailedWriteStopsTheSweepAndStillRestores)
{
    const struct {
        const char* name;
        const char* failing; // the write whose exchange fails
        bool unplug;     // the programmer gone: the restore fails as well
        Lines wire;
        size_t results;
    } cases[] = {
        // The value the reply of which was lost may have reached the servo.
        {"a reply lost", "test try p_run 60", false, {"read 00 50", "write 29 28", "write 29 3C", "write 29 1E"}, 1},
        {"the first trial's reply lost", "test try p_run 40", false, {"read 00 50", "write 29 28", "write 29 1E"}, 0},
        {"the programmer gone", "test try p_run 60", true, {"read 00 50", "write 29 28"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepRig rig;
        rig.history.onBegin = [&](const std::string& source) {
            if (source != c.failing)
                return;
            if (c.unplug)
                rig.programmer.Unplug();
            else
                rig.programmer.InjectReplyFault(ReplyFault::Drop);
        };
        rig.sweep.Start(rig.Plan(SettingId::PRun, {40, 60, 80}, 1));
        rig.Run(60);
        EXPECT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Failed);
        EXPECT_EQ(rig.ended, 1);
        const std::string value = std::string(c.failing).substr(std::string(c.failing).rfind(' ') + 1);
        EXPECT_EQ(rig.sweep.Error(), "p_run " + value + " could not be written (" +
                                         (c.unplug ? "device gone" : "time-out") + ")");
        EXPECT_EQ(rig.ConfigWire(), c.wire);
        EXPECT_EQ(rig.sweep.Results().size(), c.results); // 80 never tried
        if (c.unplug) {
            EXPECT_EQ(rig.sweep.RestoreError(), "the original p_run 30 could not be written back (device gone)");
        } else {
            EXPECT_TRUE(rig.sweep.RestoreError().empty());
            EXPECT_EQ(rig.programmer.Reg(REG_P_RUN), 30);
        }
    }
}

// A configuration that cannot be read at the start: nothing is written, and
// the end is told with the reason.
TEST(TuningSweep, AnUnreadableConfigurationEndsTheSweepBeforeAnyWrite)
{
    SweepRig rig;
    rig.programmer.InjectReplyFault(ReplyFault::Drop);
    EXPECT_FALSE(rig.sweep.Start(rig.Plan(SettingId::PRun, {40})));
    EXPECT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Failed);
    EXPECT_EQ(rig.sweep.Error(), "the servo's configuration could not be read (time-out)");
    EXPECT_EQ(rig.ended, 1);
    EXPECT_FALSE(rig.sweep.Wrote());
    EXPECT_EQ(rig.ConfigWire(), (Lines{"read 00 50"}));
}

// The simulator's model answers to P(Run) and Punch: more of either carries
// the servo past the goal, so the figures differ and the rules pick apart.
TEST(TuningSweep, PRunAndPunchChangeTheFiguresOnTheSimulator)
{
    const struct {
        SettingId setting;
        std::vector<int> values; // the first the factory value, without overshoot
    } cases[] = {
        {SettingId::PRun, {30, 70}},
        {SettingId::Punch, {0, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Setting(c.setting).key);
        SweepRig rig;
        SweepPlan plan = rig.Plan(c.setting, c.values);
        plan.bestBy = SweepBestBy::Overshoot;
        ASSERT_TRUE(rig.sweep.Start(plan));
        rig.Run(60);
        ASSERT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Done);
        const std::vector<SweepValueResult>& r = rig.sweep.Results();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_NEAR(r[0].mean.overshootPct, 0, 0.5);
        EXPECT_GT(r[1].mean.overshootPct, r[0].mean.overshootPct + 1);
        EXPECT_NE(r[1].mean.settling.value, r[0].mean.settling.value);
        EXPECT_EQ(rig.sweep.BestIndex(), 0);
    }
}

// Best by settling under an overshoot limit: the limit rules out a value
// that settles soon but overshot; without a value within the limit there is
// no best.
TEST(TuningSweep, TheBestKeepsToTheOvershootLimit)
{
    SweepRig rig;
    SweepPlan plan = rig.Plan(SettingId::PRun, {30, 70}, 1);
    plan.maxOvershootPct = 0.5;
    ASSERT_TRUE(rig.sweep.Start(plan));
    rig.Run(60);
    ASSERT_EQ(rig.sweep.Results().size(), 2u);
    EXPECT_FALSE(rig.sweep.Results()[1].eligible);
    EXPECT_EQ(rig.sweep.BestIndex(), 0);
    const SweepTable table = SweepTableOf(rig.sweep);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.header.front(), "P(Run)");
    EXPECT_EQ(table.rows[0][0], "30 (was)");
    EXPECT_EQ(table.rows[0].back(), "best");
    EXPECT_EQ(table.rows[1].back(), "");
}

// A value being tried, or never tried, has no figures: "—" in the table and
// null in the JSON, never zeros.
TEST(TuningSweep, AValueWithoutRunsShowsADashAndNull)
{
    SweepRig rig;
    ASSERT_TRUE(rig.sweep.Start(rig.Plan(SettingId::PRun, {40, 60})));
    ASSERT_EQ(rig.sweep.Results().size(), 1u);
    ASSERT_TRUE(rig.sweep.Results()[0].runs.empty());
    const SweepTable table = SweepTableOf(rig.sweep);
    ASSERT_EQ(table.rows.size(), 1u);
    for (size_t c = 1; c + 1 < table.rows[0].size(); ++c)
        EXPECT_EQ(table.rows[0][c], "\u2014") << table.header[c];
    const std::string json = SweepJson(rig.sweep);
    EXPECT_NE(json.find("\"valid_runs\": 0, \"mean\": null, \"worst\": null, \"runs\": []"), std::string::npos)
        << json;
    rig.sweep.Cancel();
    EXPECT_EQ(rig.programmer.Reg(REG_P_RUN), 30);
}

// Eligible as best only when the worst run kept to the overshoot limit, not
// the mean: three runs, one of them 9 % over, against a limit of 5 %.
TEST(TuningSweep, AValueWhoseWorstRunOvershootsTheLimitIsNotEligible)
{
    SweepPlan plan;
    plan.steps = 3;
    plan.maxOvershootPct = 5;
    for (const double worst : {9.0, 4.0}) {
        SweepValueResult r;
        for (const double over : {0.0, 0.0, worst}) {
            ScopeRun run;
            run.metrics.valid = true;
            run.metrics.overshootPct = over;
            run.metrics.settling = TimeFigure{0.150, 0.002, 20};
            run.metrics.rise = TimeFigure{0.100, 0.002, 20};
            r.runs.push_back(run);
        }
        SummariseRuns(r, plan);
        EXPECT_NEAR(r.mean.overshootPct, worst / 3, 1e-9);
        EXPECT_EQ(r.worst.overshootPct, worst);
        EXPECT_EQ(r.eligible, worst <= 5) << worst;
    }
}

// With repeats, each counted run of a value is the merge of the repeats of
// its step, on the step's time base, and the original goes back at the end.
TEST(TuningSweep, EachRunIsTheMergeOfItsRepeats)
{
    SweepRig rig;
    SweepPlan plan = rig.Plan(SettingId::PRun, {40}, 2);
    plan.repeats = 3;
    ASSERT_TRUE(rig.sweep.Start(plan));
    rig.Run(120);
    ASSERT_EQ(rig.sweep.CurrentState(), CTuningSweep::State::Done);
    ASSERT_EQ(rig.sweep.Results().size(), 1u);
    const std::vector<ScopeRun>& runs = rig.sweep.Results()[0].runs;
    ASSERT_EQ(runs.size(), 2u);
    for (const ScopeRun& run : runs) {
        // Sampled every 10 ms: one repeat is not fine enough, three at most.
        EXPECT_GE(run.repeats, 2);
        EXPECT_LE(run.repeats, 3);
        EXPECT_EQ(run.stepTime, 0);
        EXPECT_EQ(run.from, 300);
        EXPECT_EQ(run.to, 700);
        EXPECT_TRUE(run.metrics.rise.Resolved());
    }
    EXPECT_NE(SweepJson(rig.sweep).find("\"repeats\": 3"), std::string::npos);
    EXPECT_EQ(rig.programmer.Reg(REG_P_RUN), 30);
    {
        SweepPlan bad = plan;
        bad.repeats = 0;
        EXPECT_EQ(CTuningSweep::PlanError(bad), "from 1 to 64 repeats per step");
    }
}
