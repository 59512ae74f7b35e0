// Settings compared between configurations: titles, units and values, what
// changed between two images, what writes touched, and comparison rows with
// bytes that are not known.

#include "settings/settingdiff.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "decimalcomma.h"

namespace {

RegisterImage Defaults()
{
    RegisterImage image{};
    LoadConfigDefaults(image.data());
    return image;
}

std::vector<std::string> Keys(const std::vector<const SettingInfo*>& settings)
{
    std::vector<std::string> keys;
    for (const SettingInfo* s : settings)
        keys.push_back(s->key);
    return keys;
}

std::vector<std::string> Keys(const std::vector<SettingDifference>& changes)
{
    std::vector<std::string> keys;
    for (const SettingDifference& c : changes)
        keys.push_back(c.setting->key);
    return keys;
}

} // namespace

TEST(SettingDiff, TitlesAreUniqueAndUnitsAndValuesAreTheCataloguesInEveryLocale)
{
    std::set<std::string> titles;
    for (const SettingInfo& s : SettingCatalog())
        EXPECT_TRUE(titles.insert(SettingTitle(s)).second) << SettingTitle(s);

    const DecimalCommaLocale comma;
    const struct {
        SettingId id;
        int raw;
        const char* title;
        const char* unit;
        const char* value;
    } cases[] = {
        {SettingId::Speed, 511, "Speed", "%", "49.95 %"},
        {SettingId::SpeedEnable, 1, "Enable (Speed)", "off or on", "on"},
        {SettingId::MinAngle, 256, "Min (EPA)", "%", "25 %"},
        {SettingId::MinPulse, 900, "Min (Pulse)", "\xC2\xB5s", "900 \xC2\xB5s"},
        {SettingId::Punch, 12, "Punch (Power)", "counts", "12"},
        {SettingId::FailSafe, 1, "Fail Safe", "OFF or ON", "ON"},
        {SettingId::DeadBand, 3, "DeadBand", "1 to 5", "3"},
        {SettingId::OverloadTime, 10, "OverloadT (Overload)", "x20ms", "10 x20ms"},
    };
    for (const auto& c : cases) {
        const SettingInfo& s = Setting(c.id);
        EXPECT_EQ(SettingTitle(s), c.title);
        EXPECT_EQ(SettingUnitText(s), c.unit) << s.key;
        EXPECT_EQ(SettingValueText(s, c.raw), c.value) << s.key;
    }
}

TEST(SettingDiff, ChangesNameTheSettingsWithBothValuesAndTheBytesNoSettingHolds)
{
    const RegisterImage before = Defaults();
    EXPECT_EQ(ChangesText(before, before), "");

    RegisterImage after = before;
    SetReg16(after.data(), REG_MAX_ANGLE, 818);   // 80 %
    after[REG_UNLOAD] |= UNLOAD_OVERLOAD_BIT;      // the overload switch
    after[REG_UNLOAD] ^= 0x01;                     // a bit beside it
    after[REG_PUNCH + 1] ^= 0x01;                  // punch's high byte: punch
    after[REG_P_HOLD_2] ^= 0xFF;                   // a pair's second register alone
    after[REG_OPAQUE_2D] ^= 0x10;                  // a register no setting uses
    after[0x40] ^= 0xFF;                           // run-time bytes are not configuration

    EXPECT_EQ(Keys(ChangedSettings(before, after)),
              (std::vector<std::string>{"punch", "max_angle", "overload_enable"}));
    EXPECT_EQ(ChangedOtherBytes(before, after), (std::vector<uint8_t>{REG_UNLOAD, REG_P_HOLD_2, REG_OPAQUE_2D}));
    const std::string punchBefore = SettingValueText(Setting(SettingId::Punch), RawValue(before, SettingId::Punch));
    const std::string punchAfter = SettingValueText(Setting(SettingId::Punch), RawValue(after, SettingId::Punch));
    const std::string maxBefore = SettingValueText(Setting(SettingId::MaxAngle), RawValue(before, SettingId::MaxAngle));
    EXPECT_EQ(ChangesText(before, after),
              "Punch (Power) " + punchBefore + " \xE2\x86\x92 " + punchAfter + ", Max (EPA) " + maxBefore +
                  " \xE2\x86\x92 80 %, Enable (Overload) off \xE2\x86\x92 on, bytes 0x08 0x0C 0x2D");

    RegisterImage opaque = before;
    opaque[REG_OPAQUE_00] ^= 1;
    EXPECT_EQ(ChangesText(before, opaque), "byte 0x00");
}

TEST(SettingDiff, WritesTouchTheSettingsOfEveryByteTheyCover)
{
    const struct {
        std::vector<RegWrite> writes;
        std::vector<std::string> keys;
    } cases[] = {
        {{{REG_SPEED, 2}, {REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}}, {"speed_enable", "speed", "min_v"}},
        {{{REG_PUNCH + 1, 1}}, {"punch"}},
        {{{REG_P_HOLD_2, 1}}, {"p_hold"}},
        {{{REG_UNLOAD, 1}}, {"overload_enable"}},
        {{{REG_OPAQUE_00, 8}, {REG_OPAQUE_2D, 5}}, {}},
        {{{REG_CENTRE_PULSE + 1, 3}}, {"centre_pulse", "p_run", "overload_time"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Keys(SettingsWritten(c.writes)), c.keys);
    EXPECT_EQ(SettingsWritten({WRITE_ALL_RANGE}).size(), SETTING_COUNT) << "WRITE covers every setting";

    RegisterImage image = Defaults();
    SetReg16(image.data(), REG_SPEED, 511);
    image[REG_SPEED_ENABLE] = 1;
    image[REG_MIN_V] = 50;
    EXPECT_EQ(WrittenText({{REG_SPEED, 2}, {REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}}, image),
              "Enable (Speed) on, Speed 49.95 %, MinV (Speed) 50");
    EXPECT_EQ(WrittenText({{REG_OPAQUE_2D, 1}}, image), "");
}

// A WRITE sends every setting; what it changed is the one setting that
// differs from before, and a change outside the writes is not its doing.
TEST(SettingDiff, WrittenChangesNameOnlyTheSettingsTheWriteChanged)
{
    const RegisterImage before = Defaults();
    RegisterImage after = before;
    after[REG_P_RUN] = static_cast<uint8_t>(before[REG_P_RUN] + 1);
    after[REG_OPAQUE_00] ^= 0xFF;
    const std::string changed = WrittenChangesText({WRITE_ALL_RANGE}, before, after);
    EXPECT_EQ(changed.find(','), std::string::npos) << changed;
    EXPECT_EQ(changed.rfind("P(Run)", 0), 0u) << changed;
    EXPECT_EQ(WrittenChangesText({WRITE_ALL_RANGE}, before, before), "");
    EXPECT_EQ(WrittenChangesText({{REG_MIN_V, 1}}, before, after), "");
}

TEST(SettingDiff, ComparisonShowsUnknownBytesAsQuestionMarksAndMarksOnlyKnownDifferences)
{
    RegisterImage page = Defaults();
    SetReg16(page.data(), REG_MAX_PULSE, 2000);

    SettingSource servo; // knows only the pulse registers' first bytes and the direction
    servo.image = Defaults();
    servo.known[REG_MAX_PULSE] = servo.known[REG_MAX_PULSE + 1] = true;
    servo.known[REG_MIN_PULSE] = true; // half of a 2-byte register
    servo.known[REG_DIRECTION] = true;

    SettingSource other = SettingSource::Whole(page);
    other.image[REG_DIRECTION] ^= 1;

    const std::vector<CompareRow> rows =
        CompareSettings({SettingSource::Whole(page), servo, other, SettingSource{}}, 0);
    ASSERT_EQ(rows.size(), SETTING_COUNT);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].setting, &SettingCatalog()[i]);
        ASSERT_EQ(rows[i].cells.size(), 4u);
        EXPECT_FALSE(rows[i].cells[0].differs);
        EXPECT_EQ(rows[i].cells[3].text, "?");
        EXPECT_FALSE(rows[i].cells[3].differs);
    }

    const CompareRow& maxPulse = rows[size_t(SettingId::MaxPulse)];
    EXPECT_EQ(maxPulse.cells[0].text, "2000 \xC2\xB5s");
    EXPECT_TRUE(maxPulse.cells[1].known);
    EXPECT_TRUE(maxPulse.cells[1].differs);
    EXPECT_EQ(maxPulse.cells[1].text,
              SettingValueText(Setting(SettingId::MaxPulse), GetReg16(servo.image.data(), REG_MAX_PULSE)));
    EXPECT_FALSE(maxPulse.cells[2].differs);

    EXPECT_EQ(rows[size_t(SettingId::MinPulse)].cells[1].text, "?");
    EXPECT_FALSE(rows[size_t(SettingId::MinPulse)].cells[1].differs);
    EXPECT_EQ(rows[size_t(SettingId::Speed)].cells[1].text, "?");

    const CompareRow& direction = rows[size_t(SettingId::Direction)];
    EXPECT_FALSE(direction.cells[1].differs);
    EXPECT_TRUE(direction.cells[2].differs);

    // Against a reference that knows nothing, nothing differs.
    for (const CompareRow& row : CompareSettings({SettingSource{}, SettingSource::Whole(page)}, 0))
        EXPECT_FALSE(row.cells[1].differs) << row.setting->key;
}
