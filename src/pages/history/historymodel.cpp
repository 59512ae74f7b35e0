#include "pages/history/historymodel.h"

#include <climits>

#include <QRegularExpression>

#include "pages/history/historytexts.h"

// The reader's side: a connection of its own to the model's database, used
// on the reader's thread alone.
class CHistoryReader : public QObject {
public:
    CHistoryDb& Use(const QString& file, const QString& url, const QString& program)
    {
        if (!m_db || m_db->File() != file || m_db->Url() != url)
            m_db = std::make_unique<CHistoryDb>(file, url, program);
        return *m_db;
    }

    // Ends a request. The last of those asked lets go of the database: a
    // file held open keeps its disk from being made read-only, and the
    // program's own connection lets go of it too when told (CHistoryDb::Close).
    void Done(std::atomic<int>& pending)
    {
        if (pending.fetch_sub(1) == 1 && m_db)
            m_db->Close();
    }

private:
    std::unique_ptr<CHistoryDb> m_db;
};

CHistoryModel::CHistoryModel(CHistoryDb& store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
    , m_latest(std::make_shared<std::atomic<int>>(0))
    , m_pending(std::make_shared<std::atomic<int>>(0))
{
    m_reader = new CHistoryReader;
    m_reader->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("history reader"));
    m_thread.start();
}

CHistoryModel::~CHistoryModel()
{
    // What is asked but not begun is passed over; what is under way ends.
    m_latest->store(INT_MAX);
    m_thread.quit();
    m_thread.wait();
}

void CHistoryModel::SetFilter(const HistoryFilter& filter)
{
    m_filter = filter;
    Reload();
}

void CHistoryModel::Reload()
{
    beginResetModel();
    m_pages.clear();
    m_count = 0;
    endResetModel();
    Ask(false);
}

void CHistoryModel::EntriesAdded()
{
    Ask(true);
}

void CHistoryModel::Ask(bool added)
{
    m_generation = m_generation == INT_MAX - 1 ? 1 : m_generation + 1;
    m_latest->store(m_generation);
    m_asked.clear();
    m_busy = true;
    const int generation = m_generation;
    const HistoryFilter filter = m_filter;
    const QString file = m_store.File();
    const QString url = m_store.Url();
    const QString program = m_store.Program();
    const std::shared_ptr<std::atomic<int>> latest = m_latest;
    CHistoryReader* reader = m_reader;
    const std::shared_ptr<std::atomic<int>> pending = m_pending;
    pending->fetch_add(1);
    QMetaObject::invokeMethod(
        reader,
        [=] {
            if (latest->load() != generation) {
                reader->Done(*pending);
                return;
            }
            CHistoryDb& db = reader->Use(file, url, program);
            // When the filter leaves no more than a page, the page is the
            // count: a filter that few entries match costs one pass.
            const HistoryLoad first = db.Find(filter, 0, PAGE_ROWS + 1);
            const int count = first.entries.size() <= size_t(PAGE_ROWS) ? int(first.entries.size()) : db.Count(filter);
            const HistoryFilter none;
            const bool filtered = filter.since.isValid() || filter.until.isValid() || filter.kinds
                                  || !filter.station.isEmpty() || !filter.source.isEmpty() || !filter.text.isEmpty();
            const int total = filtered ? db.Count(none) : count;
            QStringList notes;
            for (const HistoryNote& note : first.notes)
                notes << note.text;
            const std::vector<HistoryEntry> entries = first.entries;
            reader->Done(*pending);
            QMetaObject::invokeMethod(
                this, [=] { OnCounted(generation, added, count, total, entries, notes); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void CHistoryModel::AskPage(int number) const
{
    if (!m_asked.insert(number).second)
        return;
    const int generation = m_generation;
    const HistoryFilter filter = m_filter;
    const QString file = m_store.File();
    const QString url = m_store.Url();
    const QString program = m_store.Program();
    const std::shared_ptr<std::atomic<int>> latest = m_latest;
    CHistoryReader* reader = m_reader;
    auto* self = const_cast<CHistoryModel*>(this);
    const std::shared_ptr<std::atomic<int>> pending = m_pending;
    pending->fetch_add(1);
    QMetaObject::invokeMethod(
        reader,
        [=] {
            if (latest->load() != generation) {
                reader->Done(*pending);
                return;
            }
            const std::vector<HistoryEntry> entries =
                reader->Use(file, url, program).Find(filter, number * PAGE_ROWS, PAGE_ROWS + 1).entries;
            reader->Done(*pending);
            QMetaObject::invokeMethod(
                self, [=] { self->OnPage(generation, number, entries); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

CHistoryModel::Page CHistoryModel::MakePage(int number, std::vector<HistoryEntry> entries)
{
    Page page;
    page.number = number;
    page.entries = std::move(entries);
    const size_t shown = std::min<size_t>(page.entries.size(), PAGE_ROWS);
    for (size_t i = 0; i < shown; ++i)
        page.changes.push_back(
            HistoryChangesText(page.entries[i], i + 1 < page.entries.size() ? &page.entries[i + 1] : nullptr));
    return page;
}

void CHistoryModel::Keep(Page page) const
{
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->number == page.number) {
            m_pages.erase(it);
            break;
        }
    }
    m_pages.push_front(std::move(page));
    if (m_pages.size() > PAGES_KEPT)
        m_pages.pop_back();
}

void CHistoryModel::OnCounted(int generation, bool added, int count, int total, std::vector<HistoryEntry> first,
                              QStringList notes)
{
    if (generation != m_generation)
        return;
    m_busy = false;
    m_total = total;
    m_asked.clear();
    // What opening the window's own connection found comes first.
    QStringList all;
    for (const HistoryNote& note : m_store.OpenNotes())
        all << note.text;
    for (const QString& note : notes)
        if (!all.contains(note))
            all << note;
    m_notes = all;
    const int before = m_count;
    if (added && count > before && before > 0) {
        // The rows below keep their entries: the new ones go in at the top,
        // and every page but the first is read again at its new offsets.
        beginInsertRows(QModelIndex(), 0, count - before - 1);
        m_pages.clear();
        Keep(MakePage(0, std::move(first)));
        m_count = count;
        endInsertRows();
        emit dataChanged(index(0, 0), index(m_count - 1, COL_COUNT - 1));
    } else {
        beginResetModel();
        m_pages.clear();
        Keep(MakePage(0, std::move(first)));
        m_count = count;
        endResetModel();
    }
    emit Counted();
}

void CHistoryModel::OnPage(int generation, int number, std::vector<HistoryEntry> entries)
{
    if (generation != m_generation)
        return;
    m_asked.erase(number);
    Keep(MakePage(number, std::move(entries)));
    const int first = number * PAGE_ROWS;
    const int last = std::min(m_count, first + PAGE_ROWS) - 1;
    if (last >= first)
        emit dataChanged(index(first, 0), index(last, COL_COUNT - 1));
}

const CHistoryModel::Page* CHistoryModel::CachedPage(int row) const
{
    if (row < 0 || row >= m_count)
        return nullptr;
    const int number = row / PAGE_ROWS;
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->number == number) {
            m_pages.splice(m_pages.begin(), m_pages, it);
            return &m_pages.front();
        }
    }
    AskPage(number);
    return nullptr;
}

const HistoryEntry* CHistoryModel::Entry(int row) const
{
    const Page* page = CachedPage(row);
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
    if (!entry) {
        // Its page is being read.
        return role == Qt::DisplayRole && index.row() < m_count && index.column() == COL_TIME
                   ? QVariant(QStringLiteral("\u2026"))
                   : QVariant();
    }
    if (role == Qt::ToolTipRole && index.column() != COL_STATION && index.column() != COL_CHANGES)
        return {};
    switch (index.column()) {
    case COL_TIME: return HistoryTimeText(entry->time);
    case COL_KIND: return HistoryKindText(entry->kind);
    case COL_SOURCE: return entry->source;
    case COL_STATION: return role == Qt::ToolTipRole ? entry->program : entry->station;
    case COL_CHANGES: {
        const QString& changes = CachedPage(index.row())->changes[size_t(index.row() % PAGE_ROWS)];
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
