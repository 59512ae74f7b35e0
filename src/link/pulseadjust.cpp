/*
 * Converts a pulse adjustment to its register byte, and that byte back to the typed values it may
 * stand for.
 */
#include "link/pulseadjust.h"

uint8_t PulseAdjustByte(int us)
{
    return static_cast<uint8_t>(us & 0xFF);
}

std::string PulseAdjustText(uint8_t byte)
{
    std::string text = std::to_string(byte);
    // The second reading appears from byte 157 up: 157 - 256 = -99, while 156 would need -100.
    const int negative = int{byte} - 256;
    if (byte != 0 && negative >= PULSE_ADJUST_TYPED_MIN)
        text += " or " + std::to_string(negative);
    return text + " \xC2\xB5s";
}
