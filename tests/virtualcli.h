#pragma once

// quelmar-cli run in the test's own process on a simulated programmer in
// virtual time: each wait lets its time pass at once, and Ctrl+C comes when
// the simulation's clock reaches `stopAtUs`. The history and the simulated
// servo's state are kept in a temporary folder of the rig's own.

#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "sim/simhid.h"

struct VirtualCli {
    VirtualCli()
    {
        env.nowUs = [this] { return backend.Clock().NowUs(); };
        env.waitMs = [this](int ms) {
            backend.Clock().AdvanceMs(ms);
            return !env.stopRequested();
        };
        env.stopRequested = [this] { return stopAtUs >= 0 && backend.Clock().NowUs() >= stopAtUs; };
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_STATE_HOME", data.path().toUtf8());
    }

    // quelmar-cli ARGS...: the exit status; its output in `out` and `err`.
    int Run(QStringList args)
    {
        args.prepend(QStringLiteral("quelmar-cli"));
        std::ostringstream o, e;
        const int status = RunCli(args, backend, o, e, env);
        out = o.str();
        err = e.str();
        return status;
    }

    // The servo worn as `quelmar-cli --sim-servo NAME` wears it.
    void Wear(const char* name)
    {
        SimWear wear;
        ASSERT_TRUE(SimWearNamed(name, wear));
        programmer.SetServoWear(wear);
    }

    CSimHidBackend backend{SimTime::Virtual};
    CSimProgrammer& programmer = backend.AddProgrammer();
    CliEnv env;
    int64_t stopAtUs = -1;
    QTemporaryDir data;
    QTemporaryDir dir;
    std::string out;
    std::string err;
};
