// The configuration history's readers with any bytes: an entry file, or the
// index.
//
// The first input byte chooses; the rest is the file. Bit 0: an entry file
// (0) or the index (1). Bit 1: read directly (0), or put into a history
// folder beside one good entry and read by the store (1). Bit 2: as it is
// (0), or with its length and checksum made to fit (1), so that mutations
// reach the fields behind them. Then:
//
// - nothing crashes, and every refusal has a problem and a reason;
// - what a reader accepts, its writer writes back byte for byte;
// - an accepted entry is one the store would take, its time the one its id
//   names, and ChangedRanges of its image against itself is empty;
// - the store's Load gives the good entry and, for an entry file, the input's
//   entry exactly when the reader accepts it, with one note otherwise; for an
//   index, the good entry whatever the index holds, and an index that lists
//   it afterwards.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fuzzcheck.h"
#include "history/historyformat.h"
#include "history/historystore.h"

namespace {

struct Fixture {
    // In memory where the machine has it: the store flushes what it writes,
    // which on a disk would slow each run down to a few dozen a second.
    QTemporaryDir dir{QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                          ? QStringLiteral("/dev/shm/fuzz_history_entry-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/fuzz_history_entry-XXXXXX")};
    QString folder;
    HistoryEntry good;
    QByteArray goodFile;
};

Fixture* g_fixture = nullptr;

// Any id; the input names its own inside, and a different one is foreign.
const QString INPUT_ID = QStringLiteral("20250314T092653.123Z-0000-9f86d081");

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail("cannot write a file", static_cast<int>(bytes.size()), 0);
}

void CheckEntry(const QByteArray& bytes)
{
    const HistoryDecoded decoded = DecodeHistoryEntry(bytes);
    if (decoded.problem != HistoryProblem::None) {
        CHECK(!decoded.reason.isEmpty(), static_cast<int>(decoded.problem), 0);
        return;
    }
    const HistoryEntry& entry = decoded.entry;
    CHECK(HistoryEntryProblem(entry).isEmpty(), static_cast<int>(entry.kind), 0);
    QDateTime time;
    CHECK(ParseHistoryId(entry.id, &time) && time == entry.time, 0, 0);
    CHECK(EncodeHistoryEntry(entry) == bytes, static_cast<int>(bytes.size()), 0);
    CHECK(ChangedRanges(entry.image, entry.image).empty(), 0, 0);
    CHECK(DecodeHistoryEntry(bytes, entry.id).problem == HistoryProblem::None, 0, 0);
}

void CheckIndex(const QByteArray& bytes)
{
    std::vector<HistorySummary> rows;
    QString reason;
    const HistoryProblem problem = DecodeHistoryIndex(bytes, &rows, &reason);
    if (problem != HistoryProblem::None) {
        CHECK(!reason.isEmpty() && rows.empty(), static_cast<int>(problem), static_cast<int>(rows.size()));
        return;
    }
    CHECK(EncodeHistoryIndex(rows) == bytes, static_cast<int>(bytes.size()), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        QDateTime time;
        CHECK(ParseHistoryId(rows[i].id, &time) && time == rows[i].time, static_cast<int>(i), 0);
        CHECK(i == 0 || rows[i - 1].id < rows[i].id, static_cast<int>(i), 0);
    }
}

void CheckStore(bool index, const QByteArray& bytes)
{
    Fixture& f = *g_fixture;
    QDir(f.folder).removeRecursively();
    QDir().mkpath(f.folder);
    WriteFile(f.folder + QLatin1Char('/') + CHistoryStore::EntryFileName(f.good.id), f.goodFile);
    const QString name = index ? QStringLiteral("index") : CHistoryStore::EntryFileName(INPUT_ID);
    WriteFile(f.folder + QLatin1Char('/') + name, bytes);

    CHistoryStore store(f.folder);
    const HistoryLoad loaded = store.Load();
    if (index) {
        CHECK(loaded.entries.size() == 1 && loaded.entries[0] == f.good, static_cast<int>(loaded.entries.size()), 0);
        CHECK(loaded.notes.size() <= 1, static_cast<int>(loaded.notes.size()), 0);
    } else {
        const bool accepted = DecodeHistoryEntry(bytes, INPUT_ID).problem == HistoryProblem::None;
        CHECK(loaded.entries.size() == (accepted ? 2u : 1u), static_cast<int>(loaded.entries.size()), accepted);
        CHECK(loaded.notes.size() == (accepted ? 0u : 1u), static_cast<int>(loaded.notes.size()), accepted);
        CHECK(accepted || loaded.notes[0].fileName == name, 0, 0);
    }

    // Load leaves an index that lists what it read.
    QFile file(f.folder + QStringLiteral("/index"));
    std::vector<HistorySummary> rows;
    CHECK(file.open(QIODevice::ReadOnly) && DecodeHistoryIndex(file.readAll(), &rows) == HistoryProblem::None, 0, 0);
    CHECK(rows.size() == loaded.entries.size(), static_cast<int>(rows.size()), static_cast<int>(loaded.entries.size()));
    CHECK(store.List().entries.size() == rows.size(), 0, 0);
}

// An entry file's length and CRC-32 set to fit its bytes.
QByteArray SealedEntry(QByteArray bytes)
{
    if (bytes.size() < static_cast<qsizetype>(HISTORY_HEADER_SIZE))
        return bytes;
    const auto length = static_cast<uint32_t>(bytes.size());
    const uint32_t crc = HistoryCrc32(bytes.constData() + HISTORY_HEADER_SIZE, bytes.size() - HISTORY_HEADER_SIZE);
    for (int i = 0; i < 4; ++i) {
        bytes[10 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        bytes[14 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// The index's lines up to its last "END" line, with an END line that fits.
QByteArray SealedIndex(QByteArray bytes)
{
    const qsizetype end = bytes.lastIndexOf("\nEND ");
    if (end >= 0)
        bytes.truncate(end + 1);
    const QByteArray crc = QByteArray::number(HistoryCrc32(bytes.constData(), bytes.size()), 16);
    return bytes + "END " + QByteArray::number(bytes.count('\n')) + ' ' + crc.rightJustified(8, '0') + '\n';
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fixture = new Fixture;
    if (!g_fixture->dir.isValid())
        Fail("no temporary directory", 0, 0);
    g_fixture->folder = g_fixture->dir.filePath(QStringLiteral("history"));
    HistoryEntry& good = g_fixture->good;
    good = MakeWrittenEntry(HistoryImage{}, {{REG_DIRECTION, {1}}}, QStringLiteral("Direction"));
    good.time = QDateTime::fromMSecsSinceEpoch(1741944413000, Qt::UTC);
    good.id = MakeHistoryId(good.time);
    g_fixture->goodFile = EncodeHistoryEntry(good);
    std::atexit([] {
        delete g_fixture;
        g_fixture = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool index = data[0] & 1;
    const bool store = data[0] & 2;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (data[0] & 4)
        bytes = index ? SealedIndex(bytes) : SealedEntry(bytes);
    if (store)
        CheckStore(index, bytes);
    else if (index)
        CheckIndex(bytes);
    else
        CheckEntry(bytes);
    return 0;
}
