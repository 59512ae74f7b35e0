#pragma once

#include <QPixmap>

#include "pages/common/dialogpage.h"

class CServoMain;
class CServoUsb;

namespace md {
constexpr int IDC_TEST_MODE = 1003;
constexpr int IDC_PROGRAM_MODE = 1004;
constexpr int IDC_EXIT = 1006;
} // namespace md

// The mode chooser shown at start: a borderless picture window with three
// buttons. A mode button connects to the programmer, has the mode's page
// prepare the line (CServoPage::Activate), hides the chooser for good and
// shows the main window on that page.
class CQuelmarDlg : public CDialogPage {
    Q_OBJECT
public:
    CQuelmarDlg(CServoUsb* pServo, CServoMain* pMain);

    // 1 when the programmer is usable, else 0 (with a message).
    int ConnectProgrammer();

    void OnBnClickedTestMode();
    void OnBnClickedProgramMode();
    void OnBnClickedExit();

    CServoUsb* m_pServo;
    CServoMain* m_pMain;

signals:
    // Exit: whoever owns the chooser ends the program.
    void QuitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter, Esc and the close command do nothing: only the buttons act.
    void closeEvent(QCloseEvent* event) override;

private:
    // A mode button's work for the main window's page `page`.
    void EnterMode(int page);

    QPixmap m_background; // bitmap 136
};
