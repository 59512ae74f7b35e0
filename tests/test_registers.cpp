/*
 * Pins down the servo's register map: the 50-byte configuration area from 0x00 to 0x31, the
 * runtime registers above it up to 0x43, the ranges used for writing and for status, and the
 * 16-bit accessors. The defaults are loaded into a RegisterImage and compared both byte by byte
 * and as values at named addresses, so a wrong byte and a wrong address constant can be told
 * apart. Each test builds what it needs, with no servo or page involved.
 */
#include "link/registers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

TEST(Registers, ConfigDefaultsAreTheFiftyBytes)
{
    const uint8_t expected[CONFIG_AREA_SIZE] = {
        0x00, 0x10, 0x10, 0x01, 0x03, 0x14, 0x0A, 0x02, 0x00, 0x02,
        0x02, 0x08, 0x08, 0x0E, 0x0E, 0x06, 0x06, 0x00, 0x00, 0x08,
        0x07, 0x00, 0xFF, 0x03, 0x00, 0x01, 0xFF, 0x02, 0xFF, 0x01,
        0xFF, 0x01, 0x01, 0x00, 0x02, 0x34, 0x08, 0x84, 0x03, 0xDC,
        0x05, 0x1E, 0x4B, 0x64, 0x32, 0xF4, 0x01, 0x3C, 0x30, 0x4E,
    };
    RegisterImage image;
    // The filler is not zero, so a default of 0 that was never written can be told from one that
    // was.
    image.fill(0xA5);
    LoadConfigDefaults(image.data());
    for (size_t a = 0; a < CONFIG_AREA_SIZE; ++a)
        EXPECT_EQ(image[a], expected[a]) << "address 0x" << std::hex << a;
    // Nothing above the configuration area is touched.
    for (size_t a = CONFIG_AREA_SIZE; a < REG_IMAGE_SIZE; ++a)
        EXPECT_EQ(image[a], 0xA5) << "address 0x" << std::hex << a;
}

TEST(Registers, ConfigDefaultsAsValues)
{
    RegisterImage image{};
    LoadConfigDefaults(image.data());
    // The bytes 00 10 are read low byte first, giving 0x1000 = 4096.
    EXPECT_EQ(GetReg16(image.data(), REG_OPAQUE_00), 4096);
    EXPECT_EQ(GetReg16(image.data(), REG_TORQUE), 1800);
    EXPECT_EQ(GetReg16(image.data(), REG_SPEED), 1023);
    EXPECT_EQ(GetReg16(image.data(), REG_MIN_ANGLE), 256);
    EXPECT_EQ(GetReg16(image.data(), REG_MAX_ANGLE), 767);
    EXPECT_EQ(GetReg16(image.data(), REG_CENTRE_ANGLE), 511);
    EXPECT_EQ(GetReg16(image.data(), REG_FAIL_SAFE_ANGLE), 511);
    EXPECT_EQ(GetReg16(image.data(), REG_MAX_PULSE), 2100);
    EXPECT_EQ(GetReg16(image.data(), REG_MIN_PULSE), 900);
    EXPECT_EQ(GetReg16(image.data(), REG_CENTRE_PULSE), 1500);
    EXPECT_EQ(GetReg16(image.data(), REG_OPAQUE_2D), 500);
    EXPECT_EQ(image[REG_DIRECTION], 1);
    EXPECT_EQ(image[REG_FAIL_SAFE], 0);
    EXPECT_EQ(image[REG_MIN_V], 50);
}

TEST(Registers, ConfigTableCoversTheAreaInOrderWithoutGapOrOverlap)
{
    // Holds the address where the next entry has to begin. A gap makes the entry's address larger
    // than this, an overlap or a wrong order makes it smaller.
    unsigned next = CONFIG_AREA_START;
    for (const RegisterInfo& r : kConfigRegisters) {
        EXPECT_EQ(r.address, next) << r.name;
        EXPECT_TRUE(r.width == 1 || r.width == 2) << r.name;
        ASSERT_NE(r.name, nullptr);
        next = r.address + r.width;
    }
    EXPECT_EQ(next, 0x32u);
    EXPECT_EQ(CONFIG_AREA_START + CONFIG_AREA_SIZE, 0x32);
}

TEST(Registers, WidthsOfTheConfigurationRegisters)
{
    const uint8_t twoByte[] = {REG_OPAQUE_00, REG_PUNCH, REG_TORQUE, REG_SPEED,
                               REG_MIN_ANGLE, REG_MAX_ANGLE, REG_CENTRE_ANGLE,
                               REG_FAIL_SAFE_ANGLE, REG_MAX_PULSE, REG_MIN_PULSE,
                               REG_CENTRE_PULSE, REG_OPAQUE_2D};
    int wide = 0;
    for (const RegisterInfo& r : kConfigRegisters) {
        bool listed = false;
        for (uint8_t a : twoByte)
            listed = listed || a == r.address;
        EXPECT_EQ(r.width, listed ? 2 : 1) << r.name;
        wide += r.width == 2;
    }
    // The loop sees only entries that exist, so a listed address missing from the table would go
    // unnoticed there; the count catches it.
    EXPECT_EQ(wide, 12);
}

TEST(Registers, FindRegister)
{
    for (unsigned a = 0; a < CONFIG_AREA_SIZE; ++a) {
        const RegisterInfo* r = FindRegister(static_cast<uint8_t>(a));
        ASSERT_NE(r, nullptr) << a;
        // Either byte of a two-byte register has to lead to the same entry, not just its first
        // address.
        EXPECT_TRUE(a >= r->address && a < unsigned(r->address + r->width)) << a;
    }
    // 0x17 and 0x38 are the high bytes of registers that start at 0x16 and 0x37.
    EXPECT_EQ(FindRegister(0x17)->address, REG_SPEED);
    EXPECT_EQ(FindRegister(0x38)->address, REG_GOAL_POSITION);
    // Addresses that belong to no register give a null pointer, so callers have to check before
    // using the result. 0x44 is the first address past the image.
    EXPECT_EQ(FindRegister(0x36), nullptr);
    EXPECT_EQ(FindRegister(0x39), nullptr);
    EXPECT_EQ(FindRegister(0x3A), nullptr);
    EXPECT_EQ(FindRegister(0x44), nullptr);
}

TEST(Registers, WriteAllRange)
{
    EXPECT_EQ(WRITE_ALL_START, 0x08);
    EXPECT_EQ(WRITE_ALL_COUNT, 37);
    // 0x08 + 37 - 1 = 0x2C, so the last byte written is MinV.
    EXPECT_EQ(WRITE_ALL_START + WRITE_ALL_COUNT - 1, REG_MIN_V);
    EXPECT_EQ(REG_MIN_V, 0x2C);
}

TEST(Registers, StatusBlock)
{
    EXPECT_EQ(STATUS_BLOCK_START, 0x3B);
    EXPECT_EQ(STATUS_BLOCK_COUNT, 9);
    EXPECT_EQ(STATUS_BLOCK_START + STATUS_BLOCK_COUNT, 0x44);
    EXPECT_EQ(REG_IMAGE_SIZE, 0x44u);
}

TEST(Registers, RuntimeDefaults)
{
    RegisterImage image;
    image.fill(0xA5);
    LoadRuntimeDefaults(image.data());
    EXPECT_EQ(image[REG_TORQUE_ENABLE], 1);
    EXPECT_EQ(image[0x32], 1);
    EXPECT_EQ(image[0x33], 0);
    EXPECT_EQ(image[0x34], 0);
    EXPECT_EQ(image[REG_CONTROL_MODE], 0);
    EXPECT_EQ(image[0x35], 0);
    EXPECT_EQ(GetReg16(image.data(), REG_GOAL_POSITION), 511);
    // The goal position 511 is 0x01FF, stored as FF 01.
    EXPECT_EQ(image[0x37], 0xFF);
    EXPECT_EQ(image[0x38], 0x01);
    EXPECT_EQ(GetReg16(image.data(), REG_PRESENT_POSITION), 0);
    EXPECT_EQ(GetReg16(image.data(), REG_PRESENT_SPEED), 0);
    EXPECT_EQ(GetReg16(image.data(), REG_PRESENT_TORQUE), 0);
    EXPECT_EQ(image[0x43], 0);
    for (size_t a = CONFIG_AREA_SIZE; a < REG_IMAGE_SIZE; ++a) {
        // These three addresses hold the only nonzero runtime defaults and were checked above.
        if (a == 0x32 || a == 0x37 || a == 0x38)
            continue;
        EXPECT_EQ(image[a], 0) << "address 0x" << std::hex << a;
    }
    // The configuration area is not touched.
    for (size_t a = 0; a < CONFIG_AREA_SIZE; ++a)
        EXPECT_EQ(image[a], 0xA5) << "address 0x" << std::hex << a;
}

TEST(Registers, Reg16IsSignedLittleEndian)
{
    uint8_t bytes[4] = {0xFF, 0xFF, 0x00, 0x80};
    EXPECT_EQ(GetReg16(bytes, 0), -1);
    // The bytes 00 80 form 0x8000, the lowest signed 16-bit value.
    EXPECT_EQ(GetReg16(bytes, 2), -32768);
    SetReg16(bytes, 0, 0x0708);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[1], 0x07);
    EXPECT_EQ(GetReg16(bytes, 0), 1800);
    // Offset 1 is odd on purpose of the check: registers such as the one at 0x13 start at odd
    // addresses, so access must not depend on alignment.
    SetReg16(bytes, 1, 0xFFFF);
    EXPECT_EQ(GetReg16(bytes, 1), -1);
}

} // namespace
