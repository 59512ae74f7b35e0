#include "pages/history/historywindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "history/configjournal.h"
#include "history/historydb.h"
#include "pages/common/prompter.h"
#include "pages/history/historytexts.h"
#include "pages/program/servopg.h"

namespace {

const QString TITLE = QStringLiteral("History");

QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QString EntriesText(int count)
{
    return count == 1 ? QStringLiteral("1 history entry") : QStringLiteral("%1 history entries").arg(count);
}

} // namespace

CHistoryWindow::CHistoryWindow(CHistoryDb& store, CConfigJournal& journal, ServoPG& page, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_page(page)
{
    setWindowTitle(TITLE);

    m_table = new QTableWidget(0, COL_COUNT, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Source"), QStringLiteral("Changes")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[COL_CHANGES] = {21, 9, 14};
    for (int c = 0; c < COL_CHANGES; ++c)
        m_table->setColumnWidth(c, widths[c] * digit);

    m_load = new QPushButton(QStringLiteral("Load into page"), this);
    m_load->setToolTip(QStringLiteral("Puts the selected entry on the PROGRAM page, as OPEN puts a file there.\n"
                                      "Nothing is written to the servo until you write it."));
    m_remove = new QPushButton(QStringLiteral("Remove entries older than \u2026"), this);
    m_days = new QSpinBox(this);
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

    auto* controls = new QHBoxLayout;
    controls->addWidget(m_load);
    controls->addStretch(1);
    controls->addWidget(m_remove);
    controls->addWidget(m_days);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(controls);
    layout->addWidget(m_status);
    layout->addWidget(m_notKept);
    layout->addWidget(m_notes);

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &CHistoryWindow::UpdateButtons);
    connect(m_load, &QPushButton::clicked, this, &CHistoryWindow::OnLoadIntoPage);
    connect(m_remove, &QPushButton::clicked, this, &CHistoryWindow::OnRemoveOlder);
    connect(&journal, &CConfigJournal::EntryAdded, this, &CHistoryWindow::OnEntryAdded);
    connect(&journal, &CConfigJournal::EntryFailed, this, &CHistoryWindow::ShowNotKept);
    ShowNotKept(journal.LastError());

    resize(110 * digit, 30 * (fontMetrics().height() + 8));
    Reload();
}

void CHistoryWindow::Reload()
{
    m_stale = false;
    const QString selectedId = SelectedEntry() ? SelectedEntry()->id : QString();

    HistoryLoad loaded = m_store.Load();
    m_entries = std::move(loaded.entries);
    m_skippedFiles.clear();
    QStringList notes;
    for (const HistoryNote& note : loaded.notes) {
        notes << note.text;
        if (note.fileName.endsWith(QLatin1String(".dat")))
            m_skippedFiles.push_back(note.fileName);
    }
    m_notes->setText(notes.join(QLatin1Char('\n')));
    m_notes->setVisible(!notes.isEmpty());

    m_table->clearSelection();
    m_table->setRowCount(static_cast<int>(m_entries.size()));
    for (size_t r = 0; r < m_entries.size(); ++r) {
        const HistoryEntry& entry = m_entries[r];
        const HistoryEntry* before = r + 1 < m_entries.size() ? &m_entries[r + 1] : nullptr;
        const QString changes = HistoryChangesText(entry, before);
        const int row = static_cast<int>(r);
        m_table->setItem(row, COL_TIME, Cell(HistoryTimeText(entry.time)));
        m_table->setItem(row, COL_KIND, Cell(HistoryKindText(entry.kind)));
        m_table->setItem(row, COL_SOURCE, Cell(entry.source));
        QTableWidgetItem* item = Cell(changes);
        // One change a line; the commas inside a value's parentheses stay.
        static const QRegularExpression between(QStringLiteral(", (?![^(]*\\))"));
        item->setToolTip(changes.split(between).join(QLatin1Char('\n')));
        m_table->setItem(row, COL_CHANGES, item);
        if (entry.id == selectedId)
            m_table->selectRow(row);
    }
    UpdateButtons();
}

void CHistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stale)
        Reload();
}

void CHistoryWindow::ShowNotKept(const QString& reason)
{
    m_notKept->setText(reason.isEmpty() ? QString() : HistoryNotKeptText(m_store.Where(), reason));
    m_notKept->setVisible(!reason.isEmpty());
}

void CHistoryWindow::OnEntryAdded()
{
    ShowNotKept(QString());
    m_stale = true;
    if (isVisible())
        Reload();
}

const HistoryEntry* CHistoryWindow::SelectedEntry() const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = selected.front()->row();
    return row >= 0 && size_t(row) < m_entries.size() ? &m_entries[size_t(row)] : nullptr;
}

void CHistoryWindow::UpdateButtons()
{
    m_load->setEnabled(SelectedEntry() != nullptr);
}

void CHistoryWindow::OnLoadIntoPage()
{
    const HistoryEntry* entry = SelectedEntry();
    if (!entry)
        return;
    m_page.LoadImage(entry->image.data());
    m_status->setText(QStringLiteral("The entry of %1 is on the PROGRAM page; nothing was written to the servo.")
                          .arg(HistoryTimeText(entry->time)));
}

void CHistoryWindow::OnRemoveOlder()
{
    const int days = m_days->value();
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-days);

    // What RemoveOlderThan will take: the entries made before the cutoff,
    // readable or not.
    int count = 0;
    for (const HistoryEntry& entry : m_entries)
        count += entry.time < cutoff ? 1 : 0;
    for (const QString& name : m_skippedFiles) {
        QDateTime made;
        if (ParseHistoryId(QFileInfo(name).completeBaseName(), &made) && made < cutoff)
            ++count;
    }
    const QString age = days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
    if (count == 0) {
        ShowMessage(this, QStringLiteral("No history entries are older than %1.").arg(age));
        return;
    }
    const QString question = QStringLiteral("Remove %1 older than %2 (made before %3)?\nThey cannot be restored.")
                                 .arg(EntriesText(count), age, HistoryTimeText(cutoff));
    if (!AskQuestion(this, question, TITLE))
        return;

    const int removed = m_store.RemoveOlderThan(cutoff);
    Reload();
    m_status->setText(QStringLiteral("Removed %1.").arg(EntriesText(removed)));
}
