// The settings catalogue below the PROGRAM page: its table, conversions,
// clamps, group writes and questions, the settings text read back, and the
// JSON. The page's own texts for the same images are compared in
// test_settings_page.cpp.

#include "settings/settingcatalog.h"
#include "settings/settingstext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "decimalcomma.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Returns a fresh copy each time, so a test can edit its image without reaching another case.
RegisterImage Defaults()
{
    RegisterImage image{};
    LoadConfigDefaults(image.data());
    return image;
}

// The cast wraps a negative number to two's complement: -1 is stored as 0xFFFF, which RawValue
// reads back as -1.
void Put16(RegisterImage& image, uint8_t address, int v)
{
    SetReg16(image.data(), address, static_cast<uint16_t>(v));
}

// The bytes of the image that a setting owns: its register(s), or its bit.
std::vector<int> OwnedBytes(const RegisterImage& image, const SettingInfo& s)
{
    // Only the setting's own bit is compared; the other bits of that register come from the base
    // image and may differ.
    if (s.mask != 0)
        return {image[s.address] & s.mask};
    std::vector<int> bytes(image.begin() + s.address, image.begin() + s.address + s.width);
    // 0 can stand for "no pair" because address 0x00 belongs to no setting. Both registers of a
    // pair are compared, so a value put in just the first one is noticed.
    if (s.pairAddress != 0)
        bytes.push_back(image[s.pairAddress]);
    return bytes;
}

// An image of random bytes in which every setting holds a random value the
// page can give it.
RegisterImage RandomPageImage(std::mt19937& random)
{
    // The random fill comes first so that bytes and bits of no setting carry values too. The
    // settings are then put on top, each drawn from low to high with both ends included; the other
    // way round the fill would overwrite them.
    RegisterImage image{};
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(random());
    for (const SettingInfo& s : SettingCatalog())
        PutRawValue(image, s, std::uniform_int_distribution<int>(s.low, s.high)(random));
    return image;
}

// ---- the table -------------------------------------------------------------

TEST(SettingCatalog, KeysAreUniqueAndFoundAndEveryWritableByteBelongsToOneSetting)
{
    std::set<std::string> keys;
    std::vector<int> owners(REG_IMAGE_SIZE, 0);
    for (const SettingInfo& s : SettingCatalog()) {
        // Comparing addresses, not contents, shows that both lookups return the catalogue's own
        // entry and not a copy or a neighbour with equal fields.
        EXPECT_EQ(&Setting(s.id), &s) << s.key;
        EXPECT_EQ(FindSetting(s.key), &s) << s.key;
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        // Keys keep to small letters and underscores, so they cannot contain the "=", "#" or
        // blanks that have a meaning in the settings text.
        EXPECT_EQ(std::string(s.key).find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << s.key;
        // Counts how many settings claim each byte. Overload's switch uses one bit but is counted
        // for its whole register, so no other setting may share that register.
        for (int a = s.address; a < s.address + s.width; ++a)
            ++owners[static_cast<size_t>(a)];
        if (s.pairAddress != 0)
            ++owners[s.pairAddress];
    }
    for (int a = 0; a < static_cast<int>(REG_IMAGE_SIZE); ++a) {
        // The writable range is half open: 37 bytes from 0x08 end at 0x2C. A count of 0 inside it
        // is a byte no setting controls, 2 is an overlap, and outside it no setting may claim
        // anything.
        const bool writable = a >= WRITE_ALL_START && a < WRITE_ALL_START + WRITE_ALL_COUNT;
        EXPECT_EQ(owners[static_cast<size_t>(a)], writable ? 1 : 0) << "address " << a;
    }
    // The lookup is exact: capitals do not match, and an empty key finds nothing.
    EXPECT_EQ(FindSetting("Speed"), nullptr);
    EXPECT_EQ(FindSetting(""), nullptr);
}

TEST(SettingCatalog, EachSettingIsSentByItsGroupAndWriteAll)
{
    RegisterImage image = Defaults();
    image[REG_SPEED_ENABLE] = 1; // the speed goes out only while enabled
    for (const SettingInfo& s : SettingCatalog()) {
        const std::vector<RegWrite> writes = GroupWrites(s.group, image);
        std::vector<uint8_t> addresses = {s.address};
        if (s.pairAddress != 0)
            addresses.push_back(s.pairAddress);
        for (uint8_t a : addresses) {
            // The write must match in address and width, so a 2-byte value is never split or sent
            // in part. Both registers of a pair need a write of their own.
            EXPECT_NE(std::find(writes.begin(), writes.end(), RegWrite{a, s.width}), writes.end()) << s.key;
            EXPECT_GE(a, WRITE_ALL_RANGE.address);
            // a + s.width is one past the setting's last byte, so equality is still inside the
            // range.
            EXPECT_LE(a + s.width, WRITE_ALL_RANGE.address + WRITE_ALL_RANGE.width);
        }
    }
}

// ---- conversions -------------------------------------------------------------

TEST(SettingConversions, ShownAndValueTexts)
{
    // The shown text rounds to one decimal, so 511 and 512 of 1023 both read 50.0%. The value text
    // must tell them apart and takes more decimals where needed: for torque 899 of 1800, 49.9
    // would read back as 898.2 and give 898, while 49.94 gives 898.92 and so 899.
    const struct {
        SettingId id;
        int raw;
        const char* shown; // as the page shows it
        const char* value; // in the settings text and JSON
    } cases[] = {
        {SettingId::Speed, 1023, "100%", "100"},
        {SettingId::Speed, 511, "50.0%", "49.95"},
        {SettingId::Speed, 512, "50.0%", "50"},
        {SettingId::Speed, 1000, "97.8%", "97.8"},
        {SettingId::Speed, 1, "0.1%", "0.1"},
        {SettingId::Speed, 0, "0%", "0"},
        {SettingId::Torque, 900, "50%", "50"},
        {SettingId::Torque, 899, "49.9%", "49.94"},
        {SettingId::Torque, 1800, "100%", "100"},
        {SettingId::MinAngle, 60, "5.9%", "5.9"},
        {SettingId::MaxAngle, 767, "75.0%", "75"},
        {SettingId::MaxAngle, -5, "-0.5%", "-0.5"}, // 0xFFFB read as signed
        {SettingId::FailSafeAngle, 2000, "195.5%", "195.5"},
        {SettingId::MinPulse, 900, "900", "900"},
        {SettingId::CentrePulse, -1, "-1", "-1"},
        {SettingId::Punch, 300, "300", "300"},
        {SettingId::PHold, 200, "200", "200"},
        {SettingId::OverloadTime, 75, "75", "75"},
        {SettingId::FailSafe, 0, "OFF", "OFF"},
        {SettingId::FailSafe, 1, "ON", "ON"},
        {SettingId::FailSafe, 5, "ON", "ON"},
        {SettingId::Direction, 0, "CCW", "CCW"},
        {SettingId::Direction, 1, "CW", "CW"},
        {SettingId::SpeedEnable, 1, "on", "on"},
        {SettingId::OverloadEnable, 0, "off", "off"},
        {SettingId::DeadBand, 3, "3", "3"},
        {SettingId::DeadBand, 0, "", "0"}, // no radio button selected
        {SettingId::Resolution, 7, "", "7"},
    };
    for (const auto& c : cases) {
        const SettingInfo& s = Setting(c.id);
        EXPECT_EQ(ShownText(s, c.raw), c.shown) << s.key << " " << c.raw;
        EXPECT_EQ(ValueText(s, c.raw), c.value) << s.key << " " << c.raw;
        const SettingValue back = ParseSettingValue(s, c.value);
        // Values outside the page's range are refused on reading, so they cannot make the round
        // trip. Switches are left out because one word covers several raw values: ON stands for 5
        // as well as for 1.
        if (InPageRange(s, c.raw) && s.kind != SettingKind::Switch) {
            EXPECT_TRUE(back.ok) << s.key << " " << c.value << " " << back.error;
            EXPECT_EQ(back.raw, c.raw) << s.key << " " << c.value;
        }
    }
}

TEST(SettingConversions, EveryCountOfAPercentSettingReadsBackFromItsValueText)
{
    // The two percent scales, 1023 and 1800 counts, are both walked. One count is about 0.098 % or
    // 0.056 %, finer than one decimal can separate but coarser than the 0.01 % step of two
    // decimals, hence the limit of two below.
    for (SettingId id : {SettingId::Speed, SettingId::Torque, SettingId::MaxAngle}) {
        const SettingInfo& s = Setting(id);
        for (int raw = s.low; raw <= s.high; ++raw) {
            const std::string text = ValueText(s, raw);
            const SettingValue back = ParseSettingValue(s, text);
            ASSERT_TRUE(back.ok) << s.key << " " << raw << " " << text << " " << back.error;
            ASSERT_EQ(back.raw, raw) << s.key << " " << text;
            // What follows the point is the number of decimals; a text without a point has none
            // and passes.
            const size_t point = text.find('.');
            ASSERT_TRUE(point == std::string::npos || text.size() - point - 1 <= 2) << text;
        }
    }
}

TEST(SettingConversions, RegisterValuesAreReadAndPutAsThePageDoes)
{
    RegisterImage image{};
    // The low byte comes first: FB FF is 0xFFFB, which is -5 as a signed 16-bit number.
    image[REG_MAX_ANGLE] = 0xFB;
    image[REG_MAX_ANGLE + 1] = 0xFF;
    // 0xFD has each bit set except bit 1, the switch's own, so setting and clearing the switch
    // must move between 0xFF and 0xFD.
    image[REG_UNLOAD] = 0xFD;
    image[REG_P_RUN] = 200;
    EXPECT_EQ(RawValue(image, SettingId::MaxAngle), -5);        // 2 bytes: signed
    EXPECT_EQ(RawValue(image, SettingId::PRun), 200);           // 1 byte: unsigned
    EXPECT_EQ(RawValue(image, SettingId::OverloadEnable), 0);   // bit 1 of 0xFD

    PutRawValue(image, Setting(SettingId::OverloadEnable), 1);
    EXPECT_EQ(image[REG_UNLOAD], 0xFF); // the other bits stay
    PutRawValue(image, Setting(SettingId::OverloadEnable), 0);
    EXPECT_EQ(image[REG_UNLOAD], 0xFD);

    // One put fills both registers of a pair, though RawValue reads back from the first.
    PutRawValue(image, Setting(SettingId::Acc), 33);
    EXPECT_EQ(image[REG_ACC_1], 33);
    EXPECT_EQ(image[REG_ACC_2], 33);
    // 0x1234 is 4660, far above the 1023 of the page: PutRawValue stores what it is given, and
    // range checks and clamps belong to its callers.
    PutRawValue(image, Setting(SettingId::Speed), 0x1234);
    EXPECT_EQ(image[REG_SPEED], 0x34);
    EXPECT_EQ(image[REG_SPEED + 1], 0x12);
}

TEST(SettingConversions, ReadingValuesInTheUsersUnit)
{
    // A percent text is turned into counts and rounded to the nearest, halves up: 50 % of 1023 is
    // 511.5 and gives 512. The range is checked on the number as typed, before rounding, so 100.01
    // is refused although its 1023.1 counts would round to 1023. The comparison must be exact in
    // decimal: a double would turn 100.0000000000000000001 into 100 and accept it. Leading zeros
    // do not mean octal, so 007 is 7. Switch words match in any case, but digits do not stand for
    // them.
    const struct {
        const char* key;
        const char* text;
        int raw;           // when it reads
        const char* error; // part of the message when it does not
    } cases[] = {
        {"speed", "49.95", 511, nullptr},
        {"speed", "50", 512, nullptr}, // 511.5 counts: halves go up
        {"speed", "100", 1023, nullptr},
        {"speed", "100.00", 1023, nullptr},
        {"speed", ".5", 5, nullptr},
        {"speed", "-0", 0, nullptr},
        {"speed", "  7.5\t", 77, nullptr},
        {"torque", "0.25", 5, nullptr}, // 4.5 counts
        {"speed", "0.1466275659824047", 2, nullptr}, // just above 1.5 counts
        {"speed", "0.1466275659824046", 1, nullptr}, // just below
        {"speed", "100.0000000000000000001", 0, "out of range"},
        {"speed", "100.01", 0, "\"100.01\" is out of range: 0 to 100 %"},
        {"speed", "-1", 0, "out of range"},
        {"speed", "50,5", 0, "\"50,5\" is not a number (the decimal separator is \".\")"},
        {"speed", "1e2", 0, "is not a number"},
        {"speed", "5.", 0, "is not a number"},
        {"speed", "", 0, "no value"},
        {"speed", "99999999999999999999", 0, "out of range"},
        {"min_pulse", "500", 500, nullptr},
        {"min_pulse", "2500", 2500, nullptr},
        {"min_pulse", "499", 0, "\"499\" is out of range: 500 to 2500 \xC2\xB5s"},
        {"min_pulse", "1500.0", 0, "\"1500.0\" is not a whole number"},
        {"p_hold", "30", 30, nullptr},
        {"p_hold", "007", 7, nullptr},
        {"p_hold", "31", 0, "\"31\" is out of range: 0 to 30"},
        {"p_hold", "+3", 0, "is not a number"},
        {"acc", "51", 0, "0 to 50"},
        {"overload_time", "255", 255, nullptr},
        {"overload_time", "256", 0, "0 to 255 x20ms"},
        {"dead_band", "0", 0, "1 to 5"},
        {"dead_band", "5", 5, nullptr},
        {"fail_safe", "ON", 1, nullptr},
        {"fail_safe", "off", 0, nullptr},
        {"direction", "ccw", 0, nullptr},
        {"overload_enable", "On", 1, nullptr},
        {"fail_safe", "yes", 0, "\"yes\" is not OFF or ON"},
        {"fail_safe", "1", 0, "is not OFF or ON"},
    };
    for (const auto& c : cases) {
        const SettingValue v = ParseSettingValue(*FindSetting(c.key), c.text);
        // A null error marks a text that must read. For refused texts the raw column is not looked
        // at, and the error column is just a part of the message.
        if (c.error) {
            EXPECT_FALSE(v.ok) << c.key << " " << c.text;
            EXPECT_THAT(v.error, HasSubstr(c.error)) << c.key << " " << c.text;
        } else {
            EXPECT_TRUE(v.ok) << c.key << " " << c.text << ": " << v.error;
            EXPECT_EQ(v.raw, c.raw) << c.key << " " << c.text;
        }
    }
}

TEST(SettingConversions, PaMargin)
{
    // 6 % of 1023 is 61.38 and gives 61; 40 % is 409.2 and gives 409.
    EXPECT_EQ(PaFromPercent(6), 61);
    EXPECT_EQ(PaFromPercent(40), 409);
    // The text is in whole percent, so the trip is not exact: 60 counts are 5.87 % and show as 6,
    // while typing 6 gives 61.
    EXPECT_EQ(PaText(60), "6");
    EXPECT_EQ(PaText(409), "40");
}

// ---- storing as the page does --------------------------------------------------

TEST(SettingStores, EndPointAndPulseClamps)
{
    // Each value is limited by its neighbours in the image, and the end points by the margin as
    // well. With pa 60 the maximum may reach 1023 - 60 = 963, with pa 409 it may reach 614. The
    // centre stays between the ends, so 100 is raised to 256 and 900 lowered to 767.
    const struct {
        const char* what;
        SettingId id;
        int pa;
        int v;
        int stored;
    } cases[] = {
        // Defaults: min 256, centre 511, max 767, fail-safe 511; pulses 900/1500/2100.
        {"max below centre", SettingId::MaxAngle, 60, 400, 511},
        {"max above 1023 - pa", SettingId::MaxAngle, 60, 1000, 963},
        {"max above a wider margin", SettingId::MaxAngle, 409, 700, 614},
        {"min above centre", SettingId::MinAngle, 60, 600, 511},
        {"min below pa", SettingId::MinAngle, 60, 10, 60},
        {"centre below min", SettingId::CentreAngle, 60, 100, 256},
        {"centre above max", SettingId::CentreAngle, 60, 900, 767},
        {"fail-safe above max", SettingId::FailSafeAngle, 60, 1023, 767},
        {"min pulse above centre", SettingId::MinPulse, 60, 1600, 1500},
        {"max pulse below centre", SettingId::MaxPulse, 60, 1400, 1500},
        {"centre pulse above max", SettingId::CentrePulse, 60, 2500, 2100},
        {"centre pulse below min", SettingId::CentrePulse, 60, 500, 900},
        {"pulse within", SettingId::MinPulse, 60, 700, 700},
    };
    for (const auto& c : cases) {
        // A fresh image per case, because a stored end point would shift the limits of the cases
        // after it.
        RegisterImage image = Defaults();
        EXPECT_EQ(StoreSetting(image, static_cast<int16_t>(c.pa), c.id, c.v), c.stored) << c.what;
        // The returned value must be what the image holds, since callers compare it with the
        // request to tell whether it was clamped.
        EXPECT_EQ(RawValue(image, c.id), c.stored) << c.what;
    }
}

TEST(SettingStores, EndPointsDragTheFailSafeAngleAndTheMarginPushesThemIn)
{
    RegisterImage image = Defaults();
    Put16(image, REG_FAIL_SAFE_ANGLE, 700);
    // The fail-safe angle has to stay between the end points: lowering the maximum to 600 pulls it
    // down from 700, and raising the minimum to 400 below pushes it up from 300.
    StoreMaxAngle(image, DEFAULT_PA, 600);
    EXPECT_EQ(GetReg16(image.data(), REG_FAIL_SAFE_ANGLE), 600);

    Put16(image, REG_FAIL_SAFE_ANGLE, 300);
    StoreMinAngle(image, DEFAULT_PA, 400);
    EXPECT_EQ(GetReg16(image.data(), REG_FAIL_SAFE_ANGLE), 400);

    image = Defaults();
    // The margin 409 allows 409 to 1023 - 409 = 614. The default ends, 256 and 767, both lie
    // outside and move in; the fail-safe angle, 511, is already between them and stays.
    ApplyPaMargin(image, 409);
    EXPECT_EQ(GetReg16(image.data(), REG_MIN_ANGLE), 409);
    EXPECT_EQ(GetReg16(image.data(), REG_MAX_ANGLE), 614);
    EXPECT_EQ(GetReg16(image.data(), REG_FAIL_SAFE_ANGLE), 511);
    // A margin of 41 would allow 41 to 982, and both ends are already inside that. The margin is a
    // limit and not a position, so the earlier ends are lost once a wider margin was applied.
    ApplyPaMargin(image, 41); // a smaller margin moves nothing back
    EXPECT_EQ(GetReg16(image.data(), REG_MIN_ANGLE), 409);
    EXPECT_EQ(GetReg16(image.data(), REG_MAX_ANGLE), 614);
}

TEST(SettingStores, ShowingAnImageClampsItCopiesThePairsAndKeepsOtherValues)
{
    RegisterImage read = Defaults();
    Put16(read, REG_MIN_ANGLE, 20);
    // The second registers of pairs are made to differ from the first here, to show which one
    // wins: the first is copied over the second.
    read[REG_DEAD_BAND_2] = 4;
    read[REG_ACC_2] = 0;
    read[REG_P_HOLD_1] = 200; // above the box's limit: kept
    read[REG_RESOLUTION] = 9; // no radio button: kept
    // 1000 is below the centre pulse, 1500, so showing the image raises it to 1500.
    Put16(read, REG_MAX_PULSE, 1000); // below the centre pulse
    RegisterImage shown = read;
    ApplyShowAll(shown, DEFAULT_PA);

    // Built from the image as read, not from the shown one, so a change to a byte not listed here
    // fails the comparison.
    RegisterImage expected = read;
    Put16(expected, REG_MIN_ANGLE, 60);
    expected[REG_DEAD_BAND_2] = expected[REG_DEAD_BAND_1];
    expected[REG_ACC_2] = expected[REG_ACC_1];
    expected[REG_P_HOLD_2] = 200;
    Put16(expected, REG_MAX_PULSE, 1500);
    EXPECT_EQ(shown, expected);
}

// ---- writing -------------------------------------------------------------------

TEST(SettingWrites, GroupWritesInOrder)
{
    RegisterImage image = Defaults();
    using W = std::vector<RegWrite>;
    // The order of the writes is part of what is checked, since vectors compare element by
    // element. With the switch off, the speed value at 0x16 is left out and just the switch and
    // 0x2C are sent.
    EXPECT_EQ(GroupWrites(SettingGroup::Speed, image), (W{{0x15, 1}, {0x2C, 1}}));
    image[REG_SPEED_ENABLE] = 1;
    // Once enabled, the speed value goes out before the switch at 0x15, so the servo has the new
    // speed by the time it is told to use it.
    EXPECT_EQ(GroupWrites(SettingGroup::Speed, image), (W{{0x16, 2}, {0x15, 1}, {0x2C, 1}}));
    EXPECT_EQ(GroupWrites(SettingGroup::Power, image), (W{{0x13, 2}, {0x11, 2}}));
    // The maximum at 0x1A precedes the minimum at 0x18; like the other groups, the list does not
    // follow the addresses.
    EXPECT_EQ(GroupWrites(SettingGroup::Epa, image), (W{{0x1A, 2}, {0x18, 2}, {0x1C, 2}, {0x1E, 2}}));
    EXPECT_EQ(GroupWrites(SettingGroup::Pulse, image), (W{{0x25, 2}, {0x23, 2}, {0x27, 2}}));
    // A pair goes out as two 1-byte writes, one per register, as with 0x0D and 0x0E for acc.
    EXPECT_EQ(GroupWrites(SettingGroup::Stretch, image),
              (W{{0x29, 1}, {0x0B, 1}, {0x0C, 1}, {0x0D, 1}, {0x0E, 1}, {0x0F, 1}, {0x10, 1}, {0x2B, 1}}));
    EXPECT_EQ(GroupWrites(SettingGroup::Overload, image), (W{{0x08, 1}, {0x2A, 1}}));
    EXPECT_EQ(GroupWrites(SettingGroup::DeadBand, image), (W{{0x09, 1}, {0x0A, 1}}));
    EXPECT_EQ(GroupWrites(SettingGroup::FailSafe, image), (W{{0x21, 1}}));
    EXPECT_EQ(GroupWrites(SettingGroup::Direction, image), (W{{0x20, 1}}));
    EXPECT_EQ(GroupWrites(SettingGroup::Resolution, image), (W{{0x22, 1}}));
    // 37 bytes from 0x08 reach 0x2C, the highest address in the group lists above.
    EXPECT_EQ(WRITE_ALL_RANGE, (RegWrite{0x08, 37}));
}

TEST(SettingWrites, QuestionsAtTheirThresholds)
{
    using Q = std::vector<WriteQuestion>;
    // The rows sit on both sides of each limit: speed 511 asks nothing and 510 does, torque 900
    // asks nothing and 899 does. A low speed matters only while the speed is enabled, so 300 with
    // the switch off raises no question. For the whole image the speed question comes before the
    // torque question.
    const struct {
        int speedEnable, speed, torque;
        Q speedGroup, powerGroup, writeAll;
    } cases[] = {
        {0, 1023, 1800, {}, {}, {}},
        {1, 511, 900, {}, {}, {}},
        {1, 510, 900, {WriteQuestion::LowSpeed}, {}, {WriteQuestion::LowSpeed}},
        {0, 300, 899, {}, {WriteQuestion::LowTorque}, {WriteQuestion::LowTorque}},
        {1, 300, 500, {WriteQuestion::LowSpeed}, {WriteQuestion::LowTorque},
         {WriteQuestion::LowSpeed, WriteQuestion::LowTorque}},
        {1, -1, 1800, {WriteQuestion::LowSpeed}, {}, {WriteQuestion::LowSpeed}}, // 0xFFFF is -1
    };
    for (const auto& c : cases) {
        RegisterImage image = Defaults();
        image[REG_SPEED_ENABLE] = static_cast<uint8_t>(c.speedEnable);
        // Register values compare as signed, which is why -1 counts as a low speed although its
        // bytes are 0xFFFF.
        Put16(image, REG_SPEED, c.speed);
        Put16(image, REG_TORQUE, c.torque);
        EXPECT_EQ(GroupQuestions(SettingGroup::Speed, image), c.speedGroup) << c.speed;
        EXPECT_EQ(GroupQuestions(SettingGroup::Power, image), c.powerGroup) << c.torque;
        EXPECT_EQ(WriteAllQuestions(image), c.writeAll) << c.speed << " " << c.torque;
        EXPECT_TRUE(GroupQuestions(SettingGroup::Epa, image).empty());
    }
    // STREQ compares the characters; the texts are pinned letter for letter, so a change of
    // wording has to be made here too.
    EXPECT_STREQ(QuestionText(WriteQuestion::LowSpeed), "Low speed whether to continue");
    EXPECT_STREQ(QuestionTitle(WriteQuestion::LowSpeed), "Speed Set");
    EXPECT_STREQ(QuestionText(WriteQuestion::LowTorque), "Torsion is too small whether to continue");
    EXPECT_STREQ(QuestionTitle(WriteQuestion::LowTorque), "Troque Set");
}

TEST(SettingWrites, PrepareWriteAllShowsTheImageFirst)
{
    RegisterImage read = Defaults();
    Put16(read, REG_MIN_ANGLE, 20);
    read[REG_SPEED_ENABLE] = 1;
    Put16(read, REG_SPEED, 300);
    Put16(read, REG_TORQUE, 500);
    // The image is first brought to what the page would show, which lifts the minimum from 20 to
    // the margin, 60. The plan's image is the one to send, not the one that was read. 300 is below
    // 511 and 500 below 900, so both questions are raised.
    const WriteAllPlan plan = PrepareWriteAll(read);
    EXPECT_EQ(GetReg16(plan.image.data(), REG_MIN_ANGLE), 60);
    EXPECT_EQ(plan.questions, (std::vector<WriteQuestion>{WriteQuestion::LowSpeed, WriteQuestion::LowTorque}));
    EXPECT_EQ(plan.write, WRITE_ALL_RANGE);
    EXPECT_TRUE(PrepareWriteAll(Defaults()).questions.empty());
    // The defaults already keep the limits and have equal pairs, so preparing them changes no
    // byte.
    EXPECT_EQ(PrepareWriteAll(Defaults()).image, Defaults());
}

TEST(SettingWrites, SetSettingAsThePageDoes)
{
    RegisterImage read = Defaults();
    Put16(read, REG_MIN_ANGLE, 20); // shown (and sent) as the margin, 60

    // 20 % of 1023 is 204.6, so 205 is requested; the centre, 511, is the lowest maximum allowed.
    // A clamp is not an error: ok stays true and clamped reports it.
    SetSettingResult r = SetSetting(read, "max_angle", "20");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.requested, 205);
    EXPECT_EQ(r.stored, 511); // raised to the centre
    EXPECT_TRUE(r.clamped);
    EXPECT_EQ(GetReg16(r.image.data(), REG_MAX_ANGLE), 511);
    // The minimum was not asked for, yet it changes as well, because the image is shown before the
    // setting is stored.
    EXPECT_EQ(GetReg16(r.image.data(), REG_MIN_ANGLE), 60);
    // The whole group goes out, not just the register that changed, so the minimum lifted to 60
    // reaches the servo too.
    EXPECT_EQ(r.writes, GroupWrites(SettingGroup::Epa, r.image));
    EXPECT_TRUE(r.questions.empty());

    // Starts again from the image as read: the result carries its own copy, so the maximum set
    // before does not show up here.
    r = SetSetting(read, "dcc", "7");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.clamped);
    EXPECT_EQ(r.image[REG_DCC_1], 7);
    EXPECT_EQ(r.image[REG_DCC_2], 7);
    EXPECT_EQ(r.writes, GroupWrites(SettingGroup::Stretch, r.image));

    // 40 % of 1800 is 720, below the 900 at which the question stops. A question does not refuse
    // the change; the writes are there, and asking is left to the caller.
    r = SetSetting(read, "torque", "40");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.stored, 720);
    EXPECT_EQ(r.questions, std::vector<WriteQuestion>{WriteQuestion::LowTorque});
    EXPECT_EQ(r.writes, (std::vector<RegWrite>{{0x13, 2}, {0x11, 2}}));

    // The writes are worked out after the change, so switching the speed on also sends the speed
    // value that was left out before.
    r = SetSetting(read, "speed_enable", "on");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.writes, (std::vector<RegWrite>{{0x16, 2}, {0x15, 1}, {0x2C, 1}}));

    // Continues from the previous result, because the speed can be changed only while its switch
    // is on. 30 % of 1023 is 306.9, so 307, below 511.
    r = SetSetting(r.image, "speed", "30");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.questions, std::vector<WriteQuestion>{WriteQuestion::LowSpeed});

    r = SetSetting(read, "overload_enable", "on");
    ASSERT_TRUE(r.ok) << r.error;
    // The default register has no other bit set, so the result is the overload bit alone.
    EXPECT_EQ(r.image[REG_UNLOAD], UNLOAD_OVERLOAD_BIT);
    EXPECT_EQ(r.writes, (std::vector<RegWrite>{{0x08, 1}, {0x2A, 1}}));

    // Refusals come with the full message. Two of them depend on the image: the values are valid,
    // but the switch that governs them is off in the image as read.
    const struct {
        const char* key;
        const char* value;
        const char* error;
    } refused[] = {
        {"spede", "50", "unknown setting \"spede\""},
        {"speed", "50", "speed can be changed only while speed_enable is on"},
        {"overload_time", "10", "overload_time can be changed only while overload_enable is on"},
        {"p_hold", "31", "p_hold: \"31\" is out of range: 0 to 30"},
        {"fail_safe", "maybe", "fail_safe: \"maybe\" is not OFF or ON"},
    };
    for (const auto& c : refused) {
        r = SetSetting(read, c.key, c.value);
        EXPECT_FALSE(r.ok) << c.key;
        EXPECT_EQ(r.error, c.error);
        // A refused change must leave nothing to send, so a caller that looks at the writes alone
        // does not touch the servo.
        EXPECT_TRUE(r.writes.empty());
    }
}

// ---- settings text ---------------------------------------------------------------

TEST(SettingsText, DescribesEverySettingAndWritesItsValue)
{
    RegisterImage image = Defaults();
    // 200 is more than the box allows but may be in a servo's register, so the text has to cope
    // with it.
    image[REG_P_HOLD_1] = image[REG_P_HOLD_2] = 200;
    const std::string text = SettingsText(image);
    EXPECT_THAT(text, StartsWith("# Quelmar servo settings"));
    EXPECT_THAT(text, HasSubstr("\n# Max (EPA): 0 to 100 %, percent of 1023 counts; register 0x1A (2 bytes)\n"
                                "max_angle = 75\n"));
    EXPECT_THAT(text, HasSubstr("\n# ACC (Stretch): 0 to 50; registers 0x0D and 0x0E (1 byte each)\nacc = 14\n"));
    EXPECT_THAT(text, HasSubstr("\n# Enable (Overload): off or on; bit 0x02 of register 0x08\noverload_enable = off\n"));
    EXPECT_THAT(text, HasSubstr("\n# Min (Pulse): 500 to 2500 \xC2\xB5s; register 0x25 (2 bytes)\nmin_pulse = 900\n"));
    EXPECT_THAT(text, HasSubstr("\n# Fail Safe: OFF or ON; register 0x21 (1 byte)\nfail_safe = OFF\n"));
    // Out of the page's range: a comment, so the file still reads back.
    EXPECT_THAT(text, HasSubstr("\n# p_hold = 200 is outside 0 to 30, so it is not loaded\n"));
    for (const SettingInfo& s : SettingCatalog()) {
        // p_hold has no line of its own in this text: its value is out of range and stands inside
        // a comment, which does not start with the key.
        if (s.id != SettingId::PHold) {
            EXPECT_THAT(text, HasSubstr(std::string("\n") + s.key + " = ")) << s.key;
        }
    }
}

TEST(SettingsText, ReadsBackToTheSameBytesOfEverySetting)
{
    // A fixed seed gives the same generator sequence on each run, so a failing round number can be
    // looked at again.
    std::mt19937 random(20261215);
    for (int round = 0; round < 200; ++round) {
        const RegisterImage image = RandomPageImage(random);
        // The base is drawn independently of the image, so a setting the text failed to carry over
        // would keep the base's value and be noticed.
        const RegisterImage base = RandomPageImage(random);
        const ParsedSettings parsed = ParseSettingsText(SettingsText(image), base);
        ASSERT_TRUE(parsed.ok) << parsed.error.message;
        // Changes are counted by setting given, not by byte altered: a switch often has the same
        // value in both random images and is still listed.
        EXPECT_EQ(parsed.changes.size(), SETTING_COUNT);
        for (const SettingInfo& s : SettingCatalog())
            ASSERT_EQ(OwnedBytes(parsed.image, s), OwnedBytes(image, s)) << s.key << " round " << round;
        // Bytes of no setting are the base's.
        for (int a : {0x00, 0x07, 0x2D, 0x31, 0x32, 0x43})
            ASSERT_EQ(parsed.image[static_cast<size_t>(a)], base[static_cast<size_t>(a)]);
        // The register at 0x08 is shared: its overload bit comes from the text and the remaining
        // bits must stay those of the base.
        ASSERT_EQ(parsed.image[REG_UNLOAD] & ~UNLOAD_OVERLOAD_BIT, base[REG_UNLOAD] & ~UNLOAD_OVERLOAD_BIT);
    }
}

TEST(SettingsText, AnyImageReadsBackOntoItselfUnchanged)
{
    // Unlike the round before, the bytes are not limited to what the page can give.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        RegisterImage image{};
        for (uint8_t& b : image)
            b = static_cast<uint8_t>(random()); // pairs differ, values out of range, switches at 0x5A ...
        // Reading a value the base already holds must not touch its bytes. Otherwise a pair with
        // different halves would be made equal and a switch at 0x5A would become 1. Values out of
        // range stand in comments and keep the base's bytes.
        const ParsedSettings parsed = ParseSettingsText(SettingsText(image), image);
        ASSERT_TRUE(parsed.ok) << parsed.error.message;
        ASSERT_EQ(parsed.image, image) << "round " << round;
    }
}

TEST(SettingsText, AcceptedForms)
{
    RegisterImage base = Defaults();
    base[REG_FAIL_SAFE] = 5; // ON, as a servo might hold it
    // The text starts with a UTF-8 byte order mark and mixes both kinds of line end, blanks and
    // tabs around key and value, a comment after a value, a switch word in small letters and a
    // last line without an end.
    const std::string text = "\xEF\xBB\xBF# settings\r\n"
                             "\r\n"
                             "  speed\t=  49.95   # half speed\r\n"
                             "fail_safe = on\n"
                             "\tacc=20\n"
                             "dead_band = 4"; // no line end
    const ParsedSettings parsed = ParseSettingsText(text, base);
    ASSERT_TRUE(parsed.ok) << parsed.error.message;
    RegisterImage expected = base;
    // 49.95 % of 1023 is 510.99, so 511. The speed's switch is off in this base and the line is
    // still taken: the rule that makes SetSetting refuse does not apply to a text.
    Put16(expected, REG_SPEED, 511);
    expected[REG_ACC_1] = expected[REG_ACC_2] = 20;
    expected[REG_DEAD_BAND_1] = expected[REG_DEAD_BAND_2] = 4;
    EXPECT_EQ(parsed.image, expected); // fail_safe keeps its 5: already ON
    // fail_safe is among the four although its byte did not change.
    ASSERT_EQ(parsed.changes.size(), 4u);
    EXPECT_EQ(parsed.changes[0].id, SettingId::Speed);
    EXPECT_EQ(parsed.changes[0].line, 3);
    EXPECT_EQ(parsed.changes[3].line, 6);

    // A word that means something else than the present value does write: 5 is ON, so OFF makes it
    // 0.
    EXPECT_EQ(ParseSettingsText("fail_safe = OFF\n", base).image[REG_FAIL_SAFE], 0);
    // A text with no settings is valid and changes nothing.
    const ParsedSettings empty = ParseSettingsText("", base);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.image, base);
}

TEST(SettingsText, AFaultyLineIsNamedAndNothingIsApplied)
{
    // Each text has one line to be named, and the message is compared whole, with its line number
    // in front. In the acc case the second line both repeats the key and lacks a value, and the
    // repetition is what is reported. Keys are matched in exact case, and bytes that are not plain
    // text are written as \xFF in the message so that it stays readable.
    const struct {
        const char* text;
        int line;
        const char* message;
    } cases[] = {
        {"speed_enable = on\nspede = 50\n", 2, "line 2: unknown setting \"spede\""},
        {"# a comment\n\nspeed =\n", 3, "line 3: no value for speed"},
        {"acc = 3 # comment only\nacc =# nothing\n", 2, "line 2: acc is given twice (first on line 1)"},
        {"p_hold = 5\nspeed = 50\nspeed = 60\n", 3, "line 3: speed is given twice (first on line 2)"},
        {"p_hold = 31\n", 1, "line 1: p_hold: \"31\" is out of range: 0 to 30"},
        {"min_pulse = 2600\n", 1, "line 1: min_pulse: \"2600\" is out of range: 500 to 2500 \xC2\xB5s"},
        {"torque = 50,5\n", 1, "line 1: torque: \"50,5\" is not a number (the decimal separator is \".\")"},
        {"fail_safe = maybe\n", 1, "line 1: fail_safe: \"maybe\" is not OFF or ON"},
        {"dcc = 6\r\njust words\r\n", 2, "line 2: expected `key = value`, found \"just words\""},
        {"= 5\n", 1, "line 1: no key before \"=\""},
        {"Speed = 50\n", 1, "line 1: unknown setting \"Speed\""},
        {"max angle = 50\n", 1, "line 1: unknown setting \"max angle\""},
        {"\xFF\xFE = 1\n", 1, "line 1: unknown setting \"\\xFF\\xFE\""},
        {"dead_band = 2 3\n", 1, "line 1: dead_band: \"2 3\" is not a number"},
    };
    // Shared by all cases; parsing works on a copy, so one faulty text cannot affect the next.
    const RegisterImage base = Defaults();
    for (const auto& c : cases) {
        const ParsedSettings parsed = ParseSettingsText(c.text, base);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_EQ(parsed.error.line, c.line) << c.text;
        EXPECT_EQ(parsed.error.message, c.message);
        EXPECT_EQ(parsed.image, base) << c.text; // the valid lines before were not applied either
        EXPECT_TRUE(parsed.changes.empty()) << c.text;
    }
}

TEST(SettingsText, SameTextUnderADecimalCommaLocale)
{
    RegisterImage image = Defaults();
    Put16(image, REG_SPEED, 511);
    Put16(image, REG_TORQUE, 899);
    // Both texts are made before the locale changes and serve as the reference for those made
    // under it, so this order matters.
    const std::string text = SettingsText(image);
    const std::string json = SettingsJson(image);
    DecimalCommaLocale comma;
    // Without such a locale the comparisons below would compare two texts made under the same
    // settings and prove nothing, so the test is skipped instead of passing.
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_EQ(SettingsText(image), text);
    EXPECT_EQ(SettingsJson(image), json);
    EXPECT_THAT(text, HasSubstr("\nspeed = 49.95\n"));
    EXPECT_THAT(text, HasSubstr("\ntorque = 49.94\n"));
    // The base is all zeros, so 511 and 899 can have come only from the text; a parser that took
    // the comma as separator would stop at 49.95.
    const ParsedSettings parsed = ParseSettingsText(text, RegisterImage{});
    ASSERT_TRUE(parsed.ok) << parsed.error.message;
    EXPECT_EQ(GetReg16(parsed.image.data(), REG_SPEED), 511);
    EXPECT_EQ(GetReg16(parsed.image.data(), REG_TORQUE), 899);
    EXPECT_EQ(ShownText(Setting(SettingId::Speed), 511), "50.0%");
}

// ---- JSON ------------------------------------------------------------------------

QString ConfigHex(const RegisterImage& image)
{
    // Takes the configuration area alone, from address 0, as two capital hex digits per byte; the
    // registers after it are not part of the config string.
    const auto* bytes = reinterpret_cast<const char*>(image.data());
    return QString::fromLatin1(QByteArray(bytes, CONFIG_AREA_SIZE).toHex().toUpper());
}

TEST(SettingsJson, EverySettingByKeyWithValueUnitAndBytes)
{
    RegisterImage image = Defaults();
    Put16(image, REG_SPEED, 511);
    // 0x06 is the overload bit, 0x02, plus a bit of no setting. The value must read just the
    // switch, on, while the bytes show the whole register, 06, with the mask beside it.
    image[REG_UNLOAD] = 0x06;
    // Makes the pair's halves differ, so the second entry of the registers array must show its own
    // byte and not a repeat of the first.
    image[REG_DEAD_BAND_2] = 3;
    const std::string json = SettingsJson(image);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    // Stops the test here if the text is not JSON, since the lookups below would all come back
    // empty; the text is printed to show where it went wrong.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json;
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["format"].toString(), "quelmar-settings");
    EXPECT_EQ(root["version"].toInt(), 1);
    EXPECT_EQ(root["config"].toString(), ConfigHex(image));
    const QJsonObject settings = root["settings"].toObject();
    EXPECT_EQ(settings.size(), static_cast<int>(SETTING_COUNT));

    const QJsonObject speed = settings["speed"].toObject();
    EXPECT_EQ(speed["label"].toString(), "Speed");
    EXPECT_EQ(speed["group"].toString(), "Speed");
    // The JSON value is a number with the exact form, 49.95, while "shown" keeps the rounded 50.0%
    // as a string.
    EXPECT_DOUBLE_EQ(speed["value"].toDouble(), 49.95);
    EXPECT_EQ(speed["unit"].toString(), "%");
    EXPECT_EQ(speed["shown"].toString(), "50.0%");
    EXPECT_EQ(speed["raw"].toInt(), 511);
    EXPECT_TRUE(speed["in_range"].toBool());
    const QJsonArray speedRegisters = speed["registers"].toArray();
    // The size is asserted first because the element is used right after it.
    ASSERT_EQ(speedRegisters.size(), 1);
    EXPECT_EQ(speedRegisters[0].toObject()["address"].toString(), "0x16");
    EXPECT_EQ(speedRegisters[0].toObject()["width"].toInt(), 2);
    // The bytes stand in register order, low byte first: 511 is 0x01FF and gives FF01.
    EXPECT_EQ(speedRegisters[0].toObject()["bytes"].toString(), "FF01");

    const QJsonObject overload = settings["overload_enable"].toObject();
    EXPECT_EQ(overload["value"].toString(), "on");
    EXPECT_EQ(overload["registers"].toArray()[0].toObject()["bytes"].toString(), "06");
    EXPECT_EQ(overload["registers"].toArray()[0].toObject()["mask"].toString(), "0x02");

    const QJsonArray deadBand = settings["dead_band"].toObject()["registers"].toArray();
    // A setting held in two registers has an entry for each, so nothing about an unequal pair is
    // lost.
    ASSERT_EQ(deadBand.size(), 2);
    EXPECT_EQ(deadBand[1].toObject()["address"].toString(), "0x0A");
    EXPECT_EQ(deadBand[1].toObject()["bytes"].toString(), "03");

    EXPECT_EQ(settings["min_pulse"].toObject()["unit"].toString(), QString::fromUtf8("\xC2\xB5s"));
    EXPECT_EQ(settings["fail_safe"].toObject()["value"].toString(), "OFF");
    EXPECT_EQ(settings["p_hold"].toObject()["value"].toInt(), 8);

    // Members in the catalogue's order.
    size_t last = 0;
    // The order is looked up in the text itself, because QJsonObject sorts its members by key and
    // no longer knows how they were written.
    for (const SettingInfo& s : SettingCatalog()) {
        // The colon and brace after the key keep the search from stopping at a label or a group of
        // the same spelling.
        const size_t at = json.find(std::string("\"") + s.key + "\": {");
        ASSERT_NE(at, std::string::npos) << s.key;
        EXPECT_GT(at, last) << s.key;
        last = at;
    }
}

} // namespace
