// The windows the main window opens beside itself: the packet monitor,
// History and Compare, the history database dialog, the Health check,
// Endurance run and Frequency response windows with the servo line they
// borrow from the page shown (LendLine, TakeLineBack), About and the user
// guide.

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
#include <QSysInfo>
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
#include "pages/check/checkwindow.h"
#include "pages/endurance/endurancewindow.h"
#include "pages/response/responsewindow.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historytexts.h"
#include "pages/history/historydbdialog.h"
#include "pages/history/historywindow.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "base/atomicsave.h"
#include "pages/scope/horndial.h"
#include "pages/scope/scopepage.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"

using namespace mw;

// The window is made on the first call and kept in m_pMonitor, so a later call brings back the
// same one. The first call dereferences m_pLog, which must be set by then.
void CServoMain::ShowMonitor()
{
    if (!m_pMonitor) {
        m_pMonitor = std::make_unique<CMonitorWindow>(*m_pLog);
        m_pMonitor->setWindowIcon(windowIcon());
    }
    m_pMonitor->show();
    m_pMonitor->raise();
    m_pMonitor->activateWindow();
}

namespace {

// show() brings back a closed window; raise() and activateWindow() matter for one that is already
// open behind others, where show() alone changes nothing.
void Raise(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// The anchor a Markdown heading has on the web (GitHub's rule), which the
// guide's and the README's links name: lower case, spaces as '-', every
// other character but letters, digits, '-' and '_' dropped.
QString HeadingAnchor(const QString& heading)
{
    QString anchor;
    // Spaces become '-' one for one and are not merged, so a dropped character between two spaces
    // leaves a double dash: "Test & Scope" gives "test--scope".
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            anchor += c;
        else if (c == QLatin1Char(' '))
            anchor += QLatin1Char('-');
    }
    return anchor;
}

// The user guide's window. Qt's Markdown reader gives headings no anchors,
// so a link to "#the-simulated-programmer" would find nothing: each document
// loaded gets its headings named as the web names them, then the link's
// fragment is scrolled to.
class CGuideBrowser : public QTextBrowser {
protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override
    {
        // Loading replaces the document's content and moves its revision on, while a link within
        // the same page only scrolls. Comparing the two revisions keeps the headings from being
        // named again for such a link.
        const int revision = document()->revision();
        QTextBrowser::doSetSource(name, type);
        if (document()->revision() != revision) { // loaded, not only scrolled
            // The base class has already tried the fragment, before the headings had anchors. So
            // they are named first and the scroll is repeated.
            NameHeadings();
            if (name.hasFragment())
                scrollToAnchor(name.fragment(QUrl::FullyDecoded));
        }
    }

private:
    void NameHeadings()
    {
        // Unseen by the browser, which would take the document for edited
        // and load it again at every link.
        const QSignalBlocker quiet(document());
        // Counts how often an anchor came up in this document. It starts empty at each load, so
        // the numbering does not carry over from one document to the next.
        std::map<QString, int> seen; // a repeated heading gets "-1", "-2"...
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            // Level 0 is ordinary text. A block's length includes its separator, so a length of 1
            // is an empty heading, with no characters to carry an anchor.
            if (block.blockFormat().headingLevel() == 0 || block.length() <= 1)
                continue;
            QString anchor = HeadingAnchor(block.text());
            // The count before this heading is used: a missing key starts at 0, so three headings
            // "Setup" get "setup", "setup-1" and "setup-2".
            const int count = seen[anchor]++;
            if (count > 0)
                anchor += QStringLiteral("-%1").arg(count);
            QTextCursor cursor(block);
            // Selects the heading's text without the separator at its end, so the format below
            // applies to these characters only.
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setAnchor(true);
            format.setAnchorNames({anchor});
            // Merging adds the anchor properties and leaves the heading's font and size as they
            // are; setting the format would replace them.
            cursor.mergeCharFormat(format);
        }
    }
};

} // namespace

// The signals are connected where the window is made, once only; connecting them on every call
// would run the slots several times for one signal.
void CServoMain::ShowHistory()
{
    if (!m_pHistoryWindow) {
        m_pHistoryWindow = std::make_unique<CHistoryWindow>(*History(), *m_pJournal, *m_pProgramPage);
        m_pHistoryWindow->setWindowIcon(windowIcon());
        connect(m_pHistoryWindow.get(), &CHistoryWindow::Note, this, &CServoMain::ShowLoadedNote);
        connect(m_pHistoryWindow.get(), &CHistoryWindow::CompareRequested, this, [this](const QString& id) {
            // Comes first because it makes m_pCompareWindow if there is none yet; the next line
            // dereferences it.
            ShowCompare();
            m_pCompareWindow->ChooseEntry(id);
        });
    }
    Raise(m_pHistoryWindow.get());
}

void CServoMain::ShowCompare()
{
    if (!m_pCompareWindow) {
        m_pCompareWindow = std::make_unique<CCompareWindow>(*History(), *m_pJournal, *m_pProgramPage);
        m_pCompareWindow->setWindowIcon(windowIcon());
        connect(m_pCompareWindow.get(), &CCompareWindow::Note, this, &CServoMain::ShowLoadedNote);
    }
    Raise(m_pCompareWindow.get());
}

// Takes the Note of both the History and the Compare window. The tab is changed only while the
// main window is visible, and the message is set afterwards, so it is the last one shown.
void CServoMain::ShowLoadedNote(const QString& text)
{
    // What was loaded is on PROGRAM: shown as a click on its tab shows it.
    if (m_nCurPage != PAGE_PROGRAM && isVisible())
        m_tab->setCurrentIndex(PAGE_PROGRAM);
    m_statusBar->showMessage(text, STATUS_NOTE_MS);
}

// Lends the servo line to one borrower at a time. A refusal returns false, names the present
// holder and changes nothing. Otherwise the shown page is deactivated while it still has the line,
// then the journal stops observing the session, which the borrower uses too, and the tabs and the
// page are disabled. A borrower that got true ends the loan through TakeLineBack().
bool CServoMain::LendLine(const QString& borrower)
{
    if (LineLent()) {
        m_statusBar->showMessage(QStringLiteral("%1 has the servo line.").arg(m_lineBorrower), STATUS_NOTE_MS);
        return false;
    }
    m_lineBorrower = borrower;
    m_pTabPages[m_nCurPage]->Deactivate();
    m_pSession->DetachConfigObserver(m_pJournal.get());
    m_tab->setEnabled(false);
    PageAt(m_nCurPage)->setEnabled(false);
    // Shown without a time limit, unlike the refusal above, so it stays until TakeLineBack()
    // clears it or another message replaces it.
    m_statusBar->showMessage(QStringLiteral("%1 has the servo line.").arg(borrower));
    return true;
}

// Undoes LendLine(), and does nothing when the line is not lent, so a borrower may call it without
// holding the line.
void CServoMain::TakeLineBack()
{
    if (!LineLent())
        return;
    m_lineBorrower.clear();
    // The journal observes again before the page is activated, so it does not miss what the
    // activation does on the session.
    m_pSession->AttachConfigObserver(m_pJournal.get());
    m_tab->setEnabled(true);
    PageAt(m_nCurPage)->setEnabled(true);
    // Cleared before Activate(), so that a message set during the activation is not wiped.
    m_statusBar->clearMessage();
    // When the page refuses to activate, FallBackToTest() may change m_nCurPage. The old index is
    // kept so that the page left can be hidden and the new one shown.
    const int old = m_nCurPage;
    if (!m_pTabPages[m_nCurPage]->Activate(ActivationReason::TabChange))
        FallBackToTest();
    if (m_nCurPage != old) {
        PageAt(old)->hide();
        PageAt(m_nCurPage)->show();
    }
    UpdateStatus();
}

// The hooks run when the window calls them, not here, so they give the values of that moment. They
// capture this, so the window must not call them once the main window is gone.
void CServoMain::ShowHealthCheck()
{
    if (!m_pCheckWindow) {
        CheckWindowHooks hooks;
        hooks.takeLine = [this] { return LendLine(QStringLiteral("The health check")); };
        hooks.giveLine = [this] { TakeLineBack(); };
        hooks.info = [this] {
            CheckReportInfo info;
            info.station = QSysInfo::machineHostName();
            const QString path = QString::fromStdString(m_pConnection->Status().path);
            // Simulation wins over a path; without either the report says "none".
            info.programmer = m_options.simulated ? QStringLiteral("simulated programmer")
                                                  : path.isEmpty() ? QStringLiteral("none") : path;
            return info;
        };
        // Read from the TEST page at each call, so a pulse setting changed after this window was
        // made is still picked up.
        hooks.pulse = [this] {
            PulseSettings pulse;
            pulse.width = m_pTestPage->m_wPulseWidth;
            pulse.period = m_pTestPage->m_wPulsePeriod;
            pulse.adjust = m_pTestPage->m_byPulseAdjust;
            return pulse;
        };
        hooks.keep = [this](const HistoryEntry& entry) { return KeepEntry(entry); };
        m_pCheckWindow = std::make_unique<CHealthCheckWindow>(*m_pSession, std::move(hooks));
        m_pCheckWindow->setWindowIcon(windowIcon());
    }
    Raise(m_pCheckWindow.get());
}

// This window gets only the two line hooks; unlike the health check and the frequency response, it
// is given none for keeping an entry in the history.
void CServoMain::ShowEndurance()
{
    if (!m_pEnduranceWindow) {
        CEnduranceWindow::LineHooks hooks;
        hooks.takeLine = [this] { return LendLine(QStringLiteral("The endurance run")); };
        hooks.giveLineBack = [this] { TakeLineBack(); };
        m_pEnduranceWindow = std::make_unique<CEnduranceWindow>(*m_pSession, hooks);
        m_pEnduranceWindow->setWindowIcon(windowIcon());
    }
    Raise(m_pEnduranceWindow.get());
}

// An empty string means the entry was kept; otherwise the text says where it was to go and why it
// failed. LastError() is read straight after the failed Record(), so the reason belongs to this
// entry.
QString CServoMain::KeepEntry(const HistoryEntry& entry)
{
    return m_pJournal->Record(entry) ? QString()
                                     : HistoryNotKeptText(m_pHistory->Where(), m_pJournal->LastError());
}

void CServoMain::ShowResponse()
{
    if (!m_pResponseWindow) {
        CResponseWindow::LineHooks hooks;
        // The name given here is the start of the status bar's sentence, as in "The frequency
        // response has the servo line."
        hooks.takeLine = [this] { return LendLine(QStringLiteral("The frequency response")); };
        hooks.giveLineBack = [this] { TakeLineBack(); };
        hooks.keep = [this](const HistoryEntry& entry) { return KeepEntry(entry); };
        m_pResponseWindow = std::make_unique<CResponseWindow>(*m_pSession, hooks);
        m_pResponseWindow->setWindowIcon(windowIcon());
    }
    Raise(m_pResponseWindow.get());
}

// Cancelling leaves the history as it was. After acceptance the history object itself is switched,
// not replaced, because the History and Compare windows were made with a reference to it.
void CServoMain::ShowHistoryDatabase()
{
    CHistoryDatabaseDialog dialog(HistorySettingsFile(), QString(), this, m_pHistory->File());
    if (dialog.exec() != QDialog::Accepted)
        return;
    History()->UseDatabase(dialog.InUse().url);
    // History is reloaded even while it is closed, Compare only while it is visible.
    if (m_pHistoryWindow)
        m_pHistoryWindow->Reload();
    if (m_pCompareWindow && m_pCompareWindow->isVisible())
        m_pCompareWindow->ReloadEntries();
    m_statusBar->showMessage(QStringLiteral("The history is kept in %1.").arg(m_pHistory->Where()), STATUS_NOTE_MS);
}

// With simulation on, "simulated" is shown even if the connection has a path.
void CServoMain::OnAbout()
{
    const LinkStatus status = m_pConnection->Status();
    QString programmer = QString::fromStdString(status.path);
    if (m_options.simulated)
        programmer = QStringLiteral("simulated");
    else if (programmer.isEmpty())
        programmer = QStringLiteral("none");
    // The four values go in through one arg() call, which replaces the markers in a single pass.
    // With chained calls, a "%1" inside a path would be taken for a marker.
    const QString text = QStringLiteral("Quelmar %1\n"
                                        "Test, set up and exercise a servo on its USB programmer.\n\n"
                                        "Qt %2\n"
                                        "%3\n"
                                        "Programmer: %4")
                             .arg(QStringLiteral(QUELMAR_VERSION), QString::fromLatin1(qVersion()),
                                  m_options.hidLibrary.isEmpty() ? QStringLiteral("HID: simulated programmer")
                                                                 : m_options.hidLibrary,
                                  programmer);
    Prompter().Message(this, text, QStringLiteral("About Quelmar"));
}

void CServoMain::OnGuide()
{
    if (!m_pGuide) {
        // Made without a parent, because m_pGuide takes ownership below; the guide is loaded once
        // and later calls show the same window.
        auto* browser = new CGuideBrowser;
        browser->setObjectName(QStringLiteral("guide"));
        browser->setOpenExternalLinks(true);
        // The guide; the README's where a build has none. Both come from the
        // resources by their URLs, so that a link from one to the other
        // ("../README.md#troubleshooting") opens it.
        const QString guide = QFile::exists(QStringLiteral(":/docs/docs/guide.md"))
                                  ? QStringLiteral("qrc:/docs/docs/guide.md")
                                  : QStringLiteral("qrc:/docs/README.md");
        // Given as a URL, the source is the base for relative links: from qrc:/docs/docs/guide.md,
        // "../README.md" leads to qrc:/docs/README.md. The call runs doSetSource(), which names
        // the headings.
        browser->setSource(QUrl(guide), QTextDocument::MarkdownResource);
        browser->setWindowTitle(QStringLiteral("Quelmar user guide"));
        browser->setWindowIcon(windowIcon());
        browser->resize(DluX(400), DluY(400));
        m_pGuide.reset(browser);
    }
    m_pGuide->show();
    m_pGuide->raise();
    m_pGuide->activateWindow();
}
