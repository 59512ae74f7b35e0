// quelmar-sim's program on the simulated programmer in real time, driven to
// SCOPE sampling at Fastest with the packet monitor open, as a user would
// leave it, until it is ended (SIGTERM or SIGINT): the subject of
// scripts/bench-rss.sh, which samples its memory from outside. Prints
// "ready" on standard output once sampling runs.
//
//   soak_scope [Qt options]

#include <csignal>
#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QSocketNotifier>
#include <QTabBar>

#include <sys/socket.h>
#include <unistd.h>

#include "app/quelmarapp.h"
#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "pages/scope/scopepage.h"
#include "sim/simhid.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // SIGTERM and SIGINT end the event loop, so that the program ends as it
    // does when its window is closed.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &qapp, &QApplication::quit);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    CSimHidBackend backend(SimTime::Real);
    // As quelmar-sim: the simulated programmer keeps no wire log, which only
    // tests read.
    backend.AddProgrammer().SetLogCapacity(0);
    CServoMain::Options options;
    options.simulated = true;
    CQuelmarApp app(backend, options);
    if (!app.InitInstance())
        return 1;
    app.Chooser()->Ctl<QAbstractButton>(md::IDC_TEST_MODE)->click();
    CServoMain& main = *app.MainWindow();
    if (!main.isVisible()) {
        std::fprintf(stderr, "soak_scope: the main window did not open\n");
        return 1;
    }
    main.ScopePage()->findChild<QComboBox*>(QString::fromLatin1(sc::NAME_RATE))->setCurrentText(QStringLiteral("Fastest"));
    main.m_tab->setCurrentIndex(mw::PAGE_SCOPE); // as the user's click on its tab
    main.ShowMonitor();
    if (!main.ScopePage()->Sampling()) {
        std::fprintf(stderr, "soak_scope: SCOPE is not sampling\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
