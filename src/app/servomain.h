#pragma once

#include <memory>
#include <string>

#include "pages/common/dialogpage.h"

class CCompareWindow;
class CConfigJournal;
class CHistoryWindow;
class CDeviceWatcher;
class CEnduranceWindow;
class CResponseWindow;
class CHistoryDb;
struct HistoryEntry;
class CHealthCheckWindow;
class CExchangeLog;
class CMonitorWindow;
class CProgrammerConnection;
class CScopePage;
class CServoPage;
class CServoSession;
class CServoUsb;
class CUpgradeDlg;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QStatusBar;
class QTabBar;
class ServoPG;
class ServoTest;

namespace mw {
constexpr int IDC_TAB = 1010;
constexpr int PAGE_TEST = 0;
constexpr int PAGE_PROGRAM = 1;
constexpr int PAGE_UPGRADE = 2;
constexpr int PAGE_SCOPE = 3;
// How long an event's note stays in the status bar.
constexpr int STATUS_NOTE_MS = 8000;
} // namespace mw

// The main window: a tab strip over the TEST, PROGRAM, UPGRADE and SCOPE
// pages, with a menu bar above and a status bar below them. Each tab change
// first moves the programmer and the servo into the state the new page works
// in, through the page's own CServoPage::Activate. Owns the link, the
// session, the pages, the connection that follows the programmer being
// unplugged and plugged in again, and the exchange log of the packet
// monitor.
class CServoMain : public CDialogPage {
    Q_OBJECT
public:
    CServoMain();
    ~CServoMain() override;

    // How the window presents the programmer; set before Create().
    struct Options {
        // The simulated programmer: the title and the status bar say so.
        bool simulated = false;
        // Where device arrivals and removals come from; may stay null (none
        // come). Must outlive the window.
        CDeviceWatcher* watcher = nullptr;
        // Shown by Help > About: the HID library in use.
        QString hidLibrary;
        // The database file of the configuration history; empty:
        // HistoryDatabaseFile(simulated) ($XDG_DATA_HOME/quelmar/history.sqlite,
        // or history-simulated.sqlite). A shared database comes from
        // QUELMAR_DATABASE.
        QString historyFile;
        // The folder of entry files of earlier versions, imported once;
        // empty: HistoryFolder(simulated).
        QString historyFolder;
    };
    void SetOptions(const Options& options) { m_options = options; }

    // Builds the window from its template, hidden, and creates the pages
    // with the link, which must have been handed over before.
    void Create();

    // Selects tab `index` and shows its page (the chooser, once).
    void ShowPage(int index);
    // The page of tab `index` as the window switches to it and from it
    // (SCOPE made first when it is not there yet).
    CServoPage* TabPage(int index);

    // The user has selected another tab.
    void OnTcnSelchangeTab();

    std::unique_ptr<CServoUsb> m_pServo;
    QTabBar* m_tab = nullptr;
    // What the tab strip and the pages lie on, scrolled where the window is
    // smaller than the template.
    QWidget* PageCanvas() const { return m_pCanvas; }
    QScrollArea* PageScroll() const { return m_pScroll; }
    // The pages laid out from dialog templates, in tab order (SCOPE lays
    // itself out).
    QWidget* m_pPages[3] = {};
    int m_nCurPage = 0;
    ServoPG* m_pProgramPage = nullptr;
    ServoTest* m_pTestPage = nullptr;
    CUpgradeDlg* m_pUpgradePage = nullptr;
    // The session on the link, which every page uses.
    std::unique_ptr<CServoSession> m_pSession;
    // The fourth tab, on that session. The chooser does not show it, so it
    // is made when it is first needed: here, its tab, or the first idle
    // moment after the chooser was shown (CompleteAfterChooser).
    CScopePage* ScopePage();

    // What the chooser does not need, made once it has been shown, so that
    // it appears sooner: the SCOPE page and the import of the old history
    // folder. Each is also made at once by whatever needs it first.
    void CompleteAfterChooser();

    // Beyond the pages.
    CProgrammerConnection* Connection() const { return m_pConnection.get(); }
    CExchangeLog* Log() const { return m_pLog.get(); }
    CConfigJournal* Journal() const { return m_pJournal.get(); }
    // The history, with the old history folder imported.
    CHistoryDb* History();
    QMenuBar* MenuBar() const { return m_menuBar; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    // The packet monitor, made when first shown.
    CMonitorWindow* MonitorWindow() const { return m_pMonitor.get(); }
    void ShowMonitor();
    // Tools > History and Tools > Compare, made when first shown.
    void ShowHistory();
    void ShowCompare();
    // What History's or Compare's "Load into page" did, in the status bar,
    // with PROGRAM shown.
    void ShowLoadedNote(const QString& text);
    // Tools > History database: the Settings dialog of where the history is
    // kept; OK switches the history to the database then in use.
    void ShowHistoryDatabase();
    CHistoryWindow* HistoryWindow() const { return m_pHistoryWindow.get(); }
    CCompareWindow* CompareWindow() const { return m_pCompareWindow.get(); }
    // A tool window borrows the servo line from the page shown, for the length
    // of a health check or an endurance run: the page stops what it runs on
    // the line (as a tab change does), the journal lets go of the session
    // (the borrower's requests come from its own thread), and the tabs and
    // the page wait. False, and nothing changed, while another window has
    // the line. `borrower` names it in the status bar ("The health check").
    bool LendLine(const QString& borrower);
    // The line back to the page shown, activated as on a tab change (TEST
    // when that fails). A replug meanwhile puts the line back only here.
    void TakeLineBack();
    bool LineLent() const { return !m_lineBorrower.isEmpty(); }
    // Tools > Endurance run…, made when first shown.
    void ShowEndurance();
    CEnduranceWindow* EnduranceWindow() const { return m_pEnduranceWindow.get(); }
    // Tools > Frequency response…, made when first shown.
    void ShowResponse();
    // A tool window's entry kept through the journal, so that History shows
    // it at once and a failure reaches the status bar too: the message to
    // show when it was not kept, empty when it was.
    QString KeepEntry(const HistoryEntry& entry);
    CResponseWindow* ResponseWindow() const { return m_pResponseWindow.get(); }
    // Tools > Health check..., made when first shown. While a check runs the
    // shown page has let go of the line and the tabs are disabled.
    void ShowHealthCheck();
    CHealthCheckWindow* HealthCheckWindow() const { return m_pCheckWindow.get(); }
    // On PROGRAM, before anything was read from or written to the servo
    // since connecting: that the page does not show the servo's values.
    QString ProgramNoteText() const;
    // The menu's actions, by their object names ("quit", "monitor",
    // "reconnect", "guide", "about"...).
    QAction* Action(const QString& name) const;

signals:
    // Closing the window ends the program: whoever owns the window ends it.
    void QuitRequested();

protected:
    // OnClose: asks for the end of the program. While the PROGRAM page holds
    // settings neither written to the servo nor saved, asks first whether to
    // discard them; No keeps the window.
    void closeEvent(QCloseEvent* event) override;
    // Places the tab strip and the pages in the tab control's rectangle,
    // and the menu and status bars around them.
    void OnTemplateLaidOut() override;
    // The window made larger or smaller: SCOPE and the bars follow.
    void resizeEvent(QResizeEvent* event) override;
    // A user's click or key inside this window: where the programmer was
    // found gone and no device event has brought it back, one search first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    // Places the menu and status bars, the tab strip and the pages for the
    // window's size: the template pages where their template puts them,
    // SCOPE over the rest.
    void LayOutAroundTemplate();
    // Places the tab strip and the pages on the canvas for its size.
    void LayOutCanvas();
    void CreateMenus();
    void CreateStatusBar();
    void UpdateStatus();
    // After the programmer was connected again: puts the servo line back
    // into the state the shown page works in, and says so.
    void RestoreLine();
    void OnUnplugged();
    // "The programmer was unplugged." and, when one was named, what stopped
    // ("polling", "sampling").
    void ShowUnplugNote(const QString& stopped);
    // Where putting the line into a page's state failed: TEST, with the
    // pulse and no probe (its FallBack activation); the caller shows the
    // page.
    void FallBackToTest();
    void OnReconnect();
    void OnChooseProgrammer(QMenu* menu);
    // The user's choice among the programmers present.
    void ChooseProgrammer(const std::string& path);
    void OnAbout();
    void OnGuide();
    void OnExportText();
    void OnImportText();
    // The page of tab `index`.
    QWidget* PageAt(int index);
    // The entry files of earlier versions into the history, once.
    void ImportOldHistory();
    // Selects a tab from the program, which is no user's selection.
    void SelectTab(int index);

    Options m_options;
    std::unique_ptr<CExchangeLog> m_pLog;
    std::unique_ptr<CProgrammerConnection> m_pConnection;
    std::unique_ptr<CHistoryDb> m_pHistory;
    std::unique_ptr<CConfigJournal> m_pJournal;
    std::unique_ptr<CMonitorWindow> m_pMonitor;
    std::unique_ptr<CHistoryWindow> m_pHistoryWindow;
    std::unique_ptr<CCompareWindow> m_pCompareWindow;
    std::unique_ptr<CEnduranceWindow> m_pEnduranceWindow;
    std::unique_ptr<CResponseWindow> m_pResponseWindow;
    std::unique_ptr<CHealthCheckWindow> m_pCheckWindow;
    std::unique_ptr<QWidget> m_pGuide;
    QMenuBar* m_menuBar = nullptr;
    QStatusBar* m_statusBar = nullptr;
    // Between the bars: the canvas the tab strip and the pages lie on.
    QScrollArea* m_pScroll = nullptr;
    QWidget* m_pCanvas = nullptr;
    QLabel* m_programmerLabel = nullptr;
    QLabel* m_servoLabel = nullptr;
    QLabel* m_lineLabel = nullptr;
    QLabel* m_roundTripLabel = nullptr;
    QLabel* m_programNoteLabel = nullptr;
    quint64 m_lastActionStamp = 0; // of the user's last action, for its search
    bool m_bChangingProgrammer = false; // the user's choice is being connected
    QString m_lineBorrower;             // the tool window that has the line (LendLine)
    CServoPage* m_pTabPages[4] = {};     // every page made, in tab order
    CScopePage* m_pScopePage = nullptr;  // ScopePage()
    bool m_bOldHistoryImported = false;  // ImportOldHistory()
};
