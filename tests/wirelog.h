#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "sim/simhid.h"

namespace wirelog {

inline std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string s;
    char hex[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
        s += hex;
    }
    return s;
}

// What is wrong with a request packet as the link must send it, or an empty
// text: header FF FF, id 0xFE, a LENGTH that fits the instruction, the
// checksum, and zero fill after it in its last report.
inline std::string Fault(const std::vector<uint8_t>& p, const std::vector<uint8_t>& fill)
{
    char why[48];
    if (p.size() < 6) {
        std::snprintf(why, sizeof why, "LENGTH %d", p[3]);
        return why;
    }
    if (p[0] != 0xFF || p[1] != 0xFF)
        return "header";
    if (p[2] != BROADCAST_ID) {
        std::snprintf(why, sizeof why, "id %02X", p[2]);
        return why;
    }
    if (PacketChecksum(p.data() + 2, p.size() - 3) != p.back()) {
        std::snprintf(why, sizeof why, "checksum %02X, not %02X", p.back(),
                      PacketChecksum(p.data() + 2, p.size() - 3));
        return why;
    }
    const uint8_t inst = p[4];
    const uint8_t length = p[3];
    const bool fixed2 = inst == INST_PING || inst == INST_RESET || inst == PGM_CMD_PULSE_MODE
        || inst == PGM_CMD_PULSE_ON || inst == PGM_CMD_PULSE_OFF || inst == PGM_CMD_BUS_MODE;
    if ((fixed2 && length != 2) || (inst == INST_READ && length != 4)
        || ((inst == INST_WRITE || inst == INST_PGM_WRITE) && length < 3)) {
        std::snprintf(why, sizeof why, "LENGTH %d for instruction %d", length, inst);
        return why;
    }
    for (uint8_t b : fill) {
        if (b != 0)
            return "fill " + Hex(fill.data(), fill.size());
    }
    return {};
}

// The readable line of a well-formed packet.
inline std::string Line(const std::vector<uint8_t>& p)
{
    const uint8_t inst = p[4];
    const auto params = [&](size_t from) {
        std::string s;
        for (size_t i = from; i + 1 < p.size(); ++i)
            s += " " + Hex(&p[i], 1);
        return s;
    };
    char head[32];
    switch (inst) {
    case INST_PING: return "ping";
    case INST_READ: std::snprintf(head, sizeof head, "read %02X %d", p[5], p[6]); return head;
    case INST_WRITE: std::snprintf(head, sizeof head, "write %02X", p[5]); return head + params(6);
    case INST_PGM_WRITE: std::snprintf(head, sizeof head, "pgm %d", p[5]); return head + params(6);
    case PGM_CMD_PULSE_MODE:
    case PGM_CMD_PULSE_ON:
    case PGM_CMD_PULSE_OFF:
    case PGM_CMD_BUS_MODE: return "cmd " + std::to_string(inst);
    default: return "inst " + std::to_string(inst);
    }
}

} // namespace wirelog

// The request packets the programmer received, one readable line each:
//   "cmd 7", "pgm 0 DC 05", "ping", "read 3B 9", "write 32 01", "inst 6".
//
// The packets are taken from the feature reports themselves, assembled as the
// programmer does, so that every byte is judged: report ID 0, header, id,
// LENGTH, instruction, parameters, checksum and the zero fill behind it. A
// packet that the link would never send (another id than 0xFE, a LENGTH that
// does not fit its instruction, a wrong checksum, fill that is not zero), and
// a report that belongs to no packet, show as a line "bad ..." with the raw
// bytes and fail the running test. A packet left unfinished at the end (the
// programmer gone in the middle of it) is not the programmer's and gives no
// line.
inline std::vector<std::string> WireLog(const CSimProgrammer& programmer)
{
    std::vector<std::string> lines;
    std::vector<uint8_t> assembly;
    for (const std::array<uint8_t, 9>& r : programmer.FeatureReports()) {
        const uint8_t* payload = r.data() + 1;
        if (r[0] != 0 || (assembly.empty() && (payload[0] != 0xFF || payload[1] != 0xFF))) {
            const std::string raw = wirelog::Hex(r.data(), r.size());
            ADD_FAILURE() << "a feature report that starts no packet: " << raw;
            lines.push_back("bad report: " + raw);
            continue;
        }
        assembly.insert(assembly.end(), payload, payload + REPORT_PAYLOAD);
        if (assembly.size() < 4u || assembly.size() < assembly[3] + 4u)
            continue;
        const std::vector<uint8_t> packet(assembly.begin(), assembly.begin() + assembly[3] + 4);
        const std::vector<uint8_t> fill(assembly.begin() + assembly[3] + 4, assembly.end());
        assembly.clear();
        const std::string fault = wirelog::Fault(packet, fill);
        if (fault.empty()) {
            lines.push_back(wirelog::Line(packet));
            continue;
        }
        const std::string raw = wirelog::Hex(packet.data(), packet.size());
        ADD_FAILURE() << "a packet the link never sends (" << fault << "): " << raw;
        lines.push_back("bad packet (" + fault + "): " + raw);
    }
    return lines;
}
