// CHexImage::ParseLine on arbitrary bytes, checked against a small
// independent reading of the record format.
//
// Input: two bytes choose the image's starting count (empty, near full,
// negative, or anywhere), the rest is split at '\n' into lines that are fed
// one after another into the same image. Each line is copied into a heap
// block of exactly its length, so that AddressSanitizer catches any read at
// or past `length`.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzcheck.h"
#include "firmware/heximage.h"

namespace {

int Digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// What a line is, read straight from the record format.
struct Record {
    bool wellFormed = false; // colon, hex digits, length 11 + 2n
    bool checksumOk = false;
    std::vector<uint16_t> words; // data bytes paired high/low, odd tail padded 0xFF
};

Record Read(const unsigned char* line, size_t length)
{
    Record r;
    if (length < 11 || line[0] != ':')
        return r;
    std::vector<unsigned> bytes;
    for (size_t i = 1; i + 1 < length; i += 2) {
        const int hi = Digit(line[i]);
        const int lo = Digit(line[i + 1]);
        if (hi < 0 || lo < 0)
            return r;
        bytes.push_back(static_cast<unsigned>(hi * 16 + lo));
    }
    if ((length - 1) % 2 != 0) // a stray digit after the last whole byte
        return r;
    const size_t n = bytes[0];
    if (bytes.size() != n + 5) // count, address (2), type, data, checksum
        return r;
    r.wellFormed = true;
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    r.checksumOk = ((sum + bytes.back()) & 0xFF) == 0;
    for (size_t i = 0; i < n; i += 2) {
        const unsigned high = bytes[4 + i];
        const unsigned low = i + 1 < n ? bytes[5 + i] : 0xFF;
        r.words.push_back(static_cast<uint16_t>(high << 8 | low));
    }
    return r;
}

int StartCount(uint8_t selector, uint8_t value)
{
    switch (selector % 4) {
    case 0: return 0;
    case 1: return HEX_IMAGE_WORDS - value % 130; // full, or nearly so
    case 2: return -1 - value % 3;                 // set negative from outside
    default: return value * 16;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static CHexImage* image = new CHexImage;
    static CHexImage* before = new CHexImage;
    image->Reset();
    image->m_nCount = StartCount(data[0], data[1]);
    std::memset(image->m_wData, 0x5A, sizeof image->m_wData);

    const uint8_t* p = data + 2;
    const uint8_t* end = data + size;
    bool passNull = true;
    while (p <= end) {
        const uint8_t* eol = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const uint8_t* stop = eol ? eol : end;
        const size_t length = static_cast<size_t>(stop - p);

        const std::unique_ptr<char[]> line(new char[length]);
        if (length)
            std::memcpy(line.get(), p, length);
        const Record expect = Read(p, length);

        *before = *image;
        const int count = image->m_nCount;
        const bool overflowBefore = image->Overflowed();

        // An empty line is passed as a null pointer every other time.
        const char* arg = length == 0 && passNull ? nullptr : line.get();
        if (length == 0)
            passNull = !passNull;
        const int result = image->ParseLine(arg, static_cast<int>(length));

        CHECK(result == 1 || result == -1, result, 0);
        CHECK(image->m_nCount <= HEX_IMAGE_WORDS, image->m_nCount, count);
        const int words = static_cast<int>(expect.words.size());
        const bool fits = count >= 0 && count <= HEX_IMAGE_WORDS - words;
        if (!expect.wellFormed || !fits) {
            CHECK(result == -1, result, count);
            CHECK(image->m_nCount == count, image->m_nCount, count);
            CHECK(std::memcmp(image->m_wData, before->m_wData, sizeof image->m_wData) == 0, count, words);
            const bool flag = overflowBefore || (expect.wellFormed && expect.checksumOk && count >= 0);
            CHECK(image->Overflowed() == flag, image->Overflowed(), flag);
        } else {
            CHECK(result == (expect.checksumOk ? 1 : -1), result, expect.checksumOk);
            CHECK(image->m_nCount == count + words, image->m_nCount, count + words);
            CHECK(std::memcmp(image->m_wData, before->m_wData, sizeof(uint16_t) * static_cast<size_t>(count)) == 0,
                  count, words);
            for (int i = 0; i < words; ++i)
                CHECK(image->m_wData[count + i] == expect.words[static_cast<size_t>(i)], count + i,
                      image->m_wData[count + i]);
            CHECK(image->Overflowed() == overflowBefore, image->Overflowed(), overflowBefore);
        }

        if (!eol)
            break;
        p = eol + 1;
    }
    return 0;
}
