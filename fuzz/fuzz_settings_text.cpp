// ParseSettingsText on arbitrary bytes, against the image it is given.
//
// Input: the first byte chooses the base image: odd, and at least 68 more
// bytes, takes those 68 bytes as the base (pairs that differ, values out of
// range, anything); otherwise the base is the configuration defaults. The
// rest is the text, copied into a heap block of exactly its length so that
// AddressSanitizer catches any read past it. Then:
//
// - a failure names a line of the text, starts its message with "line N: ",
//   and leaves the image the base and the change list empty;
// - a success changes only the settings the text names, each to a value in
//   the page's range, one line each in order; every byte no setting owns
//   (and the other bits of REG_UNLOAD) is the base's;
// - the text of the result reads back to the result, onto the base and onto
//   itself; its JSON is built.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzzcheck.h"
#include "settings/settingcatalog.h"
#include "settings/settingstext.h"

namespace {

// Which bits of each image byte some setting owns.
std::array<uint8_t, REG_IMAGE_SIZE> OwnedBits()
{
    std::array<uint8_t, REG_IMAGE_SIZE> owned = {};
    for (const SettingInfo& s : SettingCatalog()) {
        for (int i = 0; i < s.width; ++i)
            owned[s.address + static_cast<size_t>(i)] = s.mask != 0 ? s.mask : 0xFF;
        if (s.pairAddress != 0)
            owned[s.pairAddress] = 0xFF;
    }
    return owned;
}

// Every register of the setting as in `image` (its bit for a bit setting).
bool SameSetting(const RegisterImage& a, const RegisterImage& b, const SettingInfo& s)
{
    const uint8_t mask = s.mask != 0 ? s.mask : 0xFF;
    for (int i = 0; i < s.width; ++i) {
        if ((a[s.address + static_cast<size_t>(i)] & mask) != (b[s.address + static_cast<size_t>(i)] & mask))
            return false;
    }
    return s.pairAddress == 0 || a[s.pairAddress] == b[s.pairAddress];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::array<uint8_t, REG_IMAGE_SIZE> owned = OwnedBits();

    RegisterImage base{};
    size_t offset = 1;
    if ((data[0] & 1) != 0 && size >= 1 + REG_IMAGE_SIZE) {
        std::memcpy(base.data(), data + 1, REG_IMAGE_SIZE);
        offset += REG_IMAGE_SIZE;
    } else {
        LoadConfigDefaults(base.data());
    }
    const size_t length = size - offset;
    const std::unique_ptr<char[]> block(new char[length ? length : 1]);
    if (length)
        std::memcpy(block.get(), data + offset, length);
    const std::string_view text(block.get(), length);

    int lines = 1;
    for (char c : text)
        lines += c == '\n';

    const ParsedSettings parsed = ParseSettingsText(text, base);
    if (!parsed.ok) {
        const int line = parsed.error.line;
        CHECK(line >= 1 && line <= lines, line, lines);
        const std::string prefix = "line " + std::to_string(line) + ": ";
        CHECK(parsed.error.message.compare(0, prefix.size(), prefix) == 0, line, 0);
        CHECK(parsed.error.message.size() > prefix.size(), line, 0);
        CHECK(parsed.image == base, line, 0);
        CHECK(parsed.changes.empty(), line, static_cast<int>(parsed.changes.size()));
        return 0;
    }

    // Only the named settings, each once, in range, in line order.
    std::array<bool, SETTING_COUNT> named = {};
    int lastLine = 0;
    for (const SettingChange& change : parsed.changes) {
        const SettingInfo& s = Setting(change.id);
        CHECK(!named[static_cast<size_t>(change.id)], change.line, 0);
        named[static_cast<size_t>(change.id)] = true;
        CHECK(change.line > lastLine && change.line <= lines, change.line, lastLine);
        lastLine = change.line;
        CHECK(InPageRange(s, change.raw), change.raw, static_cast<int>(change.id));
        // The value given, or the base's bytes when it already reads so.
        const int now = RawValue(parsed.image, s);
        CHECK(now == change.raw || SameSetting(parsed.image, base, s), now, change.raw);
    }
    for (const SettingInfo& s : SettingCatalog()) {
        if (!named[static_cast<size_t>(s.id)])
            CHECK(SameSetting(parsed.image, base, s), static_cast<int>(s.id), 0);
    }
    for (size_t a = 0; a < REG_IMAGE_SIZE; ++a) {
        const auto free = static_cast<uint8_t>(~owned[a]);
        CHECK((parsed.image[a] & free) == (base[a] & free), static_cast<int>(a), parsed.image[a]);
    }

    const std::string again = SettingsText(parsed.image);
    const ParsedSettings ontoBase = ParseSettingsText(again, base);
    CHECK(ontoBase.ok, ontoBase.error.line, 0);
    CHECK(ontoBase.image == parsed.image, 0, 0);
    const ParsedSettings ontoItself = ParseSettingsText(again, parsed.image);
    CHECK(ontoItself.ok && ontoItself.image == parsed.image, ontoItself.error.line, 0);
    CHECK(!SettingsJson(parsed.image).empty(), 0, 0);
    return 0;
}
