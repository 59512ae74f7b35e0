#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <QAbstractTableModel>
#include <QTimer>

#include "base/atomicsave.h"
#include "monitor/exchangelog.h"

// The packet monitor's table: one row per exchange, oldest first, the last
// CAPACITY exchanges at most (the oldest rows go as new ones come). Lives on
// the user-interface thread; it takes what the log gathered whenever the log
// says there is some, the first time when it is made: what the log kept
// from before, which is fewer (CExchangeLog::CAPACITY) and may have let
// older ones go (OpeningNote).
//
// Status polling (reads of 0x3B ×9) can be hidden with one switch. While
// paused, the rows stand still: new exchanges are still taken from the log
// and kept (within the same bound), and appear when the pause ends.
class CMonitorModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        COL_TIME,       // ms since the log started
        COL_DIRECTION,  // "TX" or "TX/RX"
        COL_SENT,       // the packet, hex
        COL_REQUEST,    // the packet in words
        COL_RECEIVED,   // the reply bytes, hex
        COL_REPLY,      // the reply in words
        COL_ROUND_TRIP, // ms
        COL_OUTCOME,    // "ok", "time-out", "unplugged", ...
        COL_COUNT
    };
    static constexpr size_t CAPACITY = 100000;
    // New rows come at most this often while exchanges go on: a table that
    // scrolls faster is not read, only repainted.
    static constexpr int REFRESH_MS = 500;

    explicit CMonitorModel(CExchangeLog& log, size_t capacity = CAPACITY, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes the log's new exchanges: rows at the end, or kept while paused.
    void Update();
    // Adds entries as Update does; oldest first.
    void Append(std::deque<MonitorEntry> entries);

    void SetHidePolling(bool hide);
    bool HidePolling() const { return m_hidePolling; }
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // Empties the table and what was kept while paused.
    void Clear();

    // The entry shown in `row`.
    const MonitorEntry& Entry(int row) const;
    // A number for the entry shown in `row` that no other entry of this
    // model has had or will have (Clear included): for caches of its texts.
    uint64_t Sequence(int row) const;
    // Every entry kept, shown or hidden, by its sequence number: those from
    // FirstSequence() up to (not including) EndSequence().
    uint64_t FirstSequence() const { return m_firstSeq; }
    uint64_t EndSequence() const { return m_firstSeq + m_entries.size(); }
    const MonitorEntry& EntryBySequence(uint64_t sequence) const
    {
        return m_entries[static_cast<size_t>(sequence - m_firstSeq)];
    }
    // The text of `entry` in `column`, as the table shows it.
    static QString CellText(const MonitorEntry& entry, int column);

    // The rows shown, as MonitorText has them.
    std::string Text() const;
    // Writes Text() to `path` atomically (SaveFileAtomically).
    SaveResult SaveText(const QString& path) const;

    // When the log had let exchanges go before this model took from it the
    // first time: "Kept the last 10,000 requests from before this window was
    // opened; 2,345 older ones were not kept." Empty when none went.
    std::string OpeningNote() const;

    // Exchanges recorded, shown or not, and those kept while paused.
    size_t EntryCount() const { return m_entries.size(); }
    size_t HeldCount() const { return m_held.size(); }

private:
    // The log has new exchanges: taken at once, then at most every
    // REFRESH_MS.
    void OnNewEntries();

    // Removes the `count` oldest entries, with the rows among them.
    void DropOldest(size_t count);

    CExchangeLog& m_log;
    const size_t m_capacity;
    size_t m_keptBefore = 0;     // what the first take brought
    uint64_t m_droppedBefore = 0; // what the log had let go by then
    bool m_hidePolling = false;
    bool m_paused = false;
    QTimer m_refresh;
    bool m_refreshPending = false;

    std::deque<MonitorEntry> m_entries; // every entry kept, oldest first
    uint64_t m_firstSeq = 0;            // sequence number of m_entries.front()
    std::deque<uint64_t> m_notPolling;  // sequence numbers of the entries that are no status poll
    std::deque<MonitorEntry> m_held;    // taken while paused
};
