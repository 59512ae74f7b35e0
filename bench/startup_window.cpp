// The reference windows of scripts/bench-startup.sh, built from the same Qt
// as the programs: `startup_window bare` shows a bare QMainWindow,
// `startup_window menu` one with a menu, a label and a status bar, and both
// run until they are ended.

#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char** argv)
{
    const bool menu = argc > 1 && std::strcmp(argv[1], "menu") == 0;
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("startup_window"));
    if (menu) {
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
        file->addAction(QStringLiteral("E&xit"), &app, &QApplication::quit);
        window.setCentralWidget(new QLabel(QStringLiteral("A label")));
        window.statusBar()->showMessage(QStringLiteral("Ready"));
    }
    window.resize(400, 300);
    window.show();
    return QApplication::exec();
}
