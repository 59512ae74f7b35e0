// What the packet monitor adds to each request: status-block reads over the
// simulated programmer with no device latency, so that only the host side
// is measured.
//
//   BM_MonitorDetached    no monitor: the link alone;
//   BM_MonitorRecording   the exchange log attached: the requesting thread's
//                         share (copy into the inbox under the log's lock);
//                         the log is emptied every 256 requests outside the
//                         timing;
//   BM_MonitorWholeCost   the same with the user-interface side counted too:
//                         every 256 requests the events are processed and the
//                         table takes the batch (entries, rows, bound).
//
// A summary at the end gives the added cost per request against the target
// (< 1 us) and the ratio to the detached link. Run by hand:
// build/bench/bench_monitor (a few seconds); not part of the test suite.

#include <benchmark/benchmark.h>

#include <clocale>
#include <cmath>
#include <cstdio>

#include <QCoreApplication>

#include "benchutil.h"
#include "link/registers.h"
#include "link/servousb.h"
#include "monitor/exchangelog.h"
#include "monitor/monitormodel.h"
#include "sim/simhid.h"

namespace {

using benchutil::Clock;

struct Link {
    Link()
    {
        backend.AddProgrammer();
        link.Connect();
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
    }
    bool ReadStatus()
    {
        uint8_t block[STATUS_BLOCK_COUNT];
        const bool read = link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block)
            == STATUS_BLOCK_COUNT;
        benchmark::DoNotOptimize(block);
        return read;
    }
    CSimHidBackend backend{SimTime::Virtual};
    CServoUsb link{nullptr, backend};
};

constexpr int kBatch = 256;

struct Figures {
    double detachedNs = std::nan("");
    double recordingNs = std::nan("");
    double wholeNs = std::nan("");
};
Figures g_figures;

double NsPerRequest(const benchmark::State& state, double seconds)
{
    return state.iterations() ? seconds * 1e9 / static_cast<double>(state.iterations()) : std::nan("");
}

void BM_MonitorDetached(benchmark::State& state)
{
    Link l;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        if (!l.ReadStatus())
            state.SkipWithError("status block read failed");
    }
    const std::chrono::duration<double> elapsed = Clock::now() - t0;
    g_figures.detachedNs = NsPerRequest(state, elapsed.count());
}
BENCHMARK(BM_MonitorDetached)->MinTime(1.0);

void BM_MonitorRecording(benchmark::State& state)
{
    Link l;
    CExchangeLog log;
    log.Attach(l.link);
    int n = 0;
    double paused = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        if (!l.ReadStatus())
            state.SkipWithError("status block read failed");
        if (++n == kBatch) {
            n = 0;
            state.PauseTiming();
            const auto p0 = Clock::now();
            benchmark::DoNotOptimize(log.TakeNew());
            QCoreApplication::processEvents();
            paused += std::chrono::duration<double>(Clock::now() - p0).count();
            state.ResumeTiming();
        }
    }
    const std::chrono::duration<double> elapsed = Clock::now() - t0;
    log.Detach();
    g_figures.recordingNs = NsPerRequest(state, elapsed.count() - paused);
}
BENCHMARK(BM_MonitorRecording)->MinTime(1.0);

void BM_MonitorWholeCost(benchmark::State& state)
{
    Link l;
    CExchangeLog log;
    CMonitorModel model(log);
    log.Attach(l.link);
    int n = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        if (!l.ReadStatus())
            state.SkipWithError("status block read failed");
        if (++n == kBatch) {
            n = 0;
            QCoreApplication::processEvents();
            model.Update();
        }
    }
    const std::chrono::duration<double> elapsed = Clock::now() - t0;
    log.Detach();
    state.counters["rows"] = static_cast<double>(model.rowCount());
    g_figures.wholeNs = NsPerRequest(state, elapsed.count());
}
BENCHMARK(BM_MonitorWholeCost)->MinTime(1.0);

// Making the exchange log, as the program does at start: its two rings are
// reserved, not written, so this costs next to nothing until exchanges come.
void BM_ExchangeLogMade(benchmark::State& state)
{
    for (auto _ : state) {
        CExchangeLog log;
        benchmark::DoNotOptimize(log.Storage());
    }
}
BENCHMARK(BM_ExchangeLogMade);

void PrintSummary()
{
    const Figures& f = g_figures;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    if (std::isnan(f.detachedNs))
        return;
    if (!std::isnan(f.recordingNs)) {
        const double added = f.recordingNs - f.detachedNs;
        std::printf("monitor recording: %.0f ns a request vs %.0f ns detached: +%.0f ns (target < 1000: %s), "
                    "ratio %.2f\n",
                    f.recordingNs, f.detachedNs, added, verdict(added < 1000), f.recordingNs / f.detachedNs);
    }
    if (!std::isnan(f.wholeNs)) {
        const double added = f.wholeNs - f.detachedNs;
        std::printf("monitor recording and shown: %.0f ns a request vs %.0f ns detached: +%.0f ns "
                    "(target < 1000: %s), ratio %.2f\n",
                    f.wholeNs, f.detachedNs, added, verdict(added < 1000), f.wholeNs / f.detachedNs);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return benchutil::RunWithQt<QCoreApplication>(argc, argv, PrintSummary);
}
