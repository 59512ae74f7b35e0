#include "app/servomain.h"

#include <QCloseEvent>
#include <QIcon>
#include <QSignalBlocker>
#include <QTabBar>

#include "app/quelmarapp.h"
#include "link/servousb.h"
#include "pages/program/servopg.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"

using namespace mw;

CServoMain::CServoMain()
    : CDialogPage(nullptr, 399, 313)
{
    setWindowTitle(QStringLiteral("Quelmar"));
    setWindowIcon(QIcon(QStringLiteral(":/res/icon135.png")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

CServoMain::~CServoMain()
{
    delete m_pProgramPage;
    delete m_pTestPage;
    delete m_pUpgradePage;
    m_pServo.reset();
}

void CServoMain::Create()
{
    m_tab = new QTabBar(this);
    m_tab->setExpanding(true);
    m_tab->setDrawBase(true);
    Place(m_tab, IDC_TAB, 7, 7, 385, 299);
    OnInitDialog();
}

void CServoMain::OnInitDialog()
{
    m_pProgramPage = new ServoPG(this, m_pServo.get());
    m_pTestPage = new ServoTest(this, m_pServo.get());
    m_pUpgradePage = new CUpgradeDlg(this, m_pServo.get());

    {
        const QSignalBlocker block(m_tab);
        m_tab->addTab(QStringLiteral("TEST"));
        m_tab->addTab(QStringLiteral("PROGRAM"));
        m_tab->addTab(QStringLiteral("UPGRADE"));
    }

    // The pages lie under the tab strip, inside the tab control's rectangle.
    const QRect area = m_tab->geometry();
    const int strip = m_tab->sizeHint().height();
    m_tab->setFixedHeight(strip);
    const QRect pageArea(area.left(), area.top() + strip, area.width(), area.height() - strip);
    for (QWidget* page : {static_cast<QWidget*>(m_pTestPage), static_cast<QWidget*>(m_pProgramPage),
                          static_cast<QWidget*>(m_pUpgradePage)}) {
        page->move(pageArea.topLeft());
        page->hide();
    }

    m_pPages[PAGE_TEST] = m_pTestPage;
    m_pPages[PAGE_PROGRAM] = m_pProgramPage;
    m_pPages[PAGE_UPGRADE] = m_pUpgradePage;

    connect(m_tab, &QTabBar::currentChanged, this, [this](int) { OnTcnSelchangeTab(); });
}

void CServoMain::SelectTab(int index)
{
    const QSignalBlocker block(m_tab);
    m_tab->setCurrentIndex(index);
}

void CServoMain::ShowPage(int index)
{
    m_nCurPage = index;
    SelectTab(index);
    m_pPages[index]->show();
}

void CServoMain::OnTcnSelchangeTab()
{
    const int old = m_nCurPage;
    m_nCurPage = m_tab->currentIndex();
    if (old == PAGE_TEST)
        m_pTestPage->StopAll();

    switch (m_nCurPage) {
    case PAGE_PROGRAM:
        if (m_pTestPage->EnterBusMode(0) == 0) {
            m_pTestPage->EnterPulseMode(0);
            m_nCurPage = PAGE_TEST;
            SelectTab(PAGE_TEST);
        }
        break;
    case PAGE_TEST:
        m_pTestPage->EnterPulseMode(1);
        break;
    case PAGE_UPGRADE:
        m_pUpgradePage->ActivatePage();
        break;
    default:
        break;
    }

    if (m_nCurPage != old) {
        m_pPages[old]->hide();
        m_pPages[m_nCurPage]->show();
    }
}

void CServoMain::closeEvent(QCloseEvent* event)
{
    CQuelmarApp::PostQuit();
    event->accept();
}
