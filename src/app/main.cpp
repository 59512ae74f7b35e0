// quelmar: the program on the real programmer, through hidapi.

#include <csignal>

#include <QApplication>

#include "app/quelmarapp.h"
#include "devices/udevwatcher.h"
#include "hidapi/hidapibackend.h"

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with EFBIG ("File too large"),
    // which is reported, instead of ending the program in the middle.
    std::signal(SIGXFSZ, SIG_IGN);
    const CQuelmarApp::CommandLine commandLine{
        "quelmar",
        "Quelmar: test, set up and exercise a digital servo on the USB programmer."};
    if (const auto status = CQuelmarApp::HandleInfoOptions(commandLine, argc, argv))
        return *status;
    QApplication qapp(argc, argv);
    if (const auto status = CQuelmarApp::RejectArguments(commandLine, QApplication::arguments()))
        return *status;
    CHidApiBackend backend;
    // Arrivals and removals of hidraw nodes; silent where udev gives none.
    CUdevWatcher watcher;
    CServoMain::Options options;
    options.watcher = &watcher;
    options.hidLibrary = QString::fromStdString(CHidApiBackend::LibraryVersion());
    CQuelmarApp app(backend, options);
    if (!app.InitInstance())
        return 1;
    return QApplication::exec();
}
