// The frequency response at usb-low-speed in virtual time: the servo time a
// 12-point response from 0.2 Hz takes (target: at most 90 s; the figure is
// the simulation clock's, the wall time is the host's cost of the whole run),
// and the CPU time of its fits and summary from the recorded traces (target:
// under 100 ms).

#include <benchmark/benchmark.h>

#include "link/protocol.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "response/freqresponse.h"
#include "sim/simhid.h"

namespace {

struct Rig {
    Rig() : backend(SimTime::Virtual)
    {
        backend.SetLinkProfile(SimLinkProfile::UsbLowSpeed);
        backend.AddProgrammer().SetLogCapacity(0);
        link.Connect();
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
    }
    ResponseResult Run()
    {
        ResponseEnv env;
        env.wait = [this](int ms) {
            backend.Clock().AdvanceMs(ms);
            return true;
        };
        env.cancelled = [] { return false; };
        return RunFrequencyResponse(session, ResponseOptions(), env);
    }
    CSimHidBackend backend;
    CServoUsb link{nullptr, backend};
    CServoSession session{link};
};

void BM_ResponseServoTime(benchmark::State& state)
{
    ResponseResult r;
    for (auto _ : state) {
        Rig rig;
        r = rig.Run();
        if (!r.Done())
            state.SkipWithError(("the response failed: " + r.error).c_str());
    }
    int resolved = 0;
    for (const ResponsePoint& p : r.points)
        resolved += p.resolved;
    state.counters["servo_s"] = r.seconds;
    state.counters["points"] = double(r.points.size());
    state.counters["resolved"] = resolved;
    state.counters["max_hz"] = r.link.maxHz;
}
BENCHMARK(BM_ResponseServoTime)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every trace's gain, phase, distortion and uncertainties, and the summary.
void BM_ResponseFit(benchmark::State& state)
{
    Rig rig;
    const ResponseResult r = rig.Run();
    size_t samples = 0;
    for (const ResponseTrace& t : r.traces)
        samples += t.samples.size();
    for (auto _ : state) {
        std::vector<ResponsePoint> points;
        for (const ResponseTrace& t : r.traces)
            points.push_back(AnalyseResponseTrace(t));
        const ResponseSummary summary = SummariseResponse(points);
        benchmark::DoNotOptimize(summary.bandwidth.value);
    }
    state.counters["samples"] = double(samples);
}
BENCHMARK(BM_ResponseFit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
