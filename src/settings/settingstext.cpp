/*
 * Turns a register image into commented `key = value` text and into JSON, and reads the text form
 * back. Both writers walk SettingCatalog, take the register value with RawValue and format it with
 * ValueText. Reading runs in two passes: the first checks the lines and collects the changes, the
 * second puts them into a copy of the base image. A fault in the first pass goes through Failure,
 * so a half-applied image is not returned.
 */
#include "settings/settingstext.h"

#include "base/jsonwriter.h"

#include <array>
#include <cstdio>

namespace {

// Uses only the low 8 bits, high digit first: 26 gives "1A".
std::string Hex2(unsigned byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
}

// "0x1A"
std::string AddressText(uint8_t address)
{
    return "0x" + Hex2(address);
}

// "register 0x16 (2 bytes)", "registers 0x0B and 0x0C (1 byte each)",
// "bit 0x02 of register 0x08".
std::string RegistersText(const SettingInfo& s)
{
    // The mask is tested first because a bit setting shares its register with other bits; naming
    // the register alone would claim too much.
    if (s.mask != 0)
        return "bit " + AddressText(s.mask) + " of register " + AddressText(s.address);
    if (s.pairAddress != 0)
        return "registers " + AddressText(s.address) + " and " + AddressText(s.pairAddress) + " (1 byte each)";
    return "register " + AddressText(s.address) + (s.width == 2 ? " (2 bytes)" : " (1 byte)");
}

// "Max (EPA): 0 to 100 %, percent of 1023 counts; register 0x1A (2 bytes)"
std::string DescriptionText(const SettingInfo& s)
{
    std::string text = SettingName(s);
    // The group is left out where it would repeat the name: "Speed" in group "Speed" stays as it
    // is, while "Max" becomes "Max (EPA)".
    if (text != GroupName(s.group))
        text += std::string(" (") + GroupName(s.group) + ")";
    text += ": " + RangeText(s);
    if (s.kind == SettingKind::Percent)
        text += ", percent of " + std::to_string(s.span) + " counts";
    if (s.kind == SettingKind::Radio)
        text += " (the radio button)";
    if (s.enabledBy)
        text += std::string(", changed on the page only while ") + s.enabledBy + " is on";
    return text + "; " + RegistersText(s);
}

// Each line has to start with #, since ParseSettingsText meets this header again when the file is
// loaded and would report any other line as a fault.
const char* const HEADER =
    "# Quelmar servo settings: the PROGRAM page's settings, one per line.\n"
    "# Each line is `key = value` in the unit the page shows, with \".\" as the\n"
    "# decimal separator; percentages are rounded to whole register counts.\n"
    "# Lines starting with # are comments. A setting that is left out keeps the\n"
    "# value it has where the file is loaded. The end points, pulse widths and\n"
    "# PA margin are clamped as the page clamps them when the file is shown.\n";


// Leaves `ok` false and `changes` empty; changes collected before the faulty line are dropped with
// the caller's local vector.
ParsedSettings Failure(const RegisterImage& base, int line, const std::string& message)
{
    ParsedSettings result;
    result.image = base;
    result.error.line = line;
    result.error.message = "line " + std::to_string(line) + ": " + message;
    return result;
}

} // namespace

// The result is a view into the caller's text, so it must not outlive that text. A '\r' is not a
// blank here; ParseSettingsText removes it beforehand.
std::string_view TrimmedBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}


std::string SettingsText(const RegisterImage& image)
{
    std::string text = HEADER;
    for (const SettingInfo& s : SettingCatalog()) {
        const int raw = RawValue(image, s);
        text += "\n# " + DescriptionText(s) + "\n";
        const std::string line = std::string(s.key) + " = " + ValueText(s, raw);
        // A p_hold register of 40 gives "# p_hold = 40 is outside 0 to 30, so it is not loaded",
        // because ParseSettingValue would refuse 40 and with it the whole file.
        if (InPageRange(s, raw)) {
            text += line + "\n";
        } else {
            // Written as a comment, so the file still reads back; where it is
            // loaded the setting keeps its bytes.
            text += "# " + line + " is outside " + RangeText(s) + ", so it is not loaded\n";
        }
    }
    return text;
}

ParsedSettings ParseSettingsText(std::string_view text, const RegisterImage& base)
{
    // The whole text is checked before anything is put into the image.
    std::array<int, SETTING_COUNT> givenOn = {};
    std::vector<SettingChange> changes;
    int lineNumber = 0;
    size_t start = 0;
    // `<=` lets an empty text or a final line end yield one last empty line, which is skipped. The
    // loop ends because the last line sets `start` to size + 1.
    while (start <= text.size()) {
        ++lineNumber;
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Removed before the trimming and the '#' test, as the mark would otherwise hide a leading
        // '#' or become part of the first key.
        if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);

        line = TrimmedBlanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return Failure(base, lineNumber, "expected `key = value`, found " + QuotedText(line));
        const std::string_view key = TrimmedBlanks(line.substr(0, equals));
        std::string_view value = line.substr(equals + 1);
        // The cut comes before the empty check, so `speed = # 50` is reported as having no value.
        const size_t comment = value.find('#');
        if (comment != std::string_view::npos)
            value = value.substr(0, comment);
        value = TrimmedBlanks(value);

        if (key.empty())
            return Failure(base, lineNumber, "no key before \"=\"");
        const SettingInfo* setting = FindSetting(key);
        if (!setting)
            return Failure(base, lineNumber, "unknown setting " + QuotedText(key));
        // Holds the line on which the setting was first given. Lines count from 1, which leaves 0
        // free to mean not given yet.
        int& first = givenOn[static_cast<size_t>(setting->id)];
        if (first != 0) {
            return Failure(base, lineNumber,
                           std::string(setting->key) + " is given twice (first on line " + std::to_string(first) + ")");
        }
        first = lineNumber;
        if (value.empty())
            return Failure(base, lineNumber, std::string("no value for ") + setting->key);
        const SettingValue parsed = ParseSettingValue(*setting, value);
        if (!parsed.ok)
            return Failure(base, lineNumber, std::string(setting->key) + ": " + parsed.error);
        // Only noted here, because a later line can still fail the text.
        changes.push_back({setting->id, parsed.raw, lineNumber});
    }

    ParsedSettings result;
    result.ok = true;
    result.image = base;
    for (const SettingChange& change : changes) {
        const SettingInfo& s = Setting(change.id);
        // A value the base already has keeps the base's bytes (a switch
        // stored as 5, a pair whose second register differs), as loading the
        // base itself would.
        const SettingValue current = ParseSettingValue(s, ValueText(s, RawValue(base, s)));
        if (current.ok && current.raw == change.raw)
            continue;
        PutRawValue(result.image, s, change.raw);
    }
    // The list also holds settings that were skipped above because the base already had their
    // value.
    result.changes = std::move(changes);
    return result;
}

std::string JsonString(std::string_view text)
{
    return CJsonWriter::Quote(std::string(text));
}

std::string SettingsJson(const RegisterImage& image)
{
    std::string json = "{\n  \"format\": \"quelmar-settings\",\n  \"version\": 1,\n  \"config\": \"";
    // Two hex digits per byte in address order, with no separators.
    for (size_t a = CONFIG_AREA_START; a < CONFIG_AREA_START + CONFIG_AREA_SIZE; ++a)
        json += Hex2(image[a]);
    json += "\",\n  \"settings\": {";
    bool firstSetting = true;
    for (const SettingInfo& s : SettingCatalog()) {
        const int raw = RawValue(image, s);
        const std::string value = ValueText(s, raw);
        json += firstSetting ? "\n" : ",\n";
        firstSetting = false;
        json += "    " + JsonString(s.key) + ": {";
        json += "\"label\": " + JsonString(s.label);
        json += ", \"group\": " + JsonString(GroupName(s.group));
        // Only switch names need quotes; the other kinds give plain decimal text such as 49.95,
        // which is a valid JSON number.
        json += ", \"value\": " + (s.kind == SettingKind::Switch ? JsonString(value) : value);
        json += ", \"unit\": " + JsonString(s.unit);
        json += ", \"shown\": " + JsonString(ShownText(s, raw));
        json += ", \"raw\": " + std::to_string(raw);
        // Unlike the text form, a value outside the range is still written as the value, and this
        // flag is what marks it.
        json += std::string(", \"in_range\": ") + (InPageRange(s, raw) ? "true" : "false");
        json += ", \"registers\": [";
        const uint8_t addresses[2] = {s.address, s.pairAddress};
        // Without a pair the second address is 0 and must not be read, so the loop runs once. With
        // a pair both registers are listed with their own bytes, which shows a difference that
        // "raw", taken from the first, cannot.
        for (int i = 0; i < (s.pairAddress != 0 ? 2 : 1); ++i) {
            json += i ? ", " : "";
            json += "{\"address\": " + JsonString(AddressText(addresses[i]));
            json += ", \"width\": " + std::to_string(s.width);
            json += ", \"bytes\": \"";
            // Bytes come in address order, so a two-byte 1023 appears as "FF03".
            for (int b = 0; b < s.width; ++b)
                json += Hex2(image[addresses[i] + b]);
            json += '"';
            if (s.mask != 0)
                json += ", \"mask\": " + JsonString(AddressText(s.mask));
            json += '}';
        }
        json += "]}";
    }
    json += "\n  }\n}\n";
    return json;
}
