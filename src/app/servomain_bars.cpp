// The main window beyond its pages: the menu bar, the status bar, the packet
// monitor and what happens when the programmer is unplugged and plugged in
// again.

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

// How long an event's note stays in the status bar.
constexpr int NOTE_MS = 8000;

QAction* AddAction(QMenu* menu, const QString& name, const QString& text, const QKeySequence& shortcut = {})
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

// The status bar's fields, from one snapshot of the connection.
QString ProgrammerText(const LinkStatus& status, bool simulated)
{
    switch (status.programmer) {
    case ProgrammerState::NotConnected:
        return QStringLiteral("Programmer: not connected");
    case ProgrammerState::Unplugged:
        return QStringLiteral("Programmer: unplugged");
    case ProgrammerState::Connected:
        break;
    }
    return QStringLiteral("Programmer: %1")
        .arg(simulated ? QStringLiteral("simulated") : QString::fromStdString(status.path));
}

// The outcome of the last request that expected a reply: "answered", "error
// byte" (answered, with the servo's error byte set), or why no reply was
// taken ("time-out", "unplugged", "bad checksum"...).
QString ServoText(const LinkStatus& status)
{
    if (!status.anyReply)
        return QStringLiteral("Servo: \u2013");
    if (status.lastReply == ExchangeOutcome::Ok)
        return QStringLiteral("Servo: answered");
    return QStringLiteral("Servo: %1").arg(QString::fromUtf8(MonitorOutcomeText(status.lastReply)));
}

QString LineText(const LinkStatus& status)
{
    switch (status.line) {
    case LineMode::Pulse:
        return QStringLiteral("Line: pulse generation");
    case LineMode::Bus:
        return QStringLiteral("Line: bus control");
    case LineMode::Unknown:
        break;
    }
    return QStringLiteral("Line: \u2013");
}

QString RoundTripText(const LinkStatus& status)
{
    if (!status.anyReply)
        return QStringLiteral("Round trip: \u2013");
    // A tenth of a millisecond is what a glance needs; the packet monitor
    // has the microseconds.
    return QStringLiteral("Round trip: %1 ms")
        .arg(QString::fromStdString(CValueCalc::FixedText(status.roundTripUs / 1000.0, 1)));
}

} // namespace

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
    for (int i = 0; i < 4; ++i) {
        QAction* page = AddAction(view, QStringLiteral("page%1").arg(i), QString::fromLatin1(pages[i]),
                                  QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)));
        connect(page, &QAction::triggered, this, [this, i] { m_tab->setCurrentIndex(i); });
    }
    view->addSeparator();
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
    tools->addSeparator();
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
    return m_menuBar ? m_menuBar->findChild<QAction*>(name) : nullptr;
}

void CServoMain::CreateStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(false);
    m_programmerLabel = new QLabel(m_statusBar);
    m_servoLabel = new QLabel(m_statusBar);
    m_lineLabel = new QLabel(m_statusBar);
    m_roundTripLabel = new QLabel(m_statusBar);
    m_programmerLabel->setObjectName(QStringLiteral("programmerStatus"));
    m_servoLabel->setObjectName(QStringLiteral("servoStatus"));
    m_lineLabel->setObjectName(QStringLiteral("lineStatus"));
    m_roundTripLabel->setObjectName(QStringLiteral("roundTripStatus"));
    m_programNoteLabel = new QLabel(m_statusBar);
    m_programNoteLabel->setObjectName(QStringLiteral("programNote"));
    m_programmerLabel->setToolTip(QStringLiteral("The programmer in use: its device node, or \"simulated\""));
    m_lineLabel->setToolTip(QStringLiteral("The servo line's mode, as the program last set it"));
    m_roundTripLabel->setToolTip(QStringLiteral("How long the last request took, until its answer"));
    // The fields side by side from the left; an event's note covers them
    // for a while, with the whole width for its text.
    for (QLabel* label : {m_programmerLabel, m_servoLabel, m_lineLabel, m_roundTripLabel})
        m_statusBar->addWidget(label);
    m_statusBar->addWidget(new QWidget(m_statusBar), 1);
    m_statusBar->addWidget(m_programNoteLabel);
    connect(m_pJournal.get(), &CConfigJournal::KnowledgeChanged, this, &CServoMain::UpdateStatus);
    // The PROGRAM note comes back when an event's note has gone.
    connect(m_statusBar, &QStatusBar::messageChanged, this, &CServoMain::UpdateStatus);
    // What was not kept, and why: an entry of the history, a parameter file.
    connect(m_pJournal.get(), &CConfigJournal::EntryFailed, this, [this](const QString& reason) {
        m_statusBar->showMessage(HistoryNotKeptText(m_pHistory->Where(), reason), NOTE_MS);
    });
    connect(m_pProgramPage, &ServoPG::SaveFailed, this,
            [this](const QString& text) { m_statusBar->showMessage(text, NOTE_MS); });
    connect(m_pUpgradePage, &CUpgradeDlg::Note, this,
            [this](const QString& text) { m_statusBar->showMessage(text, NOTE_MS); });
    UpdateStatus();
}

QString CServoMain::ProgramNoteText() const
{
    if (m_nCurPage != PAGE_PROGRAM || m_pJournal->AnythingKnown())
        return {};
    return QStringLiteral("Not read from servo");
}

void CServoMain::UpdateStatus()
{
    if (!m_statusBar)
        return;
    // Only texts that changed are set: a label repaints on every setText.
    const auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    const LinkStatus status = m_pConnection->Status();
    set(m_programmerLabel, ProgrammerText(status, m_options.simulated));
    set(m_servoLabel, ServoText(status));
    // The horn as the program knows it without asking: the goal it last
    // wrote and the position of the last status read that any page made.
    const QString servoTip =
        QStringLiteral("Whether the servo answered the last request that expects an answer, or why not\n%1")
            .arg(HornText(m_pSession->Record().goal, m_pLog ? m_pLog->LastPosition() : -1));
    if (m_servoLabel->toolTip() != servoTip)
        m_servoLabel->setToolTip(servoTip);
    set(m_lineLabel, LineText(status));
    set(m_roundTripLabel, RoundTripText(status));
    const QString note = ProgramNoteText();
    set(m_programNoteLabel, note);
    // An event's note is drawn where the fields are, which the bar hides
    // meanwhile; this note waits until it has gone, or the two would be
    // drawn over each other.
    m_programNoteLabel->setVisible(!note.isEmpty() && m_statusBar->currentMessage().isEmpty());
    m_programNoteLabel->setToolTip(note.isEmpty() ? QString()
                                                  : QStringLiteral("The PROGRAM page shows its own values, not the "
                                                                   "servo's: READ brings the servo's."));
}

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
                             NOTE_MS);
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
                             NOTE_MS);
    UpdateStatus();
}

bool CServoMain::eventFilter(QObject* watched, QEvent* event)
{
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
        m_statusBar->showMessage(QStringLiteral("The programmer is connected."), NOTE_MS);
        break;
    case CProgrammerConnection::SearchResult::Reconnected:
        break; // the line was put back, and the note says so
    case CProgrammerConnection::SearchResult::NotFound:
        m_statusBar->showMessage(QStringLiteral("No programmer was found."), NOTE_MS);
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
        QStringLiteral("The programmer at %1 could not be opened.").arg(QString::fromStdString(path)), NOTE_MS);
}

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
        const int revision = document()->revision();
        QTextBrowser::doSetSource(name, type);
        if (document()->revision() != revision) { // loaded, not only scrolled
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
        std::map<QString, int> seen; // a repeated heading gets "-1", "-2"...
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() == 0 || block.length() <= 1)
                continue;
            QString anchor = HeadingAnchor(block.text());
            const int count = seen[anchor]++;
            if (count > 0)
                anchor += QStringLiteral("-%1").arg(count);
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setAnchor(true);
            format.setAnchorNames({anchor});
            cursor.mergeCharFormat(format);
        }
    }
};

} // namespace

void CServoMain::ShowHistory()
{
    if (!m_pHistoryWindow) {
        m_pHistoryWindow = std::make_unique<CHistoryWindow>(*m_pHistory, *m_pJournal, *m_pProgramPage);
        m_pHistoryWindow->setWindowIcon(windowIcon());
    }
    Raise(m_pHistoryWindow.get());
}

void CServoMain::ShowCompare()
{
    if (!m_pCompareWindow) {
        m_pCompareWindow = std::make_unique<CCompareWindow>(*m_pHistory, *m_pJournal, *m_pProgramPage);
        m_pCompareWindow->setWindowIcon(windowIcon());
    }
    Raise(m_pCompareWindow.get());
}

void CServoMain::OnAbout()
{
    const LinkStatus status = m_pConnection->Status();
    QString programmer = QString::fromStdString(status.path);
    if (m_options.simulated)
        programmer = QStringLiteral("simulated");
    else if (programmer.isEmpty())
        programmer = QStringLiteral("none");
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
        auto* browser = new CGuideBrowser;
        browser->setObjectName(QStringLiteral("guide"));
        browser->setOpenExternalLinks(true);
        // The guide; the README's where a build has none. Both come from the
        // resources by their URLs, so that a link from one to the other
        // ("../README.md#troubleshooting") opens it.
        const QString guide = QFile::exists(QStringLiteral(":/docs/docs/guide.md"))
                                  ? QStringLiteral("qrc:/docs/docs/guide.md")
                                  : QStringLiteral("qrc:/docs/README.md");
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

// The PROGRAM page's settings as a commented `key = value` text, with every
// setting's name, value, unit and address.
void CServoMain::OnExportText()
{
    const QString path =
        Prompter().SaveFileName(this, {QStringLiteral("Settings text (*.txt)"), QStringLiteral("txt")});
    if (path.isEmpty())
        return;
    const SaveResult saved = SaveFileAtomically(path, SettingsText(m_pProgramPage->m_config));
    if (!saved.ok()) {
        ShowMessage(this, CannotSaveText(path, saved));
        return;
    }
    // Kept in a file, as SAVE keeps the page's settings.
    m_pProgramPage->MarkClean();
}

// A settings text onto the PROGRAM page: nothing is written, and the page
// holds unsaved changes unless the servo is known to hold the same. The
// whole text is checked first; a fault names its line and nothing is
// applied.
void CServoMain::OnImportText()
{
    QFile file;
    if (!OpenChosenFile(this, {QStringLiteral("Settings text (*.txt)"), QStringLiteral("txt")}, file))
        return;
    // Far more than any settings text; a larger file is not one.
    constexpr qint64 MAX_TEXT = 1 << 20;
    const QByteArray text = file.read(MAX_TEXT + 1);
    if (text.size() > MAX_TEXT) {
        ShowMessage(this, QStringLiteral("The settings were not imported: the file is too large for a settings text"));
        return;
    }
    const ParsedSettings parsed =
        ParseSettingsText(std::string_view(text.constData(), size_t(text.size())), m_pProgramPage->m_config);
    if (!parsed.ok) {
        ShowMessage(this, QStringLiteral("The settings were not imported: %1")
                              .arg(QString::fromStdString(parsed.error.message)));
        return;
    }
    m_pProgramPage->LoadImage(parsed.image.data());
    if (m_nCurPage != PAGE_PROGRAM)
        m_statusBar->showMessage(QStringLiteral("Settings imported onto the PROGRAM page; nothing was written."),
                                 NOTE_MS);
}
