/*
 * Turns raw packets into text, and checks requests for faults. The instruction byte, p[4], picks a
 * row of the packet table, and that row's parameter kind decides how the bytes from p[5] on are
 * read. A reply does not say what it answers, so it is decoded together with its request, whose
 * address tells which register the data belongs to. RequestShortText reads its bytes without
 * checking the size, so its packet has to be well formed, while the two Describe functions test
 * the size first.
 */
#include "link/packetdecoder.h"

#include <cctype>
#include <cstdio>

#include "link/protocol.h"
#include "link/pulseadjust.h"
#include "link/registers.h"

// Codes must stay unique, since the lookup stops at the first match. A new PacketParams kind also
// needs a case in both switches below and a length rule in RequestFault.
const std::array<PacketRow, 9> kPacketRows = {{
    {INST_PING, "ping", PacketParams::None, false},
    {INST_READ, "read", PacketParams::AddressCount, false},
    {INST_WRITE, "write", PacketParams::AddressData, false},
    {INST_RESET, "reset", PacketParams::None, false},
    {PGM_CMD_PULSE_MODE, "pulse mode", PacketParams::None, true},
    {INST_PGM_WRITE, "programmer register write", PacketParams::RegisterData, true},
    {PGM_CMD_PULSE_ON, "pulse output on", PacketParams::None, true},
    {PGM_CMD_PULSE_OFF, "pulse output off", PacketParams::None, true},
    {PGM_CMD_BUS_MODE, "bus mode", PacketParams::None, true},
}};

namespace {

// The format may use only int conversions, at most two; an unused `b` is ignored. Longer results
// are cut at 63 characters, so names are joined on outside it.
std::string Format(const char* format, int a, int b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The parameter bytes of a request or status: between byte 5 and the
// checksum.
size_t ParamCount(size_t size)
{
    // The test keeps the unsigned subtraction from wrapping on a short packet. A read request of 8
    // bytes has 2 parameters.
    return size > 6 ? size - 6 : 0;
}

// A register's value in decimal: "512" for two bytes, "1" for one; "37
// bytes" for more.
std::string DataText(const uint8_t* data, size_t count)
{
    // Two bytes are read as a signed value, so FF FF gives "-1". With a count of 0 the data is not
    // touched and the text is "0 bytes".
    if (count == 1)
        return std::to_string(data[0]);
    if (count == 2)
        return std::to_string(GetReg16(data, 0));
    return std::to_string(count) + " bytes";
}

const char* ProgrammerRegisterName(uint8_t reg)
{
    switch (reg) {
    case PGM_REG_PULSE_WIDTH: return "pulse width";
    case PGM_REG_PULSE_PERIOD: return "pulse period";
    case PGM_REG_PULSE_ADJUST: return "pulse adjust";
    default: return nullptr;
    }
}

} // namespace

const PacketRow* FindPacketRow(uint8_t code)
{
    for (const PacketRow& row : kPacketRows) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

std::string HexText(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string RegisterLabel(uint8_t address)
{
    const RegisterInfo* r = FindRegister(address);
    // FindRegister also matches the second byte of a wide register. Comparing addresses keeps 0x38
    // from being labelled as the goal position that starts at 0x37.
    if (!r || !r->name || r->address != address)
        return Format("0x%02X", address);
    std::string label = r->name;
    if (label.rfind("REG_", 0) == 0)
        label.erase(0, 4);
    // The registers named by their address keep it in hex, marked.
    if (label.rfind("OPAQUE_", 0) == 0)
        return "opaque 0x" + label.substr(7);
    // tolower is undefined for negative values, hence the step through unsigned char.
    for (char& c : label)
        c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return label;
}

std::string RequestFault(const uint8_t* p, size_t size, int expectedId)
{
    // Comes first because the later checks read up to p[4] and the last byte. p[3] itself is read
    // only when at least 4 bytes are there.
    if (size < 6)
        return Format("LENGTH %d", size > 3 ? p[3] : 0);
    if (p[0] != 0xFF || p[1] != 0xFF)
        return "header";
    if (expectedId >= 0 && p[2] != expectedId)
        return Format("id %02X", p[2]);
    // The sum leaves out the two header bytes and the checksum itself, 3 bytes in all. For the
    // ping FF FF 01 02 01 FB it adds 01 + 02 + 01 = 04, and the complement is FB.
    const uint8_t sum = PacketChecksum(p + 2, size - 3);
    if (sum != p[size - 1])
        return Format("checksum %02X, not %02X", p[size - 1], sum);
    const uint8_t length = p[3];
    const PacketRow* row = FindPacketRow(p[4]);
    // An instruction without a row passes with any LENGTH, since there is no rule to hold it
    // against.
    const bool fits = !row || (row->params == PacketParams::None && length == 2)
        || (row->params == PacketParams::AddressCount && length == 4)
        || ((row->params == PacketParams::AddressData || row->params == PacketParams::RegisterData) && length >= 3);
    if (!fits)
        return Format("LENGTH %d for instruction %d", length, p[4]);
    return {};
}

std::string RequestShortText(const uint8_t* p, size_t size)
{
    const PacketRow* row = FindPacketRow(p[4]);
    // p[5] is the address or register number, so the data starts at p[6] and is one byte shorter
    // than the parameters. An 8-byte write has 2 parameters and so 1 data byte.
    const std::string data = ParamCount(size) > 1 ? " " + HexText(p + 6, ParamCount(size) - 1) : std::string();
    if (!row || p[4] == INST_RESET)
        return Format("inst %d", p[4]);
    switch (row->params) {
    case PacketParams::None: return row->programmer ? Format("cmd %d", p[4]) : row->name;
    case PacketParams::AddressCount: return Format("read %02X %d", p[5], p[6]);
    case PacketParams::AddressData: return Format("write %02X", p[5]) + data;
    case PacketParams::RegisterData: return Format("pgm %d", p[5]) + data;
    }
    return {};
}

std::string DescribeRequest(const uint8_t* p, size_t size)
{
    // The size is tested before p[4] is read; a null row then covers both a short packet and an
    // unknown instruction.
    const PacketRow* row = size >= 6 ? FindPacketRow(p[4]) : nullptr;
    if (!row)
        return size >= 6 ? Format("instruction %d", p[4]) : std::string("not a packet");
    const uint8_t* data = p + 6;
    const size_t count = ParamCount(size) > 0 ? ParamCount(size) - 1 : 0;
    switch (row->params) {
    case PacketParams::None:
        if (row->programmer)
            return Format("programmer command %d \"", row->code) + row->name + "\"";
        return row->name;
    case PacketParams::AddressCount: {
        // The escapes spell the multiplication sign in UTF-8, as those below spell the arrow and
        // the micro sign, so the text does not depend on the source file's encoding.
        std::string text = Format("read 0x%02X \xC3\x97%d (", p[5], p[6]) + RegisterLabel(p[5]);
        // An end label is added only when the read runs past the register it starts in. Two bytes
        // from 0x3B stay within one register; nine end at 0x3B + 9 - 1 = 0x43.
        if (p[6] > 1 && FindRegister(p[5]) && FindRegister(p[5])->width < p[6])
            text += " .. " + RegisterLabel(static_cast<uint8_t>(p[5] + p[6] - 1));
        return text + ")";
    }
    case PacketParams::AddressData:
        return Format("write 0x%02X \xE2\x86\x90 ", p[5]) + DataText(data, count) + " (" + RegisterLabel(p[5]) + ")";
    case PacketParams::RegisterData: {
        const char* name = ProgrammerRegisterName(p[5]);
        std::string value;
        // The adjust byte can stand for two typed values, so it has its own text. Two-byte values
        // are taken as microseconds and cast to unsigned, so that 40000 does not turn negative; DC
        // 05 reads as 0x05DC, 1500.
        if (p[5] == PGM_REG_PULSE_ADJUST && count == 1)
            value = PulseAdjustText(data[0]);
        else if (count == 2)
            value = std::to_string(static_cast<uint16_t>(GetReg16(data, 0))) + " \xC2\xB5s";
        else
            value = DataText(data, count);
        return Format("programmer register %d \xE2\x86\x90 ", p[5]) + value + (name ? std::string(" (") + name + ")" : "");
    }
    }
    return {};
}

std::string DescribeReply(const uint8_t* request, size_t requestSize, const uint8_t* reply, size_t replySize)
{
    if (replySize == 0)
        return {};
    // The size test runs first, so reply[3] is read only when it has arrived. The total is shown
    // once the LENGTH byte is in: LENGTH 11 means 15 bytes, so 8 received gives "8 of 15".
    if (replySize < 6 || replySize < reply[3] + 4u)
        return replySize >= 4 && replySize < reply[3] + 4u
            ? Format("cut short: %d of %d bytes", static_cast<int>(replySize), reply[3] + 4)
            : Format("cut short: %d bytes", static_cast<int>(replySize));
    const uint8_t* data = reply + 5;
    // LENGTH also counts the error byte and the checksum, so the data is 2 shorter; a LENGTH below
    // 2 counts as no data instead of wrapping.
    const size_t count = reply[3] >= 2 ? reply[3] - 2u : 0;
    std::string text;
    // Seven bytes guarantee that the address in request[5] can be read.
    const bool isRead = requestSize >= 7 && request[4] == INST_READ;
    if (isRead && request[5] == STATUS_BLOCK_START && count >= 6) {
        text = "position " + std::to_string(GetReg16(data, 0)) + ", speed " + std::to_string(GetReg16(data, 2))
            + ", load " + std::to_string(GetReg16(data, 4));
    } else if (isRead && count > 0) {
        const RegisterInfo* r = FindRegister(request[5]);
        // The name is used only when the reply holds exactly that whole register. One byte read
        // from a two-byte register shows as a bare number.
        if (r && r->address == request[5] && r->width == count)
            text = RegisterLabel(request[5]) + " = " + (count == 2 ? std::to_string(GetReg16(data, 0))
                                                                   : std::to_string(data[0]));
        else
            text = DataText(data, count);
    } else {
        text = "ok";
    }
    if (reply[4] != 0)
        text += Format(", error 0x%02X", reply[4]);
    return text;
}
