// Settings compared between configurations: titles, units and values, what
// changed between two images, what writes touched, and comparison rows with
// bytes that are not known.

#include "settings/settingdiff.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "decimalcomma.h"
#include "settings/settingstext.h"
#include "unitstable.h"

namespace {

// Value-initialised before loading, so a byte that LoadConfigDefaults does not set is zero instead
// of indeterminate.
RegisterImage Defaults()
{
    RegisterImage image{};
    LoadConfigDefaults(image.data());
    return image;
}

// Reduces the settings to their keys in the order given, so one vector comparison checks both
// which settings came back and their order, and a failure prints readable names.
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

TEST(SettingDiff, TitlesAreUnique)
{
    std::set<std::string> titles;
    // insert() reports false for a title already in the set. The label alone would not do: Min
    // belongs to the end points and to the pulses, so the group is added in brackets, while Speed
    // stays bare.
    for (const SettingInfo& s : SettingCatalog())
        EXPECT_TRUE(titles.insert(SettingTitle(s)).second) << SettingTitle(s);
    EXPECT_EQ(SettingTitle(Setting(SettingId::MinAngle)), "Min (EPA)");
    EXPECT_EQ(SettingTitle(Setting(SettingId::Speed)), "Speed");
}

// The units table: one row per setting, the text a person reads, its unit and
// the exact value files hold, in every locale; the JSON carries the same.
TEST(SettingDiff, UnitsTableOneRowPerSettingShownAndExactInEveryLocale)
{
    // Stays in force until the test ends, so the texts, the parsing and the JSON below are made
    // under it.
    const DecimalCommaLocale comma;
    std::set<SettingId> seen;
    for (const unitstable::Row& row : unitstable::Rows()) {
        const SettingInfo& s = Setting(row.id);
        EXPECT_TRUE(seen.insert(row.id).second) << s.key << " twice";
        EXPECT_EQ(ShownValueText(s, row.raw), row.shown) << s.key;
        EXPECT_EQ(UnitText(s), row.unit) << s.key;
        EXPECT_EQ(ValueText(s, row.raw), row.exact) << s.key;
        const SettingValue back = ParseSettingValue(s, row.exact);
        EXPECT_TRUE(back.ok && back.raw == row.raw) << s.key << ": the exact form reads back";
    }
    // With no id inserted twice, this size means that no setting lacks a row.
    EXPECT_EQ(seen.size(), SETTING_COUNT);

    // The unit column never calls a plain firmware number "counts".
    for (const SettingInfo& s : SettingCatalog())
        EXPECT_EQ(UnitText(s).find("counts") != std::string::npos, s.kind == SettingKind::Percent) << s.key;

    const RegisterImage image = unitstable::Image();
    const std::string json = SettingsJson(image);
    const std::string text = SettingsText(image);
    for (const unitstable::Row& row : unitstable::Rows()) {
        const SettingInfo& s = Setting(row.id);
        const bool number = s.kind != SettingKind::Switch;
        // JSON holds a switch as a quoted string and a number bare, while the settings text below
        // writes both without quotes.
        const std::string value = number ? row.exact : "\"" + std::string(row.exact) + "\"";
        EXPECT_NE(json.find("\"" + std::string(s.key) + "\": {"), std::string::npos) << s.key;
        EXPECT_NE(json.find("\"value\": " + value + ", "), std::string::npos) << s.key;
        // The line ends on both sides make this a match of the whole line, so 5 cannot pass for
        // 50.
        EXPECT_NE(text.find("\n" + std::string(s.key) + " = " + row.exact + "\n"), std::string::npos) << s.key;
    }
}

TEST(SettingDiff, ValuesOutsideTheirButtonsAndAnglesAtTheEnds)
{
    EXPECT_EQ(ShownValueText(Setting(SettingId::DeadBand), 7), "7 (no button)");
    EXPECT_EQ(DegreesText(0), "0.0\u00b0");
    EXPECT_EQ(DegreesText(POSITION_MAX), "200.0\u00b0");
    EXPECT_EQ(DegreesText(-1023), "-200.0\u00b0");
    // One raw value gives three readings here: 1023 of 1023 counts is 100%, and the full count
    // stands for 200.0 degrees.
    EXPECT_EQ(ShownValueText(Setting(SettingId::MaxAngle), POSITION_MAX), "100% (1023 counts, 200.0\u00b0)");
}

TEST(SettingDiff, ChangesNameTheSettingsWithBothValuesAndTheBytesNoSettingHolds)
{
    const RegisterImage before = Defaults();
    EXPECT_EQ(ChangesText(before, before), "");

    RegisterImage after = before;
    // 818 / 1023 is 79.96 %, shown as 80.0%, and 818 * 200 / 1023 is 159.92 degrees, shown as
    // 159.9.
    SetReg16(after.data(), REG_MAX_ANGLE, 818);   // 80 %
    after[REG_UNLOAD] |= UNLOAD_OVERLOAD_BIT;      // the overload switch
    // The switch owns just its one bit, so this register turns up twice below: as overload_enable
    // and, for this bit, as the byte 0x08.
    after[REG_UNLOAD] ^= 0x01;                     // a bit beside it
    after[REG_PUNCH + 1] ^= 0x01;                  // punch's high byte: punch
    // The value of a pair is read from its first register, so p_hold counts as unchanged and the
    // byte is reported on its own.
    after[REG_P_HOLD_2] ^= 0xFF;                   // a pair's second register alone
    after[REG_OPAQUE_2D] ^= 0x10;                  // a register no setting uses
    after[0x40] ^= 0xFF;                           // run-time bytes are not configuration

    // The order is neither that of the edits nor that of the addresses: overload_enable, at 0x08,
    // comes last.
    EXPECT_EQ(Keys(ChangedSettings(before, after)),
              (std::vector<std::string>{"punch", "max_angle", "overload_enable"}));
    EXPECT_EQ(ChangedOtherBytes(before, after), (std::vector<uint8_t>{REG_UNLOAD, REG_P_HOLD_2, REG_OPAQUE_2D}));
    const std::string punchBefore = ShownValueText(Setting(SettingId::Punch), RawValue(before, SettingId::Punch));
    const std::string punchAfter = ShownValueText(Setting(SettingId::Punch), RawValue(after, SettingId::Punch));
    const std::string maxBefore = ShownValueText(Setting(SettingId::MaxAngle), RawValue(before, SettingId::MaxAngle));
    // Setting changes come first, each as title, old text, arrow and new text; the leftover bytes
    // follow in one entry. A single leftover byte is introduced by "byte" instead of "bytes", as
    // the next case shows.
    EXPECT_EQ(ChangesText(before, after),
              "Punch (Power) " + punchBefore + " \xE2\x86\x92 " + punchAfter + ", Max (EPA) " + maxBefore +
                  " \xE2\x86\x92 80.0% (818 counts, 159.9\u00b0), Enable (Overload) off \xE2\x86\x92 on, bytes 0x08 0x0C 0x2D");

    RegisterImage opaque = before;
    opaque[REG_OPAQUE_00] ^= 1;
    EXPECT_EQ(ChangesText(before, opaque), "byte 0x00");
}

TEST(SettingDiff, WritesTouchTheSettingsOfEveryByteTheyCover)
{
    // A write counts for a setting as soon as it covers one of its bytes. Three bytes from
    // REG_CENTRE_PULSE + 1 are 0x28 to 0x2A: the high byte of the centre pulse, then p_run and
    // overload_time. A pair's second register is enough too, unlike in ChangedSettings. The keys
    // do not follow the order of the writes: speed_enable precedes speed though it is written
    // after it.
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
    // The values come from the image passed in, with no earlier one to compare; 511 / 1023 is
    // 49.95 %, shown as 50.0%.
    EXPECT_EQ(WrittenText({{REG_SPEED, 2}, {REG_SPEED_ENABLE, 1}, {REG_MIN_V, 1}}, image),
              "Enable (Speed) on, Speed 50.0% (511 counts), MinV (Speed) 50");
    EXPECT_EQ(WrittenText({{REG_OPAQUE_2D, 1}}, image), "");
}

// A WRITE sends every setting; what it changed is the one setting that
// differs from before, and a change outside the writes is not its doing.
TEST(SettingDiff, WrittenChangesNameOnlyTheSettingsTheWriteChanged)
{
    const RegisterImage before = Defaults();
    RegisterImage after = before;
    after[REG_P_RUN] = static_cast<uint8_t>(before[REG_P_RUN] + 1);
    // Address 0x00 lies below WRITE_ALL_RANGE, which starts at 0x08, so this difference must not
    // appear.
    after[REG_OPAQUE_00] ^= 0xFF;
    const std::string changed = WrittenChangesText({WRITE_ALL_RANGE}, before, after);
    // Entries are joined by commas, so no comma means at most one entry; rfind at position 0 then
    // tests that the text starts with the title.
    EXPECT_EQ(changed.find(','), std::string::npos) << changed;
    EXPECT_EQ(changed.rfind("P(Run)", 0), 0u) << changed;
    EXPECT_EQ(WrittenChangesText({WRITE_ALL_RANGE}, before, before), "");
    EXPECT_EQ(WrittenChangesText({{REG_MIN_V, 1}}, before, after), "");
}

TEST(SettingDiff, ComparisonShowsUnknownBytesAsQuestionMarksAndMarksOnlyKnownDifferences)
{
    RegisterImage page = Defaults();
    // The default is 2100, so the servo's known value differs from the page's 2000.
    SetReg16(page.data(), REG_MAX_PULSE, 2000);

    SettingSource servo; // knows only the pulse registers' first bytes and the direction
    servo.image = Defaults();
    servo.known[REG_MAX_PULSE] = servo.known[REG_MAX_PULSE + 1] = true;
    servo.known[REG_MIN_PULSE] = true; // half of a 2-byte register
    servo.known[REG_DIRECTION] = true;

    SettingSource other = SettingSource::Whole(page);
    other.image[REG_DIRECTION] ^= 1;

    // The 0 picks the first source as the reference: its own cells do not differ, and the other
    // columns are marked against it.
    const std::vector<CompareRow> rows =
        CompareSettings({SettingSource::Whole(page), servo, other, SettingSource{}}, 0);
    ASSERT_EQ(rows.size(), SETTING_COUNT);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Row i belongs to catalogue entry i; the lookups further down use a setting's id as that
        // same index.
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
              ShownValueText(Setting(SettingId::MaxPulse), GetReg16(servo.image.data(), REG_MAX_PULSE)));
    EXPECT_FALSE(maxPulse.cells[2].differs);

    // One known byte of two is not enough for a value, so the cell is unknown and cannot count as
    // a difference.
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
