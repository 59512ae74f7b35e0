#pragma once

#include <cstdint>

#include "hid/hid.h"
#include "link/protocol.h"

// The link to the servo: frames requests as packets, carries them through the
// programmer and checks the status packet that comes back. Also sends the
// programmer's own commands and register writes, which get no reply.
//
// Each request (its send and its reply) holds the link lock from start to
// end, so requests from different threads never interleave on the wire.
class CServoUsb : public CHid {
public:
    CServoUsb(QObject* pOwner, CHidBackend& backend);

    // 1 when a valid status came back, else 0.
    int Ping(uint8_t id);
    // count bytes from `address` into dest: the count on success, -1 on
    // failure (dest untouched). At most READ_DATA_MAX bytes.
    int ReadData(uint8_t id, uint8_t address, uint8_t count, uint8_t* dest);
    // 1 when a valid status came back, else 0. At most WRITE_DATA_MAX bytes.
    int WriteData(uint8_t id, uint8_t address, uint8_t count, const uint8_t* src);
    // Instruction 6, answered like a ping: 1 or 0.
    int ResetServo(uint8_t id);
    // Programmer command (PGM_CMD_...): 1 when every report was sent, else 0.
    int SendCommand(uint8_t command);
    // Programmer register write (PGM_REG_...): 1 when sent, else 0.
    int WriteProgrammer(uint8_t reg, uint8_t count, const uint8_t* src);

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
    int Transact(uint8_t id, uint8_t length, uint8_t instruction, Buffer& buffer, uint8_t expectedLength);
    // Sends a request that gets no reply: 1 when sent, else 0.
    int Post(uint8_t length, uint8_t instruction, Buffer& buffer);

    void BuildHeader(uint8_t id, uint8_t length, uint8_t instruction, uint8_t* buffer);
    int FillChecksum(uint8_t* buffer);
    int ReadStatus(uint8_t id, uint8_t* buffer, uint8_t expectedLength);
    int ParseStatusHeader(uint8_t id, const uint8_t* buffer, uint8_t expectedLength);
    void ParseStatusBody(const uint8_t* buffer);
    int VerifyChecksum();
};
