/*
 * Feeds a table of history entries page by page, with the database reads on a second thread. The
 * model sends requests to the reader, which queues the answers and has the model collect them on
 * the user-interface thread. Each count starts a new generation, and requests or answers of an
 * older one are dropped. Page requests are held back until the count is in, since it settles which
 * rows exist. Pages are then read when a view asks for a row that is not cached, and dataChanged
 * makes the view ask again once they arrive.
 */
#include "pages/history/historymodel.h"

#include <climits>
#include <utility>

#include <QRegularExpression>

#include "pages/history/historytexts.h"

CHistoryReader::CHistoryReader(std::function<void()> answered)
    : m_answered(std::move(answered))
    , m_thread([this] { Run(); })
{
}

CHistoryReader::~CHistoryReader()
{
    {
        // Set under the lock, so that the thread cannot miss the wake-up between testing m_stop
        // and going to sleep. The join then waits for a database call under way, while queued
        // requests are left unread.
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CHistoryReader::Ask(const Request& request)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_latest = request.generation;
        m_requests.push_back(request);
    }
    m_wake.notify_all();
}

std::vector<CHistoryReader::Answer> CHistoryReader::TakeAnswers()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    // Takes everything at once. Two answers may be fetched by the first of their two queued calls;
    // the second then finds an empty list, which does no harm.
    return std::exchange(m_answers, {});
}

void CHistoryReader::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_quiet.wait(lock, [this] { return m_stop || (m_idle && m_requests.empty()); });
}

void CHistoryReader::Run()
{
    // The connection is this thread's alone.
    std::unique_ptr<CHistoryDb> db;
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Nothing left to read: let go of the file until there is.
            if (m_requests.empty() && db) {
                // Closing may take a while, so Ask() must not be blocked on the lock meanwhile. A
                // request may arrive in that gap, which is why the queue is tested again below
                // before the thread reports itself idle.
                lock.unlock();
                db->Close();
                lock.lock();
            }
            if (m_requests.empty()) {
                m_idle = true;
                m_quiet.notify_all();
            }
            m_wake.wait(lock, [this] { return m_stop || !m_requests.empty(); });
            if (m_stop)
                break;
            m_idle = false;
            request = m_requests.front();
            m_requests.pop_front();
            // With generations 5, 6 and 7 queued, only the requests of 7 are read. Going round the
            // loop again also lets the idle state be set when the dropped request was the last.
            if (request.generation != m_latest)
                continue; // a newer filter overtook it
        }
        if (!db || db->File() != request.file || db->Url() != request.url)
            db = std::make_unique<CHistoryDb>(request.file, request.url, request.program);
        Answer answer;
        answer.generation = request.generation;
        answer.page = request.page;
        if (request.page < 0) {
            // The window's own sync: what waits in the outbox goes to the
            // server before the count, so that the pages after it read the
            // same entries where they then are. Reads themselves never send.
            const HistoryValue<int> sent = db->Sync();
            // The extra entry shows whether there is more than one page. With 37 matches the count
            // is 37 without another query; with 250 the read gives 101 entries, so Count() is
            // asked.
            HistoryLoad first = db->Find(request.filter, 0, PAGE_ROWS + 1);
            // When the filter leaves no more than a page, the page is the
            // count: a filter that few entries match costs one pass.
            answer.count = first.entries.size() <= size_t(PAGE_ROWS) ? int(first.entries.size())
                                                                     : db->Count(request.filter).value;
            const HistoryFilter& f = request.filter;
            const bool filtered = f.since.isValid() || f.until.isValid() || f.kinds || !f.station.isEmpty()
                                  || !f.source.isEmpty() || !f.text.isEmpty();
            answer.total = filtered ? db->Count().value : answer.count;
            answer.entries = std::move(first.entries);
            if (!first.ok())
                answer.notes << first.error;
            else if (!sent.ok())
                answer.notes << sent.error;
            for (const HistoryNote& note : first.notes)
                answer.notes << note.text;
        } else {
            // Page 2 starts at offset 200 and takes up to 101 entries, the last being the first
            // row of page 3.
            answer.entries = db->Find(request.filter, request.page * PAGE_ROWS, PAGE_ROWS + 1).entries;
        }
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_answers.push_back(std::move(answer));
        }
        // Called with the lock released: a callback that went straight to TakeAnswers() would
        // otherwise deadlock on it.
        m_answered();
    }
}

CHistoryModel::CHistoryModel(CHistoryDb& store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
    , m_reader(std::make_unique<CHistoryReader>(
          [this] { QMetaObject::invokeMethod(this, "TakeAnswers", Qt::QueuedConnection); }))
{
}

CHistoryModel::~CHistoryModel()
{
    // What is under way ends; the rest is dropped.
    m_reader.reset();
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

CHistoryReader::Request CHistoryModel::RequestOf(int page) const
{
    CHistoryReader::Request request;
    request.generation = m_generation;
    request.page = page;
    request.filter = m_filter;
    request.file = m_store.File();
    request.url = m_store.Url();
    request.program = m_store.Program();
    return request;
}

void CHistoryModel::Ask(bool added)
{
    // Wraps from INT_MAX to 1 rather than overflow; 0 stays the value from before the first
    // request.
    m_generation = m_generation == INT_MAX ? 1 : m_generation + 1;
    m_asked.clear();
    m_busy = true;
    m_added = added;
    m_reader->Ask(RequestOf(-1));
}

void CHistoryModel::AskPage(int number) const
{
    // While busy, nothing is put in m_asked, so the page can still be asked for after the count.
    // Otherwise a failed insert means that its read is already under way, however often the view
    // paints its rows.
    if (m_busy || !m_asked.insert(number).second)
        return;
    m_reader->Ask(RequestOf(number));
}

void CHistoryModel::TakeAnswers()
{
    for (CHistoryReader::Answer& answer : m_reader->TakeAnswers()) {
        // An answer can be finished before a newer filter is set and collected after it; its rows
        // would belong to the old filter.
        if (answer.generation != m_generation)
            continue;
        if (answer.page < 0)
            OnCounted(std::move(answer));
        else
            OnPage(std::move(answer));
    }
}

CHistoryModel::Page CHistoryModel::MakePage(int number, std::vector<HistoryEntry> entries)
{
    Page page;
    page.number = number;
    page.entries = std::move(entries);
    // The entry beyond the page gets no changes text of its own; it is there for row 99 to be
    // compared with the entry after it. The very last entry of the history has none and passes
    // nullptr.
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

void CHistoryModel::OnCounted(CHistoryReader::Answer answer)
{
    // Cleared before the model signals below: they make views ask for rows, and AskPage() refuses
    // while this is set.
    m_busy = false;
    m_total = answer.total;
    m_asked.clear();
    QStringList all;
    for (const QString& note : answer.notes)
        if (!all.contains(note))
            all << note;
    m_notes = all;
    const int before = m_count;
    const int count = answer.count;
    // Going from 250 to 253 entries inserts rows 0 to 2, and the old row 0 becomes row 3, so
    // selections move along. An unchanged or smaller count, or an empty table before, takes the
    // reset.
    if (m_added && count > before && before > 0) {
        // The rows below keep their entries: the new ones go in at the top,
        // and every page but the first is read again at its new offsets.
        beginInsertRows(QModelIndex(), 0, count - before - 1);
        m_pages.clear();
        Keep(MakePage(0, std::move(answer.entries)));
        m_count = count;
        endInsertRows();
        emit dataChanged(index(0, 0), index(m_count - 1, COL_COUNT - 1));
    } else {
        beginResetModel();
        m_pages.clear();
        Keep(MakePage(0, std::move(answer.entries)));
        m_count = count;
        endResetModel();
    }
    emit Counted();
}

void CHistoryModel::OnPage(CHistoryReader::Answer answer)
{
    const int number = answer.page;
    m_asked.erase(number);
    Keep(MakePage(number, std::move(answer.entries)));
    const int first = number * PAGE_ROWS;
    // The last page may be short: with 250 rows, page 2 covers rows 200 to 249.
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
            // Moving the page to the front makes Keep() drop the one unused for longest. splice()
            // relinks the node without copying, so pointers into the page stay valid.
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
    // Tested against `changes`, not `entries`, so that the extra entry is not handed out as a row.
    // The pointer holds only until its page is dropped or replaced, so callers should not keep it.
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
    if (role == Qt::ToolTipRole && index.column() != COL_STATION && index.column() != COL_ID
        && index.column() != COL_CHANGES)
        return {};
    switch (index.column()) {
    case COL_TIME: return HistoryTimeText(entry->time);
    case COL_KIND: return HistoryKindText(entry->kind);
    case COL_SOURCE: return entry->source;
    case COL_STATION: return role == Qt::ToolTipRole ? entry->program : entry->station;
    case COL_ID: return role == Qt::ToolTipRole ? entry->id : entry->id.left(SHORT_ID);
    case COL_CHANGES: {
        // Entry() has just found this page, so it is cached and the result is not null here.
        const QString& changes = CachedPage(index.row())->changes[size_t(index.row() % PAGE_ROWS)];
        if (role == Qt::DisplayRole)
            return changes;
        // One change a line; the commas inside a value's parentheses stay.
        static const QRegularExpression between(QStringLiteral(", (?![^(]*\\))"));
        // A comma splits unless a closing parenthesis follows it with no opening one between: "a
        // (1, 2), b 3" gives the lines "a (1, 2)" and "b 3".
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
    case COL_ID: return QStringLiteral("ID");
    case COL_CHANGES: return QStringLiteral("Changes");
    default: return {};
    }
}
