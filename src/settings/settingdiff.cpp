/*
 * Turns two register images, a list of writes, or a set of partly known images into lists of
 * settings and the texts that word them. The list functions walk SettingCatalog() and return
 * pointers to its rows; the text functions call them and join the results with commas. A
 * difference between two images falls into two kinds: values compared through RawValue, and
 * leftover bits found with a mask built from the same catalogue. The only state kept between calls
 * is that mask.
 */
#include "settings/settingdiff.h"

#include <algorithm>
#include <cstdio>

namespace {

// The bits of each configuration byte that hold a setting's value.
std::array<uint8_t, CONFIG_AREA_SIZE> ValueBits()
{
    std::array<uint8_t, CONFIG_AREA_SIZE> bits{};
    for (const SettingInfo& s : SettingCatalog()) {
        // A bit setting claims just its mask, OR-ed in so that settings sharing a register add up.
        // Pair registers are not marked here, which is why a change in one shows up in
        // ChangedOtherBytes.
        if (s.mask != 0) {
            bits[s.address] |= s.mask;
            continue;
        }
        for (int i = 0; i < s.width; ++i)
            bits[s.address + i] = 0xFF;
    }
    return bits;
}

// "0x2D"
std::string AddressText(uint8_t address)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", address);
    return text;
}

void Append(std::string& list, const std::string& item)
{
    if (!list.empty())
        list += ", ";
    list += item;
}

bool Overlaps(const RegWrite& write, uint8_t address, int count)
{
    // Half-open ranges, held in int so the sums cannot wrap at 8 bits. A write at 0x2D of width 2
    // covers 0x2D up to but not including 0x2F, so it overlaps 0x2E but not 0x2F.
    const int start = write.address;
    const int end = start + write.width;
    return address < end && address + count > start;
}

} // namespace

std::string SettingTitle(const SettingInfo& setting)
{
    std::string title = SettingName(setting);
    if (title != GroupName(setting.group))
        title += std::string(" (") + GroupName(setting.group) + ")";
    return title;
}

std::vector<SettingDifference> ChangedSettings(const RegisterImage& before, const RegisterImage& after)
{
    std::vector<SettingDifference> changes;
    for (const SettingInfo& s : SettingCatalog()) {
        const int was = RawValue(before, s);
        const int is = RawValue(after, s);
        if (was != is)
            changes.push_back({&s, was, is});
    }
    return changes;
}

std::vector<uint8_t> ChangedOtherBytes(const RegisterImage& before, const RegisterImage& after)
{
    // Built on the first call and reused, so the catalogue must not change afterwards.
    static const std::array<uint8_t, CONFIG_AREA_SIZE> valueBits = ValueBits();
    std::vector<uint8_t> addresses;
    for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a) {
        // XOR leaves the bits that changed, and the inverted mask drops those belonging to a
        // value. With a value mask of 0x01, going from 0x01 to 0x03 leaves 0x02 and reports the
        // byte; going from 0x00 to 0x01 leaves nothing.
        if (((before[a] ^ after[a]) & ~valueBits[a]) != 0)
            addresses.push_back(a);
    }
    return addresses;
}

std::string ChangesText(const RegisterImage& before, const RegisterImage& after)
{
    std::string text;
    for (const SettingDifference& c : ChangedSettings(before, after)) {
        // The escapes are the UTF-8 bytes of the arrow. The space after \x92 also ends the escape,
        // since a hex digit there would be read as part of it.
        Append(text, SettingTitle(*c.setting) + " " + ShownValueText(*c.setting, c.before) + " \xE2\x86\x92 " +
                         ShownValueText(*c.setting, c.after));
    }
    const std::vector<uint8_t> others = ChangedOtherBytes(before, after);
    if (!others.empty()) {
        std::string bytes = others.size() == 1 ? "byte" : "bytes";
        for (uint8_t a : others)
            bytes += " " + AddressText(a);
        Append(text, bytes);
    }
    return text;
}

std::vector<const SettingInfo*> SettingsWritten(const std::vector<RegWrite>& writes)
{
    std::vector<const SettingInfo*> settings;
    for (const SettingInfo& s : SettingCatalog()) {
        for (const RegWrite& w : writes) {
            // A pairAddress of 0 means no pair; without that test a write to register 0 would
            // match every unpaired setting.
            if (Overlaps(w, s.address, s.width) || (s.pairAddress != 0 && Overlaps(w, s.pairAddress, 1))) {
                settings.push_back(&s);
                // Stops at the first hit, so a setting touched by several writes is listed once.
                break;
            }
        }
    }
    return settings;
}

std::string WrittenText(const std::vector<RegWrite>& writes, const RegisterImage& after)
{
    std::string text;
    for (const SettingInfo* s : SettingsWritten(writes))
        Append(text, SettingTitle(*s) + " " + ShownValueText(*s, RawValue(after, *s)));
    return text;
}

std::string WrittenChangesText(const std::vector<RegWrite>& writes, const RegisterImage& before,
                               const RegisterImage& after)
{
    const std::vector<const SettingInfo*> written = SettingsWritten(writes);
    std::string text;
    for (const SettingDifference& c : ChangedSettings(before, after)) {
        // Matches by row address, so both lists must point into the same catalogue storage.
        if (std::find(written.begin(), written.end(), c.setting) == written.end())
            continue;
        Append(text, SettingTitle(*c.setting) + " " + ShownValueText(*c.setting, c.before) + " \xE2\x86\x92 " +
                         ShownValueText(*c.setting, c.after));
    }
    return text;
}

SettingSource SettingSource::Whole(const RegisterImage& image)
{
    SettingSource source;
    source.image = image;
    source.known.fill(true);
    return source;
}

bool SettingKnown(const SettingSource& source, const SettingInfo& setting)
{
    for (int i = 0; i < setting.width; ++i) {
        const size_t a = size_t(setting.address) + size_t(i);
        // An address past the configuration area counts as unknown, and is tested before it is
        // used as an index.
        if (a >= source.known.size() || !source.known[a])
            return false;
    }
    return true;
}

std::vector<CompareRow> CompareSettings(const std::vector<SettingSource>& sources, size_t reference)
{
    std::vector<CompareRow> rows;
    rows.reserve(SETTING_COUNT);
    for (const SettingInfo& s : SettingCatalog()) {
        CompareRow row;
        row.setting = &s;
        for (const SettingSource& source : sources) {
            CompareCell cell;
            cell.known = SettingKnown(source, s);
            if (cell.known) {
                cell.raw = RawValue(source.image, s);
                cell.text = ShownValueText(s, cell.raw);
            } else {
                // raw stays 0 here, so check known before using it.
                cell.text = "?";
            }
            row.cells.push_back(std::move(cell));
        }
        // Runs once the row is complete, because the reference may be any column. If it is out of
        // range or unknown, no cell is marked. With reference 0 and cells 767, 818 and unknown,
        // only the second differs.
        if (reference < row.cells.size() && row.cells[reference].known) {
            for (size_t c = 0; c < row.cells.size(); ++c) {
                CompareCell& cell = row.cells[c];
                cell.differs = c != reference && cell.known && cell.raw != row.cells[reference].raw;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}
