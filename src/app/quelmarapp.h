#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/servomain.h"

class CFocusRing;
class CTableTabs;
class CHidBackend;
class CQuelmarDlg;
class CWindowPlaces;
class QObject;

// The application: builds the main window (hidden), the one link object and
// the mode chooser, in that order. The programmer is looked for only when a
// mode button is pressed.
class CQuelmarApp {
public:
    // backend: how the link reaches HID devices (hidapi, or the simulated
    // programmer); it must outlive the application object.
    // options: how the main window presents the programmer (simulated, the
    // device events' source).
    explicit CQuelmarApp(CHidBackend& backend, const CServoMain::Options& options = {});
    ~CQuelmarApp();

    // Builds the objects and shows the chooser; true so that the event loop
    // runs.
    bool InitInstance();

    // The file the windows' sizes and places are kept in between runs; set
    // before InitInstance(). Empty (the default): the user's,
    // CWindowPlaces::DefaultFile().
    void SetWindowPlacesFile(const QString& file) { m_windowPlacesFile = file; }
    CWindowPlaces* WindowPlaces() const { return m_pWindowPlaces.get(); }

    // The program's command line. It takes no arguments of its own besides
    // --help (-h) and --version, which print and end the program before the
    // window system is reached; Qt's own options pass through.
    struct CommandLine {
        const char* program; // "quelmar", "quelmar-sim"
        const char* summary; // the help's first line, after the usage
        // Options of the program's own, for the help: the usage line's part
        // ("[--sim-servo NAME]") and their lines; empty: none.
        std::string usage = {};
        std::string options = {};
    };
    // Before QApplication: the exit status when --help or --version was
    // given (0; 1 when the text could not be written), nothing otherwise.
    static std::optional<int> HandleInfoOptions(const CommandLine& cl, int argc, const char* const* argv,
                                                std::FILE* out = stdout, std::FILE* err = stderr);
    // After QApplication took its own options: exit status 2 with a note on
    // stderr for anything left over, nothing when nothing is.
    static std::optional<int> RejectArguments(const CommandLine& cl, const QStringList& arguments,
                                              std::FILE* err = stderr);

    // Asks the event loop to end with exit code 0 (Exit, closing the main
    // window). Counts the requests, for tests that run no loop.
    static void PostQuit();
    static int QuitRequests();

    CServoMain* MainWindow() const { return m_pMain.get(); }
    CQuelmarDlg* Chooser() const { return m_pChooser.get(); }

private:
    CHidBackend& m_backend;
    CServoMain::Options m_options;
    std::unique_ptr<CServoMain> m_pMain;
    std::unique_ptr<CQuelmarDlg> m_pChooser;
    // Names the controls of every window as it is shown (packet monitor,
    // History, Compare, dialogs), for assistive technology.
    std::unique_ptr<QObject> m_pAccessibleNamer;
    // Marks the control with the keyboard focus in every window.
    std::unique_ptr<CFocusRing> m_pFocusRing;
    std::unique_ptr<CTableTabs> m_pTableTabs; // Tab leaves every table
    QString m_windowPlacesFile;
    // Opens every window inside the screen, where it was last time.
    std::unique_ptr<CWindowPlaces> m_pWindowPlaces;
};
