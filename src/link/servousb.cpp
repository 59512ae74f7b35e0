#include "link/servousb.h"

#include <cstring>

CServoUsb::CServoUsb(QObject* pOwner, CHidBackend& backend)
    : CHid(pOwner, backend)
{
}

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
    if (length < 2)
        return 0;
    // id, LENGTH, instruction and the LENGTH - 2 parameters.
    buffer[length + 3] = PacketChecksum(buffer + 2, static_cast<size_t>(length) + 1);
    return 1;
}

int CServoUsb::ParseStatusHeader(uint8_t id, const uint8_t* buffer, uint8_t expectedLength)
{
    m_status.header[0] = buffer[0];
    m_status.header[1] = buffer[1];
    m_status.id = buffer[2];
    m_status.length = buffer[3];
    m_status.error = buffer[4];

    if (buffer[0] != 0xFF || buffer[1] != 0xFF)
        return 0;
    if (buffer[3] != expectedLength)
        return 0;
    if (id != BROADCAST_ID && buffer[2] != id)
        return 0;
    m_status.length = static_cast<uint8_t>(buffer[3] - 2);
    return 1;
}

void CServoUsb::ParseStatusBody(const uint8_t* buffer)
{
    std::memcpy(m_status.parameters, buffer + 5, m_status.length);
    m_status.checksum = buffer[5 + m_status.length];
}

int CServoUsb::VerifyChecksum()
{
    unsigned sum = m_status.id + (m_status.length + 2u) + m_status.error;
    for (unsigned i = 0; i < m_status.length; ++i)
        sum += m_status.parameters[i];
    return static_cast<uint8_t>(~sum & 0xFF) == m_status.checksum ? 1 : 0;
}

int CServoUsb::ReadStatus(uint8_t id, uint8_t* buffer, uint8_t expectedLength)
{
    // Every caller expects at most READ_DATA_MAX + 2, so the status and its
    // report padding always fit the buffer.
    if (ReadInputReports(buffer, static_cast<uint8_t>(expectedLength + 4)) != 0)
        return 0;
    if (!ParseStatusHeader(id, buffer, expectedLength))
        return 0;
    ParseStatusBody(buffer);
    return VerifyChecksum();
}

int CServoUsb::Transact(uint8_t id, uint8_t length, uint8_t instruction, Buffer& buffer, uint8_t expectedLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);

    BuildHeader(id, length, instruction, buffer);
    FillChecksum(buffer);

    // A reply that came in after its request had given up would otherwise be
    // read as the reply to this one.
    DiscardInputReports();

    // A failed send shows itself through the missing reply.
    WriteFeatureReports(buffer, static_cast<uint8_t>(length + 4));

    std::memset(buffer, 0, sizeof(Buffer));
    return ReadStatus(id, buffer, expectedLength);
}

int CServoUsb::Post(uint8_t length, uint8_t instruction, Buffer& buffer)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);

    BuildHeader(BROADCAST_ID, length, instruction, buffer);
    FillChecksum(buffer);
    return WriteFeatureReports(buffer, static_cast<uint8_t>(length + 4)) == 0 ? 1 : 0;
}

int CServoUsb::Ping(uint8_t id)
{
    Buffer buffer = {};
    return Transact(id, 2, INST_PING, buffer, 2);
}

int CServoUsb::ResetServo(uint8_t id)
{
    Buffer buffer = {};
    return Transact(id, 2, INST_RESET, buffer, 2);
}

int CServoUsb::ReadData(uint8_t id, uint8_t address, uint8_t count, uint8_t* dest)
{
    if (count > READ_DATA_MAX || (count > 0 && !dest))
        return -1;

    // The status record is shared: hold the link until the data is copied.
    std::lock_guard<std::recursive_mutex> lock(m_linkLock);
    Buffer buffer = {};
    buffer[5] = address;
    buffer[6] = count;
    if (!Transact(id, 4, INST_READ, buffer, static_cast<uint8_t>(count + 2)))
        return -1;
    if (count)
        std::memcpy(dest, m_status.parameters, count);
    return m_status.length;
}

int CServoUsb::WriteData(uint8_t id, uint8_t address, uint8_t count, const uint8_t* src)
{
    if (count > WRITE_DATA_MAX || (count > 0 && !src))
        return 0;

    Buffer buffer = {};
    buffer[5] = address;
    if (count)
        std::memcpy(buffer + 6, src, count);
    return Transact(id, static_cast<uint8_t>(count + 3), INST_WRITE, buffer, 2);
}

int CServoUsb::SendCommand(uint8_t command)
{
    Buffer buffer = {};
    return Post(2, command, buffer);
}

int CServoUsb::WriteProgrammer(uint8_t reg, uint8_t count, const uint8_t* src)
{
    if (count > WRITE_DATA_MAX || (count > 0 && !src))
        return 0;

    Buffer buffer = {};
    buffer[5] = reg;
    if (count)
        std::memcpy(buffer + 6, src, count);
    return Post(static_cast<uint8_t>(count + 3), INST_PGM_WRITE, buffer);
}
