/*
 * Exercises a history of device reads and writes that is kept as one file per entry in a folder,
 * beside an index that can be rebuilt from those files. The fixture tests drive a store in a fresh
 * temporary folder through adding, loading, listing and removing, and plant damaged, foreign or
 * stale files between those calls to see what is reported and what stays untouched. The other
 * tests call the id, range, checksum and encoding functions directly and pin the exact bytes of
 * both file formats. Entries and index rows are tied together by the id, which carries the time,
 * names the entry file and gives the sort order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "history/historystore.h"

namespace {

// Builds the time explicitly in UTC, so results do not depend on the time zone of the machine that
// runs the tests.
QDateTime At(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// 2025-03-14T09:26:53.123Z
constexpr qint64 T0 = 1741944413123;

// Gives a full configuration image whose bytes count up from seed * 31, wrapping at 256: seed 1
// starts at 31, seed 9 at 279 - 256 = 23. Neighbouring bytes differ, so a shifted or misplaced
// image does not compare equal, and different seeds tell entries apart.
HistoryImage Image(uint8_t seed)
{
    HistoryImage image;
    for (size_t a = 0; a < image.size(); ++a)
        image[a] = static_cast<uint8_t>(seed * 31 + a);
    return image;
}

// The entry has no id yet; the store gives it one in Add, or a test sets one by hand before
// encoding it directly.
HistoryEntry ReadAt(qint64 ms, uint8_t seed = 1)
{
    HistoryEntry entry = MakeReadEntry(Image(seed));
    entry.time = At(ms);
    return entry;
}

// The three writes are of different lengths and not in address order, so a round trip also shows
// that their order is kept. EntryFileLayout spells out the bytes they become.
HistoryEntry WrittenAt(qint64 ms, uint8_t seed = 2)
{
    HistoryEntry entry = MakeWrittenEntry(Image(seed),
                                          {{REG_SPEED, {0xFF, 0x01}}, {REG_SPEED_ENABLE, {1}}, {REG_MIN_V, {0x32}}},
                                          QStringLiteral("SET Speed"));
    entry.time = At(ms);
    return entry;
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// expected bytes fails rather than stopping the test.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. The ASSERT macros need a function that returns void, and a failure
// leaves only this helper: it is recorded, but the calling test goes on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

std::vector<QString> Ids(const std::vector<HistoryEntry>& entries)
{
    std::vector<QString> ids;
    for (const HistoryEntry& e : entries)
        ids.push_back(e.id);
    return ids;
}

// Gives each test its own store on a folder that does not exist yet. Nothing here creates it, so a
// test can check that a refused entry or a mere read leaves no folder behind.
class HistoryStore : public ::testing::Test {
protected:
    QString Folder() const { return m_dir.path() + QStringLiteral("/history"); }
    QString PathOf(const QString& name) const { return Folder() + QLatin1Char('/') + name; }
    QString EntryPath(const QString& id) const { return PathOf(CHistoryStore::EntryFileName(id)); }
    QString IndexPath() const { return PathOf(QLatin1String(CHistoryStore::INDEX_FILE_NAME)); }

    // Add completes the entry it is given, so the argument is taken by value and the completed
    // copy is returned. Tests need that copy, since its id leads to the entry's file and its
    // fields are what Load must give back.
    HistoryEntry Added(HistoryEntry entry)
    {
        QString error;
        EXPECT_TRUE(m_store.Add(entry, &error)) << error.toStdString();
        return entry;
    }

    // The index as it is on disk; fails the test when it does not decode.
    std::vector<QString> IndexIds()
    {
        // Decodes the file itself rather than asking the store, because List or Load would first
        // repair an index that is out of step. The rows come oldest first, the reverse of what
        // Load and List return.
        std::vector<HistorySummary> rows;
        QString reason;
        EXPECT_EQ(DecodeHistoryIndex(ReadFile(IndexPath()), &rows, &reason), HistoryProblem::None)
            << reason.toStdString();
        std::vector<QString> ids;
        for (const HistorySummary& row : rows)
            ids.push_back(row.id);
        return ids;
    }

    // Must stay declared before m_store: members are initialised in this order, and the store's
    // initialiser calls Folder(), which reads m_dir. The directory and its content are removed
    // when the fixture is destroyed.
    QTemporaryDir m_dir;
    CHistoryStore m_store{Folder()};
};

// ---- Add, Load, List, LoadEntry ----------------------------------------------

TEST_F(HistoryStore, EntriesComeBackAsAddedWithTheImageAsSaveWritesIt)
{
    // The read entry is the older of the two, so it is expected second in both Load and List.
    const HistoryEntry read = Added(ReadAt(T0));
    HistoryEntry written = WrittenAt(T0 + 1500);
    written.source = QStringLiteral("Fail Safe \u00e9\u4e2d"); // not only ASCII
    written = Added(written);

    EXPECT_TRUE(ParseHistoryId(read.id));
    EXPECT_EQ(read.time, At(T0));

    const HistoryLoad loaded = m_store.Load();
    EXPECT_TRUE(loaded.notes.empty());
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[0], written);
    EXPECT_EQ(loaded.entries[1], read);

    // The configuration part of the file is a parameter file's 50 bytes.
    const QByteArray file = ReadFile(EntryPath(written.id));
    EXPECT_EQ(file.mid(HISTORY_IMAGE_OFFSET, CONFIG_AREA_SIZE),
              QByteArray(reinterpret_cast<const char*>(written.image.data()), CONFIG_AREA_SIZE));

    // A single entry fetched by id has to equal what Add returned, field by field, just like one
    // that came through Load.
    HistoryEntry one;
    ASSERT_TRUE(m_store.LoadEntry(read.id, &one));
    EXPECT_EQ(one, read);

    const HistoryList list = m_store.List();
    EXPECT_TRUE(list.notes.empty());
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].id, written.id);
    EXPECT_EQ(list.entries[0].kind, HistoryKind::Written);
    EXPECT_EQ(list.entries[0].source, written.source);
    EXPECT_EQ(list.entries[1].time, read.time);

    // A second store on the same folder sees the same history.
    EXPECT_EQ(Ids(CHistoryStore(Folder()).Load().entries), Ids(loaded.entries));
}

// Entries are ordered by id, not by the order of adding. Those at T0 + 50 share the time part, so
// the part after it has to grow with each id made: the last one added, c3, comes back first among
// them.
TEST_F(HistoryStore, NewestFirstAndUniqueEvenWithinOneMillisecond)
{
    // Added out of time order, three of them in the same millisecond.
    const HistoryEntry b = Added(ReadAt(T0 + 20));
    const HistoryEntry a = Added(ReadAt(T0));
    const HistoryEntry c1 = Added(ReadAt(T0 + 50, 3));
    const HistoryEntry c2 = Added(WrittenAt(T0 + 50));
    const HistoryEntry c3 = Added(ReadAt(T0 + 50, 4));
    const HistoryEntry d = Added(ReadAt(T0 + 86400000LL * 400)); // a year later

    const std::vector<QString> expected = {d.id, c3.id, c2.id, c1.id, b.id, a.id};
    EXPECT_EQ(Ids(m_store.Load().entries), expected);
    std::vector<QString> listed;
    for (const HistorySummary& s : m_store.List().entries)
        listed.push_back(s.id);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::set<QString>(expected.begin(), expected.end()).size(), expected.size());
}

// Calls Add directly instead of Added, since the point is that the caller's own entry gets the
// time. The bounds are a millisecond wider on each side because the clock is read in whole
// milliseconds.
TEST_F(HistoryStore, EntryWithoutTimeIsStampedNow)
{
    HistoryEntry entry = MakeReadEntry(Image(5));
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    ASSERT_TRUE(m_store.Add(entry));
    EXPECT_GE(entry.time, before);
    EXPECT_LE(entry.time, QDateTime::currentDateTimeUtc().addMSecs(1));
    EXPECT_EQ(entry.time.timeSpec(), Qt::UTC);
}

// Each case starts from an entry that would be accepted and spoils one thing, so a refusal can
// only come from that.
TEST_F(HistoryStore, UnacceptableEntriesAreRefusedAndNothingIsWritten)
{
    // Most limits follow from the file format, which stores lengths and counts in one byte: 255
    // fits, 256 does not. The source is measured in UTF-8, so 128 characters of two bytes each
    // make 256 and are too long. A write of two bytes at 0xFF would end at 0x100, outside the
    // register page. 253402300800000 is the first millisecond of the year 10000.
    const struct {
        const char* name;
        std::function<void(HistoryEntry&)> spoil;
    } cases[] = {
        {"unknown kind", [](HistoryEntry& e) { e.kind = static_cast<HistoryKind>(3); }},
        {"before 1970", [](HistoryEntry& e) { e.time = At(-1); }},
        {"after 9999", [](HistoryEntry& e) { e.time = At(253402300800000); }},
        {"read with writes", [](HistoryEntry& e) { e.kind = HistoryKind::Read; }},
        {"written without writes", [](HistoryEntry& e) { e.writes.clear(); }},
        {"empty write", [](HistoryEntry& e) { e.writes[0].bytes.clear(); }},
        {"write past 0xFF", [](HistoryEntry& e) { e.writes[0] = {0xFF, {1, 2}}; }},
        {"256 bytes", [](HistoryEntry& e) { e.writes[0].bytes.assign(256, 0); }},
        {"256 writes", [](HistoryEntry& e) { e.writes.assign(256, {0, {1}}); }},
        {"long source", [](HistoryEntry& e) { e.source = QString(128, QChar(0x00e9)); }}, // 256 bytes
    };
    for (const auto& c : cases) {
        HistoryEntry entry = WrittenAt(T0);
        c.spoil(entry);
        // Copied after spoiling, so the comparison shows that a refused Add fills in neither an id
        // nor anything else.
        const HistoryEntry before = entry;
        QString error;
        EXPECT_FALSE(m_store.Add(entry, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_EQ(entry, before) << c.name;
    }
    // Holds because no entry was accepted before this point: the checks come before the folder is
    // made.
    EXPECT_FALSE(QDir(Folder()).exists());

    // The largest acceptable entry goes in and comes back.
    HistoryEntry big = WrittenAt(T0);
    // Every one-byte count is at its limit here: 255 writes, 255 bytes in each, and 255 bytes of
    // source. Starting at address 0, a write of 255 bytes ends at 0xFE and stays inside the page.
    big.writes.assign(255, {0, std::vector<uint8_t>(255, 0xA5)});
    big.source = QString(255, QLatin1Char('s'));
    big = Added(big);
    EXPECT_EQ(m_store.Load().entries.at(0), big);

    // The parent of this folder is a plain file, so the folder cannot be created. The entry itself
    // is fine, and the failure comes from the file system; even then the caller's entry must not
    // be left with an id that names no file.
    CHistoryStore nowhere(m_dir.path() + QStringLiteral("/file/history"));
    WriteFile(m_dir.path() + QStringLiteral("/file"), "not a folder");
    HistoryEntry entry = ReadAt(T0);
    EXPECT_FALSE(nowhere.Add(entry));
    EXPECT_TRUE(entry.id.isEmpty());
}

TEST_F(HistoryStore, MissingFolderIsAnEmptyHistory)
{
    EXPECT_TRUE(m_store.Load().entries.empty());
    EXPECT_TRUE(m_store.Load().notes.empty());
    EXPECT_TRUE(m_store.List().entries.empty());
    HistoryEntry entry;
    HistoryNote note;
    // The id is well formed but has no file, which is reported as Unreadable. A string that is no
    // id gives Foreign instead, as LoadEntryTakesIdsOnly shows.
    EXPECT_FALSE(m_store.LoadEntry(QStringLiteral("20250314T092653.123Z-0000-9f86d081"), &entry, &note));
    EXPECT_EQ(note.problem, HistoryProblem::Unreadable);
    EXPECT_FALSE(QDir(Folder()).exists()); // reading makes nothing
}

TEST_F(HistoryStore, LoadEntryTakesIdsOnly)
{
    Added(ReadAt(T0));
    // The last string differs from a valid id only in its upper-case hex digits. Ids have one
    // spelling, so that one id cannot stand for two file names.
    for (const char* id : {"../history/index", "index", "", "20250314T092653.123Z-0000-9F86D081"}) {
        HistoryEntry entry;
        HistoryNote note;
        EXPECT_FALSE(m_store.LoadEntry(QString::fromLatin1(id), &entry, &note)) << id;
        EXPECT_EQ(note.problem, HistoryProblem::Foreign) << id;
    }
}

// Changes the environment of the whole test process and puts it back at the end. The checks in
// between are EXPECT and not ASSERT, because an ASSERT that fails would return before the variable
// is restored.
TEST(HistoryFolder, FollowsXdgDataHomeWithTheSimulatedProgrammerApart)
{
    QTemporaryDir data;
    // An unset variable and an empty one both read as an empty array, so whether it was set is
    // remembered separately and decides between restoring and unsetting below.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());

    const QString expected = data.path() + QStringLiteral("/quelmar/history");
    EXPECT_EQ(HistoryFolder(false), expected);
    EXPECT_EQ(HistoryFolder(true), data.path() + QStringLiteral("/quelmar/history-simulated"));
    CHistoryStore store;
    EXPECT_EQ(store.Folder(), expected);
    HistoryEntry entry = MakeReadEntry(HistoryImage{});
    EXPECT_TRUE(store.Add(entry));
    EXPECT_TRUE(QFile::exists(expected + QLatin1Char('/') + CHistoryStore::EntryFileName(entry.id)));
    EXPECT_TRUE(QFile::exists(expected + QStringLiteral("/index")));

    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}

// ---- Files that cannot be used ---------------------------------------------------

TEST_F(HistoryStore, DamagedAndForeignFilesAreSkippedWithANote)
{
    // One intact entry stays in the folder throughout, to show that unusable neighbours do not
    // keep it from being loaded.
    const HistoryEntry kept = Added(WrittenAt(T0));
    const QByteArray good = ReadFile(EntryPath(kept.id));
    const HistoryEntry other = ReadAt(T0 + 7);
    QByteArray otherFile;
    {
        // A complete, intact file that will be stored under a different id. Its content is valid,
        // so only the mismatch between the id inside and the file name can give it away.
        HistoryEntry e = other;
        e.id = MakeHistoryId(e.time);
        otherFile = EncodeHistoryEntry(e);
    }

    // Inverts bit 4 of one byte. On the length field at offset 10 this turns 133 (0x85) into 149
    // (0x95), more than the file holds, and so the result is Truncated and not Corrupt. Offset 15
    // lies in the checksum and offset 30 in the image.
    auto flip = [](QByteArray bytes, int at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        return bytes;
    };
    // Only the format number at offset 8 changes. The checksum covers the bytes from offset 18 on
    // and still fits, so it is the number alone that makes the file Foreign.
    QByteArray newer = good;
    newer[8] = 2;

    // Each under an id name of its own, a second or more later than `kept`.
    const struct {
        const char* name;
        QByteArray bytes;
        HistoryProblem problem;
    } cases[] = {
        {"empty", QByteArray(), HistoryProblem::Truncated},
        {"cut in the magic", good.left(5), HistoryProblem::Truncated},
        {"cut in the header", good.left(14), HistoryProblem::Truncated},
        {"cut in the image", good.left(40), HistoryProblem::Truncated},
        {"last byte missing", good.chopped(1), HistoryProblem::Truncated},
        {"a byte more", good + 'x', HistoryProblem::Corrupt},
        {"image byte flipped", flip(good, 30), HistoryProblem::Corrupt},
        {"write byte flipped", flip(good, good.size() - 1), HistoryProblem::Corrupt},
        {"checksum flipped", flip(good, 15), HistoryProblem::Corrupt},
        {"length flipped", flip(good, 10), HistoryProblem::Truncated},
        {"later format", newer, HistoryProblem::Foreign},
        {"parameter file", good.mid(HISTORY_IMAGE_OFFSET, CONFIG_AREA_SIZE), HistoryProblem::Foreign},
        {"text", QByteArray("hello, world\n"), HistoryProblem::Foreign},
        {"another entry's file", otherFile, HistoryProblem::Foreign},
    };
    // Kept in the order of the cases, so that names[i] belongs to cases[i] in the checks below.
    std::vector<QString> names;
    qint64 second = 1000;
    for (const auto& c : cases) {
        const QString name = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + second)));
        second += 1000;
        WriteFile(PathOf(name), c.bytes);
        names.push_back(name);
    }
    // A parameter file that someone put here, and files that are none of
    // the history's business.
    WriteFile(PathOf(QStringLiteral("servo.dat")), good.mid(HISTORY_IMAGE_OFFSET, CONFIG_AREA_SIZE));
    WriteFile(PathOf(QStringLiteral("notes.txt")), "mine");
    WriteFile(PathOf(CHistoryStore::EntryFileName(kept.id) + QStringLiteral(".Xy12Ab")), good.left(20));
    // A folder where an entry file belongs: named, not entered.
    const QString folder = QStringLiteral("20250314T092653.123Z-0000-00000000.dat");
    ASSERT_TRUE(QDir(Folder()).mkdir(folder));

    const HistoryLoad loaded = m_store.Load();
    EXPECT_EQ(Ids(loaded.entries), std::vector<QString>{kept.id});
    // The two beyond the cases are the folder and servo.dat. The text file and the leftover with a
    // suffix after \".dat\" get no note, since neither has a name ending in \".dat\".
    ASSERT_EQ(loaded.notes.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto note = std::find_if(loaded.notes.begin(), loaded.notes.end(),
                                       [&](const HistoryNote& n) { return n.fileName == names[i]; });
        ASSERT_NE(note, loaded.notes.end()) << cases[i].name;
        EXPECT_EQ(note->problem, cases[i].problem) << cases[i].name << ": " << note->text.toStdString();
        EXPECT_TRUE(note->text.contains(names[i])) << cases[i].name;
        EXPECT_TRUE(note->text.contains(QLatin1String(HistoryProblemText(cases[i].problem)))) << cases[i].name;
    }
    // In file name order.
    EXPECT_EQ(loaded.notes.front().fileName, folder);
    EXPECT_EQ(loaded.notes.front().text, QStringLiteral("Skipped %1: foreign (a folder).").arg(folder));
    EXPECT_EQ(loaded.notes[1].fileName, names.front());
    EXPECT_EQ(loaded.notes.back().fileName, QStringLiteral("servo.dat"));
    EXPECT_EQ(loaded.notes.back().problem, HistoryProblem::Foreign);

    // Only what could be read is in the index; the files stay as they were.
    EXPECT_EQ(IndexIds(), std::vector<QString>{kept.id});
    EXPECT_EQ(ReadFile(PathOf(names[6])), cases[6].bytes);
    EXPECT_TRUE(QFile::exists(PathOf(QStringLiteral("notes.txt"))));

    // List finds files that the index does not name and reports them too.
    const HistoryList list = m_store.List();
    EXPECT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.notes.size(), loaded.notes.size());

    HistoryEntry entry;
    HistoryNote note;
    // Cutting the four characters of \".dat\" off a file name gives back the id. Case 4 is the
    // file with its last byte missing, hence Truncated.
    EXPECT_FALSE(m_store.LoadEntry(names[4].chopped(4), &entry, &note));
    EXPECT_EQ(note.problem, HistoryProblem::Truncated);
}

TEST_F(HistoryStore, FilesThatAreNoFilesAreSkippedWithoutBeingOpened)
{
    const HistoryEntry kept = Added(ReadAt(T0));
    // A link is not followed, even to nothing; a pipe would never let a read
    // end.
    const QString dangling = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + 1)));
    ASSERT_TRUE(QFile::link(m_dir.path() + QStringLiteral("/nowhere"), PathOf(dangling)));
    const QString pipe = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + 2)));
    // Opening a pipe for reading waits until something opens it for writing, and nothing here
    // does. If the store tried, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(PathOf(pipe)).constData(), 0600), 0);

    const HistoryLoad loaded = m_store.Load();
    EXPECT_EQ(Ids(loaded.entries), std::vector<QString>{kept.id});
    ASSERT_EQ(loaded.notes.size(), 2u);
    EXPECT_EQ(loaded.notes[0].fileName, dangling);
    EXPECT_EQ(loaded.notes[0].problem, HistoryProblem::Foreign);
    EXPECT_TRUE(loaded.notes[0].text.contains("symbolic link")) << loaded.notes[0].text.toStdString();
    EXPECT_EQ(loaded.notes[1].fileName, pipe);
    EXPECT_EQ(loaded.notes[1].problem, HistoryProblem::Foreign);

    HistoryEntry entry;
    // Asking for the pipe by its id must refuse it as well, so the check on the kind of file
    // cannot sit in the folder scan alone.
    EXPECT_FALSE(m_store.LoadEntry(pipe.chopped(4), &entry));
    EXPECT_EQ(m_store.List().notes.size(), 2u);
}

// Where a file of the history belongs, a symbolic link or a folder is never
// followed, read, replaced nor written through: a note names it, and what a
// link points to stays as it was, even a good index or entry.
TEST_F(HistoryStore, LinksAndFoldersWhereHistoryFilesBelongAreNamedAndLeftAlone)
{
    const HistoryEntry a = Added(ReadAt(T0));
    const QString outside = m_dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString indexTarget = outside + QStringLiteral("/index");
    const QString entryTarget = outside + QStringLiteral("/entry.dat");
    // Taken from the store's own index, so the link will lead to an index that decodes. If it were
    // followed, nothing in the content would stop the store from using it or writing over it.
    const QByteArray indexBytes = ReadFile(IndexPath());
    WriteFile(indexTarget, indexBytes);
    // A valid entry whose id matches the name of the link that will point to it. Its being a link
    // is then the only reason left to skip it.
    HistoryEntry planted = ReadAt(T0 + 5, 9);
    planted.id = MakeHistoryId(planted.time);
    const QByteArray entryBytes = EncodeHistoryEntry(planted);
    WriteFile(entryTarget, entryBytes);
    ASSERT_TRUE(QFile::remove(IndexPath()));
    ASSERT_TRUE(QFile::link(indexTarget, IndexPath()));
    const QString linked = CHistoryStore::EntryFileName(planted.id);
    ASSERT_TRUE(QFile::link(entryTarget, PathOf(linked)));

    // Adding, loading, listing and removing leave both links and their
    // targets as they were.
    const HistoryEntry b = Added(ReadAt(T0 + 10));
    // Both real entries are found although the index cannot be used, because Load reads the entry
    // files themselves. The note on the index comes after those on entry files.
    const HistoryLoad loaded = m_store.Load();
    EXPECT_EQ(Ids(loaded.entries), (std::vector<QString>{b.id, a.id}));
    ASSERT_EQ(loaded.notes.size(), 2u);
    EXPECT_EQ(loaded.notes[0].fileName, linked);
    EXPECT_EQ(loaded.notes[0].text, QStringLiteral("Skipped %1: foreign (a symbolic link).").arg(linked));
    EXPECT_EQ(loaded.notes[1].fileName, QStringLiteral("index"));
    EXPECT_EQ(loaded.notes[1].text,
              QStringLiteral("The history index \"%1\" is a symbolic link; it was left as it is.").arg(IndexPath()));
    EXPECT_EQ(m_store.List().notes.size(), 2u);
    HistoryEntry entry;
    EXPECT_FALSE(m_store.LoadEntry(planted.id, &entry));
    // The cutoff lies between `a` at T0 and the link's name at T0 + 5, so just one entry is old
    // enough to go.
    EXPECT_EQ(m_store.RemoveOlderThan(At(T0 + 1)), 1);
    EXPECT_EQ(Ids(m_store.Load().entries), std::vector<QString>{b.id});

    EXPECT_EQ(ReadFile(indexTarget), indexBytes);
    EXPECT_EQ(ReadFile(entryTarget), entryBytes);
    EXPECT_TRUE(QFileInfo(IndexPath()).isSymLink());
    EXPECT_TRUE(QFileInfo(PathOf(linked)).isSymLink());

    // A folder at the index's name: the same.
    ASSERT_TRUE(QFile::remove(IndexPath()));
    ASSERT_TRUE(QDir(Folder()).mkdir(QStringLiteral("index")));
    Added(ReadAt(T0 + 20));
    const std::vector<HistoryNote> notes = m_store.Load().notes;
    ASSERT_FALSE(notes.empty());
    // The linked entry is still in the folder and has its own note, so the index's note is looked
    // for at the end.
    EXPECT_EQ(notes.back().text,
              QStringLiteral("The history index \"%1\" is a folder; it was left as it is.").arg(IndexPath()));
    EXPECT_TRUE(QFileInfo(IndexPath()).isDir());
}

// ---- The index -----------------------------------------------------------------

TEST_F(HistoryStore, DamagedIndexIsRebuiltWithANote)
{
    // The index is kept in time order, oldest first, while the loaded entries come newest first;
    // the two expected lists below are therefore reversed.
    const HistoryEntry a = Added(ReadAt(T0));
    const HistoryEntry b = Added(WrittenAt(T0 + 1));
    const QByteArray index = ReadFile(IndexPath());
    ASSERT_EQ(IndexIds(), (std::vector<QString>{a.id, b.id}));

    // The first line is 17 bytes long, so offset 40 falls in the first row's id, on a digit of its
    // four-digit group. Flipping the lowest bit of a digit gives another digit, so the row still
    // looks well formed and the checksum has to show the damage.
    QByteArray flipped = index;
    flipped[40] = static_cast<char>(flipped[40] ^ 1);
    QByteArray newer = index;
    // The first line is part of what the checksum covers, so that no longer fits either. The
    // expected result is still Foreign, which means the format number is judged before the
    // checksum.
    newer.replace("QLMRHIST-INDEX 1", "QLMRHIST-INDEX 2");
    const struct {
        const char* name;
        QByteArray bytes;
        HistoryProblem problem;
    } cases[] = {
        {"garbage", QByteArray(300, '\xff'), HistoryProblem::Foreign},
        {"empty", QByteArray(), HistoryProblem::Foreign},
        {"a byte flipped", flipped, HistoryProblem::Corrupt},
        {"end line cut", index.left(index.lastIndexOf("END") + 5), HistoryProblem::Truncated},
        {"end line lost", index.left(index.lastIndexOf("END")), HistoryProblem::Truncated},
        {"later format", newer, HistoryProblem::Foreign},
    };
    for (const auto& c : cases) {
        // Each round starts from a good index that the round before restored. Load must report the
        // damage once, write back exactly the same bytes, and have nothing to report the next
        // time.
        WriteFile(IndexPath(), c.bytes);
        const HistoryLoad loaded = m_store.Load();
        EXPECT_EQ(Ids(loaded.entries), (std::vector<QString>{b.id, a.id})) << c.name;
        ASSERT_EQ(loaded.notes.size(), 1u) << c.name;
        EXPECT_EQ(loaded.notes[0].fileName, QStringLiteral("index")) << c.name;
        EXPECT_EQ(loaded.notes[0].problem, c.problem) << c.name << ": " << loaded.notes[0].text.toStdString();
        EXPECT_EQ(ReadFile(IndexPath()), index) << c.name;
        EXPECT_TRUE(m_store.Load().notes.empty()) << c.name;
    }

    // Add on a damaged index rebuilds it from the files.
    WriteFile(IndexPath(), "junk");
    const HistoryEntry c = Added(ReadAt(T0 + 2));
    EXPECT_EQ(IndexIds(), (std::vector<QString>{a.id, b.id, c.id}));
}

TEST_F(HistoryStore, StaleOrMissingIndexIsRebuiltQuietly)
{
    const HistoryEntry a = Added(ReadAt(T0));
    const HistoryEntry b = Added(ReadAt(T0 + 1));
    // An index that was right when there were two entries, kept to be put back later as a stale
    // one.
    const QByteArray withTwo = ReadFile(IndexPath());
    const HistoryEntry c = Added(ReadAt(T0 + 2));

    // An entry the index does not know (a crash between the two writes),
    // one it knows but that is gone, no index at all.
    const std::function<void()> stale[] = {
        [&] { WriteFile(IndexPath(), withTwo); },
        [&] {
            // From here on the file of `b` is gone for the rest of the test, which is why the last
            // two expected lists are the same. The index put back names `b` and lacks `c`, so it
            // is wrong in both directions.
            ASSERT_TRUE(QFile::remove(EntryPath(b.id)));
            WriteFile(IndexPath(), withTwo);
        },
        [&] { ASSERT_TRUE(QFile::remove(IndexPath())); },
    };
    const std::vector<QString> expected[] = {{c.id, b.id, a.id}, {c.id, a.id}, {c.id, a.id}};
    for (size_t i = 0; i < std::size(stale); ++i) {
        stale[i]();
        std::vector<QString> listed;
        const HistoryList list = m_store.List();
        for (const HistorySummary& s : list.entries)
            listed.push_back(s.id);
        EXPECT_EQ(listed, expected[i]) << i;
        EXPECT_TRUE(list.notes.empty()) << i;
        // List must also have repaired the index on disk, not just returned the right rows. Turned
        // round, because the index runs oldest first.
        std::vector<QString> oldestFirst(expected[i].rbegin(), expected[i].rend());
        EXPECT_EQ(IndexIds(), oldestFirst) << i;
    }
}

TEST_F(HistoryStore, ListReadsTheIndexAloneWhileItMatchesTheFiles)
{
    const HistoryEntry a = Added(ReadAt(T0));
    // An index that names the same files at the same lengths but says
    // something else about them: List believes it, Load does not.
    std::vector<HistorySummary> rows;
    ASSERT_EQ(DecodeHistoryIndex(ReadFile(IndexPath()), &rows), HistoryProblem::None);
    rows[0].source = QStringLiteral("from the index");
    WriteFile(IndexPath(), EncodeHistoryIndex(rows));
    EXPECT_EQ(m_store.List().entries.at(0).source, QStringLiteral("from the index"));

    // Load reads the entry file, returns its source and also corrects the index; the List after
    // it, which trusted the altered row a moment ago, now gives the true source.
    EXPECT_EQ(m_store.Load().entries.at(0).source, a.source);
    EXPECT_EQ(m_store.List().entries.at(0).source, a.source);
}

// ---- Removal ---------------------------------------------------------------------

TEST_F(HistoryStore, RemoveOlderThanRemovesOnlyWhatIsOlder)
{
    // Five entries a second apart, from T0 to T0 + 4000, reads and writes in turn.
    std::vector<HistoryEntry> added;
    for (int i = 0; i < 5; ++i)
        added.push_back(Added(i % 2 ? WrittenAt(T0 + i * 1000) : ReadAt(T0 + i * 1000)));
    // An old damaged entry goes too, a newer one stays; so do the leftovers
    // of an interrupted write of its time.
    const QString oldBroken = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + 500)));
    const QString newBroken = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + 9000)));
    const QString oldLeftover = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + 600))) + QStringLiteral(".aB3dE9");
    const QString newLeftover = CHistoryStore::EntryFileName(MakeHistoryId(At(T0 + 9100))) + QStringLiteral(".aB3dE9");
    for (const QString& name : {oldBroken, newBroken, oldLeftover, newLeftover})
        WriteFile(PathOf(name), "broken");

    // Nothing goes by itself: loading, listing and adding keep everything.
    m_store.Load();
    m_store.List();
    Added(ReadAt(T0 + 10000));
    // Six entries, the four planted files and the index.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files).size(), 6 + 4 + 1);

    // The count covers entry files, damaged ones included: two good and one broken. The leftover
    // at T0 + 600 is deleted too but is not counted. Age is taken from the file name, since the
    // broken file has no readable time inside.
    EXPECT_EQ(m_store.RemoveOlderThan(At(T0 + 2000)), 3); // T0, T0 + 500, T0 + 1000
    for (const QString& gone : {CHistoryStore::EntryFileName(added[0].id), CHistoryStore::EntryFileName(added[1].id),
                                oldBroken, oldLeftover})
        EXPECT_FALSE(QFile::exists(PathOf(gone))) << gone.toStdString();
    for (const QString& kept : {CHistoryStore::EntryFileName(added[2].id), newBroken, newLeftover})
        EXPECT_TRUE(QFile::exists(PathOf(kept))) << kept.toStdString();

    const HistoryLoad loaded = m_store.Load();
    EXPECT_EQ(loaded.entries.size(), 4u);
    EXPECT_EQ(loaded.entries.back().id, added[2].id); // at the cutoff itself: kept
    EXPECT_EQ(loaded.notes.size(), 1u);               // the newer broken one
    EXPECT_EQ(IndexIds().size(), 4u);

    // The four entries left and the newer broken file, which makes five; the newer leftover is
    // again not part of the count.
    EXPECT_EQ(m_store.RemoveOlderThan(At(T0 + 20000)), 5);
    EXPECT_TRUE(m_store.Load().entries.empty());
    EXPECT_TRUE(IndexIds().empty());
    EXPECT_EQ(m_store.RemoveOlderThan(QDateTime()), 0);
}

// ---- Ids, differences, formats ----------------------------------------------------

TEST(HistoryId, NamesTheTimeAndSortsAsMade)
{
    // The random-looking end of the id is not checked, only the time at its start, which must
    // parse back to the same millisecond.
    const QString id = MakeHistoryId(At(T0));
    EXPECT_TRUE(id.startsWith(QStringLiteral("20250314T092653.123Z-"))) << id.toStdString();
    QDateTime time;
    ASSERT_TRUE(ParseHistoryId(id, &time));
    EXPECT_EQ(time, At(T0));

    // Many in one millisecond: all different, in the order they were made.
    std::vector<QString> ids;
    // Far more ids than a clock of whole milliseconds could tell apart, so the order has to come
    // from the part after the time.
    for (int i = 0; i < 2000; ++i)
        ids.push_back(MakeHistoryId(At(T0 + 1)));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<QString>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_LT(id, ids.front());
    // The first and the last millisecond an id can name. Each field has a fixed width, so
    // comparing ids as text is the same as comparing their times.
    EXPECT_LT(MakeHistoryId(At(0)), MakeHistoryId(At(253402300799999)));
}

// An id is also a file name, so parsing is strict: 34 characters, fixed separators, lower-case
// hex, and a date and time that exist. 2024 is a leap year and 2025 is not, which is what
// separates the two cases of 29 February.
TEST(HistoryId, OnlyWellFormedIdsOfRealTimesParse)
{
    const struct {
        const char* id;
        bool ok;
    } cases[] = {
        {"20250314T092653.123Z-0000-9f86d081", true},
        {"19700101T000000.000Z-9999-00000000", true},
        {"99991231T235959.999Z-0000-ffffffff", true},
        {"20240229T120000.000Z-0000-00000000", true},
        {"20250229T120000.000Z-0000-00000000", false}, // no such day
        {"19691231T235959.999Z-0000-00000000", false},
        {"20251301T000000.000Z-0000-00000000", false},
        {"20250314T246000.000Z-0000-00000000", false},
        {"20250314T092653.123Z-0000-9F86D081", false}, // upper-case hex
        {"20250314T092653.123Z-000x-9f86d081", false},
        {"20250314T092653.123Z-0000-9f86d08", false},
        {"20250314T092653.123Z-0000-9f86d0810", false},
        {"20250314 092653.123Z-0000-9f86d081", false},
        {"2025031-T092653.123Z-0000-9f86d081", false},
        {"", false},
        {"../../../../../../etc/passwd.dat", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHistoryId(QString::fromLatin1(c.id)), c.ok) << c.id;
}

// A range is a first address and a length. Ranges go by bytes, not registers: if only the high
// byte of a two-byte register differs, the range is that one byte, and one equal byte between two
// changed ones keeps the ranges apart.
TEST(HistoryChangedRanges, RunsOfDifferingBytes)
{
    const HistoryImage base = Image(9);
    const struct {
        const char* name;
        std::vector<int> changed;
        std::vector<HistoryRange> ranges;
    } cases[] = {
        {"none", {}, {}},
        {"first byte", {0}, {{0, 1}}},
        {"last byte", {49}, {{49, 1}}},
        {"a 2-byte register", {REG_SPEED, REG_SPEED + 1}, {{REG_SPEED, 2}}},
        {"its high byte only", {REG_SPEED + 1}, {{REG_SPEED + 1, 1}}},
        {"two runs", {REG_DEAD_BAND_1, REG_DEAD_BAND_2, REG_DIRECTION}, {{REG_DEAD_BAND_1, 2}, {REG_DIRECTION, 1}}},
        {"neighbours of a gap", {10, 12}, {{10, 1}, {12, 1}}},
    };
    for (const auto& c : cases) {
        HistoryImage after = base;
        for (int a : c.changed)
            after[a] ^= 0x40;
        EXPECT_EQ(ChangedRanges(base, after), c.ranges) << c.name;
        EXPECT_EQ(ChangedRanges(after, base), c.ranges) << c.name;
    }
    // Inverted bytes differ at every address, so the whole area must come out as one range that
    // ends exactly at the last byte.
    HistoryImage other;
    for (size_t a = 0; a < other.size(); ++a)
        other[a] = static_cast<uint8_t>(~base[a]);
    EXPECT_EQ(ChangedRanges(base, other), (std::vector<HistoryRange>{{0, CONFIG_AREA_SIZE}}));

    RegisterImage page{};
    LoadConfigDefaults(page.data());
    // Address 0x40 is 64, past the 50 bytes of the configuration area, so this value lies outside
    // what the image takes from the page.
    page[0x40] = 7;
    const HistoryImage image = HistoryImageOf(page.data());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), page.begin()));
}

TEST(HistoryFormat, Crc32IsTheUsualOne)
{
    // The published check value of the common CRC-32 for these nine digits. Files already written
    // depend on the checksum staying the same.
    EXPECT_EQ(HistoryCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(HistoryCrc32("", 0), 0u);
}

// Pins the format byte by byte, so a change that would make existing files unreadable fails here
// even if encoding and decoding still agree with each other.
TEST(HistoryFormat, EntryFileLayout)
{
    HistoryEntry entry = WrittenAt(T0);
    // Set by hand, because the id is part of the file and a generated one would differ from run to
    // run.
    entry.id = QStringLiteral("20250314T092653.123Z-0001-0badcafe");
    const QByteArray file = EncodeHistoryEntry(entry);

    // The length is given explicitly because the two-byte format number ends in a zero byte, at
    // which a plain string literal would stop.
    EXPECT_EQ(file.left(10), QByteArray("QLMRHIST\x01\x00", 10));
    // Reads four bytes, lowest first, by starting at the highest: 85 00 00 00 gives 0x85 = 133,
    // the length of this file.
    const auto u32 = [&](int at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(file[at + i]);
        return v;
    };
    EXPECT_EQ(u32(10), static_cast<uint32_t>(file.size()));
    // The checksum starts after itself: the 18 bytes before that are the magic, the format number,
    // the length and the checksum. The 50 bytes of the image follow, which puts the kind at offset
    // 68.
    EXPECT_EQ(u32(14), HistoryCrc32(file.constData() + 18, file.size() - 18));
    EXPECT_EQ(file[68], 2); // Written
    EXPECT_EQ(static_cast<uint8_t>(file[69]), T0 & 0xFF);
    // One length byte and then the text. The time takes the eight bytes from 69 to 76, the id
    // length is at 77 and the id's 34 characters end at 111.
    EXPECT_EQ(file.mid(77, 35), QByteArray(1, 34) + entry.id.toLatin1());
    EXPECT_EQ(file.mid(112, 10), QByteArray(1, 9) + "SET Speed");
    // The count, then address, length and bytes for each write: 1 + 4 + 3 + 3 = 11 bytes, which
    // ends the file at 133.
    EXPECT_EQ(file.mid(122), QByteArray("\x03\x16\x02\xff\x01\x15\x01\x01\x2c\x01\x32", 11));

    const HistoryDecoded decoded = DecodeHistoryEntry(file, entry.id);
    EXPECT_EQ(decoded.problem, HistoryProblem::None) << decoded.reason.toStdString();
    EXPECT_EQ(decoded.entry, entry);

    // Damaged on the inside, with a checksum made to fit: still refused.
    const auto resealed = [](QByteArray bytes) {
        // Writes the new checksum in the same byte order as the encoder. Without it, every case
        // below would already fail on the checksum and the checks on the fields would never be
        // reached.
        const uint32_t crc = HistoryCrc32(bytes.constData() + 18, bytes.size() - 18);
        for (int i = 0; i < 4; ++i)
            bytes[14 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
        return bytes;
    };
    // Each case breaks one field. A source of 120 bytes would end at 113 + 120 = 233, past the 133
    // there are. With one write fewer, the last three bytes are left over, which is refused like
    // missing ones. The time off by a millisecond contradicts the one in the id.
    const struct {
        const char* name;
        int at;
        char value;
    } inside[] = {
        {"kind 0", 68, 0},
        {"kind 3", 68, 3},
        {"time one ms off", 69, static_cast<char>(file[69] ^ 1)},
        {"id length", 77, 33},
        {"id text", 78, 'x'},
        {"source length past the end", 112, 120},
        {"source not UTF-8", 113, '\xff'},
        {"writes: one more", 122, 4},
        {"writes: one fewer", 122, 2},
        {"write of 0 bytes", 124, 0},
        {"write past 0xFF", 123, '\xff'},
    };
    for (const auto& c : inside) {
        QByteArray bytes = file;
        bytes[c.at] = c.value;
        const HistoryDecoded d = DecodeHistoryEntry(resealed(bytes));
        EXPECT_EQ(d.problem, HistoryProblem::Corrupt) << c.name << ": " << d.reason.toStdString();
    }
    // Read with writes.
    QByteArray read = file;
    // The three writes stay in the file, and a read must not have any; the decoder keeps the same
    // rule as Add.
    read[68] = 1;
    EXPECT_EQ(DecodeHistoryEntry(resealed(read)).problem, HistoryProblem::Corrupt);
}

TEST(HistoryFormat, IndexRoundTripAndStrictness)
{
    std::vector<HistorySummary> rows(2);
    rows[0].id = QStringLiteral("20250314T092653.123Z-0000-00000001");
    rows[0].kind = HistoryKind::Read;
    rows[0].source = QString();
    rows[0].fileLength = 100;
    rows[0].fileCrc = 0xDEADBEEF;
    rows[1].id = QStringLiteral("20250314T092653.124Z-0000-00000001");
    rows[1].kind = HistoryKind::Written;
    rows[1].source = QStringLiteral("SET Speed 100% \u00e9");
    rows[1].fileLength = 4096;
    rows[1].fileCrc = 7;
    // A line of the index has no field for the time. The decoder takes it from the id, so the
    // expected rows must get theirs the same way.
    for (HistorySummary& row : rows)
        ParseHistoryId(row.id, &row.time);

    // Handed over newest first, to show that the encoder does the sorting and does not rely on its
    // caller.
    std::vector<HistorySummary> reversed(rows.rbegin(), rows.rend());
    const QByteArray index = EncodeHistoryIndex(reversed);
    EXPECT_TRUE(index.startsWith("QLMRHIST-INDEX 1\n20250314T092653.123Z-0000-00000001 R 100 deadbeef \n"))
        << index.toStdString();
    // Spaces in the source are escaped, because a space separates the fields and a line break
    // would end the row. The checksum 7 is padded to eight digits, and an empty source still
    // leaves the space before it, as in the first row.
    EXPECT_TRUE(index.contains(" W 4096 00000007 SET%20Speed%20100%25%20%C3%A9\n")) << index.toStdString();
    std::vector<HistorySummary> decoded;
    ASSERT_EQ(DecodeHistoryIndex(index, &decoded), HistoryProblem::None);
    EXPECT_EQ(decoded, rows);

    // Lines a writer would not write, with the end line made to fit.
    const auto sealed = [](const QByteArray& body, int lines) {
        // The count includes the first line but not the end line itself, so a header and two rows
        // make 3. The checksum covers everything before the end line.
        return body + "END " + QByteArray::number(lines) + ' '
            + QByteArray::number(HistoryCrc32(body.constData(), body.size()), 16).rightJustified(8, '0') + '\n';
    };
    const QByteArray header = "QLMRHIST-INDEX 1\n";
    const QByteArray line0 = "20250314T092653.123Z-0000-00000001 R 100 deadbeef \n";
    const QByteArray line1 = "20250314T092653.124Z-0000-00000001 R 100 deadbeef \n";
    // Shows that `sealed` makes end lines the decoder accepts; otherwise the refusals below could
    // come from the helper. It also leaves two rows in `decoded`, so the first refusal has
    // something to clear.
    EXPECT_EQ(DecodeHistoryIndex(sealed(header + line0 + line1, 3), &decoded), HistoryProblem::None);
    // Any index has exactly one accepted spelling. So a leading zero, upper-case hex, a missing
    // space before the source, or %41 for a plain letter A is refused although the meaning would
    // be clear, and %FF is refused because it is not UTF-8.
    const QByteArray bad[] = {
        sealed(header + line1 + line0, 3),                   // out of order
        sealed(header + line0 + line0, 3),                   // twice
        sealed(header + line0, 3),                           // count
        sealed(header + "20250314T092653.123Z-0000-00000001 X 100 deadbeef \n", 2),
        sealed(header + "20250314T092653.123Z-0000-00000001 R 0100 deadbeef \n", 2),
        sealed(header + "20250314T092653.123Z-0000-00000001 R 100 DEADBEEF \n", 2),
        sealed(header + "20250314T092653.123Z-0000-00000001 R 100 deadbeef %41\n", 2),
        sealed(header + "20250314T092653.123Z-0000-00000001 R 100 deadbeef %FF\n", 2),
        sealed(header + "20250314T092653.123Z-0000-00000001 R 100 deadbeef\n", 2),
        sealed(header + "x R 100 deadbeef \n", 2),
        sealed("QLMRHIST-INDEX 01\n", 1),
    };
    for (const QByteArray& bytes : bad) {
        EXPECT_NE(DecodeHistoryIndex(bytes, &decoded), HistoryProblem::None) << bytes.toStdString();
        // A caller that overlooks the result must not go on with rows from an earlier call or with
        // part of a broken index.
        EXPECT_TRUE(decoded.empty());
    }
}

} // namespace
