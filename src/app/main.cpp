// quelmar: the program on the real programmer, through hidapi.

#include <QApplication>

#include "app/quelmarapp.h"
#include "hidapi/hidapibackend.h"

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    CHidApiBackend backend;
    CQuelmarApp app(backend);
    if (!app.InitInstance())
        return 1;
    return QApplication::exec();
}
