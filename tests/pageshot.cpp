// Development aid: shows one page in a real window on the simulated
// programmer and saves a picture of it. Run under Xvfb:
//   xvfb-run -a build/tests/pageshot program program.png

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "link/servousb.h"
#include "pages/program/servopg.h"
#include "sim/simhid.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3 || std::strcmp(argv[1], "program") != 0) {
        std::fprintf(stderr, "usage: pageshot program OUT.png\n");
        return 2;
    }

    CSimHidBackend backend(SimTime::Real);
    backend.AddProgrammer();
    CServoUsb link(nullptr, backend);
    link.Connect();
    link.SendCommand(PGM_CMD_PULSE_OFF);
    link.SendCommand(PGM_CMD_BUS_MODE);

    ServoPG page(nullptr, &link);
    page.setWindowTitle("Quelmar");
    page.show();
    page.OnRead();

    const QString out = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(500, [&] {
        page.grab().save(out);
        app.quit();
    });
    return app.exec();
}
