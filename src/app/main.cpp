// quelmar: the program on the real programmer, through hidapi.

#include <QApplication>

#include "app/quelmarapp.h"
#include "devices/udevwatcher.h"
#include "hidapi/hidapibackend.h"

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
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
