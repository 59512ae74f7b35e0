#include "pages/history/historymodel.h"

#include <QRegularExpression>

#include "pages/history/historytexts.h"

CHistoryModel::CHistoryModel(CHistoryDb& store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
}

void CHistoryModel::SetFilter(const HistoryFilter& filter)
{
    m_filter = filter;
    Reload();
}

void CHistoryModel::Forget()
{
    m_pages.clear();
    m_notes.clear();
}

int CHistoryModel::FirstPageAndCount()
{
    // The first page, for the notes the store has (an import, the outbox, a
    // file moved aside) and the rows the view shows first. When the filter
    // leaves no more than a page, that is the count: a filter that few
    // entries match costs one pass over the entries, not two.
    m_pages.clear();
    const Page* first = PageOf(0);
    if (first && first->entries.size() <= size_t(PAGE_ROWS))
        return int(first->entries.size());
    return m_store.Count(m_filter);
}

void CHistoryModel::Reload()
{
    beginResetModel();
    Forget();
    m_count = FirstPageAndCount();
    endResetModel();
}

void CHistoryModel::EntriesAdded()
{
    const int before = m_count;
    const int count = FirstPageAndCount();
    if (count <= before) {
        beginResetModel();
        m_count = count;
        endResetModel();
        return;
    }
    // The pages read at the old count's offsets are gone; the first is the
    // new one.
    beginInsertRows(QModelIndex(), 0, count - before - 1);
    m_count = count;
    endInsertRows();
}

const CHistoryModel::Page* CHistoryModel::PageOf(int row) const
{
    if (row < 0 || (row >= m_count && row != 0))
        return nullptr;
    const int number = row / PAGE_ROWS;
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->number == number) {
            m_pages.splice(m_pages.begin(), m_pages, it);
            return &m_pages.front();
        }
    }
    Page page;
    page.number = number;
    // One entry more than the page shows: the one before its last row.
    HistoryLoad loaded = m_store.Find(m_filter, number * PAGE_ROWS, PAGE_ROWS + 1);
    page.entries = std::move(loaded.entries);
    const size_t shown = std::min<size_t>(page.entries.size(), PAGE_ROWS);
    for (size_t i = 0; i < shown; ++i)
        page.changes.push_back(
            HistoryChangesText(page.entries[i], i + 1 < page.entries.size() ? &page.entries[i + 1] : nullptr));
    if (number == 0) {
        auto* self = const_cast<CHistoryModel*>(this);
        self->m_notes.clear();
        for (const HistoryNote& note : loaded.notes)
            self->m_notes << note.text;
    }
    m_pages.push_front(std::move(page));
    if (m_pages.size() > PAGES_KEPT)
        m_pages.pop_back();
    return &m_pages.front();
}

const HistoryEntry* CHistoryModel::Entry(int row) const
{
    if (row < 0 || row >= m_count)
        return nullptr;
    const Page* page = PageOf(row);
    const size_t at = size_t(row % PAGE_ROWS);
    return page && at < page->changes.size() ? &page->entries[at] : nullptr;
}

int CHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int CHistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant CHistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const HistoryEntry* entry = Entry(index.row());
    if (!entry)
        return {};
    if (role == Qt::ToolTipRole && index.column() != COL_STATION && index.column() != COL_CHANGES)
        return {};
    switch (index.column()) {
    case COL_TIME: return HistoryTimeText(entry->time);
    case COL_KIND: return HistoryKindText(entry->kind);
    case COL_SOURCE: return entry->source;
    case COL_STATION: return role == Qt::ToolTipRole ? entry->program : entry->station;
    case COL_CHANGES: {
        const QString& changes = PageOf(index.row())->changes[size_t(index.row() % PAGE_ROWS)];
        if (role == Qt::DisplayRole)
            return changes;
        // One change a line; the commas inside a value's parentheses stay.
        static const QRegularExpression between(QStringLiteral(", (?![^(]*\\))"));
        return changes.split(between).join(QLatin1Char('\n'));
    }
    default: return {};
    }
}

QVariant CHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case COL_TIME: return QStringLiteral("Time");
    case COL_KIND: return QStringLiteral("Kind");
    case COL_SOURCE: return QStringLiteral("Source");
    case COL_STATION: return QStringLiteral("Station");
    case COL_CHANGES: return QStringLiteral("Changes");
    default: return {};
    }
}
