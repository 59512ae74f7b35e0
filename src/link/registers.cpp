/*
 * Holds the servo's register map as two tables, one for the configuration area and one for the
 * run-time area, and answers from them which register owns an address. The same rows supply the
 * values that fill a register image, so a changed width or default affects both lookups and
 * images. The two loaders write separate parts of the image and can run in either order.
 */
#include "registers.h"

// The array size is fixed in the header. Too few rows would still compile and leave zero-filled
// ones at the end, whose width of 0 matches no address.
const std::array<RegisterInfo, 38> kConfigRegisters = {{
    {REG_OPAQUE_00, 2, "REG_OPAQUE_00", 0x1000},
    {REG_OPAQUE_02, 1, "REG_OPAQUE_02", 16},
    {REG_OPAQUE_03, 1, "REG_OPAQUE_03", 1},
    {REG_OPAQUE_04, 1, "REG_OPAQUE_04", 3},
    {REG_OPAQUE_05, 1, "REG_OPAQUE_05", 20},
    {REG_OPAQUE_06, 1, "REG_OPAQUE_06", 10},
    {REG_OPAQUE_07, 1, "REG_OPAQUE_07", 2},
    {REG_UNLOAD, 1, "REG_UNLOAD", 0},
    {REG_DEAD_BAND_1, 1, "REG_DEAD_BAND_1", 2},
    {REG_DEAD_BAND_2, 1, "REG_DEAD_BAND_2", 2},
    {REG_P_HOLD_1, 1, "REG_P_HOLD_1", 8},
    {REG_P_HOLD_2, 1, "REG_P_HOLD_2", 8},
    {REG_ACC_1, 1, "REG_ACC_1", 14},
    {REG_ACC_2, 1, "REG_ACC_2", 14},
    {REG_DCC_1, 1, "REG_DCC_1", 6},
    {REG_DCC_2, 1, "REG_DCC_2", 6},
    {REG_PUNCH, 2, "REG_PUNCH", 0},
    {REG_TORQUE, 2, "REG_TORQUE", 1800},
    {REG_SPEED_ENABLE, 1, "REG_SPEED_ENABLE", 0},
    {REG_SPEED, 2, "REG_SPEED", 1023},
    {REG_MIN_ANGLE, 2, "REG_MIN_ANGLE", 256},
    {REG_MAX_ANGLE, 2, "REG_MAX_ANGLE", 767},
    {REG_CENTRE_ANGLE, 2, "REG_CENTRE_ANGLE", 511},
    {REG_FAIL_SAFE_ANGLE, 2, "REG_FAIL_SAFE_ANGLE", 511},
    {REG_DIRECTION, 1, "REG_DIRECTION", 1},
    {REG_FAIL_SAFE, 1, "REG_FAIL_SAFE", 0},
    {REG_RESOLUTION, 1, "REG_RESOLUTION", 2},
    {REG_MAX_PULSE, 2, "REG_MAX_PULSE", 2100},
    {REG_MIN_PULSE, 2, "REG_MIN_PULSE", 900},
    {REG_CENTRE_PULSE, 2, "REG_CENTRE_PULSE", 1500},
    {REG_P_RUN, 1, "REG_P_RUN", 30},
    {REG_OVERLOAD_T, 1, "REG_OVERLOAD_T", 75},
    {REG_RANGE, 1, "REG_RANGE", 100},
    {REG_MIN_V, 1, "REG_MIN_V", 50},
    {REG_OPAQUE_2D, 2, "REG_OPAQUE_2D", 500},
    {REG_OPAQUE_2F, 1, "REG_OPAQUE_2F", 60},
    {REG_OPAQUE_30, 1, "REG_OPAQUE_30", 48},
    {REG_OPAQUE_31, 1, "REG_OPAQUE_31", 78},
}};

// 0x36, 0x39, 0x3A and 0x41 to 0x43 have no row, so FindRegister returns nullptr for them. 0x33
// and 0x34 are found but have a null name, which callers must test for.
const std::array<RegisterInfo, 8> kRuntimeRegisters = {{
    {REG_TORQUE_ENABLE, 1, "REG_TORQUE_ENABLE", 1},
    {0x33, 1, nullptr, 0},
    {0x34, 1, nullptr, 0},
    {REG_CONTROL_MODE, 1, "REG_CONTROL_MODE", CONTROL_MODE_PULSE},
    {REG_GOAL_POSITION, 2, "REG_GOAL_POSITION", 511},
    {REG_PRESENT_POSITION, 2, "REG_PRESENT_POSITION", 0},
    {REG_PRESENT_SPEED, 2, "REG_PRESENT_SPEED", 0},
    {REG_PRESENT_TORQUE, 2, "REG_PRESENT_TORQUE", 0},
}};

namespace {
// The sum is done in int, so it cannot wrap at 255. Address 0x12 finds REG_PUNCH, which starts at
// 0x11 and is 2 wide.
template <size_t N>
const RegisterInfo* FindIn(const std::array<RegisterInfo, N>& table, uint8_t address)
{
    for (const RegisterInfo& r : table) {
        if (address >= r.address && address < r.address + r.width)
            return &r;
    }
    return nullptr;
}

// Two-byte defaults go in low byte first: 1800 is 0x0708, stored as 08 07 at 0x13 and 0x14.
void Store(uint8_t* image, const RegisterInfo& r)
{
    if (r.width == 2)
        SetReg16(image, r.address, r.defaultValue);
    else
        image[r.address] = static_cast<uint8_t>(r.defaultValue);
}
} // namespace

const RegisterInfo* FindRegister(uint8_t address)
{
    // The areas do not overlap, so searching the configuration table first does not affect the
    // result.
    if (const RegisterInfo* r = FindIn(kConfigRegisters, address))
        return r;
    return FindIn(kRuntimeRegisters, address);
}

void LoadConfigDefaults(uint8_t* image)
{
    // The widths of the rows add up to 50, so this sets the whole configuration area without
    // clearing it first, and leaves the run-time bytes alone.
    for (const RegisterInfo& r : kConfigRegisters)
        Store(image, r);
}

void LoadRuntimeDefaults(uint8_t* image)
{
    // Clearing has to come before the defaults are stored, or it would wipe them. It starts at
    // 0x32, so configuration values already in the image survive; the buffer must hold
    // REG_IMAGE_SIZE bytes.
    for (size_t a = CONFIG_AREA_SIZE; a < REG_IMAGE_SIZE; ++a)
        image[a] = 0;
    for (const RegisterInfo& r : kRuntimeRegisters)
        Store(image, r);
}
