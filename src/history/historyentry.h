#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "link/registers.h"

// One configuration as the program knew the servo at a moment: what READ
// fetched, or what a write left on the servo.

// The configuration area 0x00..0x31, byte i being register i: exactly the
// bytes of a parameter file.
using HistoryImage = std::array<uint8_t, CONFIG_AREA_SIZE>;

enum class HistoryKind : uint8_t {
    Read = 1,    // fetched from the servo
    Written = 2, // left on the servo by one or more writes
    Restored = 3, // an earlier entry written back to the servo (kept by the database only)
    Checked = 4,  // a health check: the configuration read at its start, and its report (database only)
    Response = 5, // a frequency response: the configuration read at its start, and its JSON (database only)
};

// Every kind, in the order lists and filters show them, with its name
// ("read", "written", "restored", "checked", "response"): the History
// window, the command line and its JSON say the same.
struct HistoryKindRow {
    HistoryKind kind;
    const char* name;
};
const std::vector<HistoryKindRow>& HistoryKinds();
// The kind's name; "kind N" for a number no kind has.
std::string HistoryKindName(HistoryKind kind);
// True for the kinds that read the servo and wrote nothing (Read, Checked,
// Response): no writes, the changes are against the entry before.
bool HistoryKindIsRead(HistoryKind kind);
// True for the kinds whose `report` holds what the run measured (Checked,
// Response): a read of the configuration with its report.
bool HistoryKindHasReport(HistoryKind kind);

// One write request: `bytes` went to the registers from `address` on.
struct HistoryWrite {
    uint8_t address = 0;
    std::vector<uint8_t> bytes; // 1..255 bytes, ending at or below 0xFF

    bool operator==(const HistoryWrite& other) const
    {
        return address == other.address && bytes == other.bytes;
    }
};

struct HistoryEntry {
    // Given by the store when the entry is added; also the entry file's
    // name. Ids sort as their entries were made (see MakeHistoryId).
    QString id;
    // UTC, whole milliseconds; years 1970 to 9999. The store stamps the
    // current time when it is left invalid.
    QDateTime time;
    HistoryKind kind = HistoryKind::Read;
    HistoryImage image{};
    // Written only: the requests, in the order they were sent.
    std::vector<HistoryWrite> writes;
    // A short label of what recorded it: "READ", "WRITE", "SET Speed",
    // "Fail Safe", ...; at most 255 bytes of UTF-8.
    QString source;
    // Where it was recorded: the station's host name and the program
    // ("quelmar", "quelmar-sim", "quelmar-cli", "quelmar-cli --sim"). Given
    // by the history database when the entry is added; the entry files of
    // the history folder keep neither.
    QString station;
    QString program;
    // Checked: the check's report as JSON (src/check/README.md has its
    // shape); Response: the response's JSON (src/response/README.md); empty
    // for the other kinds. Kept by the history database.
    QString report;

    bool operator==(const HistoryEntry& other) const;
    bool operator!=(const HistoryEntry& other) const { return !(*this == other); }
};

// The configuration bytes 0x00..0x31 of a page's register image (or of any
// buffer of at least 50 bytes).
HistoryImage HistoryImageOf(const uint8_t* registers);

// A READ of `image`.
HistoryEntry MakeReadEntry(const HistoryImage& image, const QString& source = QStringLiteral("READ"));

// What `writes` left on the servo: `image` is the configuration as the
// program knows it after them.
HistoryEntry MakeWrittenEntry(const HistoryImage& image, std::vector<HistoryWrite> writes, const QString& source);

// A health check of the servo whose configuration was `image` at its start;
// `report` is the check's report as JSON.
HistoryEntry MakeCheckedEntry(const HistoryImage& image, const QString& report, const QString& source);

// A frequency response of the servo whose configuration was `image` at its
// start; `report` is the response's JSON.
HistoryEntry MakeResponseEntry(const HistoryImage& image, const QString& report, const QString& source);

// Why an entry cannot be stored: an empty text when it can. Checks the kind
// (Read or Written: the database checks a Restored entry as a written one and
// a Checked or Response one as a read with its report),
// the time's range, the writes (none for Read; each 1..255 bytes within the
// register addresses) and the source's length. The id is not looked at.
QString HistoryEntryProblem(const HistoryEntry& entry);

// ---- Ids --------------------------------------------------------------------

// "20250314T092653.123Z-0000-9f86d081": the time (UTC, to the millisecond),
// a sequence number that orders the entries one process makes in the same
// millisecond, and a random part that keeps the ids of two processes apart.
// All fields are fixed-width, so ids sort as text in time order.
// `time` must be valid and within years 1970..9999.
QString MakeHistoryId(const QDateTime& time);
constexpr int HISTORY_ID_LENGTH = 34;

// True for a text of MakeHistoryId's form naming a real time; `time`, when
// given, receives that time.
bool ParseHistoryId(const QString& id, QDateTime* time = nullptr);

// ---- Differences --------------------------------------------------------------

// A run of register addresses.
struct HistoryRange {
    uint8_t address = 0;
    uint8_t count = 0;

    bool operator==(const HistoryRange& other) const
    {
        return address == other.address && count == other.count;
    }
};

// The bytes that differ between two configurations, as maximal runs of
// consecutive differing addresses, lowest first. Raw bytes: a 2-byte
// register whose high byte alone changed shows as a run of one.
std::vector<HistoryRange> ChangedRanges(const HistoryImage& before, const HistoryImage& after);
