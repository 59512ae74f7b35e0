#pragma once

#include <string>

#include "sim/simhid.h"

// A simulated programmer's state as text, for a program that keeps the
// simulated servo between its runs (quelmar-cli --sim). One "key value" line
// each, after a first line naming the format; numbers in decimal ("." never
// appears: positions and speeds are whole millionths), bytes in hex, so the
// text reads the same in every locale:
//
//   quelmar-sim-state 1
//   packet_mode 1
//   pulse_on 0
//   programmer_registers DC05204E00
//   servo_registers 0010...  (0x00..0x43)
//   position_ppm 511000000
//   velocity_ppm 0
//   holding 0
//   hold_at_ppm 0

std::string SimStateText(const CSimProgrammer::State& state);

// Reads such a text. False, with what is wrong in `why` and `state` as it
// was, for any other text: another first line, an unknown, missing or
// repeated key, a malformed value.
bool ParseSimState(const std::string& text, CSimProgrammer::State& state, std::string& why);
