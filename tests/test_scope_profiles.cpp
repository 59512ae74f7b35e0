// SCOPE's step runs at every link profile of the simulated programmer, in
// virtual time, against the servo's true trajectory: the step timed when the
// goal reached the servo, each figure within its resolution (plus the
// model's tolerance) of what the servo did, and Repeat ×N merging repeats
// until the response is sampled every 2 ms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "link/registers.h"
#include "link/servosession.h"
#include "linkprofiles.h"
#include "scope/scopeclock.h"
#include "scope/steprunner.h"
#include "simlink.h"

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// The sampler at "Fastest" and the page's step timer, in virtual time: reads
// back to back, each stamped when its request reached the servo, the
// runner's Advance after each, and no read while the runner holds them.
struct ProfileRig : SimLink {
    explicit ProfileRig(SimLinkProfile profile) : SimLink(SimTime::Virtual, profile)
    {
        // The fast link as the programs have it: 1 ms to answer (in virtual
        // time it would answer at once).
        if (profile == SimLinkProfile::Fast)
            programmer.SetReportLatencyUs(1000);
        ConnectInPacketMode();
        EXPECT_TRUE(session.EnterBusMode(1).Ok());
        runner.SetReadHold([this](double until) { hold = until; });
    }

    double Now() const { return session.Now(); }

    // Until the runner is done (or `limit` seconds have gone).
    void RunUntilDone(double limit = 120)
    {
        const double end = Now() + limit;
        while ((runner.Active() || runner.RunOpen()) && Now() < end)
            Step();
    }
    void Run(double seconds)
    {
        const double end = Now() + seconds;
        while (Now() < end)
            Step();
    }
    void Step()
    {
        if (Now() < hold) {
            const double next = std::min(hold, runner.NextDeadline());
            const int64_t nowUs = backend.Clock().NowUs();
            backend.Clock().AdvanceToUs(std::max(nowUs + 1, int64_t(std::ceil(std::min(next, Now() + 1.0) * 1e6))));
            runner.Advance();
            return;
        }
        const double before = Now();
        StatusBlock block;
        const SessionOutcome read = session.ReadStatusBlock(block);
        if (Now() <= before)
            backend.Clock().AdvanceUs(1000); // a link that takes no time
        if (read.Ok()) {
            ScopeSample s;
            s.t = StampOnClock(clock, session, read.sentAt);
            s.goal = static_cast<int16_t>(session.Record().goal);
            s.position = block.position;
            buffer.Append(s);
        } else {
            buffer.AppendGap();
            backend.Clock().AdvanceUs(1000);
        }
        runner.Advance();
    }

    double hold = 0;
    CScopeBuffer buffer;
    CStepRunner::Clock clock = [this] { return Now(); };
    CStepRunner runner{session, buffer, clock};
};

// What the servo did after its goal arrived at `step`, from its trajectory
// (never through the link), by the definitions of the step figures: seconds
// from the step to 10 % and 90 % of the way, to the band's edge on the way,
// and to the entry into the band for good; each between trajectory points.
struct Truth {
    double t10 = NONE, t90 = NONE, arrived = NONE, settled = NONE;
};

Truth TruthOf(const std::vector<SimTrajectoryPoint>& points, double step, int from, int to)
{
    Truth truth;
    const double span = to - from;
    const double edge = 1.0 - SETTLE_BAND / std::abs(span);
    const SimTrajectoryPoint* prev = nullptr;
    const auto at = [&](const SimTrajectoryPoint& p, double pv, double v, double level) {
        return prev->t + (level - pv) / (v - pv) * (p.t - prev->t) - step;
    };
    for (const SimTrajectoryPoint& p : points) {
        if (p.t < step)
            continue;
        if (prev) {
            const double pp = (prev->position - from) / span;
            const double pc = (p.position - from) / span;
            if (std::isnan(truth.t10) && pc >= 0.1)
                truth.t10 = at(p, pp, pc, 0.1);
            if (std::isnan(truth.t90) && pc >= 0.9)
                truth.t90 = at(p, pp, pc, 0.9);
            if (std::isnan(truth.arrived) && pc >= edge)
                truth.arrived = at(p, pp, pc, edge);
            const double dp = std::abs(prev->position - to);
            const double dc = std::abs(p.position - to);
            if (dp > SETTLE_BAND && dc <= SETTLE_BAND)
                truth.settled = at(p, dp, dc, SETTLE_BAND);
            if (dc > SETTLE_BAND)
                truth.settled = NONE;
        }
        prev = &p;
    }
    return truth;
}

// The model's own tolerance beside the resolution: the trajectory's step
// (0.5 ms) and the servo's whole counts against its true position.
constexpr double MODEL_TOLERANCE_S = 0.0015;

void ExpectWithinResolution(const StepMetrics& m, const Truth& truth)
{
    const auto near = [](const TimeFigure& f, double want, const char* what) {
        ASSERT_TRUE(f.Measured()) << what;
        EXPECT_NEAR(f.value, want, f.resolution + MODEL_TOLERANCE_S)
            << what << " resolution " << f.resolution << ", " << f.samples << " samples";
    };
    near(m.rise, truth.t90 - truth.t10, "rise");
    near(m.travel, truth.arrived, "travel");
    near(m.settling, truth.settled, "settling");
}

class ScopeProfiles : public LinkProfileTest {};

// A single step's run: timed from the moment its goal reached the servo, its
// figures within their resolution of the truth; the large step is resolved
// at every profile, the small one (40 counts, about 15 ms) not at the
// low-speed links.
TEST_P(ScopeProfiles, ASingleRunIsWithinItsResolutionOfTheServosTrueResponse)
{
    const struct {
        int from, to;
        bool resolvedEverywhere;
    } steps[] = {{300, 700, true}, {490, 530, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.from) + "→" + std::to_string(step.to));
        ProfileRig rig(Profile());
        ASSERT_TRUE(rig.session.WriteGoal(uint16_t(step.from)).Ok());
        rig.Run(1.0);
        rig.programmer.StartTrajectory(500);
        ASSERT_TRUE(rig.runner.StepTo(step.to).Ok());
        rig.RunUntilDone();
        ASSERT_EQ(rig.runner.Runs().size(), 1u);
        const ScopeRun& run = rig.runner.Runs().back();
        EXPECT_NEAR(run.stepTime, rig.programmer.LastGoalArrival(), 1e-6);
        const Truth truth = TruthOf(rig.programmer.Trajectory(), run.stepTime, step.from, step.to);
        ExpectWithinResolution(run.metrics, truth);
        if (step.resolvedEverywhere || Profile() == SimLinkProfile::Fast) {
            EXPECT_TRUE(run.metrics.rise.Resolved());
            EXPECT_TRUE(run.metrics.settling.Resolved());
        } else {
            EXPECT_FALSE(run.metrics.rise.Resolved()) << run.metrics.rise.samples;
        }
    }
}

// Repeat ×N: the merge is within its resolution of the truth, and, at the
// low-speed link, sampled every 2 ms or finer around 10 %, 90 % and settling
// after the repeats it took (the medium step: its 10 % lies beyond the 4 ms
// a read needs after a goal write at that link). The small step's merge is
// as true as its resolution says, whatever that is.
TEST_P(ScopeProfiles, RepeatsResolveWhatOneRunCannot)
{
    for (const auto& [from, to] : {std::pair{300, 500}, std::pair{490, 530}}) {
        SCOPED_TRACE(std::to_string(from) + "→" + std::to_string(to));
        ProfileRig rig(Profile());
        ASSERT_TRUE(rig.session.WriteGoal(uint16_t(from)).Ok());
        rig.Run(1.0);
        rig.programmer.StartTrajectory(500);
        ASSERT_TRUE(rig.runner.StartRepeats(from, to, CStepRunner::MAX_REPEATS).Ok());
        rig.RunUntilDone(300);
        ASSERT_FALSE(rig.runner.Active());
        ASSERT_EQ(rig.runner.Runs().size(), 1u);
        const ScopeRun& run = rig.runner.Runs().back();
        EXPECT_GE(run.repeats, 1);
        EXPECT_LE(run.repeats, CStepRunner::MAX_REPEATS);
        EXPECT_EQ(run.stepTime, 0);
        EXPECT_EQ(run.number, 1);
        // The last repeat's step is the servo's last goal.
        const Truth truth = TruthOf(rig.programmer.Trajectory(), rig.programmer.LastGoalArrival(), from, to);
        ExpectWithinResolution(run.metrics, truth);
        if (from == 300 && Profile() != SimLinkProfile::UsbLowSpeed20) {
            for (const TimeFigure* f : {&run.metrics.rise, &run.metrics.settling}) {
                EXPECT_TRUE(f->Resolved()) << f->samples << " samples";
                EXPECT_LE(f->resolution, CStepRunner::REPEAT_SPACING_S + 1e-9);
            }
        }
        if (Profile() != SimLinkProfile::Fast) {
            EXPECT_GT(run.repeats, 1);
        }
        std::printf("%s %d→%d: %d repeats, rise %.2f ± %.2f ms, settling %.2f ± %.2f ms (true %.2f, %.2f)\n",
                    SimLinkProfileName(Profile()), from, to, run.repeats, run.metrics.rise.value * 1e3,
                    run.metrics.rise.resolution * 1e3, run.metrics.settling.value * 1e3,
                    run.metrics.settling.resolution * 1e3, (truth.t90 - truth.t10) * 1e3, truth.settled * 1e3);
    }
}

INSTANTIATE_LINK_PROFILES(ScopeProfiles);

} // namespace
