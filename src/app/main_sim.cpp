// quelmar-sim: the same program on the simulated programmer with its servo,
// in real time, for use without hardware and for demonstrations.
// --sim-servo NAME wears the simulated servo as quelmar-cli's does, so that
// users see what a failing servo looks like in the windows.

#include <csignal>

#include <QApplication>

#include "app/quelmarapp.h"
#include "sim/simhid.h"

namespace {

std::string NameList()
{
    std::string list;
    for (const std::string& name : SimWearNames())
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG ("File too large"),
    // which is reported, instead of ending the program in the middle.
    std::signal(SIGXFSZ, SIG_IGN);
    CQuelmarApp::CommandLine commandLine{
        "quelmar-sim", "Quelmar on a simulated programmer and servo, for use without hardware."};
    commandLine.usage = "[--sim-servo NAME]";
    // The names wrapped to the help's width, under the option's text.
    std::string help = "      --sim-servo NAME  Wear the simulated servo (default healthy):\n";
    std::string line;
    const std::vector<std::string> names = SimWearNames();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string word = names[i] + (i + 1 < names.size() ? "," : ".");
        if (!line.empty() && 24 + line.size() + 1 + word.size() > 78) {
            help += std::string(24, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    commandLine.options = help + std::string(24, ' ') + line + "\n";
    if (const auto status = CQuelmarApp::HandleInfoOptions(commandLine, argc, argv))
        return *status;
    QApplication qapp(argc, argv);
    // Qt took its own options; --sim-servo NAME (or =NAME) is ours.
    QStringList arguments = QApplication::arguments();
    std::string servo = "healthy";
    for (int i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments[i];
        if (arg == QLatin1String("--sim-servo") || arg.startsWith(QLatin1String("--sim-servo="))) {
            const bool joined = arg.contains(QLatin1Char('='));
            if (!joined && i + 1 >= arguments.size()) {
                std::fprintf(stderr, "quelmar-sim: --sim-servo needs a NAME (%s)\nTry 'quelmar-sim --help'.\n",
                             NameList().c_str());
                return 2;
            }
            servo = (joined ? arg.mid(arg.indexOf(QLatin1Char('=')) + 1) : arguments[i + 1]).toStdString();
            arguments.erase(arguments.begin() + i, arguments.begin() + i + (joined ? 1 : 2));
            break;
        }
    }
    SimWear wear;
    if (!SimWearNamed(servo, wear)) {
        std::fprintf(stderr,
                     "quelmar-sim: --sim-servo: unknown simulated servo '%s'; the simulated servos are %s\n"
                     "Try 'quelmar-sim --help'.\n",
                     servo.c_str(), NameList().c_str());
        return 2;
    }
    if (const auto status = CQuelmarApp::RejectArguments(commandLine, arguments))
        return *status;
    CSimHidBackend backend(SimTime::Real);
    backend.AddProgrammer().SetServoWear(wear);
    CServoMain::Options options;
    options.simulated = true;
    CQuelmarApp app(backend, options);
    if (!app.InitInstance())
        return 1;
    return QApplication::exec();
}
