#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "history/historyentry.h"

// The bytes of the history's files: one entry file per entry and the index.
// Readers take any bytes at all and say what is wrong with them; they accept
// only what the writers produce, byte for byte.
//
// Entry file, version 1 (integers little-endian):
//
//   offset  size  content
//        0     8  "QLMRHIST"
//        8     2  format version, 1
//       10     4  length of the whole file
//       14     4  CRC-32 (as zlib's crc32) of bytes 18..end
//       18    50  the configuration, registers 0x00..0x31: a parameter file
//       68     1  kind: 1 Read, 2 Written
//       69     8  time, signed milliseconds since 1970-01-01 UTC
//       77     1  id length n, then n bytes of id (ASCII); the file's name
//                 is the id and ".dat"
//        .     1  source length m, then m bytes of source (UTF-8)
//        .     1  number of writes w (0 for Read), then w times:
//                 address (1), byte count c (1), c bytes
//
// The time is the one the id names. Nothing follows the last write.

constexpr char HISTORY_MAGIC[] = "QLMRHIST"; // 8 bytes, no terminator in files
constexpr uint16_t HISTORY_FORMAT_VERSION = 1;
constexpr size_t HISTORY_HEADER_SIZE = 18;
constexpr size_t HISTORY_IMAGE_OFFSET = HISTORY_HEADER_SIZE;
// Larger files are not read at all: the largest entry is about 66 KiB.
constexpr qint64 HISTORY_MAX_ENTRY_FILE = 1 << 20;
constexpr qint64 HISTORY_MAX_INDEX_FILE = 64 << 20;

// What stands in the way of reading a file.
enum class HistoryProblem {
    None,
    Truncated,  // shorter than it says it is, or cut inside its header
    Corrupt,    // ours, but its bytes are damaged or do not hold together
    Foreign,    // not an entry file of any version, or one from a later one
    Unreadable, // could not be opened or read
};

// "truncated", "corrupt", "foreign", "unreadable" ("" for None).
const char* HistoryProblemText(HistoryProblem problem);

uint32_t HistoryCrc32(const char* data, size_t size);

// The entry file of an entry that HistoryEntryProblem accepts and whose id
// ParseHistoryId accepts, its time being the one the id names.
QByteArray EncodeHistoryEntry(const HistoryEntry& entry);

struct HistoryDecoded {
    HistoryProblem problem = HistoryProblem::None;
    QString reason; // what exactly is wrong, in a few words
    HistoryEntry entry;
};

// Reads an entry file. With `expectedId` given (the file's name without
// ".dat"), an entry whose id differs is Foreign: a file copied or renamed.
HistoryDecoded DecodeHistoryEntry(const QByteArray& bytes, const QString& expectedId = QString());

// ---- Index ------------------------------------------------------------------

// A stored entry as the index lists it: enough to show a list without
// opening the entry files, and to tell whether a file is still the one the
// index saw.
struct HistorySummary {
    QString id;
    QDateTime time; // the id's
    HistoryKind kind = HistoryKind::Read;
    QString source;
    uint32_t fileLength = 0;
    uint32_t fileCrc = 0; // the CRC-32 in the file's header

    bool operator==(const HistorySummary& other) const;
    bool operator!=(const HistorySummary& other) const { return !(*this == other); }
};

// The summary of an entry whose file is `fileBytes`.
HistorySummary SummaryOf(const HistoryEntry& entry, const QByteArray& fileBytes);

// The index, UTF-8 text with "\n" line ends:
//
//   QLMRHIST-INDEX 1
//   <id> <R|W> <file length> <file CRC, 8 hex digits> <source, percent-encoded>
//   ...
//   END <number of lines above, header included> <CRC-32 of all bytes above this line, 8 hex digits>
//
// Rows in id order, oldest first. An index whose last line is not its END
// line, or whose CRC or count do not match, is corrupt as a whole.
QByteArray EncodeHistoryIndex(std::vector<HistorySummary> rows);

// None and the rows, or the problem and its reason for anything
// EncodeHistoryIndex would not write (Foreign for another format version).
HistoryProblem DecodeHistoryIndex(const QByteArray& bytes, std::vector<HistorySummary>* rows,
                                  QString* reason = nullptr);
