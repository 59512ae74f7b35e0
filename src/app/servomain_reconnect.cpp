// The programmer unplugged and plugged in again, or another one chosen: the
// note, the search before a user's action, and the servo line put back for
// the page shown (or TEST when that fails).

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

#include "app/servomain.h"
#include "base/valuecalc.h"
#include "connection/programmerconnection.h"
#include "history/configjournal.h"
#include "settings/settingstext.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "monitor/exchangelog.h"
#include "pages/common/prompter.h"
#include "pages/common/servopage.h"
#include "history/historydb.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historytexts.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "base/atomicsave.h"
#include "pages/scope/horndial.h"
#include "pages/scope/scopepage.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"

using namespace mw;

void CServoMain::OnUnplugged()
{
    // SCOPE samples on a thread of its own and rides out failed reads: it
    // stops now, so that it cannot read from a programmer plugged in again
    // before the line is put back. TEST's polling and travel test stop as
    // well, without the page's message boxes; the page names what stopped
    // (ShowUnplugNote), also when it found the programmer gone first.
    if (m_nCurPage == PAGE_SCOPE && m_pScopePage->Sampling()) {
        m_pScopePage->Deactivate();
        ShowUnplugNote(QStringLiteral("sampling"));
    }
    if (m_nCurPage == PAGE_TEST)
        m_pTestPage->StopForLostProgrammer();
    if (!m_statusBar->currentMessage().startsWith(QLatin1String("The programmer was unplugged")))
        ShowUnplugNote({});
    UpdateStatus();
}

void CServoMain::ShowUnplugNote(const QString& stopped)
{
    m_statusBar->showMessage(stopped.isEmpty()
                                 ? QStringLiteral("The programmer was unplugged.")
                                 : QStringLiteral("The programmer was unplugged; %1 stopped.").arg(stopped),
                             STATUS_NOTE_MS);
}

void CServoMain::FallBackToTest()
{
    m_pTabPages[PAGE_TEST]->Activate(ActivationReason::FallBack);
    m_nCurPage = PAGE_TEST;
    SelectTab(PAGE_TEST);
}

void CServoMain::RestoreLine()
{
    // Maybe another servo: what the program knew of the last one's
    // configuration no longer holds.
    m_pJournal->Forget();
    if (!isVisible()) {
        UpdateStatus();
        return;
    }
    // A tool window holds the line: the page gets it back when the window's
    // run ends, not now beside its requests.
    if (LineLent()) {
        UpdateStatus();
        return;
    }
    // What a change to the shown page's tab does, without a message box:
    // nobody asked for this, the status bar tells how it went.
    const QString cause = m_bChangingProgrammer ? QStringLiteral("The programmer was changed")
                                                : QStringLiteral("The programmer is back");
    CServoPage* page = m_pTabPages[m_nCurPage];
    const bool ok = page->Activate(ActivationReason::Reconnect);
    const QString line = page->LineText();
    if (!ok) {
        // As a tab change that fails: TEST, with the pulse.
        QWidget* shown = PageAt(m_nCurPage);
        FallBackToTest();
        shown->hide();
        PageAt(PAGE_TEST)->show();
    }
    m_statusBar->showMessage(ok ? QStringLiteral("%1; the line is in %2 again.").arg(cause, line)
                                : QStringLiteral("%1; the servo did not answer, so TEST is shown.").arg(cause),
                             STATUS_NOTE_MS);
    UpdateStatus();
}

bool CServoMain::eventFilter(QObject* watched, QEvent* event)
{
    // The canvas follows the scroll area (this window watches the whole
    // application's events).
    if (watched == m_pCanvas && event->type() == QEvent::Resize) {
        LayOutCanvas();
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        break;
    default:
        return false;
    }
    // An action on a widget of this window (the menu bar's included); one
    // search for it, not one more for each parent it is passed on to.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isVisible() || (widget != this && !isAncestorOf(widget)))
        return false;
    const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
    if (stamp != 0 && stamp == m_lastActionStamp)
        return false;
    m_lastActionStamp = stamp;
    // What a button shows as it is pressed: putting the line back may
    // change it.
    auto* button = qobject_cast<QAbstractButton*>(widget);
    const QString caption = button ? button->text() : QString();
    const bool checked = button && button->isChecked();
    if (!m_pConnection->SearchIfUnplugged())
        return false;
    // The line has just been put back; the press goes on to its widget,
    // and acts after that, only where it still means what it meant. A
    // widget that was hidden or disabled meanwhile takes nothing. A toggle
    // whose caption or check changed already shows the state its click
    // asked for (START pressed, and SCOPE samples again; Sweep's STOP, and
    // the sweep has stopped): the click would undo it, so it is dropped,
    // and with the press held back its release clicks nothing either.
    if (!widget->isVisible() || !widget->isEnabled())
        return true;
    return button && (button->text() != caption || button->isChecked() != checked);
}

void CServoMain::OnReconnect()
{
    switch (m_pConnection->Search()) {
    case CProgrammerConnection::SearchResult::Connected:
        m_statusBar->showMessage(QStringLiteral("The programmer is connected."), STATUS_NOTE_MS);
        break;
    case CProgrammerConnection::SearchResult::Reconnected:
        break; // the line was put back, and the note says so
    case CProgrammerConnection::SearchResult::NotFound:
        m_statusBar->showMessage(QStringLiteral("No programmer was found."), STATUS_NOTE_MS);
        break;
    }
    UpdateStatus();
}

void CServoMain::OnChooseProgrammer(QMenu* menu)
{
    menu->clear();
    const std::string current = m_pServo->Connected() ? m_pServo->DevicePath() : std::string();
    const std::vector<std::string> found = m_pConnection->Programmers();
    if (found.empty()) {
        menu->addAction(QStringLiteral("No programmer found"))->setEnabled(false);
        return;
    }
    for (const std::string& path : found) {
        QAction* action = menu->addAction(QString::fromStdString(path));
        action->setCheckable(true);
        action->setChecked(path == current);
        connect(action, &QAction::triggered, this, [this, path] { ChooseProgrammer(path); });
    }
}

void CServoMain::ChooseProgrammer(const std::string& path)
{
    if (m_pServo->Connected() && m_pServo->DevicePath() == path)
        return;
    // Nothing may read from the programmer chosen before its line is put
    // back: what samples or polls on a timer stops before the switch.
    const bool sampling = m_nCurPage == PAGE_SCOPE && m_pScopePage->Sampling();
    m_pTabPages[m_nCurPage]->Deactivate();
    m_bChangingProgrammer = true;
    const bool chosen = m_pConnection->Choose(path);
    m_bChangingProgrammer = false;
    if (chosen)
        return;
    // Still the programmer before, its line as it was.
    if (sampling)
        m_pScopePage->StartSampling();
    m_statusBar->showMessage(
        QStringLiteral("The programmer at %1 could not be opened.").arg(QString::fromStdString(path)), STATUS_NOTE_MS);
}
