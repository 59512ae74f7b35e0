// ParseCheckProfile on arbitrary bytes.
//
// The input is the text, copied into a heap block of exactly its length so
// that AddressSanitizer catches any read past it. Then:
//
// - a failure names a line of the text, starts its message with "line N: ",
//   and leaves the profile empty;
// - a success holds known measurements only, each once, in the catalogue's
//   order, each limit with min at most max; the profile's text reads back
//   to the same limits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "check/checkprofile.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<char[]> block(new char[size ? size : 1]);
    if (size)
        std::memcpy(block.get(), data, size);
    const std::string_view text(block.get(), size);
    int lines = 1;
    for (char c : text)
        lines += c == '\n';

    const ParsedProfile parsed = ParseCheckProfile(text, "fuzz");
    if (!parsed.ok) {
        const int line = parsed.error.line;
        CHECK(line >= 1 && line <= lines, line, lines);
        const std::string prefix = "line " + std::to_string(line) + ": ";
        CHECK(parsed.error.message.compare(0, prefix.size(), prefix) == 0, line, 0);
        CHECK(parsed.error.message.size() > prefix.size(), line, 0);
        CHECK(parsed.profile.limits.empty(), line, static_cast<int>(parsed.profile.limits.size()));
        return 0;
    }

    long last = -1;
    for (const CheckProfile::Entry& e : parsed.profile.limits) {
        const CheckMeasure* m = FindCheckMeasure(e.key);
        CHECK(m != nullptr, 0, 0);
        const long index = m - CheckMeasures().data();
        CHECK(index > last, static_cast<int>(index), static_cast<int>(last));
        last = index;
        CHECK(e.limit.min || e.limit.max, static_cast<int>(index), 0);
        CHECK(!e.limit.min || !e.limit.max || *e.limit.min <= *e.limit.max, static_cast<int>(index), 0);
    }
    const ParsedProfile back = ParseCheckProfile(CheckProfileText(parsed.profile), "fuzz");
    CHECK(back.ok, back.error.line, 0);
    CHECK(back.profile.limits.size() == parsed.profile.limits.size(), static_cast<int>(back.profile.limits.size()),
          static_cast<int>(parsed.profile.limits.size()));
    for (size_t i = 0; i < back.profile.limits.size(); ++i) {
        const CheckLimit& a = back.profile.limits[i].limit;
        const CheckLimit& b = parsed.profile.limits[i].limit;
        CHECK(back.profile.limits[i].key == parsed.profile.limits[i].key, static_cast<int>(i), 0);
        CHECK(a.min == b.min && a.max == b.max, static_cast<int>(i), 1);
    }
    return 0;
}
