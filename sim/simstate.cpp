/*
 * Turns the state of a simulated programmer and its servo into lines of text and reads such text
 * back. The writer emits its keys in a fixed order; the reader first collects the lines in a map,
 * so it accepts them in any order, and then converts each value with the strict helpers above it.
 * Results gather in a local state that reaches the caller only after every check has passed.
 * Writer and reader must agree on keys and formats: a key added to the writer alone makes the
 * reader refuse the text.
 */
#include "sim/simstate.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>

namespace {

constexpr const char* FIRST_LINE = "quelmar-sim-state 1";
// Scale between the state's doubles and the whole numbers in the text: 511.0 is written as
// 511000000. Anything finer than a millionth is rounded away.
constexpr double PPM = 1e6;

std::string Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The length check comes first, so that index 2 * i + 1 stays inside the text. A bad digit stops
// the loop with the earlier bytes already stored; the caller must discard the buffer on false.
bool ReadHex(const std::string& text, uint8_t* bytes, size_t count)
{
    if (text.size() != count * 2)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// A whole number, optionally negative, of at most 15 digits.
bool ReadWhole(const std::string& text, long long& value)
{
    // Skips the sign, so that an empty text and a lone "-" both end up with no digits and are
    // refused. Fifteen digits stay below 2^53, so the value fits a long long and converts to
    // double exactly.
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 15)
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

std::string Ppm(double value)
{
    return std::to_string(std::llround(value * PPM));
}

} // namespace

std::string SimStateText(const CSimProgrammer::State& state)
{
    const CSimServo::State& servo = state.servo;
    std::string text = std::string(FIRST_LINE) + "\n";
    text += "packet_mode " + std::to_string(state.packetMode ? 1 : 0) + "\n";
    text += "pulse_on " + std::to_string(state.pulseOn ? 1 : 0) + "\n";
    text += "programmer_registers " + Hex(state.pgmRegs.data(), state.pgmRegs.size()) + "\n";
    text += "servo_registers " + Hex(servo.regs.data(), servo.regs.size()) + "\n";
    text += "position_ppm " + Ppm(servo.position) + "\n";
    text += "velocity_ppm " + Ppm(servo.velocity) + "\n";
    text += "holding " + std::to_string(servo.holding ? 1 : 0) + "\n";
    text += "hold_at_ppm " + Ppm(servo.holdAt) + "\n";
    return text;
}

bool ParseSimState(const std::string& text, CSimProgrammer::State& state, std::string& why)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != FIRST_LINE) {
        why = "not a simulated servo's state (its first line is not \"" + std::string(FIRST_LINE) + "\")";
        return false;
    }
    std::map<std::string, std::string> values;
    // Counting starts at 2 because the format line has already been taken.
    for (int number = 2; std::getline(lines, line); ++number) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        // The value is everything after the first space. Without a space the first test
        // short-circuits, so space + 1 is not computed from npos; an empty line fails here too.
        // emplace() does not replace an existing key, which is how a repeated one shows.
        if (space == std::string::npos || !values.emplace(key, line.substr(space + 1)).second) {
            why = "line " + std::to_string(number) + ": " +
                  (space == std::string::npos ? "not \"key value\"" : "\"" + key + "\" again");
            return false;
        }
    }

    CSimProgrammer::State read;
    const auto flag = [&](const char* key, bool& out) {
        const auto it = values.find(key);
        if (it == values.end() || (it->second != "0" && it->second != "1"))
            return false;
        out = it->second == "1";
        return true;
    };
    const auto ppm = [&](const char* key, double& out) {
        const auto it = values.find(key);
        long long whole = 0;
        if (it == values.end() || !ReadWhole(it->second, whole))
            return false;
        out = static_cast<double>(whole) / PPM;
        return true;
    };
    const auto hex = [&](const char* key, uint8_t* bytes, size_t count) {
        const auto it = values.find(key);
        return it != values.end() && ReadHex(it->second, bytes, count);
    };
    // The initializers run from top to bottom and fill `read` as they go, even after one has
    // failed. The loop below then reports the first failure in this order.
    const struct {
        const char* key;
        bool ok;
    } checks[] = {
        {"packet_mode", flag("packet_mode", read.packetMode)},
        {"pulse_on", flag("pulse_on", read.pulseOn)},
        {"programmer_registers", hex("programmer_registers", read.pgmRegs.data(), read.pgmRegs.size())},
        {"servo_registers", hex("servo_registers", read.servo.regs.data(), read.servo.regs.size())},
        {"position_ppm", ppm("position_ppm", read.servo.position)},
        {"velocity_ppm", ppm("velocity_ppm", read.servo.velocity)},
        {"holding", flag("holding", read.servo.holding)},
        {"hold_at_ppm", ppm("hold_at_ppm", read.servo.holdAt)},
    };
    for (const auto& c : checks) {
        if (!c.ok) {
            // The key's presence in the map tells a bad value from a missing line.
            why = std::string(values.count(c.key) ? "a malformed " : "no ") + c.key;
            return false;
        }
    }
    // Every expected key is present by now and the map holds no duplicates, so a different size
    // can only mean extra keys: nine entries against eight checks is one too many.
    if (values.size() != std::size(checks)) {
        why = "an unknown key";
        return false;
    }
    state = read;
    return true;
}
