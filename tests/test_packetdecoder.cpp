// The packet decoder: every kind of request the link sends, and the replies
// to them, in short form and in words; malformed requests named.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "link/packetdecoder.h"
#include "link/protocol.h"
#include "link/registers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet with its checksum: FF FF id LENGTH code params... sum.
Bytes Packet(uint8_t id, uint8_t code, Bytes params)
{
    // LENGTH counts what follows it: the code, the parameters and the checksum. A ping without
    // parameters has LENGTH 2, and the whole packet is LENGTH + 4 bytes. The cast leaves room for
    // at most 253 parameters.
    Bytes p = {0xFF, 0xFF, id, static_cast<uint8_t>(params.size() + 2), code};
    p.insert(p.end(), params.begin(), params.end());
    // The sum runs from the id to the last parameter, so it must be taken before its own byte is
    // added. For a ping to FE the bytes FE 02 01 add up to 0x101, and the low byte 01 inverted
    // gives FE.
    p.push_back(PacketChecksum(p.data() + 2, p.size() - 2));
    return p;
}

TEST(PacketDecoder, EveryRequestInShortFormAndInWords)
{
    const struct {
        Bytes packet;
        // Addresses and written bytes are bare two-digit hex, but a read's count and the
        // instruction numbers are decimal: code 0x42 gives "inst 66".
        const char* shortText;
        // Pairs are low byte first: DC 05 is 0x05DC = 1500. A read of 9 from 0x3B ends at 0x3B + 8
        // = 0x43. The single byte FB is ambiguous, so it is given as 251 and as 251 - 256 = -5.
        const char* words;
    } cases[] = {
        {Packet(0xFE, INST_PING, {}), "ping", "ping"},
        {Packet(0xFE, INST_READ, {0x3B, 9}), "read 3B 9", "read 0x3B \u00D79 (present position .. 0x43)"},
        {Packet(0xFE, INST_READ, {0x00, 50}), "read 00 50", "read 0x00 \u00D750 (opaque 0x00 .. opaque 0x31)"},
        {Packet(0xFE, INST_READ, {0x18, 2}), "read 18 2", "read 0x18 \u00D72 (min angle)"},
        {Packet(0xFE, INST_WRITE, {0x21, 0x01}), "write 21 01", "write 0x21 \u2190 1 (fail safe)"},
        {Packet(0xFE, INST_WRITE, {0x37, 0x00, 0x02}), "write 37 00 02", "write 0x37 \u2190 512 (goal position)"},
        {Packet(0xFE, INST_WRITE, Bytes{0x08, 1, 2, 3}), "write 08 01 02 03", "write 0x08 \u2190 3 bytes (unload)"},
        {Packet(0xFE, INST_WRITE, {0x2D, 0xF4, 0x01}), "write 2D F4 01", "write 0x2D \u2190 500 (opaque 0x2D)"},
        {Packet(0xFE, INST_WRITE, {0x33, 0xC8}), "write 33 C8", "write 0x33 \u2190 200 (0x33)"},
        {Packet(0xFE, INST_RESET, {}), "inst 6", "reset"},
        {Packet(0xFE, PGM_CMD_PULSE_MODE, {}), "cmd 7", "programmer command 7 \"pulse mode\""},
        {Packet(0xFE, PGM_CMD_PULSE_ON, {}), "cmd 9", "programmer command 9 \"pulse output on\""},
        {Packet(0xFE, PGM_CMD_PULSE_OFF, {}), "cmd 10", "programmer command 10 \"pulse output off\""},
        {Packet(0xFE, PGM_CMD_BUS_MODE, {}), "cmd 11", "programmer command 11 \"bus mode\""},
        {Packet(0xFE, INST_PGM_WRITE, {0, 0xDC, 0x05}), "pgm 0 DC 05",
         "programmer register 0 \u2190 1500 \u00B5s (pulse width)"},
        {Packet(0xFE, INST_PGM_WRITE, {2, 0x20, 0x4E}), "pgm 2 20 4E",
         "programmer register 2 \u2190 20000 \u00B5s (pulse period)"},
        {Packet(0xFE, INST_PGM_WRITE, {4, 0xFB}), "pgm 4 FB", "programmer register 4 \u2190 251 or -5 \u00B5s (pulse adjust)"},
        {Packet(0xFE, 0x42, {}), "inst 66", "instruction 66"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortText);
        // An empty string means no fault, so a slip in the table shows here and not only as a
        // wrong text.
        EXPECT_EQ(RequestFault(c.packet.data(), c.packet.size(), BROADCAST_ID), "");
        EXPECT_EQ(RequestShortText(c.packet.data(), c.packet.size()), c.shortText);
        EXPECT_EQ(DescribeRequest(c.packet.data(), c.packet.size()), c.words);
    }
}

// The words never show a value in hex without its "0x": every run of two
// or more characters of hex digits that holds a letter A..F, or that stands
// after "0x", is marked; a byte's value is never written as "01".
TEST(PacketDecoder, WordsShowHexOnlyMarked)
{
    // The first group refuses a start after an x or inside a longer hex run, so nothing in "0x3B"
    // matches while a bare "3B" or "05" does. Only capitals count as hex letters, which lets
    // lower-case words through.
    const std::regex unmarked("(^|[^x0-9A-Fa-f])([0-9A-F]*[A-F][0-9A-F]*|0[0-9])($|[^0-9A-Za-z])");
    std::vector<Bytes> requests = {Packet(0xFE, INST_PING, {}), Packet(0xFE, INST_RESET, {})};
    for (const PacketRow& row : kPacketRows) {
        if (row.params == PacketParams::None)
            requests.push_back(Packet(0xFE, row.code, {}));
    }
    // The values are chosen to be caught if printed as bare hex: 0x0A has to read 10, and FB 03
    // has to read 1019.
    for (int address = 0; address < 0x50; ++address) {
        const auto a = static_cast<uint8_t>(address);
        requests.push_back(Packet(0xFE, INST_READ, {a, 1}));
        requests.push_back(Packet(0xFE, INST_READ, {a, 9}));
        requests.push_back(Packet(0xFE, INST_WRITE, {a, 0x0A}));
        requests.push_back(Packet(0xFE, INST_WRITE, {a, 0xFB, 0x03}));
    }
    for (uint8_t reg : {0, 2, 4})
        requests.push_back(Packet(0xFE, INST_PGM_WRITE, {reg, 0xFB}));
    for (const Bytes& request : requests) {
        const std::string words = DescribeRequest(request.data(), request.size());
        EXPECT_FALSE(std::regex_search(words, unmarked)) << words;
        // Byte 4 is the code, after two header bytes, the id and LENGTH. Only a read has its count
        // in byte 6, which sizes the reply below.
        if (request[4] != INST_READ)
            continue;
        // The parentheses matter: they make request[6] bytes of 0x0B, where braces would make a
        // vector of just two bytes.
        Bytes data(request[6], 0x0B);
        const Bytes reply = Packet(0x01, 0x00, data);
        const std::string replyWords = DescribeReply(request.data(), request.size(), reply.data(), reply.size());
        EXPECT_FALSE(std::regex_search(replyWords, unmarked)) << words << " \u2192 " << replyWords;
    }
}

TEST(PacketDecoder, MalformedRequestsAreNamed)
{
    Bytes badSum = Packet(0xFE, INST_PING, {});
    // Flipping the two low bits turns the right checksum FE into FD; the fault names the byte
    // found first, then the computed one.
    badSum.back() ^= 0x03;
    Bytes badHeader = Packet(0xFE, INST_PING, {});
    // The checksum does not cover the header, so it still fits and the header is the only fault.
    badHeader[1] = 0xFE;
    // The first packet is written out by hand because Packet cannot make a LENGTH below 2.
    const struct {
        Bytes packet;
        // With -1 any id is accepted: the same ping to id 01 is a fault only when BROADCAST_ID is
        // expected.
        int expectedId;
        const char* fault;
    } cases[] = {
        {{0xFF, 0xFF, 0xFE, 0x01, 0x01}, -1, "LENGTH 1"},
        {badHeader, -1, "header"},
        {Packet(0x01, INST_PING, {}), BROADCAST_ID, "id 01"},
        {Packet(0x01, INST_PING, {}), -1, ""},
        {badSum, -1, "checksum FD, not FE"},
        {Packet(0xFE, INST_READ, {0x00, 0x32, 0x00}), -1, "LENGTH 5 for instruction 2"},
        {Packet(0xFE, INST_PING, {0x00}), -1, "LENGTH 3 for instruction 1"},
        {Packet(0xFE, INST_WRITE, {}), -1, "LENGTH 2 for instruction 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(RequestFault(c.packet.data(), c.packet.size(), c.expectedId), c.fault);
    }
}

TEST(PacketDecoder, RepliesInWords)
{
    const Bytes statusRead = Packet(0xFE, INST_READ, {0x3B, 9});
    const Bytes minRead = Packet(0xFE, INST_READ, {0x18, 2});
    const Bytes configRead = Packet(0xFE, INST_READ, {0x00, 50});
    const Bytes ping = Packet(0xFE, INST_PING, {});
    // The load F6 FF is 0xFFF6, which as a signed number is -10. The three bytes after it do not
    // appear in the words.
    Bytes status = Packet(0x01, 0x00, {0x00, 0x02, 0x05, 0x00, 0xF6, 0xFF, 0, 0, 0});
    // In a reply the byte after LENGTH holds the error, where a request has its code.
    Bytes withError = Packet(0x01, 0x20, {});
    const struct {
        // Some rows bind this to a request built in place; initialising the table with braces
        // keeps that temporary alive as long as the table.
        const Bytes& request;
        Bytes reply;
        size_t replySize; // 0: the whole reply
        const char* words;
    } cases[] = {
        {statusRead, status, 0, "position 512, speed 5, load -10"},
        {minRead, Packet(0x01, 0x00, {0x00, 0x01}), 0, "min angle = 256"},
        {configRead, Packet(0x01, 0x00, Bytes(50, 0)), 0, "50 bytes"},
        {ping, Packet(0x01, 0x00, {}), 0, "ok"},
        {ping, withError, 0, "ok, error 0x20"},
        {Packet(0xFE, INST_READ, {0x33, 1}), Packet(0x01, 0x00, {0xC8}), 0, "0x33 = 200"},
        {Packet(0xFE, INST_READ, {0x45, 1}), Packet(0x01, 0x00, {0xC8}), 0, "200"},
        {Packet(0xFE, INST_READ, {0x45, 2}), Packet(0x01, 0x00, {0x00, 0x02}), 0, "512"},
        {statusRead, status, 8, "cut short: 8 of 15 bytes"},
        {statusRead, status, 3, "cut short: 3 bytes"},
        {ping, {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // After 8 bytes LENGTH (11) has arrived, so the text can give the full size, 11 + 4 = 15.
        // After 3 bytes it has not, and the text gives only what came.
        const size_t size = c.replySize ? c.replySize : c.reply.size();
        EXPECT_EQ(DescribeReply(c.request.data(), c.request.size(), c.reply.data(), size), c.words);
    }
}

} // namespace
