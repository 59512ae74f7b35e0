#pragma once

#include <cstdint>

// Capacity of the firmware image: 4096 words, 8192 data bytes.
constexpr int HEX_IMAGE_WORDS = 4096;

// A firmware file in the Intel HEX format, taken one text line at a time
// Each accepted record's data field is appended to a flat image
// of 16-bit words, in file order, whatever its load address; the first data
// byte of each pair is the word's high byte.
//
// Rules beyond the plain record format:
//
// - Capacity. A line whose words would take m_nCount above
//   HEX_IMAGE_WORDS is rejected (DoesNotFit) and appends nothing. If that line is
//   otherwise a valid record (its checksum is right), Overflowed() becomes
//   true, so that the upgrade page can say that the file is too large; a
//   line that is wrong anyway (bad checksum) is only a format error and
//   leaves the flag as it was. The flag stays set until Reset().
//   A line that fits exactly (m_nCount reaching 4096) is accepted, and so is
//   a record without data (such as :00000001FF) on a full image. A negative
//   m_nCount (set from outside) also rejects every line, without the flag.
//
// - Odd byte counts. Such records are accepted. The last data byte becomes
//   the high byte of a final word whose low byte is 0xFF (erased flash). The
//   checksum covers exactly the record's own bytes (the n data bytes, n, the
//   type and both address bytes), never the padding, and the data digits are
//   never taken from the checksum field.
//
// - Any input is safe: an empty or negative length, a null line, binary
//   bytes, NUL bytes or a line millions of characters long are rejected (or
//   accepted for a valid record). Nothing is read at or past `length`, and nothing is
//   written past m_wData.
// How one line fared.
enum class HexLine {
    Accepted,
    BadFormat,   // not a record: colon, digits, count and length
    BadChecksum, // a record whose checksum is wrong; its words were appended
                 // if they fitted
    DoesNotFit,  // a record with a right checksum whose words would not fit
};

class CHexImage {
public:
    CHexImage();

    // Checks `line` (length characters, no line end) as one Intel HEX record
    // and appends its data words. A line that fails only its checksum has
    // still appended its words and advanced m_nCount (unless it did not fit,
    // see above).
    HexLine AddRecord(const char* line, int length);
    // AddRecord as an integer code: 1 when accepted, -1 when rejected.
    int ParseLine(const char* line, int length) { return AddRecord(line, length) == HexLine::Accepted ? 1 : -1; }

    // Empties the image before a new file: m_nCount := 0 and the overflow
    // flag is cleared. The words are not cleared.
    void Reset();

    // True when a valid record was rejected because it did not fit.
    bool Overflowed() const { return m_bOverflow; }

    int m_nCount;                       // words in use
    uint16_t m_wData[HEX_IMAGE_WORDS];  // words 0..m_nCount-1 are the image

private:
    bool m_bOverflow;
};
