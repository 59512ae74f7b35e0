// The step runner against the simulated programmer in virtual time: when a
// run ends, the square wave's beat, a failed goal write, and stopping.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "link/registers.h"
#include "link/servosession.h"
#include "scope/steprunner.h"
#include "simlink.h"

namespace {

// Virtual time moves only when the rig moves it: in 10 ms steps, each with a
// status read into the buffer (as the sampler makes) when sampling, and then
// the runner's Advance, as the page calls it.
struct RunnerRig : SimLink {
    RunnerRig()
    {
        ConnectInPacketMode();
        programmer.SetReportLatencyUs(1000);
        EXPECT_TRUE(session.EnterBusMode(1).Ok());
    }

    double Now() { return backend.Clock().NowUs() / 1e6; }

    void Run(double seconds)
    {
        const int64_t endUs = backend.Clock().NowUs() + static_cast<int64_t>(seconds * 1e6);
        while (backend.Clock().NowUs() < endUs) {
            backend.Clock().AdvanceToUs(std::min(endUs, backend.Clock().NowUs() + 10000));
            if (sampling) {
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
            }
            runner.Advance();
        }
    }

    // The goals written, in order.
    std::vector<int> Goals() const
    {
        std::vector<int> goals;
        for (const Told& t : told) {
            if (t.what == "goal")
                goals.push_back(t.value);
        }
        return goals;
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const Told& t : told)
            n += t.what == what;
        return n;
    }

    struct Told {
        std::string what; // "goal", "failed", "ended"
        int value;        // the goal, or the run's number
        double at;        // virtual seconds
    };
    bool sampling = true;
    CScopeBuffer buffer;
    std::vector<Told> told;
    CStepRunner runner{session, buffer, [this] { return Now(); },
                       {[this](int goal) { told.push_back({"goal", goal, Now()}); },
                        [this](const SessionOutcome&) { told.push_back({"failed", 0, Now()}); },
                        [this](const ScopeRun& run) { told.push_back({"ended", run.number, Now()}); }}};
};

// A single step's run ends once the servo has been at rest for the hold,
// or, when nothing shows it at rest, at the limit for its distance and the
// speed setting. The generator ends with the run.
TEST(ScopeStepRunner, ASingleStepEndsWhenSettledOrAtItsLimit)
{
    const struct {
        const char* name;
        int speed; // 0: the speed setting off
        bool sampling;
        double endsAtLeast, endsBefore; // seconds after the step
    } cases[] = {
        // There in about 0.16 s, then the hold.
        {"fast, sampled", 0, true, 0.16 + RUN_SETTLE_HOLD_S, 1.0},
        // 400 counts at speed 64: about 2.5 s on the way.
        {"slow, sampled", 64, true, 2.4 + RUN_SETTLE_HOLD_S, 3.5},
        // No samples: the limit, 2 s, and 3 × 2.5 s + 1 s for the slow one.
        {"fast, no samples", 0, false, 2.0, 2.02},
        {"slow, no samples", 64, false, 8.5, 8.52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerRig rig;
        rig.sampling = c.sampling;
        rig.programmer.SetReg(REG_SPEED_ENABLE, c.speed != 0);
        rig.programmer.SetReg16(REG_SPEED, static_cast<uint16_t>(c.speed != 0 ? c.speed : 1023));
        const double start = rig.Now();
        ASSERT_TRUE(rig.runner.Step(300, 700, 3000).Ok());
        EXPECT_TRUE(rig.runner.Active());
        EXPECT_EQ(rig.Goals(), std::vector<int>{300}); // at once, and not a run
        EXPECT_FALSE(rig.runner.RunOpen());
        EXPECT_NEAR(rig.runner.NextDeadline(), start + 3.0, 0.01);

        rig.Run(3.0 + 10);
        ASSERT_EQ(rig.runner.Runs().size(), 1u);
        const ScopeRun& run = rig.runner.Runs()[0];
        EXPECT_EQ(run.from, 300);
        EXPECT_EQ(run.to, 700);
        EXPECT_NEAR(run.stepTime, start + 3.0, 0.015);
        EXPECT_TRUE(run.settings.read);
        EXPECT_EQ(run.settings.speed, c.speed != 0 ? c.speed : 1023);
        EXPECT_EQ(run.metrics.valid, c.sampling);
        ASSERT_EQ(rig.Count("ended"), 1);
        const double ended = rig.told.back().at - run.stepTime;
        EXPECT_GE(ended, c.endsAtLeast - 1e-9);
        EXPECT_LT(ended, c.endsBefore);
        EXPECT_EQ(rig.Goals(), (std::vector<int>{300, 700}));
        EXPECT_FALSE(rig.runner.Active());
        EXPECT_TRUE(std::isinf(rig.runner.NextDeadline()));
        EXPECT_EQ(rig.Count("failed"), 0);
    }
}

// The square wave steps every dwell, on the dwell's beat even when Advance
// comes late (the edges missed meanwhile are skipped); each edge is a run
// that ends with the next. A and B changed meanwhile hold from the next
// edge, and without the square the next edge is the last and settles.
TEST(ScopeStepRunner, TheSquareWaveStepsAtTheDwellAndEachEdgeIsARun)
{
    RunnerRig rig;
    const double start = rig.Now();
    ASSERT_TRUE(rig.runner.StartSquare(300, 700, 250).Ok());
    rig.Run(1.1);
    EXPECT_EQ(rig.Goals(), (std::vector<int>{300, 700, 300, 700, 300}));
    const std::vector<ScopeRun>& runs = rig.runner.Runs();
    ASSERT_EQ(runs.size(), 3u);
    ASSERT_TRUE(rig.runner.RunOpen());
    for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].number, int(k) + 1);
        EXPECT_EQ(runs[k].to, k % 2 == 0 ? 700 : 300);
        EXPECT_EQ(runs[k].from, k % 2 == 0 ? 300 : 700);
        // Each edge at its deadline, give or take the 10 ms steps of time.
        EXPECT_GE(runs[k].stepTime, start + 0.25 * double(k + 1));
        EXPECT_LT(runs[k].stepTime, start + 0.25 * double(k + 1) + 0.015);
        EXPECT_FALSE(runs[k].samples.empty());
        EXPECT_LT(runs[k].samples.back().t, k + 1 < runs.size() ? runs[k + 1].stepTime : rig.runner.Current().stepTime);
    }
    EXPECT_NEAR(rig.runner.NextDeadline(), start + 1.25, 0.005); // from the first move's reply

    // Advance after 0.6 s without one: a single edge, the beat kept.
    rig.backend.Clock().AdvanceToUs(static_cast<int64_t>((start + 1.85) * 1e6));
    rig.runner.Advance();
    EXPECT_EQ(rig.Goals().size(), 6u);
    EXPECT_NEAR(rig.runner.NextDeadline(), start + 2.0, 0.005);

    rig.runner.Adjust(200, 800, false);
    rig.Run(1.5);
    EXPECT_EQ(rig.Goals(), (std::vector<int>{300, 700, 300, 700, 300, 700, 200}));
    EXPECT_FALSE(rig.runner.Active());
    ASSERT_EQ(rig.runner.Runs().size(), 6u);
    EXPECT_EQ(rig.runner.Runs().back().to, 200);
    EXPECT_TRUE(rig.runner.Runs().back().metrics.valid);
    EXPECT_EQ(rig.Count("failed"), 0);
}

// Stop ends the generator and the run in progress at once, however the run
// came (the page stops the runner when the user leaves it); a step not yet
// made is never made.
TEST(ScopeStepRunner, StopEndsTheRunAndTheGenerator)
{
    const struct {
        const char* name;
        bool square;
        double before; // seconds before the stop
        size_t runs;   // ended by the stop, and before it
    } cases[] = {
        {"single, waiting", false, 0.2, 0},
        {"single, moving", false, 0.35, 1},
        {"square", true, 0.6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerRig rig;
        if (c.square)
            ASSERT_TRUE(rig.runner.StartSquare(300, 700, 250).Ok());
        else
            ASSERT_TRUE(rig.runner.Step(300, 700, 250).Ok());
        rig.Run(c.before);
        const size_t goals = rig.Goals().size();
        rig.runner.Stop();
        EXPECT_FALSE(rig.runner.Active());
        EXPECT_FALSE(rig.runner.RunOpen());
        EXPECT_EQ(rig.runner.Runs().size(), c.runs);
        EXPECT_EQ(size_t(rig.Count("ended")), c.runs);
        EXPECT_TRUE(std::isinf(rig.runner.NextDeadline()));
        rig.Run(2);
        EXPECT_EQ(rig.Goals().size(), goals);
        EXPECT_EQ(rig.runner.Runs().size(), c.runs);
    }

    // A run from StepTo, the goal box's, ends too.
    RunnerRig rig;
    ASSERT_TRUE(rig.runner.StepTo(600).Ok());
    EXPECT_FALSE(rig.runner.Active());
    rig.Run(0.1);
    rig.runner.Stop();
    ASSERT_EQ(rig.runner.Runs().size(), 1u);
    EXPECT_EQ(rig.runner.Runs()[0].to, 600);
}

// A goal write that fails is told once, whether it is the first move or a
// later edge, and leaves nothing running: no run, no edge to come.
TEST(ScopeStepRunner, AFailedGoalWriteIsToldOnceAndStartsNothing)
{
    enum How { STEP_TO, STEP, SQUARE };
    const struct {
        const char* name;
        How how;
        bool fromTheGoal; // the first move needs no write: the edge fails
        bool callFails;
    } cases[] = {
        {"StepTo", STEP_TO, false, true},
        {"Step", STEP, false, true},
        {"Square", SQUARE, false, true},
        {"Step's edge", STEP, true, false},
        {"Square's edge", SQUARE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerRig rig;
        rig.sampling = false;
        const int goal = rig.session.Record().goal;
        const int from = c.fromTheGoal ? goal : (goal == 300 ? 301 : 300);
        rig.programmer.SetServoAttached(false);
        SessionOutcome outcome;
        if (c.how == STEP_TO)
            outcome = rig.runner.StepTo(700);
        else if (c.how == STEP)
            outcome = rig.runner.Step(from, 700, 100);
        else
            outcome = rig.runner.StartSquare(from, 700, 100);
        EXPECT_EQ(outcome.Ok(), !c.callFails);
        rig.Run(1);
        EXPECT_EQ(rig.Count("failed"), 1);
        EXPECT_TRUE(rig.Goals().empty());
        EXPECT_TRUE(rig.runner.Runs().empty());
        EXPECT_FALSE(rig.runner.RunOpen());
        EXPECT_FALSE(rig.runner.Active());
        EXPECT_TRUE(std::isinf(rig.runner.NextDeadline()));
    }
}

// A handler may start the next step when a run ends (a sweep of steps, one
// after another): each run is whole and the events come in order.
TEST(ScopeStepRunner, AHandlerMayStartTheNextStepWhenARunEnds)
{
    SimLink link;
    link.ConnectInPacketMode();
    ASSERT_TRUE(link.session.EnterBusMode(1).Ok());
    CScopeBuffer buffer;
    const std::vector<int> targets = {400, 600, 450};
    std::vector<std::string> told;
    CStepRunner* self = nullptr;
    CStepRunner runner(link.session, buffer, [&] { return link.backend.Clock().NowUs() / 1e6; },
                       {[&](int goal) { told.push_back("goal " + std::to_string(goal)); },
                        [&](const SessionOutcome&) { told.push_back("failed"); },
                        [&](const ScopeRun& run) {
                            told.push_back("ended " + std::to_string(run.to));
                            if (size_t(run.number) < targets.size())
                                self->StepTo(targets[size_t(run.number)]);
                        }});
    self = &runner;
    ASSERT_TRUE(runner.StepTo(targets[0]).Ok());
    for (int k = 0; k < 1000 && runner.RunOpen(); ++k) {
        link.backend.Clock().AdvanceUs(10000);
        runner.Advance(); // nothing sampled: each run ends at its limit
    }
    EXPECT_EQ(told, (std::vector<std::string>{"goal 400", "ended 400", "goal 600", "ended 600", "goal 450",
                                              "ended 450"}));
    ASSERT_EQ(runner.Runs().size(), 3u);
    EXPECT_EQ(runner.Runs()[1].from, 400);
    EXPECT_EQ(runner.Runs()[2].from, 600);
    EXPECT_GE(runner.Runs()[2].stepTime - runner.Runs()[1].stepTime, 2.0);
}

} // namespace

// The runner keeps its newest runs: with room for 3, after five runs, runs
// 3, 4 and 5.
TEST(ScopeStepRunner, KeepsTheNewestRunsItHasRoomFor)
{
    RunnerRig rig;
    CStepRunner runner(rig.session, rig.buffer, [&] { return rig.Now(); }, {}, 3);
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(runner.StepTo(k % 2 ? 300 : 700).Ok());
        rig.Run(0.3);
    }
    runner.Stop();
    std::vector<int> numbers;
    for (const ScopeRun& run : runner.Runs())
        numbers.push_back(run.number);
    EXPECT_EQ(numbers, (std::vector<int>{3, 4, 5}));
}
