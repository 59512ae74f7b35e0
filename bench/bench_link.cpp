// The link's own cost per request: CHid and CServoUsb over the simulated
// programmer with no device latency, so only the host side is measured.

#include <benchmark/benchmark.h>

#include <vector>

#include "link/registers.h"
#include "link/servousb.h"
#include "sim/simhid.h"

namespace {

struct Link {
    Link()
    {
        backend.AddProgrammer();
        link.Connect();
        link.SendCommand(PGM_CMD_PULSE_OFF);
        link.SendCommand(PGM_CMD_BUS_MODE);
    }
    CSimHidBackend backend{SimTime::Virtual};
    CServoUsb link{nullptr, backend};
};

void BM_LinkStatusBlockRead(benchmark::State& state)
{
    Link l;
    uint8_t block[STATUS_BLOCK_COUNT];
    for (auto _ : state) {
        const int n = l.link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block);
        if (n != STATUS_BLOCK_COUNT)
            state.SkipWithError("status block read failed");
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkStatusBlockRead);

// The same request with an observer attached that keeps a copy of each
// exchange in a ring, as a packet monitor would: the record's cost.
void BM_LinkStatusBlockReadObserved(benchmark::State& state)
{
    struct Ring : CExchangeObserver {
        void OnExchange(const CExchange& exchange) override { kept[next++ % kept.size()] = exchange; }
        std::vector<CExchange> kept = std::vector<CExchange>(1024);
        size_t next = 0;
    } ring;
    Link l;
    l.link.AttachObserver(&ring);
    uint8_t block[STATUS_BLOCK_COUNT];
    for (auto _ : state) {
        const int n = l.link.ReadData(BROADCAST_ID, STATUS_BLOCK_START, STATUS_BLOCK_COUNT, block);
        if (n != STATUS_BLOCK_COUNT)
            state.SkipWithError("status block read failed");
        benchmark::DoNotOptimize(block);
    }
    l.link.DetachObserver(&ring);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkStatusBlockReadObserved);

void BM_LinkConfigAreaRead(benchmark::State& state)
{
    Link l;
    uint8_t area[CONFIG_AREA_SIZE];
    for (auto _ : state) {
        if (l.link.ReadData(BROADCAST_ID, CONFIG_AREA_START, CONFIG_AREA_SIZE, area) != CONFIG_AREA_SIZE)
            state.SkipWithError("configuration read failed");
        benchmark::DoNotOptimize(area);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkConfigAreaRead);

} // namespace
