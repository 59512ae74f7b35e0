// quelmar-sim: the same program on the simulated programmer with its servo,
// in real time, for use without hardware and for demonstrations.

#include <QApplication>

#include "app/quelmarapp.h"
#include "sim/simhid.h"

int main(int argc, char** argv)
{
    const CQuelmarApp::CommandLine commandLine{
        "quelmar-sim",
        "Quelmar on a simulated programmer and servo, for use without hardware."};
    if (const auto status = CQuelmarApp::HandleInfoOptions(commandLine, argc, argv))
        return *status;
    QApplication qapp(argc, argv);
    if (const auto status = CQuelmarApp::RejectArguments(commandLine, QApplication::arguments()))
        return *status;
    CSimHidBackend backend(SimTime::Real);
    backend.AddProgrammer();
    CServoMain::Options options;
    options.simulated = true;
    CQuelmarApp app(backend, options);
    if (!app.InitInstance())
        return 1;
    return QApplication::exec();
}
