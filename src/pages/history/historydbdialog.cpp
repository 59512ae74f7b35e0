/*
 * Lets the user pick where the history is kept: in the desk file alone or in a shared PostgreSQL
 * database. The constructor fills the widgets from the stored address, and from then on the
 * buttons and the address field are the state that ChosenUrl() reads. The connection test, InUse()
 * and Apply() go through ChosenUrl(), so they work on the same address without its password. OK
 * ends in done(), which stores the choice through Apply() before the dialog may close.
 */
#include "pages/history/historydbdialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "history/historydb.h"
#include "pages/common/prompter.h"
#include "pages/common/wrapheight.h"

namespace {

const QString TITLE = QStringLiteral("History database");

QLabel* NoteLabel(QWidget* parent)
{
    // These labels show server errors and addresses, so the text is kept plain: Qt would otherwise
    // guess from the content whether to render it as rich text.
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CHistoryDatabaseDialog::CHistoryDatabaseDialog(const QString& settingsFile, const QString& option, QWidget* parent,
                                               const QString& deskFile)
    : QDialog(parent)
    , m_settingsFile(settingsFile)
    , m_option(option)
{
    setWindowTitle(TITLE);
    m_desk = new QRadioButton(QStringLiteral("Keep the history in this computer's file only"), this);
    m_desk->setToolTip(QDir::toNativeSeparators(deskFile.isEmpty() ? HistoryDatabaseFile(false) : deskFile));
    m_shared = new QRadioButton(QStringLiteral("Keep the history in a shared PostgreSQL database:"), this);
    m_shared->setToolTip(QStringLiteral("The stations of a production line share one database; while it cannot be\n"
                                        "reached, entries wait in this computer's file and are sent later."));
    auto* group = new QButtonGroup(this);
    group->addButton(m_desk);
    group->addButton(m_shared);
    m_url = new QLineEdit(this);
    m_url->setPlaceholderText(QStringLiteral("postgresql://USER@HOST:PORT/DB"));
    m_url->setToolTip(QStringLiteral("The shared database's address, postgresql://USER@HOST:PORT/DB"));
    m_url->setClearButtonEnabled(true);
    m_test = new QPushButton(QStringLiteral("Test connection"), this);
    m_testResult = NoteLabel(this);
    m_password = NoteLabel(this);
    m_password->setText(QStringLiteral("The entries in this computer's file go to the shared database once it "
                                       "answers, and leave the file. No password is kept here. Put it in ~/.pgpass "
                                       "(HOST:PORT:DB:USER:PASSWORD, readable by you alone), where PostgreSQL "
                                       "finds it; a password typed in the address is left out."));
    m_decided = NoteLabel(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* urlRow = new QHBoxLayout;
    urlRow->addSpacing(fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    urlRow->addWidget(m_url, 1);
    urlRow->addWidget(m_test);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_desk);
    layout->addWidget(m_shared);
    layout->addLayout(urlRow);
    layout->addWidget(m_testResult);
    layout->addWidget(m_password);
    layout->addWidget(m_decided);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // An empty stored address stands for the desk file alone, so it also decides which button
    // starts checked.
    const QString stored = StoredHistoryDatabase(m_settingsFile);
    m_url->setText(stored);
    (stored.isEmpty() ? m_desk : m_shared)->setChecked(true);
    const HistoryDatabaseChoice inUse = ChooseHistoryDatabase(m_option, stored);
    using From = HistoryDatabaseChoice::From;
    if (inUse.from == From::Option || inUse.from == From::Environment) {
        m_decided->setText(QStringLiteral("%1 is set to %2: it decides where the history is kept while it is set. "
                                          "The choice made here is kept for when it is not.")
                               .arg(inUse.from == From::Option ? QStringLiteral("--database")
                                                               : QStringLiteral("QUELMAR_DATABASE"),
                                    HistoryUrlWithoutPassword(inUse.url)));
    }
    m_decided->setVisible(!m_decided->text().isEmpty());

    connect(m_desk, &QRadioButton::clicked, this, &CHistoryDatabaseDialog::UpdateControls);
    connect(m_shared, &QRadioButton::clicked, this, &CHistoryDatabaseDialog::UpdateControls);
    // textEdited reports the user's typing and not setText(), so code that fills the field must
    // call UpdateControls() itself. The old test result goes because it was for another address.
    connect(m_url, &QLineEdit::textEdited, this, [this] {
        m_testResult->clear();
        UpdateControls();
    });
    connect(m_test, &QPushButton::clicked, this, &CHistoryDatabaseDialog::OnTest);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    UpdateControls();
    // The test's error and the ~/.pgpass advice wrap: the dialog grows down
    // for them.
    KeepTallEnoughForWrappedText(this);
}

void CHistoryDatabaseDialog::UpdateControls()
{
    // Blanks count as no address: a field holding three spaces leaves the test button disabled.
    const bool shared = m_shared->isChecked();
    m_url->setEnabled(shared);
    m_test->setEnabled(shared && !m_url->text().trimmed().isEmpty());
    m_password->setVisible(shared);
}

// Empty stands for the desk file alone. The text typed for the shared database stays in its field,
// so choosing that button again brings it back into use.
QString CHistoryDatabaseDialog::ChosenUrl() const
{
    return m_shared->isChecked() ? HistoryUrlWithoutPassword(m_url->text().trimmed()) : QString();
}

// Reads the buttons as they stand, so it matches what is kept only after Apply() has succeeded.
HistoryDatabaseChoice CHistoryDatabaseDialog::InUse() const
{
    return ChooseHistoryDatabase(m_option, ChosenUrl());
}

void CHistoryDatabaseDialog::OnTest()
{
    // As it will be used: without the password, which comes from ~/.pgpass.
    const QString url = ChosenUrl();
    m_testResult->setText(QStringLiteral("Connecting to %1\u2026").arg(url));
    // The test holds up the event loop of this thread, so the message is painted at once; a queued
    // update would be drawn only after the test.
    m_testResult->repaint();
    // Override cursors stack: a return added before the restore below would leave the wait cursor
    // on.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QString what;
    const bool ok = TestHistoryServer(url, &what);
    QGuiApplication::restoreOverrideCursor();
    // Both values go in with one arg() call: with chained calls, a %20 inside the address would be
    // taken for a place marker.
    QString text = ok ? QStringLiteral("Connected to %1 (%2).").arg(url, what)
                      : QStringLiteral("Could not connect to %1: %2").arg(url, what);
    if (HistoryUrlHasPassword(m_url->text().trimmed()))
        text += QStringLiteral("\nThe password typed in the address was left out, as it will be when kept.");
    m_testResult->setText(text);
}

bool CHistoryDatabaseDialog::Apply(QString* why)
{
    // A blank address would make ChosenUrl() empty, which would be stored as the choice of the
    // desk file alone; it is refused instead. `why` must not be null.
    if (m_shared->isChecked() && m_url->text().trimmed().isEmpty()) {
        *why = QStringLiteral("no address of the shared database was given");
        return false;
    }
    return StoreHistoryDatabase(ChosenUrl(), why, m_settingsFile);
}

void CHistoryDatabaseDialog::done(int result)
{
    // Both accept() and reject() end here. Returning without QDialog::done() keeps the dialog open
    // with what was typed, so the user can correct it; Cancel stores nothing.
    if (result == QDialog::Accepted) {
        QString why;
        if (!Apply(&why)) {
            ShowMessage(this, QStringLiteral("The history database was not changed: %1.").arg(why));
            return;
        }
    }
    QDialog::done(result);
}
