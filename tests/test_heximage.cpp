/*
 * Checks how CHexImage turns Intel HEX lines into one flat run of 16-bit words, and what each kind
 * of bad line leaves behind. Parse hands a line to ParseLine, which answers 1 or -1, while Record
 * and Bytes build well-formed input. Together the cases fix an order of judgement: format first,
 * then checksum, then room. Among rejected lines only one with a wrong checksum still leaves its
 * words, provided they fit. m_nCount is public, and several tests set it directly to reach a
 * nearly full image. The overflow flag outlives the line that raised it, until Reset.
 */
#include "firmware/heximage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds `text` from a heap buffer of exactly its length (no terminator), so
// that a read past `length` is caught by AddressSanitizer builds.
int Parse(CHexImage& image, const std::string& text)
{
    // Empty text still gets a real one-char buffer, so the parser sees a valid pointer with length
    // 0. The null pointer is a separate case in NullAndNonPositiveLengths.
    std::unique_ptr<char[]> buffer(new char[text.size() ? text.size() : 1]);
    // Copies by size(), so NUL characters inside the text reach the parser like any others.
    std::memcpy(buffer.get(), text.data(), text.size());
    return image.ParseLine(buffer.get(), static_cast<int>(text.size()));
}

// An Intel HEX record with the right checksum; upper-case digits.
std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    // Room for the eight header digits and the terminator. The count prints as two digits only
    // while data holds at most 255 bytes, which is the caller's duty.
    char part[16];
    std::string line = ":";
    // The checksum covers the count, the type and both address bytes as separate bytes, then the
    // data bytes added in the loop below.
    unsigned sum = static_cast<unsigned>(data.size()) + type + (address >> 8) + (address & 0xFF);
    std::snprintf(part, sizeof part, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    line += part;
    for (uint8_t b : data) {
        std::snprintf(part, sizeof part, "%02X", b);
        line += part;
        sum += b;
    }
    // Two's complement of the sum, cut to one byte, so that all bytes of the record add up to 0
    // modulo 256. For 01 02 03 04 at address 0 the sum is 4 + 10 = 0x0E, and the checksum is 0xF2.
    std::snprintf(part, sizeof part, "%02X", (~sum + 1) & 0xFF);
    line += part;
    return line;
}

// Consecutive byte values starting at `first`, wrapping at 256: Bytes(3, 254) gives FE FF 00. The
// wrap lets tests pass a line index of any size as the start.
std::vector<uint8_t> Bytes(int count, int first)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

// ---- construction and reset -------------------------------------------------

TEST(HexImage, ConstructedEmptyAndZeroed)
{
    auto image = std::make_unique<CHexImage>();
    EXPECT_EQ(image->m_nCount, 0);
    EXPECT_FALSE(image->Overflowed());
    for (int i = 0; i < HEX_IMAGE_WORDS; ++i)
        ASSERT_EQ(image->m_wData[i], 0) << i;
}

// Pins the memory layout: 4096 words of two bytes make 8192 bytes, and the count lies at a lower
// address than the words. Reordering the fields or changing the word type fails here.
TEST(HexImage, FieldsAndCapacity)
{
    EXPECT_EQ(HEX_IMAGE_WORDS, 4096);
    CHexImage image;
    EXPECT_EQ(sizeof image.m_wData, 8192u);
    EXPECT_LT(reinterpret_cast<const char*>(&image.m_nCount),
              reinterpret_cast<const char*>(&image.m_wData[0]));
}

// Words beyond m_nCount are leftovers, not zeros, once an image has been reused. Readers must
// therefore go by the count and not by the contents.
TEST(HexImage, ResetClearsCountButNotWords)
{
    CHexImage image;
    ASSERT_EQ(Parse(image, ":0400000001020304F2"), 1);
    image.Reset();
    EXPECT_EQ(image.m_nCount, 0);
    EXPECT_EQ(image.m_wData[0], 0x0102);
    EXPECT_EQ(image.m_wData[1], 0x0304);
}

// ---- record format ---------------------------------------------------------

TEST(HexImage, EndOfFileRecordAddsNothing)
{
    CHexImage image;
    // The smallest valid record has 11 characters and a count of 0. Its sum is just the type, 1,
    // hence the checksum 0xFF.
    EXPECT_EQ(Parse(image, ":00000001FF"), 1);
    EXPECT_EQ(image.m_nCount, 0);
}

TEST(HexImage, DataRecordAppendsWordsHighByteFirst)
{
    CHexImage image;
    EXPECT_EQ(Parse(image, ":0400000001020304F2"), 1);
    EXPECT_EQ(image.m_nCount, 2);
    EXPECT_EQ(image.m_wData[0], 0x0102);
    EXPECT_EQ(image.m_wData[1], 0x0304);
}

TEST(HexImage, LowerCaseDigitsAccepted)
{
    CHexImage image;
    EXPECT_EQ(Parse(image, ":0400000001020304f2"), 1);
    EXPECT_EQ(image.m_nCount, 2);
    // 4 + 0xAB + 0xCD + 0xDE + 0xAD + 0xBE + 0xEF = 0x4B4 -> checksum 0x4C.
    EXPECT_EQ(Parse(image, ":04abcd00deadbeef4c"), 1);
    // Case may change within a single byte, in the data as well as in the address and checksum
    // digits.
    EXPECT_EQ(Parse(image, ":04ABcd00DeAdBeEf4C"), 1);
    ASSERT_EQ(image.m_nCount, 6);
    EXPECT_EQ(image.m_wData[2], 0xDEAD);
    EXPECT_EQ(image.m_wData[3], 0xBEEF);
    EXPECT_EQ(image.m_wData[4], 0xDEAD);
    EXPECT_EQ(image.m_wData[5], 0xBEEF);
}

TEST(HexImage, WrongChecksumRejectedButWordsAppended)
{
    CHexImage image;
    // The right checksum is 0xF2, one less. The words are stored although the answer is -1, so a
    // caller must not take -1 to mean that the image is unchanged.
    EXPECT_EQ(Parse(image, ":0400000001020304F3"), -1);
    EXPECT_EQ(image.m_nCount, 2);
    EXPECT_EQ(image.m_wData[0], 0x0102);
    EXPECT_EQ(image.m_wData[1], 0x0304);
    EXPECT_FALSE(image.Overflowed());
}

TEST(HexImage, ByteCountMustMatchTheLength)
{
    // A record with count n must be exactly 11 + 2n characters long. Count 5 asks for 21 and count
    // 3 for 17, while the text has 19. A length mismatch is found before anything is stored, so
    // the image stays empty throughout.
    CHexImage image;
    EXPECT_EQ(Parse(image, ":0500000001020304F2"), -1);   // count 5, 4 bytes
    EXPECT_EQ(Parse(image, ":0400000001020304F2F"), -1);  // one digit longer
    EXPECT_EQ(Parse(image, ":0400000001020304F"), -1);    // one digit shorter
    EXPECT_EQ(Parse(image, ":0300000001020304F2"), -1);   // count 3, 4 bytes
    EXPECT_EQ(Parse(image, ":00000001FF0"), -1);
    EXPECT_EQ(Parse(image, ":00000001F"), -1);
    EXPECT_EQ(image.m_nCount, 0);
}

TEST(HexImage, TrailingBlankTabOrCarriageReturnRejected)
{
    // No trailing character is forgiven, the line ending included. Whoever reads lines from a file
    // has to strip CR and LF before calling ParseLine.
    CHexImage image;
    EXPECT_EQ(Parse(image, ":0400000001020304F2 "), -1);
    EXPECT_EQ(Parse(image, ":0400000001020304F2\r"), -1);
    EXPECT_EQ(Parse(image, ":0400000001020304F2\t"), -1);
    EXPECT_EQ(Parse(image, ":0400000001020304F2\n"), -1);
    EXPECT_EQ(Parse(image, ":00000001FF\r"), -1);
    EXPECT_EQ(image.m_nCount, 0);
}

TEST(HexImage, MissingColonAndEmptyLineRejected)
{
    CHexImage image;
    EXPECT_EQ(Parse(image, "0400000001020304F2"), -1);
    EXPECT_EQ(Parse(image, "00000001FF"), -1);
    // A blank before the colon is not skipped either: the colon has to be the very first
    // character.
    EXPECT_EQ(Parse(image, " :00000001FF"), -1);
    EXPECT_EQ(Parse(image, ";00000001FF"), -1);
    EXPECT_EQ(Parse(image, ""), -1);
    EXPECT_EQ(image.m_nCount, 0);
}

TEST(HexImage, ExtendedLinearAddressAppendsOneWord)
{
    CHexImage image;
    // A fresh image already holds zeros, so the word is set to another value first. Otherwise the
    // expected 0x0000 could not show that the record wrote anything.
    image.m_wData[0] = 0xAAAA;
    EXPECT_EQ(Parse(image, ":020000040000FA"), 1);
    EXPECT_EQ(image.m_nCount, 1);
    EXPECT_EQ(image.m_wData[0], 0x0000);
}

// The position in the image comes from m_nCount alone. The second record has a lower address than
// the first and still lands after it, with no gap and no reordering.
TEST(HexImage, RecordsAppendBackToBackWhateverTheirAddresses)
{
    CHexImage image;
    EXPECT_EQ(Parse(image, Record(0x00, 0x1000, {0x11, 0x22, 0x33, 0x44})), 1);
    EXPECT_EQ(Parse(image, Record(0x00, 0x0000, {0x55, 0x66})), 1);
    ASSERT_EQ(image.m_nCount, 3);
    EXPECT_EQ(image.m_wData[0], 0x1122);
    EXPECT_EQ(image.m_wData[1], 0x3344);
    EXPECT_EQ(image.m_wData[2], 0x5566);
}

TEST(HexImage, SixteenByteRecordAppendsEightWords)
{
    CHexImage image;
    const std::string line = ":10010000214601360121470136007EFE09D2190140";
    EXPECT_EQ(Parse(image, line), 1);
    ASSERT_EQ(image.m_nCount, 8);
    const uint16_t expected[8] = {0x2146, 0x0136, 0x0121, 0x4701, 0x3600, 0x7EFE, 0x09D2, 0x1901};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(image.m_wData[i], expected[i]) << i;
}

// The type field selects nothing: even 0x7F adds its data. The four records give 1 + 2 + 2 + 1 = 6
// words, so 0xCAFE ends up at index 5.
TEST(HexImage, EveryRecordTypeFeedsTheImage)
{
    CHexImage image;
    EXPECT_EQ(Parse(image, Record(0x02, 0x0000, {0x12, 0x00})), 1);
    EXPECT_EQ(Parse(image, Record(0x03, 0x0000, {0x00, 0x00, 0x38, 0x00})), 1);
    EXPECT_EQ(Parse(image, Record(0x05, 0x0000, {0x00, 0x00, 0x01, 0x00})), 1);
    EXPECT_EQ(Parse(image, Record(0x7F, 0xFFFF, {0xCA, 0xFE})), 1);
    EXPECT_EQ(image.m_nCount, 6);
    EXPECT_EQ(image.m_wData[0], 0x1200);
    EXPECT_EQ(image.m_wData[5], 0xCAFE);
}

// An end-of-file record leaves no state behind that would stop later lines. A caller that wants to
// stop there must recognise the record itself.
TEST(HexImage, ReadingGoesOnAfterEndOfFileRecord)
{
    CHexImage image;
    EXPECT_EQ(Parse(image, ":00000001FF"), 1);
    EXPECT_EQ(Parse(image, ":0400000001020304F2"), 1);
    EXPECT_EQ(image.m_nCount, 2);
}

TEST(HexImage, AddressAndTypeOnlyFeedTheChecksum)
{
    CHexImage image;
    // Same data, different address: the right checksum differs.
    // 4 + 0x12 + 0x34 + 0 + 1 + 2 + 3 + 4 = 0x54 -> checksum 0xAC.
    EXPECT_EQ(Parse(image, ":0412340001020304AC"), 1);
    EXPECT_EQ(image.m_nCount, 2);
    EXPECT_EQ(Parse(image, ":0412340001020304F2"), -1);  // the address-0 checksum
    EXPECT_EQ(Parse(image, ":0400000101020304F2"), -1);  // type 01 changes it too
    // With type 01 the sum is 0x0F instead of 0x0E, so the checksum drops from 0xF2 to 0xF1, and
    // the data is still stored.
    EXPECT_EQ(Parse(image, ":0400000101020304F1"), 1);
}

TEST(HexImage, AnyOneDigitChangedAnywhereIsRejected)
{
    // Every field of a record is covered by its length rule or its checksum,
    // so changing any one digit, the checksum's high and low digit included,
    // must turn a good record into a rejected one. Only a change of case
    // keeps the record.
    const std::string records[] = {
        ":00000001FF",
        ":0400000001020304F2",
        ":020000040000FA",
        ":10010000214601360121470136007EFE09D2190140",
        ":03000000010203F7",
    };
    const std::string digits = "0123456789ABCDEF";
    for (const std::string& record : records) {
        {
            CHexImage image;
            ASSERT_EQ(Parse(image, record), 1) << record;
        }
        // Starts at 1 because the colon is not a digit. Changing a digit of the count breaks the
        // length rule. Any other digit moves one byte by 1 to 15, or by 16 times that, which is
        // never a multiple of 256, so the checksum no longer agrees.
        for (size_t at = 1; at < record.size(); ++at) {
            for (char digit : digits) {
                if (digit == record[at])
                    continue;
                std::string changed = record;
                changed[at] = digit;
                // Each change needs a fresh image, since a wrong checksum still appends. The
                // 16-byte record alone has 40 digits outside the count, and 40 * 15 changes * 8
                // words = 4800 would overrun the 4096 words and spoil the lower-case check below.
                CHexImage image;
                EXPECT_EQ(Parse(image, changed), -1) << changed << " (digit " << at << " of " << record << ")";
            }
            if (std::isalpha(static_cast<unsigned char>(record[at]))) {
                std::string lower = record;
                lower[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(record[at])));
                CHexImage image;
                EXPECT_EQ(Parse(image, lower), 1) << lower;
            }
        }
    }
}

// ---- capacity (mended fault) ------------------------------------------------

TEST(HexImageCapacity, LineThatFitsExactlyIsAcceptedNextIsRejected)
{
    auto image = std::make_unique<CHexImage>();
    // 512 lines of 8 words fill the 4096 words exactly. Each line starts at another byte value, so
    // a line stored in the wrong place would show in the last word.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(Parse(*image, Record(0x00, static_cast<uint16_t>(i * 16), Bytes(16, i))), 1) << i;
    EXPECT_EQ(image->m_nCount, 4096);
    EXPECT_FALSE(image->Overflowed());
    EXPECT_EQ(image->m_wData[4095], 0x0D0E); // line 511: bytes 511+14, 511+15 (mod 256)

    // One word is asked for and none is free. The checksum is right, so this is a true overflow
    // and raises the flag.
    EXPECT_EQ(Parse(*image, Record(0x00, 0x2000, {0x01, 0x02})), -1);
    EXPECT_EQ(image->m_nCount, 4096);
    EXPECT_TRUE(image->Overflowed());

    // A record without data still fits, and the flag stays until Reset.
    EXPECT_EQ(Parse(*image, ":00000001FF"), 1);
    EXPECT_TRUE(image->Overflowed());
    image->Reset();
    EXPECT_FALSE(image->Overflowed());
    EXPECT_EQ(image->m_nCount, 0);
    EXPECT_EQ(Parse(*image, ":0400000001020304F2"), 1);
}

TEST(HexImageCapacity, PartlyFittingLineAppendsNothing)
{
    auto image = std::make_unique<CHexImage>();
    // Setting the count directly leaves six free words without parsing hundreds of lines first.
    image->m_nCount = 4090;
    // A recognisable pattern in the free words reveals a partial write even when the count was
    // left alone.
    for (int i = 4090; i < HEX_IMAGE_WORDS; ++i)
        image->m_wData[i] = 0x5A5A;
    EXPECT_EQ(Parse(*image, Record(0x00, 0, Bytes(16, 0x80))), -1);  // 8 words, 6 free
    EXPECT_EQ(image->m_nCount, 4090);
    EXPECT_TRUE(image->Overflowed());
    for (int i = 4090; i < HEX_IMAGE_WORDS; ++i)
        EXPECT_EQ(image->m_wData[i], 0x5A5A) << i;

    // Reset clears the overflow flag as well, so the next case starts without the one just raised.
    image->Reset();
    image->m_nCount = 4090;
    EXPECT_EQ(Parse(*image, Record(0x00, 0, Bytes(12, 0x80))), 1);  // 6 words fit
    EXPECT_EQ(image->m_nCount, 4096);
    EXPECT_FALSE(image->Overflowed());
}

// The checksum is judged before the room, so a damaged line never counts as an overflow, even when
// the image is full. Callers can thus read Overflowed() as a sign that good data was lost.
TEST(HexImageCapacity, BadChecksumPastTheEndIsOnlyAFormatError)
{
    auto image = std::make_unique<CHexImage>();
    image->m_nCount = HEX_IMAGE_WORDS;
    EXPECT_EQ(Parse(*image, ":0400000001020304F3"), -1);
    EXPECT_EQ(image->m_nCount, HEX_IMAGE_WORDS);
    EXPECT_FALSE(image->Overflowed());
    // A malformed line is a format error too.
    EXPECT_EQ(Parse(*image, ":0400000001020304"), -1);
    EXPECT_FALSE(image->Overflowed());
    // The same record with a right checksum is an overflow.
    EXPECT_EQ(Parse(*image, ":0400000001020304F2"), -1);
    EXPECT_TRUE(image->Overflowed());
}

// What AddRecord says of a line, and the words each outcome leaves.
TEST(HexImageCapacity, EachRejectionSaysWhy)
{
    // Each case starts from its own count and states the outcome and the count it leaves.
    // ParseLine folds the three rejections into -1, so only AddRecord can tell them apart.
    struct Case {
        const char* name;
        int countBefore;
        std::string line;
        HexLine result;
        int countAfter;
    };
    const std::string good = ":0400000001020304F2";
    const std::string badSum = ":0400000001020304F3";
    // A wrong checksum appends two words when there is room and none when the image is full; the
    // result is BadChecksum both times. In the last case two words meet one free place, and the
    // count stays put.
    const Case cases[] = {
        {"a record", 0, good, HexLine::Accepted, 2},
        {"no colon", 0, "0400000001020304F2", HexLine::BadFormat, 0},
        {"length not 11 + 2n", 0, ":0400000001020304", HexLine::BadFormat, 0},
        {"a blank at the end", 0, good + " ", HexLine::BadFormat, 0},
        {"wrong checksum: words appended", 0, badSum, HexLine::BadChecksum, 2},
        {"wrong checksum past the end", HEX_IMAGE_WORDS, badSum, HexLine::BadChecksum, HEX_IMAGE_WORDS},
        {"right checksum past the end", HEX_IMAGE_WORDS - 1, good, HexLine::DoesNotFit, HEX_IMAGE_WORDS - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = std::make_unique<CHexImage>();
        image->m_nCount = c.countBefore;
        EXPECT_EQ(image->AddRecord(c.line.data(), static_cast<int>(c.line.size())), c.result);
        EXPECT_EQ(image->m_nCount, c.countAfter);
        // The flag follows DoesNotFit alone; the other two rejections leave it clear.
        EXPECT_EQ(image->Overflowed(), c.result == HexLine::DoesNotFit);
    }
}

// Room is counted in words after padding, (n + 1) / 2. Three bytes need two words, so dividing 3
// by 2 and rounding down would let the line write one word past the end.
TEST(HexImageCapacity, OddCountRecordNeedsRoomForItsPaddedWord)
{
    auto image = std::make_unique<CHexImage>();
    image->m_nCount = HEX_IMAGE_WORDS - 1;
    EXPECT_EQ(Parse(*image, Record(0x00, 0, {0x01, 0x02, 0x03})), -1);  // 2 words, 1 free
    EXPECT_TRUE(image->Overflowed());
    EXPECT_EQ(image->m_nCount, HEX_IMAGE_WORDS - 1);
    image->Reset();
    image->m_nCount = HEX_IMAGE_WORDS - 1;
    EXPECT_EQ(Parse(*image, Record(0x00, 0, {0x01})), 1);  // 1 word
    EXPECT_EQ(image->m_nCount, HEX_IMAGE_WORDS);
    EXPECT_EQ(image->m_wData[HEX_IMAGE_WORDS - 1], 0x01FF);
}

// m_nCount can be written from outside, so it is checked before it serves as an index. With -1 or
// 4106 a good line is refused and the count is neither corrected nor advanced.
TEST(HexImageCapacity, CountSetOutOfRangeFromOutsideIsSafe)
{
    auto image = std::make_unique<CHexImage>();
    image->m_nCount = -1;
    EXPECT_EQ(Parse(*image, ":0400000001020304F2"), -1);
    EXPECT_EQ(image->m_nCount, -1);
    EXPECT_FALSE(image->Overflowed());
    image->m_nCount = HEX_IMAGE_WORDS + 10;
    EXPECT_EQ(Parse(*image, ":0400000001020304F2"), -1);
    EXPECT_EQ(image->m_nCount, HEX_IMAGE_WORDS + 10);
}

TEST(HexImageCapacity, MaximalRecordsFillTheImageWithoutWritingPast)
{
    auto image = std::make_unique<CHexImage>();
    int accepted = 0;
    // 255 data bytes -> 128 words; 32 lines take 4096 words exactly.
    for (int i = 0; i < 40; ++i) {
        // The lines from the 33rd on find no free word and are refused, so the count stays at 4096
        // instead of wrapping or growing.
        if (Parse(*image, Record(0x00, 0, Bytes(255, i))) == 1)
            ++accepted;
    }
    EXPECT_EQ(accepted, 32);
    EXPECT_EQ(image->m_nCount, 4096);
    EXPECT_TRUE(image->Overflowed());
}

// ---- odd byte counts (decision, see heximage.h) -----------------------------

TEST(HexImageOddCount, SingleByteIsHighByteOfErasedWord)
{
    CHexImage image;
    // sum = 1 + 0 + 0 + 0 + 0xAB = 0xAC -> checksum 0x54.
    EXPECT_EQ(Parse(image, ":01000000AB54"), 1);
    ASSERT_EQ(image.m_nCount, 1);
    // The lone byte takes the high half, as the first byte of a pair does, and 0xFF fills the low
    // half.
    EXPECT_EQ(image.m_wData[0], 0xABFF);
}

TEST(HexImageOddCount, ThreeBytesGiveTwoWords)
{
    CHexImage image;
    // sum = 3 + 1 + 2 + 3 = 9 -> checksum 0xF7.
    EXPECT_EQ(Parse(image, ":03000000010203F7"), 1);
    ASSERT_EQ(image.m_nCount, 2);
    EXPECT_EQ(image.m_wData[0], 0x0102);
    // The last word is not taken from the checksum digits (which would give
    // 0x03F7): its low byte is the 0xFF padding.
    EXPECT_EQ(image.m_wData[1], 0x03FF);
}

TEST(HexImageOddCount, ChecksumExcludesThePadding)
{
    CHexImage image;
    // 0xF8 would be right if the 0xFF padding were summed.
    EXPECT_EQ(Parse(image, ":03000000010203F8"), -1);
    EXPECT_EQ(image.m_nCount, 2);  // appended all the same, like any bad checksum
    EXPECT_EQ(Parse(image, ":01000000AB55"), -1);
    EXPECT_EQ(image.m_nCount, 3);
}

TEST(HexImageOddCount, GeneratedOddRecords)
{
    // Covers every odd count up to the largest that two digits can hold. With n = 3 the loop
    // checks word 0 as a full pair, and word n / 2 = 1 must hold data[2] over 0xFF.
    for (int n = 1; n <= 255; n += 2) {
        CHexImage image;
        const std::vector<uint8_t> data = Bytes(n, n);
        ASSERT_EQ(Parse(image, Record(0x00, 0x1234, data)), 1) << n;
        ASSERT_EQ(image.m_nCount, (n + 1) / 2) << n;
        for (int w = 0; w < n / 2; ++w)
            ASSERT_EQ(image.m_wData[w], data[2 * w] << 8 | data[2 * w + 1]) << n;
        EXPECT_EQ(image.m_wData[n / 2], data[n - 1] << 8 | 0xFF) << n;
    }
}

// ---- robustness ----------------------------------------------------------------

TEST(HexImageRobust, GarbageTable)
{
    // Signs, a 0x prefix and blanks are here because general number parsers such as strtol accept
    // them. Strings with a NUL inside carry an explicit length, and some literals are split so
    // that an escape does not swallow the digits after it.
    const std::vector<std::string> garbage = {
        "",
        ":",
        "::",
        ":0",
        ":00",
        ":000000",
        ":00000001",
        ":00000001F",
        ":00000001FFF",
        ":0000000 1FF",
        ":00000001FG",
        ":00000001fg",
        ":0000:0001FF",
        "0:00000001FF",
        ":+0000001FF",
        ":-0000001FF",
        ":0x000001FF",
        ":FF000000",
        ":FF00000000",
        std::string(":00000\0" "01FF", 11),
        std::string(":00000001FF\0", 12),
        std::string("\0:00000001FF", 12),
        ":00000001\xff\xff",
        "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5",
        "\x80" "00000001FF",
        ":\xb0\xb0\xb0\xb0\xb0\xb0\xb1\xc6\xc6",
        "\xef\xbc\x9a" "00000001FF",  // a full-width colon in UTF-8
        ":\xef\xbc\x90\xef\xbc\x90" "000001FF",
    };
    for (const std::string& line : garbage) {
        CHexImage image;
        // Reports only the size on failure, because several lines hold bytes that do not print.
        EXPECT_EQ(Parse(image, line), -1) << "line of " << line.size() << " chars";
        EXPECT_EQ(image.m_nCount, 0);
        EXPECT_FALSE(image.Overflowed());
    }
}

TEST(HexImageRobust, NullAndNonPositiveLengths)
{
    CHexImage image;
    EXPECT_EQ(image.ParseLine(nullptr, 0), -1);
    EXPECT_EQ(image.ParseLine(nullptr, -1), -1);
    EXPECT_EQ(image.ParseLine(nullptr, 11), -1);
    const char line[] = ":00000001FF";
    EXPECT_EQ(image.ParseLine(line, 0), -1);
    EXPECT_EQ(image.ParseLine(line, -11), -1);
    // The lowest int, written as a subtraction because 2147483648 does not fit an int literal. It
    // catches arithmetic on the length done ahead of the sign check.
    EXPECT_EQ(image.ParseLine(line, -2147483647 - 1), -1);
    EXPECT_EQ(image.ParseLine(line, 11), 1);
    EXPECT_EQ(image.m_nCount, 0);
}

TEST(HexImageRobust, LengthIsHonouredNotTheTerminator)
{
    CHexImage image;
    const char text[] = ":0400000001020304F2trailing garbage";
    // The record is 19 characters long. One fewer cuts the checksum in half, and one more takes in
    // the 't' that follows, so only the exact length passes.
    EXPECT_EQ(image.ParseLine(text, 19), 1);
    EXPECT_EQ(image.ParseLine(text, 18), -1);
    EXPECT_EQ(image.ParseLine(text, 20), -1);
    const char eof[] = ":00000001FF\0\0";
    EXPECT_EQ(image.ParseLine(eof, 11), 1);
    // Length 12 includes a NUL, which counts as an extra character and is not taken for the end of
    // the line.
    EXPECT_EQ(image.ParseLine(eof, 12), -1);
}

TEST(HexImageRobust, HugeLines)
{
    CHexImage image;
    // The first digits FF announce 255 bytes, so 521 characters are expected, and with 00 only 11
    // are. Megabytes of text match neither, and nothing is stored.
    std::string huge(4 * 1024 * 1024, 'F');
    huge[0] = ':';
    EXPECT_EQ(Parse(image, huge), -1);
    huge[1] = '0';
    huge[2] = '0';
    EXPECT_EQ(Parse(image, huge), -1);
    std::string binary(3 * 1024 * 1024, '\0');
    binary[0] = ':';
    EXPECT_EQ(Parse(image, binary), -1);
    // The longest valid record and one digit more.
    const std::string longest = Record(0x00, 0, Bytes(255, 0));
    EXPECT_EQ(longest.size(), 521u);
    EXPECT_EQ(Parse(image, longest), 1);
    EXPECT_EQ(Parse(image, longest + "0"), -1);
    // Only the one valid line has added words: 255 bytes give 127 pairs and one padded word.
    EXPECT_EQ(image.m_nCount, 128);
}

TEST(HexImageRobust, RandomInputNeverBreaksTheImage)
{
    // A fixed seed makes a failure repeatable. The raw output is reduced with % and not through a
    // distribution, whose results may differ between standard libraries.
    std::mt19937 rng(20240611);
    const char alphabet[] = ":0123456789ABCDEFabcdef \r\n\t\0\xff";
    auto image = std::make_unique<CHexImage>();
    for (int round = 0; round < 20000; ++round) {
        const int length = static_cast<int>(rng() % 600);
        std::string line(static_cast<size_t>(length), '\0');
        const bool hexish = rng() % 2 == 0;
        for (char& c : line)
            c = hexish ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng() & 0xFF);
        if (length > 0 && rng() % 2 == 0)
            line[0] = ':';
        // Random lines would almost never pass the length rule. Writing a count n and resizing to
        // 11 + 2n gets many of them through to the digit and checksum checks.
        if (length >= 3 && rng() % 2 == 0) {  // make the length agree with the count
            char count[3];
            const unsigned n = rng() % 256;
            std::snprintf(count, sizeof count, "%02X", n);
            line[1] = count[0];
            line[2] = count[1];
            line.resize(11 + 2 * n, '0');
        }
        const int before = image->m_nCount;
        const int result = Parse(*image, line);
        ASSERT_TRUE(result == 1 || result == -1);
        ASSERT_GE(image->m_nCount, before);
        ASSERT_LE(image->m_nCount, HEX_IMAGE_WORDS);
        // A line adds at most 128 words, so resetting above 3500 keeps free room for the next
        // line. The rounds thus stress parsing; the full image is left to the capacity tests.
        if (image->m_nCount > 3500)
            image->Reset();
    }
}

} // namespace
