#include "app/servomain.h"
#include "app/windowplaces.h"
#include "pages/check/checkwindow.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include "connection/programmerconnection.h"
#include "history/configjournal.h"
#include "history/historydb.h"
#include "link/servosession.h"
#include "link/servousb.h"
#include "monitor/exchangelog.h"
#include "pages/history/comparewindow.h"
#include "pages/history/historywindow.h"
#include "pages/history/trialquestion.h"
#include "pages/endurance/endurancewindow.h"
#include "pages/response/responsewindow.h"
#include "pages/common/prompter.h"
#include "pages/common/servopage.h"
#include "pages/monitor/monitorwindow.h"
#include "pages/program/servopg.h"
#include "pages/scope/scopepage.h"
#include "pages/scope/scopetooltips.h"
#include "base/periodictimer.h"
#include "pages/test/servotest.h"
#include "pages/upgrade/upgradedlg.h"

using namespace mw;

namespace {

// Template of the tab control, in dialog units; the pages fill it below the
// tab strip.
constexpr int TAB_X = 7;
constexpr int TAB_Y = 7;
constexpr int TAB_W = 385;
constexpr int TAB_H = 299;
// Height of the page templates.
constexpr int PAGE_H = 287;

// The tab strip: tabs as tall as the strip that the tab control leaves above
// its pages, whatever height the style would give them.
class CTabStrip : public QTabBar {
public:
    using QTabBar::QTabBar;

    void SetTabHeight(int height)
    {
        m_nTabHeight = height;
        setFixedHeight(height);
        // Lays the tabs out again with the new height, also while hidden.
        setIconSize(iconSize());
    }

protected:
    QSize tabSizeHint(int index) const override { return Fit(QTabBar::tabSizeHint(index)); }
    QSize minimumTabSizeHint(int index) const override { return Fit(QTabBar::minimumTabSizeHint(index)); }

private:
    QSize Fit(QSize size) const
    {
        if (m_nTabHeight > 0)
            size.setHeight(m_nTabHeight);
        return size;
    }

    int m_nTabHeight = 0;
};

// The scroll area around the pages: no frame, its viewport in place at once
// (a hidden scroll area lays its viewport out only when shown).
class CPageScroll : public QScrollArea {
public:
    explicit CPageScroll(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(0, 0, 0, 0);
    }
};

} // namespace

CServoMain::CServoMain()
    : CDialogPage(nullptr, 399, 313)
{
    setWindowTitle(QStringLiteral("Quelmar"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The template is the least; SCOPE takes whatever the window has beyond it.
    SetResizable(true);
}

CServoMain::~CServoMain()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // A check, an endurance run or a frequency response still running stops
    // and gives the line back while the pages are there.
    m_pCheckWindow.reset();
    m_pEnduranceWindow.reset();
    m_pResponseWindow.reset();
    m_pMonitor.reset();
    m_pGuide.reset();
    m_pHistoryWindow.reset();
    m_pCompareWindow.reset();
    delete m_pProgramPage;
    delete m_pTestPage;
    delete m_pUpgradePage;
    delete m_pScopePage; // stops its sampler
    if (m_pSession && m_pJournal)
        m_pSession->DetachConfigObserver(m_pJournal.get());
    m_pJournal.reset();
    m_pHistory.reset();
    // Both observe the link.
    m_pConnection.reset();
    m_pLog.reset();
    m_pSession.reset();
    m_pServo.reset();
}

void CServoMain::Create()
{
    // The tab control and its pages lie on a canvas in a scroll area between
    // the bars: the canvas is at least the template, so where the window
    // cannot hold the template (a large font on a small screen) the template
    // keeps its places and scrolls.
    m_pScroll = new CPageScroll(this);
    m_pScroll->setObjectName(QStringLiteral("pageScroll"));
    m_pScroll->setFocusPolicy(Qt::NoFocus);
    m_pScroll->setWidgetResizable(true);
    m_pScroll->setBackgroundRole(QPalette::Window);
    m_pCanvas = new QWidget;
    m_pCanvas->setObjectName(QStringLiteral("pageCanvas"));
    m_pScroll->setWidget(m_pCanvas);
    m_tab = new CTabStrip(m_pCanvas);
    m_tab->setExpanding(true);
    m_tab->setDrawBase(true);
    Place(m_tab, IDC_TAB, TAB_X, TAB_Y, TAB_W, TAB_H);
    OnInitDialog();
}

void CServoMain::OnTemplateLaidOut()
{
    if (!m_tab)
        return;
    // The menu bar above the template and the status bar below it, each as
    // tall as it wants to be in this font; the window grows by them.
    if (m_menuBar && m_statusBar)
        SetTemplateMargins(QMargins(0, m_menuBar->sizeHint().height(), 0, m_statusBar->sizeHint().height()));
    LayOutAroundTemplate(); // lays out again when they change
}

void CServoMain::resizeEvent(QResizeEvent* event)
{
    CDialogPage::resizeEvent(event);
    LayOutAroundTemplate();
}

void CServoMain::LayOutAroundTemplate()
{
    if (!m_tab)
        return;
    const int menuHeight = m_menuBar ? m_menuBar->sizeHint().height() : 0;
    const int statusHeight = m_statusBar ? m_statusBar->sizeHint().height() : 0;
    if (m_menuBar && m_statusBar) {
        m_menuBar->setGeometry(0, 0, width(), menuHeight);
        m_statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
    }
    // The template is the least the canvas is; the window is at least the
    // template with its bars too, unless the screen is smaller: then it is
    // the screen, and the canvas scrolls.
    const QSize templateSize(DluX(TAB_X + TAB_W + TAB_X), DluY(TAB_Y + TAB_H + TAB_Y));
    m_pCanvas->setMinimumSize(templateSize);
    QSize least = templateSize + QSize(0, menuHeight + statusHeight);
    const QRect screen = CWindowPlaces::AvailableArea(this);
    if (screen.isValid()) {
        // Too tall for the screen: wide enough for the template beside the
        // scroll bar, where the screen has the room (and so the other way).
        const int bar = m_pScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pScroll);
        const QSize whole = least;
        if (whole.height() > screen.height())
            least.rwidth() += bar;
        if (whole.width() > screen.width())
            least.rheight() += bar;
        least = least.boundedTo(screen.size());
    }
    if (minimumSize() != least)
        setMinimumSize(least);
    m_pScroll->setGeometry(0, menuHeight, width(), std::max(0, height() - menuHeight - statusHeight));
    LayOutCanvas();
}

void CServoMain::LayOutCanvas()
{
    // The canvas is the window between its bars, less the menu bar above:
    // its places are the template's, moved up by the menu bar.
    const int menuHeight = m_menuBar ? m_menuBar->sizeHint().height() : 0;
    // The tab control's rectangle holds the strip on top and the pages below
    // it; the strip takes what the pages' templates leave. The pages show
    // this window's font, so their units are this window's. The strip and
    // the three template pages keep their places however large the window
    // is.
    const QRect area = TemplateRect(QRect(TAB_X, TAB_Y, TAB_W, TAB_H)).translated(0, -menuHeight);
    const int strip = std::max(1, area.height() - DluY(PAGE_H));
    static_cast<CTabStrip*>(m_tab)->SetTabHeight(strip);
    m_tab->setGeometry(area.left(), area.top(), area.width(), strip);
    for (QWidget* page : m_pPages) {
        if (page)
            page->move(area.left(), area.top() + strip);
    }
    // SCOPE fills the tab control's rectangle, and what the canvas has
    // beyond the template, up to the template's margins at the right and
    // the bottom.
    if (m_pScopePage) {
        const int rightMargin = DluX(TAB_X + TAB_W + TAB_X) - DluX(TAB_X + TAB_W);
        const int bottomMargin = DluY(TAB_Y + TAB_H + TAB_Y) - DluY(TAB_Y + TAB_H);
        const QPoint bottomRight(m_pCanvas->width() - rightMargin - 1, m_pCanvas->height() - bottomMargin - 1);
        m_pScopePage->setGeometry(QRect(QPoint(area.left(), area.top() + strip), bottomRight));
    }
}

void CServoMain::OnInitDialog()
{
    // One session on the link for every page that drives the servo line.
    m_pSession = std::make_unique<CServoSession>(*m_pServo);
    // The packet monitor's log records from the start, so that its times
    // count from the program's start and the window shows what came before
    // it was opened.
    m_pLog = std::make_unique<CExchangeLog>();
    m_pLog->Attach(*m_pServo);
    m_pConnection = std::make_unique<CProgrammerConnection>(*m_pSession, m_options.watcher);
    // The simulated programmer keeps a history apart from the real one's.
    m_pHistory = std::make_unique<CHistoryDb>(
        m_options.historyFile.isEmpty() ? HistoryDatabaseFile(m_options.simulated) : m_options.historyFile,
        HistoryDatabaseUrl(), m_options.simulated ? QStringLiteral("quelmar-sim") : QStringLiteral("quelmar"));
    // The entry files of earlier versions come in once the chooser is shown
    // (ImportOldHistory); entries kept meanwhile are not held up by them.
    // The journal sees every configuration read and write of the session,
    // whichever page made it.
    m_pJournal = std::make_unique<CConfigJournal>(m_pHistory.get());
    m_pSession->AttachConfigObserver(m_pJournal.get());
    m_pProgramPage = new ServoPG(m_pCanvas, m_pSession.get());
    m_pTestPage = new ServoTest(m_pCanvas, m_pSession.get());
    m_pUpgradePage = new CUpgradeDlg(m_pCanvas, m_pSession.get());

    {
        const QSignalBlocker block(m_tab);
        m_tab->addTab(QStringLiteral("TEST"));
        m_tab->addTab(QStringLiteral("PROGRAM"));
        m_tab->addTab(QStringLiteral("UPGRADE"));
        m_tab->addTab(QStringLiteral("SCOPE"));
    }

    m_pPages[PAGE_TEST] = m_pTestPage;
    m_pPages[PAGE_PROGRAM] = m_pProgramPage;
    m_pPages[PAGE_UPGRADE] = m_pUpgradePage;
    m_pTabPages[PAGE_TEST] = m_pTestPage;
    m_pTabPages[PAGE_PROGRAM] = m_pProgramPage;
    m_pTabPages[PAGE_UPGRADE] = m_pUpgradePage;
    m_pProgramPage->SetJournal(m_pJournal.get());

    // The pages lie under the tab strip, inside the tab control's rectangle
    // (test, program, upgrade), hidden until a tab shows one.
    for (QWidget* page : m_pPages)
        page->hide();

    if (m_options.simulated)
        setWindowTitle(QStringLiteral("Quelmar (simulated programmer)"));
    CreateMenus();
    CreateStatusBar();
    OnTemplateLaidOut();

    connect(m_tab, &QTabBar::currentChanged, this, [this](int) { OnTcnSelchangeTab(); });
    connect(m_pConnection.get(), &CProgrammerConnection::StatusChanged, this, &CServoMain::UpdateStatus);
    connect(m_pConnection.get(), &CProgrammerConnection::Unplugged, this, &CServoMain::OnUnplugged);
    connect(m_pConnection.get(), &CProgrammerConnection::Reconnected, this, &CServoMain::RestoreLine);
    connect(m_pTestPage, &ServoTest::StoppedWithoutProgrammer, this, &CServoMain::ShowUnplugNote);
    qApp->installEventFilter(this);
    // A sweep killed before it put its trial back: asked once the chooser
    // is up.
    QTimer::singleShot(0, this, [this] {
        const QString note = OfferTrialPutBack(this, *m_pHistory, *m_pProgramPage);
        if (!note.isEmpty())
            m_statusBar->showMessage(note, STATUS_NOTE_MS);
    });
}

CScopePage* CServoMain::ScopePage()
{
    if (!m_pScopePage) {
        m_pScopePage = new CScopePage(m_pCanvas, *m_pSession, std::make_unique<CThreadTimer>());
        m_pTabPages[PAGE_SCOPE] = m_pScopePage;
        SetScopeToolTips(m_pScopePage);
        connect(m_pScopePage, &CScopePage::Note, this,
                [this](const QString& text) { m_statusBar->showMessage(text, STATUS_NOTE_MS); });
        m_pScopePage->hide();
        LayOutAroundTemplate();
    }
    return m_pScopePage;
}

void CServoMain::ImportOldHistory()
{
    if (std::exchange(m_bOldHistoryImported, true))
        return;
    // The History window says how many came.
    m_pHistory->ImportFolder(m_options.historyFolder.isEmpty() ? HistoryFolder(m_options.simulated)
                                                               : m_options.historyFolder);
}

CHistoryDb* CServoMain::History()
{
    ImportOldHistory();
    return m_pHistory.get();
}

void CServoMain::CompleteAfterChooser()
{
    ImportOldHistory();
    ScopePage();
}

CServoPage* CServoMain::TabPage(int index)
{
    if (index == PAGE_SCOPE)
        ScopePage();
    return m_pTabPages[index];
}

QWidget* CServoMain::PageAt(int index)
{
    return TabPage(index)->Widget();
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
    PageAt(index)->show();
    UpdateStatus();
}

void CServoMain::OnTcnSelchangeTab()
{
    const int old = m_nCurPage;
    m_nCurPage = m_tab->currentIndex();
    // What the old page runs on the line stops before the new page's
    // requests; a page whose line could not be entered leaves TEST shown.
    TabPage(old)->Deactivate();
    if (!TabPage(m_nCurPage)->Activate(ActivationReason::TabChange))
        FallBackToTest();

    if (m_nCurPage != old) {
        PageAt(old)->hide();
        PageAt(m_nCurPage)->show();
    }
    UpdateStatus();
}

void CServoMain::closeEvent(QCloseEvent* event)
{
    if (m_pProgramPage && m_pProgramPage->HasUnwrittenChanges()
        && !AskQuestion(this, QStringLiteral("Discard the changes that are not written to the servo?"), APP_NAME,
                        QuestionDefault::No)) {
        event->ignore();
        return;
    }
    emit QuitRequested();
    event->accept();
}
