// The main window's menu bar: its menus, their actions and shortcuts.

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

namespace {

// Menus and actions are given object names as they are built, and Action later finds an action by
// that name, so the names act as keys and have to stay unique under the bar. Most entries lead
// straight to a slot of CServoMain. The page entries go through the tab bar instead, and the
// programmer submenu is filled only when it opens. Until CreateMenus has run there is no bar to
// search, and Action returns null.
QAction* AddAction(QMenu* menu, const QString& name, const QString& text, const QKeySequence& shortcut = {})
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    // A standard key such as Quit has no binding on some platforms and then arrives empty, like
    // the default argument; the entry stays usable from the menu alone.
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The key does not fire while a separate top-level window is the active one.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

} // namespace

// Call it once: a second call would put another bar beside the first. It touches no member but
// m_menuBar; the handlers read the others, such as m_tab, only when an entry is triggered.
void CServoMain::CreateMenus()
{
    m_menuBar = new QMenuBar(this);
    // The bar belongs to this window whatever the desktop offers, so that
    // the window's size is the same everywhere.
    m_menuBar->setNativeMenuBar(false);

    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    connect(AddAction(file, QStringLiteral("exportText"), QStringLiteral("&Export settings as text\u2026")),
            &QAction::triggered, this, &CServoMain::OnExportText);
    connect(AddAction(file, QStringLiteral("importText"), QStringLiteral("&Import settings from text\u2026")),
            &QAction::triggered, this, &CServoMain::OnImportText);
    file->addSeparator();
    // Goes through close() rather than ending the application directly, so the window's close
    // event is still delivered and can refuse.
    connect(AddAction(file, QStringLiteral("quit"), QStringLiteral("&Quit"), QKeySequence::Quit), &QAction::triggered,
            this, &QWidget::close);

    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    connect(AddAction(view, QStringLiteral("monitor"), QStringLiteral("&Packet monitor"),
                      QKeySequence(Qt::CTRL | Qt::Key_M)),
            &QAction::triggered, this, &CServoMain::ShowMonitor);
    view->addSeparator();
    // The pages from the keyboard: as a click on their tab.
    const char* pages[] = {"&TEST", "&PROGRAM", "&UPGRADE", "&SCOPE"};
    // The index is also the tab's index, so the captions must keep the order of the tabs. Names
    // count from 0 and keys from 1: i = 2 gives "page2", UPGRADE and Ctrl+3.
    for (int i = 0; i < 4; ++i) {
        QAction* page = AddAction(view, QStringLiteral("page%1").arg(i), QString::fromLatin1(pages[i]),
                                  QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)));
        // Not while a tool window has the line and the tabs wait.
        connect(page, &QAction::triggered, this, [this, i] {
            // Disabling the tab bar, as ShowEndurance does for a run, stops clicks but not
            // setCurrentIndex, which would still change the page.
            if (m_tab->isEnabled())
                m_tab->setCurrentIndex(i);
        });
    }
    view->addSeparator();
    // OnChooseProgrammer clears the submenu at each opening, which deletes the previous entries,
    // so no pointer to one may be kept. They get no object name, and Action cannot find them.
    QMenu* programmers = view->addMenu(QStringLiteral("P&rogrammer"));
    programmers->setObjectName(QStringLiteral("programmerMenu"));
    // Filled with the programmers present each time it opens: a search of
    // its own, and only then.
    connect(programmers, &QMenu::aboutToShow, this, [this, programmers] { OnChooseProgrammer(programmers); });

    QMenu* tools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    connect(AddAction(tools, QStringLiteral("history"), QStringLiteral("&History"), QKeySequence(Qt::CTRL | Qt::Key_H)),
            &QAction::triggered, this, &CServoMain::ShowHistory);
    connect(AddAction(tools, QStringLiteral("compare"), QStringLiteral("&Compare"),
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)),
            &QAction::triggered, this, &CServoMain::ShowCompare);
    connect(AddAction(tools, QStringLiteral("historyDatabase"), QStringLiteral("History &database\u2026")),
            &QAction::triggered, this, &CServoMain::ShowHistoryDatabase);
    tools->addSeparator();
    connect(AddAction(tools, QStringLiteral("healthCheck"), QStringLiteral("Health chec&k\u2026")),
            &QAction::triggered, this, &CServoMain::ShowHealthCheck);
    // Choosing it again brings the existing window forward, since ShowEndurance creates one only
    // the first time.
    connect(AddAction(tools, QStringLiteral("endurance"), QStringLiteral("&Endurance run\u2026")), &QAction::triggered,
            this, &CServoMain::ShowEndurance);
    connect(AddAction(tools, QStringLiteral("response"), QStringLiteral("&Frequency response…")),
            &QAction::triggered, this, &CServoMain::ShowResponse);
    tools->addSeparator();
    // Searches even when a programmer is connected, and OnReconnect reports the outcome in the
    // status bar.
    connect(AddAction(tools, QStringLiteral("reconnect"), QStringLiteral("&Search for the programmer"),
                      QKeySequence(Qt::Key_F5)),
            &QAction::triggered, this, &CServoMain::OnReconnect);

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    connect(AddAction(help, QStringLiteral("guide"), QStringLiteral("&User guide"), QKeySequence::HelpContents),
            &QAction::triggered, this, &CServoMain::OnGuide);
    connect(AddAction(help, QStringLiteral("about"), QStringLiteral("&About Quelmar")), &QAction::triggered, this,
            &CServoMain::OnAbout);
}

QAction* CServoMain::Action(const QString& name) const
{
    // The search is recursive, which it needs to be: actions are children of their menus, not of
    // the bar. An unknown name gives null, and so does a menu's name such as "fileMenu", because
    // only QAction objects match.
    return m_menuBar ? m_menuBar->findChild<QAction*>(name) : nullptr;
}
