#include "firmware/heximage.h"

namespace {

// The value of a hex digit (0-9, A-F, a-f), or -1. Locale-free, and safe for
// any char value, negative ones included.
int HexValue(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// The byte given by the two hex digits at p[0], p[1] (already checked).
unsigned HexByte(const char* p)
{
    return static_cast<unsigned>(HexValue(p[0]) * 16 + HexValue(p[1]));
}

// The shortest record: colon, count, address, type, checksum.
constexpr int RECORD_OVERHEAD = 11;
// The most words one record can append: 255 data bytes -> 128 words.
constexpr int MAX_RECORD_WORDS = (255 + 1) / 2;

} // namespace

CHexImage::CHexImage()
    : m_nCount(0), m_wData(), m_bOverflow(false)
{
}

void CHexImage::Reset()
{
    m_nCount = 0;
    m_bOverflow = false;
}

HexLine CHexImage::AddRecord(const char* line, int length)
{
    // a colon at position 0. An empty line (or a null one, or a
    // negative length) has no position 0.
    if (line == nullptr || length <= 0)
        return HexLine::BadFormat;
    if (line[0] != ':')
        return HexLine::BadFormat;

    // every other character a hex digit.
    for (int i = 1; i < length; ++i) {
        if (HexValue(line[i]) < 0)
            return HexLine::BadFormat;
    }

    // the byte count n, and the length exactly 11 + 2n. A line too
    // short to hold the count cannot have that length.
    if (length < RECORD_OVERHEAD)
        return HexLine::BadFormat;
    const unsigned n = HexByte(line + 1);
    if (length != RECORD_OVERHEAD + 2 * static_cast<int>(n))
        return HexLine::BadFormat;

    // address (high byte first) and record type only feed the sum.
    const unsigned addrHigh = HexByte(line + 3);
    const unsigned addrLow = HexByte(line + 5);
    const unsigned type = HexByte(line + 7);
    unsigned sum = n + type + addrLow + addrHigh;

    // the data, positions 9 .. length-3, four digits to a word. The
    // words are gathered first so that a line that would not fit can be
    // rejected without writing anything. With an odd n the last byte is the
    // high byte of a word whose low byte is 0xFF; the padding is not summed.
    uint16_t words[MAX_RECORD_WORDS];
    int wordCount = 0;
    const char* data = line + 9;
    for (unsigned b = 0; b < n; b += 2) {
        const unsigned high = HexByte(data + 2 * b);
        unsigned low = 0xFF;
        sum += high;
        if (b + 1 < n) {
            low = HexByte(data + 2 * b + 2);
            sum += low;
        }
        words[wordCount++] = static_cast<uint16_t>(high << 8 | low);
    }

    // the Intel HEX checksum, the two's complement of the sum.
    const unsigned stored = HexByte(line + length - 2);
    const unsigned expected = (~sum + 1) & 0xFF;
    const bool checksumOk = stored == expected;

    // Never write past the image (see the header).
    if (m_nCount < 0 || m_nCount > HEX_IMAGE_WORDS - wordCount) {
        if (!checksumOk)
            return HexLine::BadChecksum;
        if (m_nCount >= 0)
            m_bOverflow = true;
        return HexLine::DoesNotFit;
    }

    // The words are appended whether or not the checksum is right.
    for (int i = 0; i < wordCount; ++i)
        m_wData[m_nCount++] = words[i];

    return checksumOk ? HexLine::Accepted : HexLine::BadChecksum;
}
