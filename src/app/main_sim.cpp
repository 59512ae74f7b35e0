// quelmar-sim: the same program on the simulated programmer with its servo,
// in real time, for use without hardware and for demonstrations.
// --sim-servo NAME wears the simulated servo as quelmar-cli's does, so that
// users see what a failing servo looks like in the windows; --sim-link NAME
// gives the simulated programmer another USB timing than the real box's.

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
    commandLine.usage = "[--sim-servo NAME] [--sim-link NAME]";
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
    help += std::string(24, ' ') + line + "\n";
    help += "      --sim-link NAME   The simulated programmer's USB timing (default\n"
            "                        usb-low-speed, as the real box: 2 ms a request report,\n"
            "                        replies on the host's 8 ms polls; usb-low-speed-20:\n"
            "                        20 ms polls; fast: 1 ms a reply).\n";
    commandLine.options = help;
    if (const auto status = CQuelmarApp::HandleInfoOptions(commandLine, argc, argv))
        return *status;
    QApplication qapp(argc, argv);
    // Qt took its own options; --sim-servo NAME and --sim-link NAME (or
    // =NAME) are ours.
    QStringList arguments = QApplication::arguments();
    std::string servo = "healthy";
    std::string link = SimLinkProfileName(SimLinkProfile::UsbLowSpeed);
    const auto take = [&arguments](const char* option, const std::string& names, std::string& value) {
        const QString name = QLatin1String(option);
        for (int i = 1; i < arguments.size(); ++i) {
            const QString arg = arguments[i];
            if (arg != name && !arg.startsWith(name + QLatin1Char('=')))
                continue;
            const bool joined = arg.contains(QLatin1Char('='));
            if (!joined && i + 1 >= arguments.size()) {
                std::fprintf(stderr, "quelmar-sim: %s needs a NAME (%s)\nTry 'quelmar-sim --help'.\n", option,
                             names.c_str());
                return false;
            }
            value = (joined ? arg.mid(arg.indexOf(QLatin1Char('=')) + 1) : arguments[i + 1]).toStdString();
            arguments.erase(arguments.begin() + i, arguments.begin() + i + (joined ? 1 : 2));
            return true;
        }
        return true;
    };
    if (!take("--sim-servo", NameList(), servo) || !take("--sim-link", SimLinkProfileList(), link))
        return 2;
    const auto unknown = [](const char* option, const char* what, const std::string& name, const char* these,
                            const std::string& names) {
        std::fprintf(stderr, "quelmar-sim: %s: unknown %s '%s'; %s are %s\nTry 'quelmar-sim --help'.\n", option, what,
                     name.c_str(), these, names.c_str());
        return 2;
    };
    SimWear wear;
    if (!SimWearNamed(servo, wear))
        return unknown("--sim-servo", "simulated servo", servo, "the simulated servos", NameList());
    SimLinkProfile profile = SimLinkProfile::UsbLowSpeed;
    if (!ParseSimLinkProfile(link, profile))
        return unknown("--sim-link", "link", link, "the simulated links", SimLinkProfileList());
    if (const auto status = CQuelmarApp::RejectArguments(commandLine, arguments))
        return *status;
    CSimHidBackend backend(SimTime::Real);
    backend.SetLinkProfile(profile);
    CSimProgrammer& programmer = backend.AddProgrammer();
    programmer.SetServoWear(wear);
    // Nobody reads the wire log here: keeping it would grow with every request.
    programmer.SetLogCapacity(0);
    CServoMain::Options options;
    options.simulated = true;
    CQuelmarApp app(backend, options);
    if (!app.InitInstance())
        return 1;
    return QApplication::exec();
}
