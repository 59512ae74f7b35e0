// Development aid: shows one page in a real window on the simulated
// programmer and saves a picture of it. Run under Xvfb:
//   xvfb-run -a build/tests/pageshot program|test OUT.png

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "link/servousb.h"
#include "pages/program/servopg.h"
#include "pages/test/servotest.h"
#include "sim/simhid.h"

// Puts the chosen page on a simulated programmer, makes it take its first data by direct calls,
// and lets the event loop run until a one-shot timer grabs the widget and quits.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The count is tested first, so argv[1] and argv[2] are read only when both were given; "test"
    // alone ends with 2.
    const bool program = argc == 3 && std::strcmp(argv[1], "program") == 0;
    const bool test = argc == 3 && std::strcmp(argv[1], "test") == 0;
    if (!program && !test) {
        std::fprintf(stderr, "usage: pageshot program|test OUT.png\n");
        return 2;
    }

    CSimHidBackend backend(SimTime::Real);
    backend.AddProgrammer();
    CServoUsb link(nullptr, backend);
    link.Connect();
    link.SendCommand(PGM_CMD_PULSE_OFF);
    link.SendCommand(PGM_CMD_BUS_MODE);

    // Declared after the link and backend, so the page is destroyed before the objects it uses.
    std::unique_ptr<CDialogPage> shown;
    if (program) {
        auto page = std::make_unique<ServoPG>(nullptr, &link);
        page->OnRead();
        shown = std::move(page);
    } else {
        auto page = std::make_unique<ServoTest>(nullptr, &link);
        page->EnterBusMode(1);
        // Runs one status tick by hand instead of waiting for a timer.
        page->OnTimer(tp::TIMER_STATUS);
        shown = std::move(page);
    }
    CDialogPage& page = *shown;
    page.setWindowTitle("Quelmar");
    page.show();

    const QString out = QString::fromLocal8Bit(argv[2]);
    // Fires only inside exec(), which leaves 500 ms for layout and painting; the captured locals
    // outlive that loop.
    QTimer::singleShot(500, [&] {
        page.grab().save(out);
        app.quit();
    });
    return app.exec();
}
