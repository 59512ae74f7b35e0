// Tools > Endurance run…: the window, and the line it borrows from the page
// shown for the length of a run.

#include <QStatusBar>
#include <QTabBar>

#include "app/servomain.h"
#include "pages/common/servopage.h"
#include "pages/endurance/endurancewindow.h"

using namespace mw;

void CServoMain::ShowEndurance()
{
    if (!m_pEnduranceWindow) {
        CEnduranceWindow::LineHooks hooks;
        // As a tab change: the page shown stops what it runs on the line,
        // and no other page can be chosen until the run gives it back.
        hooks.takeLine = [this] {
            m_pTabPages[m_nCurPage]->Deactivate();
            m_tab->setEnabled(false);
            PageAt(m_nCurPage)->setEnabled(false);
            m_statusBar->showMessage(QStringLiteral("The endurance run has the servo line."));
        };
        hooks.giveLineBack = [this] {
            m_tab->setEnabled(true);
            PageAt(m_nCurPage)->setEnabled(true);
            m_statusBar->clearMessage();
            const int shown = m_nCurPage;
            if (!m_pTabPages[shown]->Activate(ActivationReason::TabChange)) {
                FallBackToTest();
                PageAt(shown)->hide();
                PageAt(PAGE_TEST)->show();
            }
            UpdateStatus();
        };
        m_pEnduranceWindow = std::make_unique<CEnduranceWindow>(*m_pSession, hooks);
        m_pEnduranceWindow->setWindowIcon(windowIcon());
    }
    m_pEnduranceWindow->show();
    m_pEnduranceWindow->raise();
    m_pEnduranceWindow->activateWindow();
}
