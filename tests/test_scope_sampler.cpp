// The scope's sampler against the simulated programmer in virtual time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "link/servosession.h"
#include "base/periodictimer.h"
#include "scope/scopesampler.h"
#include "simlink.h"

namespace {

// A periodic timer on the simulation's clock: a thread that brings virtual
// time to each deadline and ticks, skipping deadlines a slow tick overran,
// as the real timer does; it stops by itself after `maxTicks` ticks.
class CVirtualTimer : public CPeriodicTimer {
public:
    CVirtualTimer(CSimClock& clock, int maxTicks) : m_clock(clock), m_maxTicks(maxTicks) {}
    ~CVirtualTimer() override { Stop(); }

    void Start(int periodMs, std::function<bool()> tick) override
    {
        Stop();
        m_stop = false;
        m_running = true;
        m_thread = std::thread([this, periodMs, tick] {
            const int64_t period = periodMs * 1000;
            int64_t deadline = m_clock.NowUs() + period;
            for (int n = 0; n < m_maxTicks && !m_stop; ++n) {
                m_clock.AdvanceToUs(deadline);
                if (!tick())
                    break;
                deadline += period;
                const int64_t now = m_clock.NowUs();
                if (deadline <= now)
                    deadline += ((now - deadline) / period + 1) * period;
            }
            m_running = false;
        });
    }
    void Stop() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Running() const override { return m_running; }

    // Waits (in real time) until the timer has stopped by itself.
    void WaitDone()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CSimClock& m_clock;
    const int m_maxTicks;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};

struct SamplerRig : SimLink {
    explicit SamplerRig(int maxTicks)
    {
        ConnectInPacketMode();
        programmer.SetReportLatencyUs(1000);
        auto t = std::make_unique<CVirtualTimer>(backend.Clock(), maxTicks);
        timer = t.get();
        sampler = std::make_unique<CScopeSampler>(session, buffer, std::move(t),
                                                  [this] { return backend.Clock().NowUs() / 1e6; });
    }
    void Start(SampleRate rate)
    {
        sampler->Start(rate, [this] { ++notices; }, [this] { ++failedOut; });
    }

    CScopeBuffer buffer;
    CVirtualTimer* timer = nullptr;
    std::unique_ptr<CScopeSampler> sampler;
    std::atomic<int> notices{0};
    std::atomic<int> failedOut{0};
};

TEST(ScopeSampler, ReadsAtTheRateAndStampsEachSampleWhenItsRequestReachedTheServo)
{
    for (const auto& [rate, periodUs] : {std::pair{SampleRate::Hz100, 10000}, std::pair{SampleRate::Hz50, 20000}}) {
        SamplerRig rig(100);
        ASSERT_TRUE(rig.session.WriteGoal(700).Ok());
        rig.programmer.SetReg16(REG_PRESENT_POSITION, 321);
        const int64_t startUs = rig.backend.Clock().NowUs();
        rig.Start(rate);
        rig.timer->WaitDone();

        const ScopeDelivery d = rig.buffer.TakeNew();
        ASSERT_EQ(d.samples.size(), 100u);
        EXPECT_EQ(d.failures, 0u);
        EXPECT_GE(rig.notices, 1);
        for (size_t k = 0; k < d.samples.size(); ++k) {
            const ScopeSample& s = d.samples[k];
            // Asked at its deadline: stamped when the request was out, not
            // when its reply came back a report latency (1 ms) later.
            const double deadline = (startUs + int64_t(k + 1) * periodUs) / 1e6;
            EXPECT_GE(s.t, deadline - 1e-9);
            EXPECT_LT(s.t, deadline + 0.001);
            if (k > 0) {
                EXPECT_NEAR(s.t - d.samples[k - 1].t, periodUs / 1e6, 1e-9);
            }
            EXPECT_EQ(s.goal, 700);
            EXPECT_EQ(s.missedBefore, 0);
        }
    }
}

TEST(ScopeSampler, AFailedReadIsAGapAndCounted)
{
    SamplerRig rig(10);
    // The third and fourth reads fail, one with no reply, one garbled.
    rig.programmer.InjectReplyFault(ReplyFault::Delay, 0);
    rig.programmer.InjectReplyFault(ReplyFault::Delay, 0);
    rig.programmer.InjectReplyFault(ReplyFault::Drop);
    rig.programmer.InjectReplyFault(ReplyFault::BadChecksum);
    rig.Start(SampleRate::Hz100);
    rig.timer->WaitDone();

    const ScopeDelivery d = rig.buffer.TakeNew();
    EXPECT_EQ(d.failures, 2u);
    EXPECT_EQ(rig.failedOut, 0);
    ASSERT_EQ(d.samples.size(), 8u);
    for (size_t k = 0; k < d.samples.size(); ++k)
        EXPECT_EQ(d.samples[k].missedBefore, k == 2 ? 2 : 0) << k;
    // The time-out ran over deadlines: the gap is longer than two periods,
    // and no sample stands for the reads that failed.
    EXPECT_GT(d.samples[2].t - d.samples[1].t, 0.5);
}

TEST(ScopeSampler, StopsAfter25FailuresInARowAndSaysSoOnce)
{
    SamplerRig rig(1000);
    // 24 failures, a success, then failures for good.
    for (int i = 0; i < 24; ++i)
        rig.programmer.InjectReplyFault(ReplyFault::BadChecksum);
    rig.programmer.InjectReplyFault(ReplyFault::Delay, 0);
    for (int i = 0; i < 40; ++i)
        rig.programmer.InjectReplyFault(ReplyFault::BadChecksum);
    rig.Start(SampleRate::Hz100);
    rig.timer->WaitDone();

    EXPECT_EQ(rig.failedOut, 1);
    EXPECT_FALSE(rig.sampler->Running());
    const ScopeDelivery d = rig.buffer.TakeNew();
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(d.samples[0].missedBefore, 24);
    EXPECT_EQ(d.failures, 49u);
    // Nothing more is asked once it has stopped.
    const size_t sent = rig.programmer.Packets().size();
    rig.backend.Clock().AdvanceMs(1000);
    EXPECT_EQ(rig.programmer.Packets().size(), sent);
}

TEST(ScopeSampler, FastestReadsBackToBack)
{
    SamplerRig rig(0);
    rig.Start(SampleRate::Fastest);
    while (rig.buffer.Size() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.sampler->Stop();
    EXPECT_FALSE(rig.sampler->Running());

    const std::vector<ScopeSample> all = rig.buffer.CopyAll();
    ASSERT_GE(all.size(), 200u);
    // Each read takes the report latency, and the next one starts at once.
    for (size_t k = 1; k < all.size(); ++k)
        EXPECT_NEAR(all[k].t - all[k - 1].t, 0.001, 1e-9) << k;
}

} // namespace
