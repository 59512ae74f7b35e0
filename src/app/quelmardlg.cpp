/*
 * Runs the window in which the user picks a mode or exits. Both mode buttons take the same path:
 * the link is connected if need be, the wanted page is activated, and only then does the main
 * window replace the chooser. A failure at either step leaves the chooser open for another try.
 * Exit merely emits a signal, and ending the program is left to whoever is connected to it.
 */
#include "app/quelmardlg.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPushButton>

#include "app/servomain.h"
#include "link/servousb.h"
#include "pages/common/prompter.h"
#include "pages/common/servopage.h"

using namespace md;

CQuelmarDlg::CQuelmarDlg(CServoUsb* pServo, CServoMain* pMain)
    : CDialogPage(nullptr, 343, 249)
    , m_pServo(pServo)
    , m_pMain(pMain)
    , m_background(ResourcePicture(QStringLiteral(":/res/bitmap136.ppm")))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Quelmar"));

    using K = ControlKind;
    // The buttons stand edge to edge in one row, each starting where the previous one ends: 190 +
    // 53 = 243 and 243 + 62 = 305. Changing one width means moving those to its right.
    BuildTemplate({
        Row(IDC_TEST_MODE, K::Button, "1.TEST MODE", {190, 209, 53, 23},
            "Connects to the programmer and opens the TEST page: drive the servo by pulse width or by bus."),
        Row(IDC_PROGRAM_MODE, K::Button, "2.PROGRAM MODE", {243, 209, 62, 23},
            "Connects to the programmer and opens the PROGRAM page: read, change and write the servo's "
            "settings."),
        Row(IDC_EXIT, K::Button, "Exit", {305, 209, 36, 23}, "Ends the program."),
    });
    // The controls are looked up by ID, so this has to follow BuildTemplate().
    connect(Ctl<QPushButton>(IDC_TEST_MODE), &QPushButton::clicked, this, &CQuelmarDlg::OnBnClickedTestMode);
    connect(Ctl<QPushButton>(IDC_PROGRAM_MODE), &QPushButton::clicked, this, &CQuelmarDlg::OnBnClickedProgramMode);
    connect(Ctl<QPushButton>(IDC_EXIT), &QPushButton::clicked, this, &CQuelmarDlg::OnBnClickedExit);
}

// Returns 1 with the link up, or 0 once the user has been told. A link already marked connected is
// used as it is, without a second Connect().
int CQuelmarDlg::ConnectProgrammer()
{
    if (m_pServo->m_bConnected == 1)
        return 1;
    if (m_pServo->Connect() == 1)
        return 1;
    ShowMessage(this, QStringLiteral("Unable to connect program!"));
    return 0;
}

void CQuelmarDlg::OnBnClickedTestMode()
{
    EnterMode(mw::PAGE_TEST);
}

void CQuelmarDlg::OnBnClickedProgramMode()
{
    EnterMode(mw::PAGE_PROGRAM);
}

void CQuelmarDlg::EnterMode(int page)
{
    if (ConnectProgrammer() == 0)
        return;
    // The page puts the line into its state, and says why when it cannot:
    // the chooser then stays.
    if (!m_pMain->TabPage(page)->Activate(ActivationReason::Chooser))
        return;
    hide();
    // The page is chosen before the window is shown, so that it appears with the right one in
    // front.
    m_pMain->ShowPage(page);
    m_pMain->showNormal();
}

void CQuelmarDlg::OnBnClickedExit()
{
    emit QuitRequested();
}

void CQuelmarDlg::paintEvent(QPaintEvent*)
{
    // The window grows with its font; the picture is filtered, not
    // repeated pixel by pixel, as it is stretched over it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_background, m_background.rect());
}

// Refuses close requests, such as one from the window manager; the way out of this window is its
// Exit button.
void CQuelmarDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
