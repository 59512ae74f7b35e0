#pragma once

// A simulated servo worn as `quelmar-cli --sim-servo NAME` wears it (or as
// a SimWear says), connected in packet mode at a link profile (the fast one
// with 1 ms per report unless asked otherwise), and the time of a run on it
// (the health check, the endurance run) on the simulation's clock: each wait
// lets its time pass at once, and the run is cancelled once the clock reaches
// `cancelAtUs` when that is set.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "check/healthcheck.h"
#include "simlink.h"

struct WornServoRig : SimLink {
    explicit WornServoRig(const std::string& wear = "healthy", SimLinkProfile profile = SimLinkProfile::Fast)
        : SimLink(SimTime::Virtual, profile)
    {
        SimWear w;
        EXPECT_TRUE(SimWearNamed(wear, w)) << wear;
        Connect(w, profile);
    }
    WornServoRig(const SimWear& wear, SimLinkProfile profile) : SimLink(SimTime::Virtual, profile)
    {
        Connect(wear, profile);
    }

    void Connect(const SimWear& wear, SimLinkProfile profile)
    {
        ConnectInPacketMode();
        if (profile == SimLinkProfile::Fast)
            programmer.SetReportLatencyUs(1000);
        programmer.SetServoWear(wear);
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
