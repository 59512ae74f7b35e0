#pragma once

#include <memory>

#include "app/servomain.h"

class CHidBackend;
class CQuelmarDlg;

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
};
