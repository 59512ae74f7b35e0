#include "app/quelmardlg.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPushButton>

#include "app/servomain.h"
#include "link/servousb.h"
#include "pages/common/prompter.h"
#include "pages/test/servotest.h"

using namespace md;

CQuelmarDlg::CQuelmarDlg(CServoUsb* pServo, CServoMain* pMain)
    : CDialogPage(nullptr, 343, 249)
    , m_pServo(pServo)
    , m_pMain(pMain)
    , m_background(QStringLiteral(":/res/bitmap136.png"))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Quelmar"));
    setWindowIcon(QIcon(QStringLiteral(":/res/icon135.png")));

    connect(AddButton(IDC_TEST_MODE, "1.TEST MODE", 190, 209, 53, 23), &QPushButton::clicked, this,
            &CQuelmarDlg::OnBnClickedTestMode);
    connect(AddButton(IDC_PROGRAM_MODE, "2.PROGRAM MODE", 243, 209, 62, 23), &QPushButton::clicked, this,
            &CQuelmarDlg::OnBnClickedProgramMode);
    connect(AddButton(IDC_EXIT, "Exit", 305, 209, 36, 23), &QPushButton::clicked, this,
            &CQuelmarDlg::OnBnClickedExit);
}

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
    if (ConnectProgrammer() == 0)
        return;
    m_pMain->m_pTestPage->EnterPulseMode(0);
    hide();
    m_pMain->ShowPage(mw::PAGE_TEST);
    m_pMain->showNormal();
}

void CQuelmarDlg::OnBnClickedProgramMode()
{
    if (ConnectProgrammer() == 0)
        return;
    ServoTest* test = m_pMain->m_pTestPage;
    if (test->EnterBusMode(1) == 0)
        return;
    if (test->WriteTorque(0) != 1) {
        ShowMessage(this, QStringLiteral("Write Servo Fail"));
        return;
    }
    hide();
    m_pMain->ShowPage(mw::PAGE_PROGRAM);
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

void CQuelmarDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
