#pragma once

#include <memory>

#include "pages/common/dialogpage.h"

class CScopePage;
class CServoSession;
class CServoUsb;
class CUpgradeDlg;
class QTabBar;
class ServoPG;
class ServoTest;

namespace mw {
constexpr int IDC_TAB = 1010;
constexpr int PAGE_TEST = 0;
constexpr int PAGE_PROGRAM = 1;
constexpr int PAGE_UPGRADE = 2;
constexpr int PAGE_SCOPE = 3;
} // namespace mw

// The main window: a tab strip over the TEST, PROGRAM and UPGRADE pages.
// Each tab change first moves the programmer and the servo into the state
// the new page works in. Owns the link and the three pages.
class CServoMain : public CDialogPage {
    Q_OBJECT
public:
    CServoMain();
    ~CServoMain() override;

    // Builds the window from its template, hidden, and creates the pages
    // with the link, which must have been handed over before.
    void Create();

    // Selects tab `index` and shows its page (the chooser, once).
    void ShowPage(int index);

    // The user has selected another tab.
    void OnTcnSelchangeTab();

    std::unique_ptr<CServoUsb> m_pServo;
    QTabBar* m_tab = nullptr;
    QWidget* m_pPages[3] = {};
    int m_nCurPage = 0;
    ServoPG* m_pProgramPage = nullptr;
    ServoTest* m_pTestPage = nullptr;
    CUpgradeDlg* m_pUpgradePage = nullptr;
    // The fourth tab; on the session that the link serves.
    std::unique_ptr<CServoSession> m_pSession;
    CScopePage* m_pScopePage = nullptr;

signals:
    // Closing the window ends the program: whoever owns the window ends it.
    void QuitRequested();

protected:
    // OnClose: asks for the end of the program.
    void closeEvent(QCloseEvent* event) override;
    // Places the tab strip and the pages in the tab control's rectangle.
    void OnTemplateLaidOut() override;

private:
    void OnInitDialog();
    // The page of tab `index`.
    QWidget* PageAt(int index) const;
    // Selects a tab from the program, which is no user's selection.
    void SelectTab(int index);
};
