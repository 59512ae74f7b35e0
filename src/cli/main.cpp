// quelmar-cli: the command line on the real programmer (hidapi) or, with
// --sim, on the simulated one.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>

#include "cli/cli.h"
#include "sim/simhid.h"
#ifdef QUELMAR_CLI_HIDAPI
#include "hidapi/hidapibackend.h"
#endif

namespace {

// Ctrl+C (and SIGTERM) reach one thread that waits for them; every other
// thread has them blocked, so no request is cut short by a signal. The first
// asks the command to stop at its next wait (batch prints its summary, monitor
// ends); a second ends the program at once.
CCliStop& WatchStopSignals()
{
    static CCliStop* const stop = new CCliStop; // outlives main for the watching thread
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals] {
        for (int count = 0;;) {
            int number = 0;
            if (sigwait(&stopSignals, &number) != 0)
                continue;
            if (++count > 1)
                _exit(128 + number);
            stop->Request();
        }
    }).detach();
    return *stop;
}

bool ColourWanted()
{
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && !(term && std::string(term) == "dumb");
}

} // namespace

int main(int argc, char** argv)
{
    CCliStop& stop = WatchStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quelmar-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELMAR_VERSION));

    CliEnv env = CliEnv::RealTime(stop);
    env.colour = ColourWanted();
    env.version = QUELMAR_VERSION;

    std::unique_ptr<CHidBackend> backend;
    const CliBackendFactory factory = [&backend](bool sim) -> CHidBackend* {
        if (backend)
            return backend.get();
        if (sim) {
            auto simulated = std::make_unique<CSimHidBackend>(SimTime::Real);
            simulated->AddProgrammer();
            backend = std::move(simulated);
        } else {
#ifdef QUELMAR_CLI_HIDAPI
            backend = std::make_unique<CHidApiBackend>();
#endif
        }
        return backend.get();
    };
    // Every write to standard output and standard error is checked: a full
    // disk or a closed stream is an error with its reason, not a silent loss.
    CFdStreamBuf outBuffer(STDOUT_FILENO);
    CFdStreamBuf errBuffer(STDERR_FILENO);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    env.in = &std::cin;
    return RunCli(QCoreApplication::arguments(), factory, out, err, env);
}
