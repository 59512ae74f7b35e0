#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "sim/simhid.h"

// The request packets the programmer received, one readable line each:
//   "cmd 7", "pgm 0 DC 05", "ping", "read 3B 9", "write 32 01", "inst 6".
inline std::vector<std::string> WireLog(const CSimProgrammer& programmer)
{
    std::vector<std::string> lines;
    for (const std::vector<uint8_t>& p : programmer.Packets()) {
        if (p.size() < 6) {
            lines.push_back("short");
            continue;
        }
        const uint8_t inst = p[4];
        const auto params = [&](size_t from) {
            std::string s;
            char hex[4];
            for (size_t i = from; i + 1 < p.size(); ++i) {
                std::snprintf(hex, sizeof hex, " %02X", p[i]);
                s += hex;
            }
            return s;
        };
        char head[32];
        switch (inst) {
        case INST_PING: lines.push_back("ping"); break;
        case INST_READ: std::snprintf(head, sizeof head, "read %02X %d", p[5], p[6]); lines.push_back(head); break;
        case INST_WRITE: std::snprintf(head, sizeof head, "write %02X", p[5]); lines.push_back(head + params(6)); break;
        case INST_PGM_WRITE: std::snprintf(head, sizeof head, "pgm %d", p[5]); lines.push_back(head + params(6)); break;
        case PGM_CMD_PULSE_MODE:
        case PGM_CMD_PULSE_ON:
        case PGM_CMD_PULSE_OFF:
        case PGM_CMD_BUS_MODE: lines.push_back("cmd " + std::to_string(inst)); break;
        default: lines.push_back("inst " + std::to_string(inst)); break;
        }
    }
    return lines;
}
