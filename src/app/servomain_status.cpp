// The main window's status bar: the programmer, the servo's last answer, the
// line mode and the round trip, from one snapshot of the connection, and
// PROGRAM's note while nothing was read from the servo.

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
#include "pages/common/accessiblevalues.h"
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
QString ReplyText(const LinkStatus& status)
{
    if (!status.anyReply)
        return QStringLiteral("\u2013");
    if (status.lastReply == ExchangeOutcome::Ok)
        return QStringLiteral("answered");
    return QString::fromUtf8(MonitorOutcomeText(status.lastReply));
}

// While the programmer generates the pulse the servo is not asked anything:
// the field says there is no position to show rather than an old answer,
// unless the last request failed (the probe on the way in), which stays in
// sight.
QString ServoText(const LinkStatus& status)
{
    if (status.line == LineMode::Pulse && (!status.anyReply || status.lastReply == ExchangeOutcome::Ok))
        return QStringLiteral("Servo: no feedback (pulse mode)");
    return QStringLiteral("Servo: %1").arg(ReplyText(status));
}

QString ServoToolTip(const LinkStatus& status, const QString& horn)
{
    if (status.line == LineMode::Pulse) {
        return QStringLiteral("In pulse mode the programmer only sends the pulse and the servo answers nothing: "
                              "TEST's Position is not a reading. Robot mode (3.Mode) reads the servo's "
                              "position.\nThe last request that expects an answer: %1\n%2")
            .arg(ReplyText(status), horn);
    }
    return QStringLiteral("Whether the servo answered the last request that expects an answer, or why not\n%1")
        .arg(horn);
}

// pulseOn: false while TEST's fail-safe test has the pulse switched off.
QString LineText(const LinkStatus& status, bool pulseOn)
{
    switch (status.line) {
    case LineMode::Pulse:
        return pulseOn ? QStringLiteral("Line: pulse generation")
                       : QStringLiteral("Line: pulse off (fail-safe)");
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
    // A note is said as it appears, not only shown.
    connect(m_statusBar, &QStatusBar::messageChanged, this, [this](const QString& text) { Announce(m_statusBar, text); });
    // What was not kept, and why: an entry of the history, a parameter file.
    connect(m_pJournal.get(), &CConfigJournal::EntryFailed, this, [this](const QString& reason) {
        m_statusBar->showMessage(HistoryNotKeptText(m_pHistory->Where(), reason), STATUS_NOTE_MS);
    });
    connect(m_pProgramPage, &ServoPG::Note, this,
            [this](const QString& text) { m_statusBar->showMessage(text, STATUS_NOTE_MS); });
    connect(m_pTestPage, &ServoTest::Note, this,
            [this](const QString& text) { m_statusBar->showMessage(text, STATUS_NOTE_MS); });
    connect(m_pUpgradePage, &CUpgradeDlg::Note, this,
            [this](const QString& text) { m_statusBar->showMessage(text, STATUS_NOTE_MS); });
    // SCOPE's notes are connected when the page is made (ScopePage()).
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
        ServoToolTip(status, HornText(m_pSession->Record().goal, m_pLog ? m_pLog->LastPosition() : -1));
    if (m_servoLabel->toolTip() != servoTip)
        m_servoLabel->setToolTip(servoTip);
    set(m_lineLabel, LineText(status, m_pTestPage->PulseOutputOn()));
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
