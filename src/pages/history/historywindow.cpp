/*
 * Shows the stored history in a filtered table and runs commands on the selected entry or on old
 * entries. The filter boxes, directly or through the typing timer, end in ApplyFilter, which hands
 * a HistoryFilter to the model; the model's Counted signal then brings ShowCountAndNotes to fill
 * in the count and the notes. The journal's signals add new rows or show why an entry was not
 * kept, and m_added remembers additions that came while the window was hidden. Loading, comparing
 * and copying go through SelectedEntry, whereas removal works on the store itself and then reads
 * the table again.
 */
#include "pages/history/historywindow.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "history/configjournal.h"
#include "history/historydb.h"
#include "pages/common/prompter.h"
#include "pages/history/historytexts.h"
#include "pages/program/servopg.h"

namespace {

const QString TITLE = QStringLiteral("History");
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm");
// Typing in a filter box waits this long for the next key.
constexpr int TYPING_PAUSE_MS = 300;

QString EntriesText(int count)
{
    return count == 1 ? QStringLiteral("1 history entry") : QStringLiteral("%1 history entries").arg(count);
}

QLineEdit* FilterEdit(QWidget* parent, const QString& placeholder, const QString& tip)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(tip);
    edit->setClearButtonEnabled(true);
    return edit;
}

} // namespace

CHistoryWindow::CHistoryWindow(CHistoryDb& store, CConfigJournal& journal, ServoPG& page, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_page(page)
{
    setWindowTitle(TITLE);

    // The filters.
    const QDateTime now = QDateTime::currentDateTime();
    m_useSince = new QCheckBox(QStringLiteral("From"), this);
    m_useSince->setToolTip(QStringLiteral("Show only the entries made from this time on (local time)."));
    m_since = new QDateTimeEdit(now.addDays(-7), this);
    m_since->setDisplayFormat(TIME_FORMAT);
    m_since->setCalendarPopup(true);
    m_since->setEnabled(false);
    m_useUntil = new QCheckBox(QStringLiteral("To"), this);
    m_useUntil->setToolTip(QStringLiteral("Show only the entries made before this time (local time)."));
    m_until = new QDateTimeEdit(now.addDays(1), this);
    m_until->setDisplayFormat(TIME_FORMAT);
    m_until->setCalendarPopup(true);
    m_until->setEnabled(false);
    m_since->setAccessibleName(QStringLiteral("Entries from"));
    m_until->setAccessibleName(QStringLiteral("Entries to"));
    m_kind = new QComboBox(this);
    m_kind->setAccessibleName(QStringLiteral("Kind of entry"));
    m_kind->setToolTip(QStringLiteral("Show only the entries of one kind."));
    // The item's data is a bit mask of kinds, which FilterOfBoxes passes on as it is; 0 means no
    // restriction. A kind with value 2 gets 1u << 2 = 4, so kind values must stay below the number
    // of bits in an unsigned.
    m_kind->addItem(QStringLiteral("Every kind"), 0u);
    for (HistoryKind kind : HistoryKindsShown())
        m_kind->addItem(HistoryKindText(kind), 1u << unsigned(kind));
    m_station = FilterEdit(this, QStringLiteral("Station"),
                           QStringLiteral("Show only the entries of the station of this name (its host name)."));
    m_source = FilterEdit(this, QStringLiteral("Source"),
                          QStringLiteral("Show only the entries whose source holds this text (\"SET\", a file's name)."));
    m_text = FilterEdit(this, QStringLiteral("Text"),
                        QStringLiteral("Show only the entries whose source, station or program holds this text."));
    // Each key typed starts the timer again, so ApplyFilter runs once, 300 ms after the last key,
    // not once per letter.
    m_typing = new QTimer(this);
    m_typing->setSingleShot(true);
    m_typing->setInterval(TYPING_PAUSE_MS);
    m_countLabel = new QLabel(this);

    m_model = new CHistoryModel(store, this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setAccessibleName(QStringLiteral("History entries"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows it does not show.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Widths in digits of the columns before COL_CHANGES, which takes the rest as the stretched
    // last section. The list goes by column number, so a column added or moved in the model needs
    // its width here too; with a digit 8 pixels wide, 21 gives 168 pixels.
    const int widths[COL_CHANGES] = {21, 9, 24, 14, 10};
    for (int c = 0; c < COL_CHANGES; ++c)
        m_table->setColumnWidth(c, widths[c] * digit);

    m_load = new QPushButton(QStringLiteral("Load into page"), this);
    m_load->setToolTip(QStringLiteral("Puts the selected entry on the PROGRAM page, as OPEN puts a file there.\n"
                                      "Nothing is written to the servo until you write it."));
    m_compare = new QPushButton(QStringLiteral("Compare"), this);
    m_compare->setToolTip(QStringLiteral("Shows the selected entry beside the PROGRAM page, setting by setting."));
    auto* copy = new QAction(QStringLiteral("Copy ID"), m_table);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut acts only while the table itself has the focus, so Ctrl+C in a filter box still
    // copies that box's text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    m_table->addAction(copy);
    connect(copy, &QAction::triggered, this, &CHistoryWindow::CopySelectedId);
    m_remove = new QPushButton(QStringLiteral("Remove entries older than \u2026"), this);
    m_days = new QSpinBox(this);
    // 0 is allowed and puts the cutoff at the present moment, so that the whole history up to then
    // is up for removal.
    m_days->setRange(0, 36500);
    m_days->setValue(30);
    m_days->setSuffix(QStringLiteral(" days"));

    m_status = new QLabel(this);
    m_notKept = new QLabel(this);
    m_notKept->setObjectName(QStringLiteral("historyNotKept"));
    m_notKept->setWordWrap(true);
    m_notKept->setTextFormat(Qt::PlainText);
    m_notKept->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notes = new QLabel(this);
    m_notes->setWordWrap(true);
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notes->hide(); // until the store's notes are in

    auto* filters = new QGridLayout;
    filters->addWidget(m_useSince, 0, 0);
    filters->addWidget(m_since, 0, 1);
    filters->addWidget(m_useUntil, 0, 2);
    filters->addWidget(m_until, 0, 3);
    filters->addWidget(m_kind, 0, 4);
    filters->addWidget(m_countLabel, 0, 5);
    filters->addWidget(m_station, 1, 0, 1, 2);
    filters->addWidget(m_source, 1, 2, 1, 2);
    filters->addWidget(m_text, 1, 4, 1, 2);
    filters->setColumnStretch(1, 1);
    filters->setColumnStretch(3, 1);
    filters->setColumnStretch(5, 1);
    auto* controls = new QHBoxLayout;
    controls->addWidget(m_load);
    controls->addWidget(m_compare);
    controls->addStretch(1);
    controls->addWidget(m_remove);
    controls->addWidget(m_days);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addLayout(controls);
    layout->addWidget(m_status);
    layout->addWidget(m_notKept);
    layout->addWidget(m_notes);

    // User-only signals: the boxes set from code run nothing.
    connect(m_useSince, &QCheckBox::clicked, this, [this](bool on) {
        m_since->setEnabled(on);
        ApplyFilter();
    });
    connect(m_useUntil, &QCheckBox::clicked, this, [this](bool on) {
        m_until->setEnabled(on);
        ApplyFilter();
    });
    connect(m_since, &QDateTimeEdit::editingFinished, this, &CHistoryWindow::ApplyFilter);
    connect(m_until, &QDateTimeEdit::editingFinished, this, &CHistoryWindow::ApplyFilter);
    connect(m_kind, QOverload<int>::of(&QComboBox::activated), this, &CHistoryWindow::ApplyFilter);
    for (QLineEdit* edit : {m_station, m_source, m_text}) {
        connect(edit, &QLineEdit::textEdited, m_typing, QOverload<>::of(&QTimer::start));
        connect(edit, &QLineEdit::returnPressed, this, &CHistoryWindow::ApplyFilter);
    }
    connect(m_typing, &QTimer::timeout, this, &CHistoryWindow::ApplyFilter);
    // Needs setModel to have run, since that call gives the view a new selection model and this
    // connection would stay with the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CHistoryWindow::UpdateButtons);
    // A reset clears the selection without selectionChanged, so the buttons must be brought up to
    // date here as well.
    connect(m_model, &QAbstractItemModel::modelReset, this, &CHistoryWindow::UpdateButtons);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &CHistoryWindow::UpdateButtons);
    connect(m_model, &CHistoryModel::Counted, this, &CHistoryWindow::ShowCountAndNotes);
    connect(m_load, &QPushButton::clicked, this, &CHistoryWindow::OnLoadIntoPage);
    connect(m_compare, &QPushButton::clicked, this, [this] {
        if (const HistoryEntry* entry = SelectedEntry())
            emit CompareRequested(entry->id);
    });
    connect(m_remove, &QPushButton::clicked, this, &CHistoryWindow::OnRemoveOlder);
    connect(&journal, &CConfigJournal::EntryAdded, this, &CHistoryWindow::OnEntryAdded);
    connect(&journal, &CConfigJournal::EntryFailed, this, &CHistoryWindow::ShowNotKept);
    // Takes up a failure from before the window was made, whose signal it missed; with no error
    // the empty text hides the line.
    ShowNotKept(journal.LastError());

    resize(120 * digit, 30 * (fontMetrics().height() + 8));
    Reload();
}

// A box left unticked leaves its time invalid, which ShowCountAndNotes reads as no bound. The
// edits hold local time and the filter gets UTC: 14:00 at UTC+2 becomes 12:00. Texts are trimmed,
// so a box with only spaces does not filter.
HistoryFilter CHistoryWindow::FilterOfBoxes() const
{
    HistoryFilter filter;
    if (m_useSince->isChecked())
        filter.since = m_since->dateTime().toUTC();
    if (m_useUntil->isChecked())
        filter.until = m_until->dateTime().toUTC();
    filter.kinds = m_kind->currentData().toUInt();
    filter.station = m_station->text().trimmed();
    filter.source = m_source->text().trimmed();
    filter.text = m_text->text().trimmed();
    return filter;
}

void CHistoryWindow::ApplyFilter()
{
    // Enter or another box may get here while the timer still runs; stopping it keeps the same
    // filter from being applied a second time.
    m_typing->stop();
    // The new read takes in entries added while the window was hidden, so showEvent has nothing
    // left to catch up on.
    m_added = false;
    m_model->SetFilter(FilterOfBoxes());
    m_countLabel->setText(QStringLiteral("Reading\u2026"));
}

void CHistoryWindow::Reload()
{
    m_added = false;
    m_model->Reload();
    m_countLabel->setText(QStringLiteral("Reading\u2026"));
}

void CHistoryWindow::ShowCountAndNotes()
{
    const int shown = m_model->rowCount();
    // The model's filter is used, not the boxes, which may already hold text still waiting for the
    // typing pause. With 12 of 340 entries shown the label reads "12 of 340 history entries";
    // without a filter it is "340 history entries".
    const HistoryFilter& filter = m_model->Filter();
    const bool filtered = filter.since.isValid() || filter.until.isValid() || filter.kinds || !filter.station.isEmpty()
                          || !filter.source.isEmpty() || !filter.text.isEmpty();
    m_countLabel->setText(filtered ? QStringLiteral("%1 of %2").arg(shown).arg(EntriesText(m_model->Total()))
                                   : EntriesText(shown));
    const QStringList& notes = m_model->Notes();
    m_notes->setText(notes.join(QLatin1Char('\n')));
    m_notes->setVisible(!notes.isEmpty());
    UpdateButtons();
}

void CHistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Several entries may have come while the window was hidden; one EntriesAdded covers them, and
    // clearing the flag keeps a later show from asking again.
    if (m_added) {
        m_added = false;
        m_model->EntriesAdded();
    }
}

void CHistoryWindow::ShowNotKept(const QString& reason)
{
    m_notKept->setText(reason.isEmpty() ? QString() : HistoryNotKeptText(m_store.Where(), reason));
    m_notKept->setVisible(!reason.isEmpty());
}

void CHistoryWindow::OnEntryAdded()
{
    // A kept entry ends the last failure, so its line goes even when the window is hidden and the
    // rows have to wait.
    ShowNotKept(QString());
    if (!isVisible()) {
        m_added = true;
        return;
    }
    m_model->EntriesAdded();
}

const HistoryEntry* CHistoryWindow::SelectedEntry() const
{
    // Single selection of whole rows gives at most one row here. The pointer comes from the model,
    // so callers check it and use it at once, or copy the entry as OnLoadIntoPage does.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_model->Entry(rows.front().row());
}

void CHistoryWindow::UpdateButtons()
{
    m_load->setEnabled(SelectedEntry() != nullptr);
    m_compare->setEnabled(SelectedEntry() != nullptr);
}

bool CHistoryWindow::CopySelectedId()
{
    const HistoryEntry* entry = SelectedEntry();
    if (!entry)
        return false;
    QGuiApplication::clipboard()->setText(entry->id);
    return true;
}

void CHistoryWindow::OnLoadIntoPage()
{
    const HistoryEntry* entry = SelectedEntry();
    if (!entry)
        return;
    // A copy, so that the time and ID in the message are those of the loaded entry even if
    // LoadImage leads to a change in the model.
    const HistoryEntry chosen = *entry;
    m_page.LoadImage(chosen.image.data());
    const QString done = QStringLiteral("The entry of %1 (%2) is on the PROGRAM page; nothing was written to the servo.")
                             .arg(HistoryTimeText(chosen.time), chosen.id.left(CHistoryModel::SHORT_ID));
    m_status->setText(done);
    emit Note(done);
}

void CHistoryWindow::OnRemoveOlder()
{
    const int days = m_days->value();
    // Taken once and used for the count, the question and the removal, so an entry that ages past
    // the limit while the question is open stays. With 30 days on 31 January, 12:00 UTC, it is 1
    // January, 12:00 UTC.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-days);

    // Only the time is set: removal does not follow the filter boxes, and old entries the table is
    // not showing are counted and removed too.
    HistoryFilter older;
    older.until = cutoff;
    const HistoryValue<int> counted = m_store.Count(older);
    if (!counted) {
        ShowMessage(this, counted.error);
        return;
    }
    const int count = counted.value;
    const QString age = days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
    if (count == 0) {
        ShowMessage(this, QStringLiteral("No history entries are older than %1.").arg(age));
        return;
    }
    const QString question = QStringLiteral("Remove %1 older than %2 (made before %3)?\nThey cannot be restored.")
                                 .arg(EntriesText(count), age, HistoryTimeText(cutoff));
    if (!AskQuestion(this, question, TITLE))
        return;

    // One transaction: Cancel, or a failure, removes nothing.
    QProgressDialog progress(QStringLiteral("Removing %1\u2026").arg(EntriesText(count)), QStringLiteral("Cancel"), 0,
                             count, this);
    progress.setWindowTitle(TITLE);
    // With a modal dialog setValue processes events, which is how a click on Cancel gets through
    // while RemoveOlderThan keeps this thread busy.
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    const HistoryValue<int> removed = m_store.RemoveOlderThan(cutoff, [&progress](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    const QString& error = removed.error;
    progress.reset();
    Reload();
    // The word "cancelled" has to match the error the store gives after the callback returned
    // false; with another text a cancel would be shown as a failure.
    if (removed)
        m_status->setText(QStringLiteral("Removed %1.").arg(EntriesText(removed.value)));
    else if (error == QLatin1String("cancelled"))
        m_status->setText(QStringLiteral("Cancelled; no history entry was removed."));
    else
        ShowMessage(this, QStringLiteral("No history entry was removed from \"%1\": %2.").arg(m_store.Where(), error));
}
