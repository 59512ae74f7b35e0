#pragma once

#include <cstdint>
#include <string>

// The pulse adjustment, in microseconds, as the TEST page takes it and as
// the programmer's register 4 (PGM_REG_PULSE_ADJUST) gets it.
//
// The page takes -255..255, and its box holds three characters, so
// PULSE_ADJUST_TYPED_MIN..255 can be typed. The register gets the low 8 bits:
// a negative adjustment goes as its two's complement byte (-5 as 0xFB), so
// that -1 and 255 both give 0xFF. How the programmer applies the byte is its
// own.
constexpr int PULSE_ADJUST_TYPED_MIN = -99;

// The byte that the adjustment `us` goes out as.
uint8_t PulseAdjustByte(int us);

// The byte as the page showed the adjustment that sent it: every value that
// can be typed and gives this byte, the positive one first: "12 µs",
// "200 or -56 µs", "255 or -1 µs", "0 µs".
std::string PulseAdjustText(uint8_t byte);
