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
// buttons. A mode button connects to the programmer, prepares it for the
// mode, hides the chooser for good and shows the main window.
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
    QPixmap m_background; // bitmap 136
};
