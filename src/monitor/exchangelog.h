#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QTimer>

#include "link/exchange.h"

class CServoUsb;

// One exchange of the link as the packet monitor keeps it: when it started
// (since the log started) and how long it took, its outcome, and the bytes
// that went out and came back, packed together.
struct MonitorEntry {
    int64_t timeUs = 0;      // start, microseconds since the log started
    int64_t roundTripUs = 0; // end minus start
    ExchangeOutcome outcome = ExchangeOutcome::Ok;
    bool expectsReply = false;
    uint8_t sentLength = 0;
    std::vector<uint8_t> bytes; // the packet sent, then the reply bytes received

    const uint8_t* Sent() const { return bytes.data(); }
    const uint8_t* Reply() const { return bytes.data() + sentLength; }
    size_t ReplyLength() const { return bytes.size() - sentLength; }
};

// The entry of `exchange`, timed from `origin`.
MonitorEntry MakeMonitorEntry(const CExchange& exchange, CExchange::Clock::time_point origin);

// A read of the status block (0x3B ×9): what status polling and the scope
// send over and over.
bool IsStatusPoll(const MonitorEntry& entry);

// The texts of an entry's fields, the same in every locale:
// "12.345" (ms since the log started), "TX" (nothing comes back: the
// programmer's own commands) or "TX/RX", the packet and the reply in hex, the
// request and the reply in words (packetdecoder), "0.412" (round trip, ms),
// and the outcome: "ok", "time-out", "unplugged", "bad checksum", ...
std::string EntryTimeText(const MonitorEntry& entry);
const char* EntryDirectionText(const MonitorEntry& entry);
std::string EntrySentHex(const MonitorEntry& entry);
std::string EntryRequestText(const MonitorEntry& entry);
std::string EntryReplyHex(const MonitorEntry& entry);
std::string EntryReplyText(const MonitorEntry& entry);
std::string EntryRoundTripText(const MonitorEntry& entry);
const char* MonitorOutcomeText(ExchangeOutcome outcome);

// The entries as text, UTF-8: a header line naming the fields, then one line
// per entry, its fields in the order above separated by tabs, "\n" after
// each line.
std::string MonitorText(const std::vector<const MonitorEntry*>& entries);

// What the user-interface thread takes out of the log at a time.
struct MonitorDelivery {
    std::vector<MonitorEntry> entries; // new since the last take, oldest first
    uint64_t dropped = 0;              // exchanges that never reached a take
};

// Records every exchange of the link it is attached to, for the packet
// monitor.
//
// The link calls OnExchange on whatever thread made the request (the
// user-interface thread, the travel test's timer, the scope's sampler) with
// its lock held: OnExchange only copies the record into the log's inbox under
// the log's own lock and, when the inbox was empty, posts one notice to the
// log's thread. There a single-shot timer gathers what comes in the meantime,
// and NewEntries() tells the consumer to TakeNew() the lot as one snapshot.
//
// The inbox is a ring of `capacity` records, reserved whole when the log is
// made (not written, so the pages are only mapped as the ring fills), with a
// second one of the same size that a take swaps in: recording never
// allocates, and the storage never moves or grows beyond it. Until someone takes
// (the monitor window was never opened) the ring keeps the last `capacity`
// exchanges, the oldest going first; a take hands them over oldest first
// with the count of those let go. One consumer takes, on the log's thread.
// The log detaches itself when destroyed: destroy it (or Detach) before the
// link.
class CExchangeLog : public QObject, public CExchangeObserver {
    Q_OBJECT

public:
    // What is kept before the first take: the monitor window keeps more
    // once it is open (CMonitorModel::CAPACITY).
    static constexpr size_t CAPACITY = 10000;
    static constexpr int GATHER_MS = 100;

    explicit CExchangeLog(size_t capacity = CAPACITY, QObject* parent = nullptr);
    ~CExchangeLog() override;

    // Starts recording `link`'s exchanges (detaching from a link before).
    void Attach(CServoUsb& link);
    // No OnExchange is running or starts once this returns.
    void Detach();
    bool Attached() const { return m_link != nullptr; }

    void OnExchange(const CExchange& exchange) override;

    // The exchanges recorded since the last take, as entries.
    MonitorDelivery TakeNew();
    size_t Capacity() const { return m_capacity; }
    CExchange::Clock::time_point Origin() const { return m_origin; }

    // The present position (counts) in the last answered read of the status
    // block, or -1 before one came: what the link last learned of the horn,
    // for a field that shows it without a request of its own.
    int LastPosition() const;

    // Where the two rings' records are, lower address first: the same for
    // the log's whole life.
    std::pair<const CExchange*, const CExchange*> Storage() const;

signals:
    // On the log's thread, at most once per GATHER_MS while exchanges come.
    void NewEntries();

private:
    // Posted (queued) from OnExchange when the inbox had nothing waiting.
    void OnWaiting();

    const size_t m_capacity;
    const CExchange::Clock::time_point m_origin;
    CServoUsb* m_link = nullptr;
    QTimer m_gather;

    // Shared with the requesting threads, guarded by m_lock.
    mutable std::mutex m_lock;
    std::vector<CExchange> m_inbox; // up to m_capacity records (reserved), a ring
    size_t m_count = 0;             // records held
    size_t m_next = 0;              // where the next one goes
    bool m_noticePosted = false;
    uint64_t m_dropped = 0;
    int m_lastPosition = -1;

    // The taker's: the ring taken last, swapped in at the next take.
    std::vector<CExchange> m_spare;
};
