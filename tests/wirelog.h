#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "link/packetdecoder.h"
#include "link/protocol.h"
#include "sim/simhid.h"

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
            const std::string raw = HexText(r.data(), r.size());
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
        std::string fault = RequestFault(packet.data(), packet.size(), BROADCAST_ID);
        if (fault.empty() && std::any_of(fill.begin(), fill.end(), [](uint8_t b) { return b != 0; }))
            fault = "fill " + HexText(fill.data(), fill.size());
        if (fault.empty()) {
            lines.push_back(RequestShortText(packet.data(), packet.size()));
            continue;
        }
        const std::string raw = HexText(packet.data(), packet.size());
        ADD_FAILURE() << "a packet the link never sends (" << fault << "): " << raw;
        lines.push_back("bad packet (" + fault + "): " + raw);
    }
    return lines;
}
