#pragma once

#include <cstddef>
#include <cstdint>

// Framing shared by the PC side (CServoUsb) and the simulated programmer.
//
// Request: FF FF id LENGTH instruction params... checksum
// Status:  FF FF id LENGTH error       params... checksum
// LENGTH = parameter count + 2; the packet is LENGTH + 4 bytes long;
// checksum = ~(id + LENGTH + instruction/error + params) & 0xFF.

constexpr uint8_t BROADCAST_ID = 0xFE;

// Servo instructions.
constexpr uint8_t INST_PING = 1;
constexpr uint8_t INST_READ = 2;
constexpr uint8_t INST_WRITE = 3;
constexpr uint8_t INST_RESET = 6;

// Packets that the programmer obeys itself and never answers (id 0xFE).
constexpr uint8_t PGM_CMD_PULSE_MODE = 7;
constexpr uint8_t INST_PGM_WRITE = 8;
constexpr uint8_t PGM_CMD_PULSE_ON = 9;
constexpr uint8_t PGM_CMD_PULSE_OFF = 10;
constexpr uint8_t PGM_CMD_BUS_MODE = 11;

// The programmer's own registers, written with INST_PGM_WRITE, low byte first.
constexpr uint8_t PGM_REG_PULSE_WIDTH = 0;  // 2 bytes, microseconds
constexpr uint8_t PGM_REG_PULSE_PERIOD = 2; // 2 bytes, microseconds
constexpr uint8_t PGM_REG_PULSE_ADJUST = 4; // 1 byte, microseconds

// HID reports carry 8 payload bytes after a report-ID byte of 0.
constexpr size_t REPORT_PAYLOAD = 8;
constexpr size_t REPORT_SIZE = REPORT_PAYLOAD + 1;

// Every packet is built in a zero-filled buffer of this size; a packet must
// fit in its first 128 bytes (16 reports).
constexpr size_t PACKET_BUFFER_SIZE = 129;
constexpr size_t PACKET_MAX = 128;
constexpr size_t PACKET_OVERHEAD = 6; // FF FF id LENGTH instruction checksum
// Largest data count of a write (FF FF id LEN 3 addr data... sum) and of a read
// (whose status is FF FF id LEN err data... sum).
constexpr size_t WRITE_DATA_MAX = PACKET_MAX - PACKET_OVERHEAD - 1; // 121
constexpr size_t READ_DATA_MAX = PACKET_MAX - PACKET_OVERHEAD;      // 122

// ~(sum of bytes) & 0xFF over `count` bytes starting at `bytes`.
inline uint8_t PacketChecksum(const uint8_t* bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(~sum & 0xFF);
}
