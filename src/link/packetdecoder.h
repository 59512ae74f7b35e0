#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Reads request and status packets back into words: one table of what the
// link sends (servo instructions and the programmer's own commands), and
// the texts the wire log of the tests, the packet monitor and the command
// line show for them. Register names come from the register table.

// How a request's parameters read.
enum class PacketParams : uint8_t {
    None,         // LENGTH 2, no parameters
    AddressCount, // LENGTH 4: start address, byte count (a read)
    AddressData,  // LENGTH 3 or more: start address, then the data
    RegisterData, // LENGTH 3 or more: programmer register, then the data
};

struct PacketRow {
    uint8_t code;        // instruction, or the programmer's command
    const char* name;    // "ping", "read", "pulse output off", ...
    PacketParams params;
    bool programmer;     // obeyed by the programmer itself, never answered
};

// Every request the link sends, by code.
extern const std::array<PacketRow, 9> kPacketRows;

// The row of an instruction or command code, or nullptr.
const PacketRow* FindPacketRow(uint8_t code);

// Space-separated upper-case hex: "FF FF FE 02 01 FE".
std::string HexText(const uint8_t* bytes, size_t count);

// What is wrong with a request packet of `size` bytes, or an empty text when
// it is well formed: "LENGTH 1" (too short to hold its own frame),
// "header", "id 01" (when `expectedId` is 0..255 and differs), "checksum FD,
// not FE", "LENGTH 5 for instruction 2". Checked in that order.
std::string RequestFault(const uint8_t* packet, size_t size, int expectedId = -1);

// The short form of a well-formed request, as the tests' wire log lists it:
// "ping", "read 3B 9", "write 32 01", "pgm 0 DC 05", "cmd 10", and "inst N"
// for any other instruction (the reset among them).
std::string RequestShortText(const uint8_t* packet, size_t size);

// The request in words, each value in one form: addresses and codes of
// the servo in hex marked "0x", register values, command and programmer
// register numbers in decimal, pulse widths in decimal with "µs": "ping",
// "read 0x3B ×9 (present position .. present torque)", "write 0x21 ← 1
// (fail safe)", "write 0x37 ← 512 (goal
// position)", "programmer command 10 \"pulse output off\"", "programmer
// register 0 ← 1500 µs (pulse width)", "programmer register 4 ← 200 or -56 µs
// (pulse adjust)" (the adjustments the TEST page sends as that byte:
// pulseadjust), "reset".
std::string DescribeRequest(const uint8_t* packet, size_t size);

// The reply to `request` in words, from the `replySize` bytes that came:
// "position 512, speed 0, load 0" for a status-block read, "min angle =
// 256" for a read of one register, "5" for one or two bytes that no
// register names, "50 bytes" for a longer one, "ok" for a ping or a write;
// ", error 0x20" is added when the servo set its error byte; "cut short: 8
// of 15 bytes" for a reply that did not come whole. Empty when nothing came.
std::string DescribeReply(const uint8_t* request, size_t requestSize, const uint8_t* reply, size_t replySize);

// A register's name for people: "REG_FAIL_SAFE" reads "fail safe",
// "REG_OPAQUE_2D" "opaque 0x2D"; "0x33" for an address that no register
// names.
std::string RegisterLabel(uint8_t address);
