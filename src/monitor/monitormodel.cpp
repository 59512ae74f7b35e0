/*
 * Shows the log's exchanges as a table, newest last, keeping at most m_capacity entries.
 * NewEntries leads to Update, which takes from the log, and Append adds the batch after DropOldest
 * has made room. Entries carry consecutive sequence numbers, m_firstSeq being that of
 * m_entries[0], and m_notPolling lists in ascending order those that are not status polls. With
 * polling hidden, rows come from that list, so Append, DropOldest and Clear must keep the two in
 * step.
 */
#include "monitor/monitormodel.h"

#include <algorithm>
#include <iterator>

#include "base/atomicsave.h"

CMonitorModel::CMonitorModel(CExchangeLog& log, size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), m_log(log), m_capacity(std::max<size_t>(capacity, 1))
{
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(REFRESH_MS);
    // After an update the timer runs once more, so steady traffic updates the table once per
    // REFRESH_MS; when nothing came meanwhile it stops, and the next NewEntries updates at once.
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        if (!m_refreshPending)
            return;
        m_refreshPending = false;
        Update();
        m_refresh.start();
    });
    connect(&m_log, &CExchangeLog::NewEntries, this, &CMonitorModel::OnNewEntries);
    // What the log gathered before this model came: the log tells of new
    // exchanges only once what it holds has been taken.
    MonitorDelivery before = m_log.TakeNew();
    m_keptBefore = before.entries.size();
    m_droppedBefore = before.dropped;
    Append(std::deque<MonitorEntry>(std::make_move_iterator(before.entries.begin()),
                                    std::make_move_iterator(before.entries.end())));
}

namespace {

// 12345 as "12,345", in every locale.
std::string GroupedText(uint64_t n)
{
    std::string digits = std::to_string(n);
    // Works from the right, so a comma never shifts the places still to come: "1234567" becomes
    // "1234,567", then "1,234,567".
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

} // namespace

std::string CMonitorModel::OpeningNote() const
{
    if (m_droppedBefore == 0)
        return {};
    return "Kept the last " + GroupedText(m_keptBefore) + " requests from before this window was opened; "
        + GroupedText(m_droppedBefore) + (m_droppedBefore == 1 ? " older one was" : " older ones were")
        + " not kept.";
}

void CMonitorModel::OnNewEntries()
{
    if (m_refresh.isActive()) {
        m_refreshPending = true;
        return;
    }
    Update();
    m_refresh.start();
}

int CMonitorModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_hidePolling ? m_notPolling.size() : m_entries.size());
}

int CMonitorModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COL_COUNT;
}

const MonitorEntry& CMonitorModel::Entry(int row) const
{
    // The row must be below rowCount(); it is not checked here. With polling hidden, m_firstSeq
    // 100 and m_notPolling {101, 104}, row 1 is sequence 104 and so m_entries[4].
    const size_t r = static_cast<size_t>(row);
    return m_hidePolling ? m_entries[static_cast<size_t>(m_notPolling[r] - m_firstSeq)] : m_entries[r];
}

// Unlike the row, which shifts as older entries are dropped, the number stays with its entry.
uint64_t CMonitorModel::Sequence(int row) const
{
    const size_t r = static_cast<size_t>(row);
    return m_hidePolling ? m_notPolling[r] : m_firstSeq + r;
}

QVariant CMonitorModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= COL_COUNT)
        return {};
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == COL_TIME || index.column() == COL_ROUND_TRIP;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole)
        return {};
    return CellText(Entry(index.row()), index.column());
}

QString CMonitorModel::CellText(const MonitorEntry& e, int column)
{
    switch (static_cast<Column>(column)) {
    case COL_TIME: return QString::fromStdString(EntryTimeText(e));
    case COL_DIRECTION: return QString::fromLatin1(EntryDirectionText(e));
    case COL_SENT: return QString::fromStdString(EntrySentHex(e));
    case COL_REQUEST: return QString::fromStdString(EntryRequestText(e));
    case COL_RECEIVED: return QString::fromStdString(EntryReplyHex(e));
    case COL_REPLY: return QString::fromStdString(EntryReplyText(e));
    case COL_ROUND_TRIP: return QString::fromStdString(EntryRoundTripText(e));
    case COL_OUTCOME: return QString::fromLatin1(MonitorOutcomeText(e.outcome));
    case COL_COUNT: break;
    }
    return {};
}

QVariant CMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case COL_TIME: return QStringLiteral("Time (ms)");
    case COL_DIRECTION: return QStringLiteral("Dir");
    case COL_SENT: return QStringLiteral("Sent (hex)");
    case COL_REQUEST: return QStringLiteral("Request");
    case COL_RECEIVED: return QStringLiteral("Received (hex)");
    case COL_REPLY: return QStringLiteral("Reply");
    case COL_ROUND_TRIP: return QStringLiteral("Round trip (ms)");
    case COL_OUTCOME: return QStringLiteral("Outcome");
    default: return {};
    }
}

void CMonitorModel::Update()
{
    MonitorDelivery delivery = m_log.TakeNew();
    if (delivery.entries.empty())
        return;
    Append(std::deque<MonitorEntry>(std::make_move_iterator(delivery.entries.begin()),
                                    std::make_move_iterator(delivery.entries.end())));
}

void CMonitorModel::Append(std::deque<MonitorEntry> entries)
{
    // Cutting the batch to m_capacity also bounds the counts below: neither removal asks for more
    // than is there.
    if (entries.size() > m_capacity)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(m_capacity));
    if (m_paused) {
        // With a capacity of 5, 4 held and 3 new, the 2 oldest held go.
        const size_t over = m_held.size() + entries.size() > m_capacity
            ? m_held.size() + entries.size() - m_capacity : 0;
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(over));
        std::move(entries.begin(), entries.end(), std::back_inserter(m_held));
        return;
    }
    // Rows are removed before the insertion is announced: the two can't nest, and `first` must be
    // the row count after the removal.
    if (m_entries.size() + entries.size() > m_capacity)
        DropOldest(m_entries.size() + entries.size() - m_capacity);
    if (entries.empty())
        return;

    size_t shown = entries.size();
    if (m_hidePolling)
        shown = static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [](const MonitorEntry& e) { return !IsStatusPoll(e); }));
    const int first = rowCount();
    // With polling hidden, a batch of polls alone adds no row, and beginInsertRows can't announce
    // an empty range.
    if (shown)
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(shown) - 1);
    for (MonitorEntry& e : entries) {
        // Tested before the move below empties e, and recorded even while polls are shown, so
        // SetHidePolling has a complete list to switch to. m_entries.size() is still the index e
        // is about to get.
        if (!IsStatusPoll(e))
            m_notPolling.push_back(m_firstSeq + m_entries.size());
        m_entries.push_back(std::move(e));
    }
    if (shown)
        endInsertRows();
}

void CMonitorModel::DropOldest(size_t count)
{
    count = std::min(count, m_entries.size());
    if (count == 0)
        return;
    // The first sequence number kept. With m_firstSeq 10, count 3 and m_notPolling {11, 12, 15},
    // end is 13 and two list items go: two rows with polling hidden, three without.
    const uint64_t end = m_firstSeq + count;
    const size_t notPolling = static_cast<size_t>(
        std::lower_bound(m_notPolling.begin(), m_notPolling.end(), end) - m_notPolling.begin());
    const size_t rows = m_hidePolling ? notPolling : count;
    if (rows)
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(rows) - 1);
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(count));
    m_notPolling.erase(m_notPolling.begin(), m_notPolling.begin() + static_cast<std::ptrdiff_t>(notPolling));
    // Moved along before endRemoveRows, since views may read rows again from there on.
    m_firstSeq = end;
    if (rows)
        endRemoveRows();
}

void CMonitorModel::SetHidePolling(bool hide)
{
    if (hide == m_hidePolling)
        return;
    // Rows can come or go throughout the table, so one reset stands in for many separate
    // insertions or removals.
    beginResetModel();
    m_hidePolling = hide;
    endResetModel();
}

void CMonitorModel::SetPaused(bool paused)
{
    if (paused == m_paused)
        return;
    // Set before Append, which would otherwise put the entries back into m_held.
    m_paused = paused;
    if (!paused && !m_held.empty()) {
        std::deque<MonitorEntry> held;
        held.swap(m_held);
        Append(std::move(held));
    }
}

void CMonitorModel::Clear()
{
    beginResetModel();
    // Numbering goes on after the cleared entries, so no number is used twice. Held entries go
    // too, and a pause stays on.
    m_firstSeq += m_entries.size();
    m_entries.clear();
    m_notPolling.clear();
    m_held.clear();
    endResetModel();
}

std::string CMonitorModel::Text() const
{
    std::vector<const MonitorEntry*> rows;
    const int count = rowCount();
    rows.reserve(static_cast<size_t>(count));
    // Goes through Entry, so the text has the rows shown: hidden polls and held entries are left
    // out. The pointers last only while m_entries is unchanged.
    for (int r = 0; r < count; ++r)
        rows.push_back(&Entry(r));
    return MonitorText(rows);
}

SaveResult CMonitorModel::SaveText(const QString& path) const
{
    return SaveFileAtomically(path, Text());
}
