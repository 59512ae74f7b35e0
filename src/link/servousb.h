#pragma once

#include <cstdint>
#include <vector>

#include "hid/hid.h"
#include "link/exchange.h"
#include "link/protocol.h"

// The link to the servo: frames requests as packets, carries them through the
// programmer and checks the status packet that comes back. Also sends the
// programmer's own commands and register writes, which get no reply.
//
// Each request (its send and its reply) holds the link lock from start to
// end, so requests from different threads never interleave on the wire.
//
// Every request that reaches the wire makes one exchange record (CExchange),
// handed to the observers attached; with none attached no record is made.
// Each request also takes an optional `outcome`, set to how it ended
// (ExchangeOutcome::NotSent, with no record, when nothing was sent).
class CServoUsb : public CHid {
public:
    CServoUsb(QObject* pOwner, CHidBackend& backend);

    // The requests, each returning how it ended; ExchangeAnswered() says
    // whether the servo's status was taken (for the programmer's own
    // commands, which get no reply: whether every report was sent).
    // `sentAt`, where given, gets the request's CExchange::sentAt: when its
    // last feature report went out, on the devices' clock (NowSeconds()).
    ExchangeOutcome SendPing(uint8_t id, double* sentAt = nullptr);
    // count bytes from `address` into dest, which is left untouched unless
    // the status was taken. At most READ_DATA_MAX bytes (more: NotSent).
    // waitMs: the reply wait for this request alone, 0 for the link's
    // m_nTimeout.
    ExchangeOutcome SendRead(uint8_t id, uint8_t address, uint8_t count, uint8_t* dest, int waitMs = 0,
                             double* sentAt = nullptr);
    // At most WRITE_DATA_MAX bytes (more: NotSent).
    ExchangeOutcome SendWrite(uint8_t id, uint8_t address, uint8_t count, const uint8_t* src,
                              double* sentAt = nullptr);
    // Instruction 6, answered like a ping.
    ExchangeOutcome SendReset(uint8_t id);
    // Programmer command (PGM_CMD_...).
    ExchangeOutcome SendProgrammerCommand(uint8_t command);
    // Programmer register write (PGM_REG_...).
    ExchangeOutcome SendProgrammerWrite(uint8_t reg, uint8_t count, const uint8_t* src);

    // The same requests as integer codes, `outcome` set where given: 1 when
    // the status was taken (or the command sent), else 0; ReadData the count
    // read, or -1.
    int Ping(uint8_t id, ExchangeOutcome* outcome = nullptr);
    int ReadData(uint8_t id, uint8_t address, uint8_t count, uint8_t* dest, ExchangeOutcome* outcome = nullptr,
                 int waitMs = 0);
    int WriteData(uint8_t id, uint8_t address, uint8_t count, const uint8_t* src,
                  ExchangeOutcome* outcome = nullptr);
    int ResetServo(uint8_t id, ExchangeOutcome* outcome = nullptr);
    int SendCommand(uint8_t command, ExchangeOutcome* outcome = nullptr);
    int WriteProgrammer(uint8_t reg, uint8_t count, const uint8_t* src, ExchangeOutcome* outcome = nullptr);

    // Observers are called for every later request, in the order attached,
    // under the link lock (see CExchangeObserver). Attaching one twice or
    // detaching one that is not attached does nothing.
    void AttachObserver(CExchangeObserver* observer);
    void DetachObserver(CExchangeObserver* observer);

    // The last status received.
    struct StatusRecord {
        uint8_t header[2] = {0xFF, 0xFF};
        uint8_t id = 0;
        uint8_t length = 0; // the parameter count once a status is accepted
        uint8_t error = 0;
        uint8_t checksum = 0;
        uint8_t parameters[PACKET_BUFFER_SIZE] = {};
    };
    StatusRecord m_status;

private:
    using Buffer = uint8_t[PACKET_BUFFER_SIZE];

    // Sends a request whose parameters are already in buffer and reads its
    // status of LENGTH expectedLength back into the status record.
    ExchangeOutcome Transact(uint8_t id, uint8_t length, uint8_t instruction, Buffer& buffer,
                             uint8_t expectedLength, int waitMs = 0, double* sentAt = nullptr);
    // Sends a request that gets no reply.
    ExchangeOutcome Post(uint8_t length, uint8_t instruction, Buffer& buffer);

    void BuildHeader(uint8_t id, uint8_t length, uint8_t instruction, uint8_t* buffer);
    int FillChecksum(uint8_t* buffer);
    // The status of LENGTH expectedLength into buffer and the status record;
    // replyBytes: how many bytes of it came.
    ExchangeOutcome ReadStatus(uint8_t id, uint8_t* buffer, uint8_t expectedLength, int& replyBytes, int waitMs);
    ExchangeOutcome ParseStatusHeader(uint8_t id, const uint8_t* buffer, uint8_t expectedLength);
    void ParseStatusBody(const uint8_t* buffer);
    int VerifyChecksum();

    // Hands the exchange that just ended to the observers.
    void Publish(const CExchange::Clock::time_point& start, double sentAt, const uint8_t* sent,
                 bool expectsReply, const uint8_t* reply, int replyBytes, ExchangeOutcome outcome);

    // Guarded by the link lock.
    std::vector<CExchangeObserver*> m_observers;
};
