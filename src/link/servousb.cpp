/*
 * Frames requests to the servo or the programmer as packets, sends them as feature reports and
 * judges the servo's reply. The Send methods lay any parameters from buffer[5] on; Transact then
 * handles requests with a reply and Post those without, and both add header and checksum and show
 * the exchange to the observers. A reply passes ParseStatusHeader, ParseStatusBody and
 * VerifyChecksum in that order, each relying on what the one before left in m_status. The
 * recursive link lock is held through each exchange and while the observer list changes.
 */
#include "link/servousb.h"

#include <algorithm>
#include <cstring>

CServoUsb::CServoUsb(QObject* pOwner, CHidBackend& backend)
    : CHid(pOwner, backend)
{
}

// LENGTH counts the instruction, the parameters and the checksum, so a whole packet is LENGTH + 4
// bytes. Bytes from buffer[5] on are left alone, since callers have already put the parameters
// there.
void CServoUsb::BuildHeader(uint8_t id, uint8_t length, uint8_t instruction, uint8_t* buffer)
{
    buffer[0] = 0xFF;
    buffer[1] = 0xFF;
    buffer[2] = id;
    buffer[3] = length;
    buffer[4] = instruction;
}

int CServoUsb::FillChecksum(uint8_t* buffer)
{
    const uint8_t length = buffer[3];
    // Below 2 there is no room for the instruction and the checksum. For a 2-byte register write
    // LENGTH is 5: the sum runs over the 6 bytes from buffer[2] and is stored at buffer[8].
    if (length < 2)
        return 0;
    // id, LENGTH, instruction and the LENGTH - 2 parameters.
    buffer[length + 3] = PacketChecksum(buffer + 2, static_cast<size_t>(length) + 1);
    return 1;
}

ExchangeOutcome CServoUsb::ParseStatusHeader(uint8_t id, const uint8_t* buffer, uint8_t expectedLength)
{
    m_status.header[0] = buffer[0];
    m_status.header[1] = buffer[1];
    m_status.id = buffer[2];
    m_status.length = buffer[3];
    m_status.error = buffer[4];

    if (buffer[0] != 0xFF || buffer[1] != 0xFF)
        return ExchangeOutcome::BadHeader;
    if (buffer[3] != expectedLength)
        return ExchangeOutcome::WrongLength;
    if (id != BROADCAST_ID && buffer[2] != id)
        return ExchangeOutcome::WrongId;
    // From here on length means the parameter count, which ParseStatusBody and VerifyChecksum rely
    // on: a LENGTH of 4 becomes 2. Callers expect at least 2, so the subtraction does not wrap.
    m_status.length = static_cast<uint8_t>(buffer[3] - 2);
    return ExchangeOutcome::Ok;
}

void CServoUsb::ParseStatusBody(const uint8_t* buffer)
{
    std::memcpy(m_status.parameters, buffer + 5, m_status.length);
    m_status.checksum = buffer[5 + m_status.length];
}

int CServoUsb::VerifyChecksum()
{
    // Adds back the 2 taken off in ParseStatusHeader, as the checksum covers LENGTH as it was
    // sent. Id 1, LENGTH 2 and error 0 sum to 3, and the checksum has to be 0xFC.
    unsigned sum = m_status.id + (m_status.length + 2u) + m_status.error;
    for (unsigned i = 0; i < m_status.length; ++i)
        sum += m_status.parameters[i];
    return static_cast<uint8_t>(~sum & 0xFF) == m_status.checksum ? 1 : 0;
}

ExchangeOutcome CServoUsb::ReadStatus(uint8_t id, uint8_t* buffer, uint8_t expectedLength, int& replyBytes,
                                      int waitMs)
{
    // Every caller expects at most READ_DATA_MAX + 2, so the status and its
    // report padding always fit the buffer.
    const uint8_t statusBytes = static_cast<uint8_t>(expectedLength + 4);
    int reports = 0;
    const Transfer read = ReadInputBlock(buffer, statusBytes, reports, waitMs);
    // Set before the outcome is looked at, so a reply cut short by a timeout still shows observers
    // what came. Reports are counted whole and the cap drops their padding: a 9-byte read has a
    // 15-byte status.
    replyBytes = std::min<int>(reports * static_cast<int>(REPORT_PAYLOAD), statusBytes);
    switch (read) {
    case Transfer::Ok: break;
    case Transfer::Timeout: return ExchangeOutcome::Timeout;
    case Transfer::Gone: return ExchangeOutcome::DeviceGone;
    case Transfer::NotOpen: return ExchangeOutcome::NotSent;
    }
    const ExchangeOutcome header = ParseStatusHeader(id, buffer, expectedLength);
    if (header != ExchangeOutcome::Ok)
        return header;
    ParseStatusBody(buffer);
    if (!VerifyChecksum())
        return ExchangeOutcome::BadChecksum;
    // The error byte does not affect acceptance.
    return m_status.error != 0 ? ExchangeOutcome::ErrorByte : ExchangeOutcome::Ok;
}

ExchangeOutcome CServoUsb::Transact(uint8_t id, uint8_t length, uint8_t instruction, Buffer& buffer,
                                    uint8_t expectedLength, int waitMs, double* sentAt)
{
    // Recursive, because SendRead and ReadData already hold it when they get here.
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);

    BuildHeader(id, length, instruction, buffer);
    FillChecksum(buffer);

    // A reply that came in after its request had given up would otherwise be
    // read as the reply to this one.
    DiscardInputReports();

    // The packet is about to be overwritten by the reply; an observer gets
    // a copy.
    const bool observed = !m_observers.empty();
    const auto start = observed ? CExchange::Clock::now() : CExchange::Clock::time_point();
    Buffer sentPacket;
    if (observed)
        std::memcpy(sentPacket, buffer, sizeof(Buffer));

    // A failed send shows itself through the missing reply; a device that is
    // gone, through the read as well.
    const Transfer send = SendFeatureBlock(buffer, static_cast<uint8_t>(length + 4));
    // Taken before the wait for the reply, so the stamp does not include it.
    const double sent = NowSeconds();
    if (sentAt)
        *sentAt = sent;
    ExchangeOutcome outcome = ExchangeOutcome::NotSent;
    int replyBytes = 0;
    // Cleared so that no byte of the request can pass for part of the reply.
    std::memset(buffer, 0, sizeof(Buffer));
    if (send != Transfer::NotOpen) {
        outcome = ReadStatus(id, buffer, expectedLength, replyBytes, waitMs);
        // Only a timeout is reworded: with the device gone at the send, that is the truer cause,
        // while a reply that did arrive keeps its own outcome.
        if (send == Transfer::Gone && outcome == ExchangeOutcome::Timeout)
            outcome = ExchangeOutcome::DeviceGone;
    }
    if (observed && outcome != ExchangeOutcome::NotSent)
        Publish(start, sent, sentPacket, true, buffer, replyBytes, outcome);
    return outcome;
}

ExchangeOutcome CServoUsb::Post(uint8_t length, uint8_t instruction, Buffer& buffer)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);

    BuildHeader(BROADCAST_ID, length, instruction, buffer);
    FillChecksum(buffer);
    const bool observed = !m_observers.empty();
    const auto start = observed ? CExchange::Clock::now() : CExchange::Clock::time_point();
    const Transfer send = SendFeatureBlock(buffer, static_cast<uint8_t>(length + 4));
    const double sent = NowSeconds();
    const ExchangeOutcome outcome = send == Transfer::Ok     ? ExchangeOutcome::Ok
                                    : send == Transfer::Gone ? ExchangeOutcome::DeviceGone
                                                             : ExchangeOutcome::NotSent;
    if (observed && outcome != ExchangeOutcome::NotSent)
        Publish(start, sent, buffer, false, nullptr, 0, outcome);
    return outcome;
}

void CServoUsb::Publish(const CExchange::Clock::time_point& start, double sentAt, const uint8_t* sent,
                        bool expectsReply, const uint8_t* reply, int replyBytes, ExchangeOutcome outcome)
{
    CExchange exchange;
    exchange.start = start;
    exchange.sentAt = sentAt;
    exchange.end = CExchange::Clock::now();
    exchange.outcome = outcome;
    exchange.expectsReply = expectsReply;
    exchange.sentLength = static_cast<uint8_t>(sent[3] + 4);
    std::memcpy(exchange.sent.data(), sent, exchange.sentLength);
    exchange.replyLength = static_cast<uint8_t>(replyBytes);
    if (replyBytes > 0)
        std::memcpy(exchange.reply.data(), reply, static_cast<size_t>(replyBytes));
    // Runs on the requesting thread with the link lock held. An observer must not attach or detach
    // from OnExchange: the recursive lock would let it through and the list would change under
    // this loop.
    for (CExchangeObserver* observer : m_observers)
        observer->OnExchange(exchange);
}

void CServoUsb::AttachObserver(CExchangeObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CServoUsb::DetachObserver(CExchangeObserver* observer)
{
    // Waits for an exchange in progress on another thread, so after the return OnExchange is no
    // longer running there for this observer.
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

namespace {
// Stores how a request ended where its caller asked, and whether the link
// took the reply (or, for a request without one, sent it).
int Report(ExchangeOutcome outcome, ExchangeOutcome* where)
{
    if (where)
        *where = outcome;
    return ExchangeAnswered(outcome) ? 1 : 0;
}
} // namespace

ExchangeOutcome CServoUsb::SendPing(uint8_t id, double* sentAt)
{
    Buffer buffer = {};
    return Transact(id, 2, INST_PING, buffer, 2, 0, sentAt);
}

ExchangeOutcome CServoUsb::SendReset(uint8_t id)
{
    Buffer buffer = {};
    return Transact(id, 2, INST_RESET, buffer, 2);
}

ExchangeOutcome CServoUsb::SendRead(uint8_t id, uint8_t address, uint8_t count, uint8_t* dest, int waitMs,
                                    double* sentAt)
{
    // Refused before anything is sent; dest and *sentAt stay as they were. A count of 0 may come
    // with a null dest.
    if (count > READ_DATA_MAX || (count > 0 && !dest))
        return ExchangeOutcome::NotSent;

    // The status record is shared: hold the link until the data is copied.
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    Buffer buffer = {};
    buffer[5] = address;
    buffer[6] = count;
    // Address and count make LENGTH 4; the status carries count parameters, so reading 9 bytes
    // expects LENGTH 11.
    const ExchangeOutcome outcome =
        Transact(id, 4, INST_READ, buffer, static_cast<uint8_t>(count + 2), waitMs, sentAt);
    if (ExchangeAnswered(outcome) && count)
        std::memcpy(dest, m_status.parameters, count);
    return outcome;
}

ExchangeOutcome CServoUsb::SendWrite(uint8_t id, uint8_t address, uint8_t count, const uint8_t* src,
                                     double* sentAt)
{
    if (count > WRITE_DATA_MAX || (count > 0 && !src))
        return ExchangeOutcome::NotSent;

    Buffer buffer = {};
    buffer[5] = address;
    if (count)
        std::memcpy(buffer + 6, src, count);
    // LENGTH is the address, the data and the usual 2. No outer lock as in SendRead: nothing is
    // read from m_status afterwards.
    return Transact(id, static_cast<uint8_t>(count + 3), INST_WRITE, buffer, 2, 0, sentAt);
}

ExchangeOutcome CServoUsb::SendProgrammerCommand(uint8_t command)
{
    Buffer buffer = {};
    return Post(2, command, buffer);
}

ExchangeOutcome CServoUsb::SendProgrammerWrite(uint8_t reg, uint8_t count, const uint8_t* src)
{
    if (count > WRITE_DATA_MAX || (count > 0 && !src))
        return ExchangeOutcome::NotSent;

    Buffer buffer = {};
    buffer[5] = reg;
    if (count)
        std::memcpy(buffer + 6, src, count);
    // Laid out like a servo write, but posted: Ok means it was sent, not that the programmer
    // confirmed it.
    return Post(static_cast<uint8_t>(count + 3), INST_PGM_WRITE, buffer);
}

int CServoUsb::Ping(uint8_t id, ExchangeOutcome* outcome)
{
    return Report(SendPing(id), outcome);
}

int CServoUsb::ResetServo(uint8_t id, ExchangeOutcome* outcome)
{
    return Report(SendReset(id), outcome);
}

int CServoUsb::ReadData(uint8_t id, uint8_t address, uint8_t count, uint8_t* dest, ExchangeOutcome* outcome,
                        int waitMs)
{
    // Holds the link so that the count is the one of this request's status.
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    // A failure is -1 and not 0, since an answered read of 0 bytes returns 0.
    if (!Report(SendRead(id, address, count, dest, waitMs), outcome))
        return -1;
    return m_status.length;
}

int CServoUsb::WriteData(uint8_t id, uint8_t address, uint8_t count, const uint8_t* src, ExchangeOutcome* outcome)
{
    return Report(SendWrite(id, address, count, src), outcome);
}

int CServoUsb::SendCommand(uint8_t command, ExchangeOutcome* outcome)
{
    return Report(SendProgrammerCommand(command), outcome);
}

int CServoUsb::WriteProgrammer(uint8_t reg, uint8_t count, const uint8_t* src, ExchangeOutcome* outcome)
{
    return Report(SendProgrammerWrite(reg, count, src), outcome);
}
