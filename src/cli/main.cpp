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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include "base/atomicsave.h"
#include "cli/cli.h"
#include "sim/simhid.h"
#include "sim/simstate.h"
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

// The simulated servo lives on between runs, as a real one stays powered
// on its programmer: its settings, position, motion and the programmer's
// line are kept in $XDG_STATE_HOME/quelmar/simulated-servo
// (~/.local/state/quelmar when XDG_STATE_HOME is unset). Its time runs only
// while a command runs, so a move that one command started is where the next
// one finds it. --sim-reset starts it afresh.
QString SimStatePath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quelmar/simulated-servo");
}

void Warn(std::ostream& err, const std::string& message)
{
    err << "quelmar-cli: warning: " << message << '\n';
    err.flush();
}

// The state the runs before left, put on the programmer; a programmer as at
// power-up when there is none, and with a warning when it cannot be read.
void RestoreSimState(CSimProgrammer& programmer, std::ostream& err)
{
    const QString path = SimStatePath();
    QFile file(path);
    if (!file.exists())
        return;
    constexpr qint64 LONGEST = 64 * 1024;
    std::string why;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString().toStdString();
    } else {
        const QByteArray bytes = file.read(LONGEST + 1);
        CSimProgrammer::State state;
        if (bytes.size() > LONGEST)
            why = "too long";
        else if (file.error() != QFileDevice::NoError)
            why = file.errorString().toStdString();
        else if (ParseSimState(bytes.toStdString(), state, why)) {
            programmer.Restore(state);
            return;
        }
    }
    Warn(err, "the simulated servo's state in " + path.toStdString() + " was not read (" + why +
                  "); a fresh simulated servo is used");
}

void KeepSimState(const CSimProgrammer& programmer, std::ostream& err)
{
    const QString path = SimStatePath();
    const QString folder = QFileInfo(path).path();
    SaveResult saved = SaveResult::Failure("the folder could not be made");
    if (QDir().mkpath(folder))
        saved = SaveFileAtomically(path, SimStateText(programmer.Snapshot()));
    if (!saved.ok())
        Warn(err, "the simulated servo's state was not kept: " + path.toStdString() + ": " + saved.error());
}

bool ColourWanted()
{
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && !(term && std::string(term) == "dumb");
}

// `check --report` draws: only then is the application a QGuiApplication,
// on the offscreen platform when there is no display to draw on.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        report = report || arg == "--report" || arg.rfind("--report=", 0) == 0;
    }
    if (!report)
        return std::make_unique<QCoreApplication>(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG ("File too large"),
    // which is reported, instead of ending the program in the middle.
    std::signal(SIGXFSZ, SIG_IGN);
    CCliStop& stop = WatchStopSignals();
    const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quelmar-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUELMAR_VERSION));

    CliEnv env = CliEnv::RealTime(stop);
    env.colour = ColourWanted();
    env.errTerminal = isatty(STDERR_FILENO);
    env.version = QUELMAR_VERSION;

    // Every write to standard output and standard error is checked: a full
    // disk or a closed stream is an error with its reason, not a silent loss.
    CFdStreamBuf outBuffer(STDOUT_FILENO);
    CFdStreamBuf errBuffer(STDERR_FILENO);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    env.in = &std::cin;
    env.simServoNames = SimWearNames();
    for (SimLinkProfile profile : ALL_SIM_LINK_PROFILES)
        env.simLinkNames.emplace_back(SimLinkProfileName(profile));

    std::unique_ptr<CHidBackend> backend;
    CSimProgrammer* simulated = nullptr;
    const CliBackendFactory factory = [&](const CliBackendChoice& choice) -> CHidBackend* {
        if (backend)
            return backend.get();
        if (choice.sim) {
            auto sim = std::make_unique<CSimHidBackend>(SimTime::Real);
            // The real box's timing unless --sim-link says otherwise.
            SimLinkProfile link = SimLinkProfile::UsbLowSpeed;
            ParseSimLinkProfile(choice.simLink, link);
            sim->SetLinkProfile(link);
            simulated = &sim->AddProgrammer();
            // Nobody reads the wire log here: keeping it would grow with
            // every request (`monitor` runs for hours).
            simulated->SetLogCapacity(0);
            if (!choice.simReset)
                RestoreSimState(*simulated, err);
            SimWear wear;
            if (SimWearNamed(choice.simServo, wear))
                simulated->SetServoWear(wear);
            backend = std::move(sim);
        } else {
#ifdef QUELMAR_CLI_HIDAPI
            backend = std::make_unique<CHidApiBackend>();
#endif
        }
        return backend.get();
    };
    env.replaceSimServo = [&simulated] {
        if (simulated)
            simulated->ReplaceServo();
        return simulated != nullptr;
    };
    const int status = RunCli(QCoreApplication::arguments(), factory, out, err, env);
    if (simulated)
        KeepSimState(*simulated, err);
    return status;
}
