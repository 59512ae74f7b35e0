#include "app/quelmarapp.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QStatusBar>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "app/windowplaces.h"
#include "link/servousb.h"
#include "pages/common/accessiblenames.h"
#include "pages/common/accessiblevalues.h"
#include "pages/common/focusring.h"
#include "pages/common/tabletabs.h"

namespace {
int g_quitRequests = 0;

// Gives the controls of each window shown that have no accessible name one
// (the template pages name theirs in their tables; the windows laid out with
// Qt layouts get theirs here).
class CAccessibleNamer : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A window, or a part of one laid out on its own (a page shown by
        // its tab), once its controls have their places.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() || widget->layout())
                NameForAccessibility(widget);
        }
        return false;
    }
};

// Calls `then` once, on the next turn of the event loop after the window
// it watches was first painted: the work it stands for waits until the
// window can be seen.
class CAfterFirstPaint : public QObject {
public:
    CAfterFirstPaint(QWidget* window, std::function<void()> then) : QObject(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_then();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

// Writes all of `text` and flushes it; false, with errno, when it could not.
bool WriteAll(std::FILE* stream, const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size())
        return false;
    return std::fflush(stream) == 0;
}

std::string HelpText(const CQuelmarApp::CommandLine& cl)
{
    const std::string p = cl.program;
    return "Usage: " + p + (cl.usage.empty() ? "" : " " + cl.usage) + " [--help | --version]\n" + cl.summary +
           "\n" + (cl.options.empty() ? "It starts with the mode chooser and takes no arguments of its own;\n"
                                       : "It starts with the mode chooser;\n") +
           "Qt's options (such as -platform, -style, -reverse) are passed to Qt.\n"
           "\n" + cl.options +
           "  -h, --help     Show this help and exit.\n"
           "      --version  Print the version and exit.\n"
           "\n"
           "The user guide: Help > User guide (F1) in the program.\n"
           "The programs: quelmar (the USB programmer), quelmar-sim (a simulated one),\n"
           "quelmar-cli (the servo from scripts; quelmar-cli --help).\n";
}
} // namespace

std::optional<int> CQuelmarApp::HandleInfoOptions(const CommandLine& cl, int argc, const char* const* argv,
                                                  std::FILE* out, std::FILE* err)
{
    std::string text;
    for (int i = 1; i < argc && text.empty(); ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help" || arg == "-help")
            text = HelpText(cl);
        else if (arg == "--version" || arg == "-version")
            text = std::string(cl.program) + " " + QUELMAR_VERSION + "\n";
    }
    if (text.empty())
        return std::nullopt;
    if (!WriteAll(out, text)) {
        const int error = errno;
        WriteAll(err, std::string(cl.program) + ": cannot write standard output: " +
                          (error ? std::strerror(error) : "write failed") + "\n");
        return 1;
    }
    return 0;
}

std::optional<int> CQuelmarApp::RejectArguments(const CommandLine& cl, const QStringList& arguments, std::FILE* err)
{
    if (arguments.size() <= 1)
        return std::nullopt;
    const std::string p = cl.program;
    WriteAll(err, p + ": unknown argument '" + arguments.at(1).toStdString() + "'\nTry '" + p + " --help'.\n");
    return 2;
}

CQuelmarApp::CQuelmarApp(CHidBackend& backend, const CServoMain::Options& options)
    : m_backend(backend)
    , m_options(options)
{
}

CQuelmarApp::~CQuelmarApp()
{
    // The places of the windows still open are kept while they exist; a
    // failure then goes to stderr, the status bar going with the window.
    if (m_pWindowPlaces)
        m_pWindowPlaces->SetFailureHandler([](const QString& text) { qWarning("%s", qPrintable(text)); });
    m_pWindowPlaces.reset();
    m_pAccessibleNamer.reset();
    // The chooser holds plain pointers into the main window; it goes first.
    m_pChooser.reset();
    m_pMain.reset();
}

bool CQuelmarApp::InitInstance()
{
    InstallAccessibleInterfaces();
    m_pAccessibleNamer = std::make_unique<CAccessibleNamer>();
    qApp->installEventFilter(m_pAccessibleNamer.get());
    m_pFocusRing = std::make_unique<CFocusRing>();
    m_pFocusRing->Install();
    m_pTableTabs = std::make_unique<CTableTabs>();
    m_pTableTabs->Install();
    m_pMain = std::make_unique<CServoMain>();
    m_pMain->m_pServo = std::make_unique<CServoUsb>(m_pMain.get(), m_backend);
    m_pMain->SetOptions(m_options);
    m_pMain->Create();

    m_pChooser = std::make_unique<CQuelmarDlg>(m_pMain->m_pServo.get(), m_pMain.get());
    m_pWindowPlaces =
        std::make_unique<CWindowPlaces>(m_windowPlacesFile.isEmpty() ? CWindowPlaces::DefaultFile() : m_windowPlacesFile);
    m_pWindowPlaces->SetFailureHandler([main = m_pMain.get()](const QString& text) {
        qWarning("%s", qPrintable(text));
        main->StatusBar()->showMessage(text, 10000);
    });
    qApp->installEventFilter(m_pWindowPlaces.get());
    // Exit in the chooser and closing the main window end the program.
    QObject::connect(m_pMain.get(), &CServoMain::QuitRequested, &CQuelmarApp::PostQuit);
    QObject::connect(m_pChooser.get(), &CQuelmarDlg::QuitRequested, &CQuelmarApp::PostQuit);
    // The chooser is what the user waits for; what it does not show is made
    // once it can be seen.
    // The icon too: reading it loads Qt's image-format plugins. Every window
    // without one of its own shows the program's.
    new CAfterFirstPaint(m_pChooser.get(), [main = m_pMain.get()] {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icon135.png")));
        main->CompleteAfterChooser();
    });
    m_pChooser->show();
    return true;
}

void CQuelmarApp::PostQuit()
{
    ++g_quitRequests;
    // exit() makes the running event loop return once the current event is
    // handled; without a running loop (tests) there is nothing to end.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

int CQuelmarApp::QuitRequests()
{
    return g_quitRequests;
}
