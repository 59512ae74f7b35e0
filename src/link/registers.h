#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The servo's register file as this program knows it: the configuration
// area 0x00..0x31 and the run-time area 0x32..0x43. Addresses are also the
// indexes into a page's register image. 2-byte registers are little-endian.

// Configuration area.
constexpr uint8_t REG_OPAQUE_00 = 0x00;
constexpr uint8_t REG_OPAQUE_02 = 0x02;
constexpr uint8_t REG_OPAQUE_03 = 0x03;
constexpr uint8_t REG_OPAQUE_04 = 0x04;
constexpr uint8_t REG_OPAQUE_05 = 0x05;
constexpr uint8_t REG_OPAQUE_06 = 0x06;
constexpr uint8_t REG_OPAQUE_07 = 0x07;
constexpr uint8_t REG_UNLOAD = 0x08;
constexpr uint8_t REG_DEAD_BAND_1 = 0x09;
constexpr uint8_t REG_DEAD_BAND_2 = 0x0A;
constexpr uint8_t REG_P_HOLD_1 = 0x0B;
constexpr uint8_t REG_P_HOLD_2 = 0x0C;
constexpr uint8_t REG_ACC_1 = 0x0D;
constexpr uint8_t REG_ACC_2 = 0x0E;
constexpr uint8_t REG_DCC_1 = 0x0F;
constexpr uint8_t REG_DCC_2 = 0x10;
constexpr uint8_t REG_PUNCH = 0x11;
constexpr uint8_t REG_TORQUE = 0x13;
constexpr uint8_t REG_SPEED_ENABLE = 0x15;
constexpr uint8_t REG_SPEED = 0x16;
constexpr uint8_t REG_MIN_ANGLE = 0x18;
constexpr uint8_t REG_MAX_ANGLE = 0x1A;
constexpr uint8_t REG_CENTRE_ANGLE = 0x1C;
constexpr uint8_t REG_FAIL_SAFE_ANGLE = 0x1E;
constexpr uint8_t REG_DIRECTION = 0x20;
constexpr uint8_t REG_FAIL_SAFE = 0x21;
constexpr uint8_t REG_RESOLUTION = 0x22;
constexpr uint8_t REG_MAX_PULSE = 0x23;
constexpr uint8_t REG_MIN_PULSE = 0x25;
constexpr uint8_t REG_CENTRE_PULSE = 0x27;
constexpr uint8_t REG_P_RUN = 0x29;
constexpr uint8_t REG_OVERLOAD_T = 0x2A;
constexpr uint8_t REG_RANGE = 0x2B;
constexpr uint8_t REG_MIN_V = 0x2C;
constexpr uint8_t REG_OPAQUE_2D = 0x2D;
constexpr uint8_t REG_OPAQUE_2F = 0x2F;
constexpr uint8_t REG_OPAQUE_30 = 0x30;
constexpr uint8_t REG_OPAQUE_31 = 0x31;

// Run-time area.
constexpr uint8_t REG_TORQUE_ENABLE = 0x32;
constexpr uint8_t REG_CONTROL_MODE = 0x35;
constexpr uint8_t REG_GOAL_POSITION = 0x37;
constexpr uint8_t REG_PRESENT_POSITION = 0x3B;
constexpr uint8_t REG_PRESENT_SPEED = 0x3D;
constexpr uint8_t REG_PRESENT_TORQUE = 0x3F;

// Bit of REG_UNLOAD that switches overload protection on.
constexpr uint8_t UNLOAD_OVERLOAD_BIT = 0x02;

// Values of REG_CONTROL_MODE.
constexpr uint8_t CONTROL_MODE_PULSE = 0; // follows the programmer's pulse
constexpr uint8_t CONTROL_MODE_BUS = 1;   // follows REG_GOAL_POSITION

// A page's register image covers 0x00..0x43.
constexpr size_t REG_IMAGE_SIZE = 0x44;
using RegisterImage = std::array<uint8_t, REG_IMAGE_SIZE>;

// The configuration area: read, saved and loaded as a whole.
constexpr uint8_t CONFIG_AREA_START = 0x00;
constexpr uint8_t CONFIG_AREA_SIZE = 50;

// The contiguous range that "write all" sends: REG_UNLOAD..REG_MIN_V.
constexpr uint8_t WRITE_ALL_START = REG_UNLOAD;
constexpr uint8_t WRITE_ALL_COUNT = REG_MIN_V - REG_UNLOAD + 1; // 37

// One write request of a configuration transfer: `width` bytes of the image
// from `address`.
struct RegWrite {
    uint8_t address;
    uint8_t width;
    bool operator==(const RegWrite& o) const { return address == o.address && width == o.width; }
};

// WRITE: REG_UNLOAD..REG_MIN_V in one request.
constexpr RegWrite WRITE_ALL_RANGE = {WRITE_ALL_START, WRITE_ALL_COUNT};

// The status block: present position, speed, torque and three more bytes.
constexpr uint8_t STATUS_BLOCK_START = REG_PRESENT_POSITION;
constexpr uint8_t STATUS_BLOCK_COUNT = 9;

// Position counts span 200 degrees.
constexpr int POSITION_MAX = 1023;

struct RegisterInfo {
    uint8_t address;
    uint8_t width;        // 1 or 2 bytes
    const char* name;
    uint16_t defaultValue; // configuration default / run-time initial image
};

// Every register of the configuration area, in address order. Together they
// cover 0x00..0x31 without a gap.
extern const std::array<RegisterInfo, 38> kConfigRegisters;

// The run-time registers that the test page exchanges, with the values its
// image starts with. 0x33 and 0x34 are carried in the image only.
extern const std::array<RegisterInfo, 8> kRuntimeRegisters;

// The register whose bytes include address, or nullptr.
const RegisterInfo* FindRegister(uint8_t address);

// Puts the configuration defaults into image[0x00..0x31].
void LoadConfigDefaults(uint8_t* image);

// Puts the run-time initial values into image[0x32..0x43]; bytes of no named
// register become 0.
void LoadRuntimeDefaults(uint8_t* image);

// 2-byte little-endian register access; reads give the signed 16-bit value.
inline int16_t GetReg16(const uint8_t* image, uint8_t address)
{
    return static_cast<int16_t>(image[address] | (image[address + 1] << 8));
}

inline void SetReg16(uint8_t* image, uint8_t address, uint16_t value)
{
    image[address] = static_cast<uint8_t>(value & 0xFF);
    image[address + 1] = static_cast<uint8_t>(value >> 8);
}
