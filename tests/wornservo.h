#pragma once

// A simulated servo worn as `quelmar-cli --sim-servo NAME` wears it,
// connected in packet mode with 1 ms per report, and the time of a run on it
// (the health check, the endurance run) on the simulation's clock: each wait
// lets its time pass at once, and the run is cancelled once the clock reaches
// `cancelAtUs` when that is set.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "check/healthcheck.h"
#include "simlink.h"

struct WornServoRig : SimLink {
    explicit WornServoRig(const std::string& wear = "healthy")
    {
        ConnectInPacketMode();
        programmer.SetReportLatencyUs(1000);
        SimWear w;
        EXPECT_TRUE(SimWearNamed(wear, w)) << wear;
        programmer.SetServoWear(w);
    }

    CheckEnv Env()
    {
        CheckEnv env;
        CSimClock& clock = backend.Clock();
        env.cancelled = [this, &clock] { return cancelAtUs >= 0 && clock.NowUs() >= cancelAtUs; };
        env.wait = [this, &clock](int ms) {
            clock.AdvanceMs(ms);
            return !(cancelAtUs >= 0 && clock.NowUs() >= cancelAtUs);
        };
        return env;
    }

    int64_t cancelAtUs = -1;
};
