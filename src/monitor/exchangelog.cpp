/*
 * Turns the link's exchanges into monitor entries and their texts, and holds them in a ring until
 * the consumer takes them. OnExchange copies a record into m_inbox and queues one OnWaiting, which
 * starts m_gather; its timeout emits NewEntries, and the consumer answers with TakeNew.
 * m_noticePosted stays set until that take, so no further notice goes out before it. m_lock guards
 * what the requesting threads and the taker share.
 */
#include "monitor/exchangelog.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "link/packetdecoder.h"
#include "link/protocol.h"
#include "link/registers.h"
#include "link/servousb.h"

namespace {

// Microseconds as milliseconds with three decimals: "12.345", "-0.002".
std::string MillisecondsText(int64_t us)
{
    const bool negative = us < 0;
    // Negated in unsigned arithmetic, where even the lowest int64_t has a magnitude; -2 gives 2.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
    char buffer[32];
    char* p = buffer;
    if (negative)
        *p++ = '-';
    p = std::to_chars(p, buffer + sizeof buffer, magnitude / 1000).ptr;
    *p++ = '.';
    // The fraction is padded to three digits: 12005 us gives 12, then 0, 0 and 5, so "12.005".
    const unsigned fraction = static_cast<unsigned>(magnitude % 1000);
    *p++ = static_cast<char>('0' + fraction / 100);
    *p++ = static_cast<char>('0' + fraction / 10 % 10);
    *p++ = static_cast<char>('0' + fraction % 10);
    return std::string(buffer, p);
}

int64_t Microseconds(CExchange::Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

} // namespace

MonitorEntry MakeMonitorEntry(const CExchange& exchange, CExchange::Clock::time_point origin)
{
    MonitorEntry entry;
    entry.timeUs = Microseconds(exchange.start - origin);
    entry.roundTripUs = Microseconds(exchange.end - exchange.start);
    entry.outcome = exchange.outcome;
    entry.expectsReply = exchange.expectsReply;
    // The lengths are cut to the arrays they count, so the inserts below can't run past them;
    // Reply() later splits the bytes at the cut length.
    const size_t sent = std::min<size_t>(exchange.sentLength, exchange.sent.size());
    const size_t reply = std::min<size_t>(exchange.replyLength, exchange.reply.size());
    entry.sentLength = static_cast<uint8_t>(sent);
    entry.bytes.reserve(sent + reply);
    entry.bytes.insert(entry.bytes.end(), exchange.sent.begin(), exchange.sent.begin() + sent);
    entry.bytes.insert(entry.bytes.end(), exchange.reply.begin(), exchange.reply.begin() + reply);
    return entry;
}

bool IsStatusPoll(const MonitorEntry& entry)
{
    const uint8_t* p = entry.Sent();
    // The length test comes first: p[4] to p[6] are read only when the packet has them.
    return entry.sentLength >= 8 && p[4] == INST_READ && p[5] == STATUS_BLOCK_START && p[6] == STATUS_BLOCK_COUNT;
}

std::string EntryTimeText(const MonitorEntry& entry)
{
    return MillisecondsText(entry.timeUs);
}

const char* EntryDirectionText(const MonitorEntry& entry)
{
    return entry.expectsReply ? "TX/RX" : "TX";
}

std::string EntrySentHex(const MonitorEntry& entry)
{
    return HexText(entry.Sent(), entry.sentLength);
}

std::string EntryRequestText(const MonitorEntry& entry)
{
    return DescribeRequest(entry.Sent(), entry.sentLength);
}

std::string EntryReplyHex(const MonitorEntry& entry)
{
    return HexText(entry.Reply(), entry.ReplyLength());
}

std::string EntryReplyText(const MonitorEntry& entry)
{
    // A reply that failed its checks has its bytes in hex only.
    if (!ExchangeAnswered(entry.outcome))
        return {};
    return DescribeReply(entry.Sent(), entry.sentLength, entry.Reply(), entry.ReplyLength());
}

std::string EntryRoundTripText(const MonitorEntry& entry)
{
    return MillisecondsText(entry.roundTripUs);
}

const char* MonitorOutcomeText(ExchangeOutcome outcome)
{
    return outcome == ExchangeOutcome::DeviceGone ? "unplugged" : ExchangeOutcomeText(outcome);
}

std::string MonitorText(const std::vector<const MonitorEntry*>& entries)
{
    std::string out = "time_ms\tdirection\tsent\trequest\treceived\treply\tround_trip_ms\toutcome\n";
    out.reserve(out.size() + entries.size() * 160);
    for (const MonitorEntry* e : entries) {
        out += EntryTimeText(*e);
        out += '\t';
        out += EntryDirectionText(*e);
        out += '\t';
        out += EntrySentHex(*e);
        out += '\t';
        out += EntryRequestText(*e);
        out += '\t';
        out += EntryReplyHex(*e);
        out += '\t';
        out += EntryReplyText(*e);
        out += '\t';
        out += EntryRoundTripText(*e);
        out += '\t';
        out += MonitorOutcomeText(e->outcome);
        out += '\n';
    }
    return out;
}

// At least one record is kept, as TakeNew takes a remainder by m_capacity.
CExchangeLog::CExchangeLog(size_t capacity, QObject* parent)
    : QObject(parent)
    , m_capacity(std::max<size_t>(capacity, 1))
    , m_origin(CExchange::Clock::now())
{
    // Reserved, not filled: the memory is the system's to map as the rings
    // fill, so a log that sees few exchanges costs little, and the storage
    // still never moves.
    m_inbox.reserve(m_capacity);
    // The rings change places at each take, so both need the full reserve for push_back not to
    // allocate.
    m_spare.reserve(m_capacity);
    m_gather.setSingleShot(true);
    m_gather.setInterval(GATHER_MS);
    connect(&m_gather, &QTimer::timeout, this, &CExchangeLog::NewEntries);
}

CExchangeLog::~CExchangeLog()
{
    Detach();
}

void CExchangeLog::Attach(CServoUsb& link)
{
    Detach();
    m_link = &link;
    link.AttachObserver(this);
}

void CExchangeLog::Detach()
{
    if (m_link)
        m_link->DetachObserver(this);
    m_link = nullptr;
}

void CExchangeLog::OnExchange(const CExchange& exchange)
{
    bool notify = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // The position is the first two parameter bytes, after two header bytes, id, length and
        // error, hence + 5; with the checksum that takes 8 reply bytes. The count asked for is not
        // tested, so a shorter read from the same start also updates it.
        if (exchange.outcome == ExchangeOutcome::Ok && exchange.sentLength >= 8 && exchange.sent[4] == INST_READ
            && exchange.sent[5] == STATUS_BLOCK_START && exchange.replyLength >= 8)
            m_lastPosition = GetReg16(exchange.reply.data() + 5, 0);
        // A full ring puts the newest over the oldest.
        if (m_next == m_inbox.size())
            m_inbox.push_back(exchange); // within the reserve: no allocation
        else
            m_inbox[m_next] = exchange;
        // With a capacity of 3, the fourth record goes into slot 0, m_next becomes 1, m_count
        // stays 3 and m_dropped becomes 1.
        m_next = m_next + 1 == m_capacity ? 0 : m_next + 1;
        if (m_count < m_capacity)
            ++m_count;
        else
            ++m_dropped;
        // Read and set under the lock, so a take can't clear the flag in between; the post follows
        // once the lock is released.
        notify = !m_noticePosted;
        m_noticePosted = true;
    }
    // Never a direct call: this runs with the link locked, maybe on another
    // thread.
    if (notify)
        QMetaObject::invokeMethod(this, &CExchangeLog::OnWaiting, Qt::QueuedConnection);
}

void CExchangeLog::OnWaiting()
{
    // A take while the timer runs lets another notice arrive; restarting then would put NewEntries
    // off again.
    if (!m_gather.isActive())
        m_gather.start();
}

MonitorDelivery CExchangeLog::TakeNew()
{
    // The rings swap under the lock; the records are read out of the one
    // taken after it, while the requesting threads fill the other.
    size_t count = 0;
    size_t next = 0;
    MonitorDelivery delivery;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_inbox.swap(m_spare);
        m_inbox.clear(); // read out at the take before; its reserve stays
        count = m_count;
        next = m_next;
        // Goes with the cleared ring: OnExchange appends only where m_next equals the ring's size.
        m_count = 0;
        m_next = 0;
        m_noticePosted = false;
        // A running total over the log's life, not reset by a take.
        delivery.dropped = m_dropped;
    }
    // Oldest first: `count` records ending just before `next`.
    delivery.entries.reserve(count);
    // m_capacity is added first so the unsigned difference can't wrap below zero. With a capacity
    // of 5, next 2 and count 5 start at slot 2; next 3 and count 3 start at slot 0.
    size_t at = (next + m_capacity - count) % m_capacity;
    for (size_t i = 0; i < count; ++i) {
        delivery.entries.push_back(MakeMonitorEntry(m_spare[at], m_origin));
        at = at + 1 == m_capacity ? 0 : at + 1;
    }
    return delivery;
}

// Kept apart from the ring, so takes and overwritten records leave it as it was.
int CExchangeLog::LastPosition() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_lastPosition;
}

std::pair<const CExchange*, const CExchange*> CExchangeLog::Storage() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const CExchange* a = m_inbox.data();
    const CExchange* b = m_spare.data();
    // std::less orders pointers into different arrays, which < does not promise; sorting makes the
    // result independent of which ring is the inbox now.
    return std::less<const CExchange*>()(a, b) ? std::make_pair(a, b) : std::make_pair(b, a);
}
