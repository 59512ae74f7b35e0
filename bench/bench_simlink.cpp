// The simulated link at each of its profiles: a status read's and a goal
// write's round trip in virtual time (the figure is the simulation clock's,
// the wall time is the host's cost), the link's measured timing, and the
// status reads a second the real-time simulator gives at usb-low-speed.

#include <benchmark/benchmark.h>

#include <chrono>

#include "link/linktiming.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "sim/simhid.h"

namespace {

struct Rig {
    Rig(SimTime time, SimLinkProfile profile) : backend(time)
    {
        backend.SetLinkProfile(profile);
        backend.AddProgrammer().SetLogCapacity(0);
        link.Connect();
        session.EnterBusMode(1);
    }
    CSimHidBackend backend;
    CServoUsb link{nullptr, backend};
    CServoSession session{link};
};

SimLinkProfile ProfileOf(const benchmark::State& state)
{
    return ALL_SIM_LINK_PROFILES[state.range(0)];
}

// Virtual milliseconds a request took, averaged over the iterations.
void BM_SimStatusReadRoundTrip(benchmark::State& state)
{
    Rig rig(SimTime::Virtual, ProfileOf(state));
    const double start = rig.session.Now();
    for (auto _ : state) {
        StatusBlock block;
        if (!rig.session.ReadStatusBlock(block).Ok())
            state.SkipWithError("status read failed");
    }
    state.counters["virtual_ms"] = (rig.session.Now() - start) * 1000 / double(state.iterations());
    state.SetLabel(SimLinkProfileName(ProfileOf(state)));
}
BENCHMARK(BM_SimStatusReadRoundTrip)->DenseRange(0, 2);

void BM_SimGoalWrite(benchmark::State& state)
{
    Rig rig(SimTime::Virtual, ProfileOf(state));
    const double start = rig.session.Now();
    for (auto _ : state) {
        if (!rig.session.WriteGoal(600).Ok())
            state.SkipWithError("goal write failed");
    }
    state.counters["virtual_ms"] = (rig.session.Now() - start) * 1000 / double(state.iterations());
    state.SetLabel(SimLinkProfileName(ProfileOf(state)));
}
BENCHMARK(BM_SimGoalWrite)->DenseRange(0, 2);

// What MeasureLinkTiming says at each profile, and its text.
void BM_SimLinkTiming(benchmark::State& state)
{
    Rig rig(SimTime::Virtual, ProfileOf(state));
    LinkTiming timing;
    for (auto _ : state)
        timing = MeasureLinkTiming(rig.session);
    state.counters["read_ms"] = timing.readSeconds * 1000;
    state.counters["write_ms"] = timing.writeSeconds * 1000;
    state.SetLabel(LinkTimingText(timing));
}
BENCHMARK(BM_SimLinkTiming)->DenseRange(0, 2);

// Back-to-back status reads on the real-time simulator: reads a second.
void BM_SimRealTimeReadRate(benchmark::State& state)
{
    Rig rig(SimTime::Real, ProfileOf(state));
    int64_t reads = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        StatusBlock block;
        if (!rig.session.ReadStatusBlock(block).Ok())
            state.SkipWithError("status read failed");
        ++reads;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["reads_per_s"] = double(reads) / seconds;
    state.SetLabel(SimLinkProfileName(ProfileOf(state)));
}
BENCHMARK(BM_SimRealTimeReadRate)->DenseRange(0, 2)->Iterations(150)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
