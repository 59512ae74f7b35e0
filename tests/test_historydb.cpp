// The history database, one table of store tests run on both databases: the
// desk's SQLite file and a PostgreSQL server (the one scripts/with-postgres.sh
// starts; without it the PostgreSQL cases say they are skipped). Then what
// only one of them has: SQLite's faults, PostgreSQL's outbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "history/configjournal.h"
#include "history/historydb.h"
#include "history/historyformat.h"
#include "history/historysettings.h"
#include "childprocess.h"
#include "historycrash.h"

extern char** environ;

namespace {

QDateTime At(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// 2025-03-14T09:26:53.123Z
constexpr qint64 T0 = 1741944413123;
constexpr qint64 DAY = 86400000;

HistoryImage Image(uint8_t seed)
{
    HistoryImage image;
    for (size_t a = 0; a < image.size(); ++a)
        image[a] = static_cast<uint8_t>(seed * 31 + a);
    return image;
}

HistoryEntry Entry(HistoryKind kind, qint64 ms, const QString& source, uint8_t seed = 1)
{
    HistoryEntry entry = kind == HistoryKind::Read
                             ? MakeReadEntry(Image(seed), source)
                             : MakeWrittenEntry(Image(seed), {{REG_SPEED, {0xFF, 0x01}}, {REG_MIN_V, {0x32}}}, source);
    entry.kind = kind;
    entry.time = At(ms);
    return entry;
}

std::vector<QString> Sources(const std::vector<HistoryEntry>& entries)
{
    std::vector<QString> sources;
    for (const HistoryEntry& e : entries)
        sources.push_back(e.source);
    return sources;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Shell(const QString& command)
{
    return std::system(command.toLocal8Bit().constData()) == 0 ? "" : "failed: " + command.toStdString();
}

// The server of scripts/with-postgres.sh, and a database of its own for each
// test, dropped at the end.
class PgDatabase {
public:
    static QString ServerUrl() { return qEnvironmentVariable("QUELMAR_TEST_PG_URL"); }
    static QString Control() { return qEnvironmentVariable("QUELMAR_TEST_PG_CONTROL"); }

    // Empty, with the reason, when there is no server.
    QString Create(std::string* why)
    {
        const QString server = ServerUrl();
        if (server.isEmpty()) {
            *why = "no PostgreSQL server for the tests (QUELMAR_TEST_PG_URL is not set; scripts/with-postgres.sh "
                   "starts one)";
            return QString();
        }
        static std::atomic<int> counter{0};
        m_name = QStringLiteral("quelmar_%1_%2").arg(::getpid()).arg(++counter);
        if (!Admin(QStringLiteral("CREATE DATABASE %1").arg(m_name), why))
            return QString();
        QUrl url(server);
        url.setPath(QLatin1Char('/') + m_name);
        return url.toString();
    }

    ~PgDatabase()
    {
        std::string ignored;
        if (!m_name.isEmpty())
            Admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name), &ignored);
    }

    // Runs `sql` on the database of the test.
    bool Exec(const QString& sql, std::string* why) { return Admin(sql, why, m_name); }

private:
    static bool Admin(const QString& sql, std::string* why, const QString& database = QStringLiteral("postgres"))
    {
        const QString name = QStringLiteral("test-admin");
        bool ok = false;
        {
            const QUrl url(ServerUrl());
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setUserName(url.userName());
            db.setDatabaseName(database);
            if (db.open()) {
                QSqlQuery query(db);
                ok = query.exec(sql);
                if (!ok)
                    *why = query.lastError().text().toStdString();
            } else {
                *why = db.lastError().text().toStdString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    QString m_name;
};

enum class Db { Sqlite, Postgresql };

std::string DbName(const ::testing::TestParamInfo<Db>& info)
{
    return info.param == Db::Sqlite ? "SQLite" : "PostgreSQL";
}

class HistoryDbTest : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("history.sqlite"));
        if (GetParam() == Db::Postgresql) {
            std::string why;
            m_url = m_pg.Create(&why);
            if (m_url.isEmpty())
                GTEST_SKIP() << why;
        }
    }

    std::unique_ptr<CHistoryDb> Open(const QString& program = QStringLiteral("quelmar"))
    {
        return std::make_unique<CHistoryDb>(m_file, m_url, program);
    }

    HistoryEntry Add(CHistoryDb& db, HistoryEntry entry)
    {
        QString error;
        EXPECT_TRUE((error = db.Add(entry).error).isEmpty()) << error.toStdString();
        return entry;
    }

    QTemporaryDir m_dir;
    QString m_file;
    QString m_url;
    PgDatabase m_pg;
};

TEST_P(HistoryDbTest, EntriesComeBackWholeNewestFirstWithStationAndProgram)
{
    auto db = Open(QStringLiteral("quelmar-cli --sim"));
    const HistoryEntry read = Add(*db, Entry(HistoryKind::Read, T0, QStringLiteral("READ"), 1));
    const HistoryEntry written = Add(*db, Entry(HistoryKind::Written, T0 + 1, QStringLiteral("SET Speed"), 2));
    const HistoryEntry restored =
        Add(*db, Entry(HistoryKind::Restored, T0 + 1, QStringLiteral("quelmar-cli history restore"), 3));
    HistoryEntry stamped = MakeReadEntry(Image(4));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    stamped = Add(*db, stamped);

    EXPECT_FALSE(QUuid::fromString(read.id).isNull()) << read.id.toStdString();
    EXPECT_EQ(std::set<QString>({read.id, written.id, restored.id, stamped.id}).size(), 4u);
    EXPECT_EQ(read.station, QSysInfo::machineHostName());
    EXPECT_EQ(read.program, QStringLiteral("quelmar-cli --sim"));
    EXPECT_GE(stamped.time, before.addMSecs(-1));

    // Another connection, as the next start of the program would have.
    db = Open();
    const HistoryLoad loaded = db->Load();
    EXPECT_TRUE(loaded.notes.empty()) << loaded.notes.front().text.toStdString();
    ASSERT_EQ(loaded.entries.size(), 4u);
    EXPECT_EQ(loaded.entries[0], stamped);
    // Same millisecond: the later one first.
    EXPECT_EQ(loaded.entries[1], restored);
    EXPECT_EQ(loaded.entries[2], written);
    EXPECT_EQ(loaded.entries[3], read);

    const HistoryValue<HistoryEntry> one = db->LoadEntry(written.id);
    ASSERT_TRUE(one) << one.error.toStdString();
    EXPECT_EQ(one.value, written);
    const HistoryValue<HistoryEntry> none = db->LoadEntry(QStringLiteral("not-an-id"));
    EXPECT_FALSE(none);
    EXPECT_NE(none.error.indexOf(QStringLiteral("not-an-id")), -1);

    const HistoryList list = db->List();
    ASSERT_EQ(list.entries.size(), 4u);
    EXPECT_EQ(list.entries[2].id, written.id);
    EXPECT_EQ(list.entries[2].kind, HistoryKind::Written);
    EXPECT_EQ(list.entries[2].source, QStringLiteral("SET Speed"));
    EXPECT_EQ(db->Count().value, 4);
}

TEST_P(HistoryDbTest, UnacceptableEntriesAreRefusedAndNothingIsStored)
{
    auto db = Open();
    struct Case {
        const char* what;
        std::function<void(HistoryEntry&)> spoil;
    };
    const Case cases[] = {
        {"a read with writes", [](HistoryEntry& e) { e.writes = {{0x10, {1}}}; }},
        {"a write without writes", [](HistoryEntry& e) { e.kind = HistoryKind::Written; }},
        {"a restore without writes", [](HistoryEntry& e) { e.kind = HistoryKind::Restored; }},
        {"an unknown kind", [](HistoryEntry& e) { e.kind = static_cast<HistoryKind>(7); }},
        {"a time before 1970", [](HistoryEntry& e) { e.time = At(-1); }},
        {"a source of 256 bytes", [](HistoryEntry& e) { e.source = QString(256, QLatin1Char('x')); }},
        {"a check without its report", [](HistoryEntry& e) { e.kind = HistoryKind::Checked; }},
        {"a check with writes",
         [](HistoryEntry& e) {
             e.kind = HistoryKind::Checked;
             e.report = QStringLiteral("{}");
             e.writes = {{0x10, {1}}};
         }},
        {"a read with a report", [](HistoryEntry& e) { e.report = QStringLiteral("{}"); }},
        {"a response without its report", [](HistoryEntry& e) { e.kind = HistoryKind::Response; }},
        {"a response with writes",
         [](HistoryEntry& e) {
             e.kind = HistoryKind::Response;
             e.report = QStringLiteral("{}");
             e.writes = {{0x10, {1}}};
         }},
    };
    for (const Case& c : cases) {
        HistoryEntry entry = Entry(HistoryKind::Read, T0, QStringLiteral("READ"));
        c.spoil(entry);
        const HistoryEntry asGiven = entry;
        QString error;
        EXPECT_FALSE((error = db->Add(entry).error).isEmpty()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(entry, asGiven) << c.what;
    }
    EXPECT_EQ(db->Count().value, 0);
}

// The Settings dialog switches a running program's history between the
// desk file and a shared database. The desk file is the shared database's
// outbox: what it holds goes to the server once that answers, and leaves
// the file.
TEST_P(HistoryDbTest, UseDatabaseSwitchesBetweenTheFileAndTheServer)
{
    CHistoryDb db(m_file);
    Add(db, Entry(HistoryKind::Read, T0, QStringLiteral("READ")));
    const QString server = m_url.isEmpty() ? QStringLiteral("postgresql://quelmar@127.0.0.1:1/history") : m_url;
    db.UseDatabase(server);
    EXPECT_TRUE(db.Shared());
    EXPECT_FALSE(db.Where().contains(QStringLiteral("history.sqlite")));
    Add(db, Entry(HistoryKind::Written, T0 + DAY, QStringLiteral("SET Speed")));
    EXPECT_EQ(db.Count().value, 2);
    EXPECT_EQ(db.Pending().value, m_url.isEmpty() ? 2 : 0);
    db.UseDatabase(QString());
    EXPECT_FALSE(db.Shared());
    EXPECT_EQ(db.Where(), m_file);
    EXPECT_EQ(db.Count().value, m_url.isEmpty() ? 2 : 0);
    Add(db, Entry(HistoryKind::Read, T0 + 2 * DAY, QStringLiteral("READ")));
    EXPECT_EQ(db.Count().value, m_url.isEmpty() ? 3 : 1);
}

TEST_P(HistoryDbTest, FiltersPagesAndCounts)
{
    auto db = Open();
    Add(*db, Entry(HistoryKind::Read, T0, QStringLiteral("READ")));
    Add(*db, Entry(HistoryKind::Written, T0 + DAY, QStringLiteral("SET Speed")));
    Add(*db, Entry(HistoryKind::Written, T0 + 2 * DAY, QStringLiteral("quelmar-cli batch 100%_a.dat, servo 3")));
    Add(*db, Entry(HistoryKind::Restored, T0 + 3 * DAY, QStringLiteral("quelmar-cli history restore")));
    // Another station's, straight into the database as a shared one has them.
    auto other = Open();
    HistoryEntry far = Add(*other, Entry(HistoryKind::Read, T0 + 4 * DAY, QStringLiteral("READ")));

    const QString station = QSysInfo::machineHostName();
    struct Case {
        const char* what;
        HistoryFilter filter;
        std::vector<QString> sources; // newest first
    };
    HistoryFilter since;
    since.since = At(T0 + DAY);
    since.until = At(T0 + 3 * DAY);
    HistoryFilter written;
    written.kinds = 1u << int(HistoryKind::Written) | 1u << int(HistoryKind::Restored);
    HistoryFilter text;
    text.text = QStringLiteral("100%_A");
    HistoryFilter wildcard;
    wildcard.text = QStringLiteral("%");
    HistoryFilter nowhere;
    nowhere.station = QStringLiteral("no such station");
    HistoryFilter source; // the source alone: not the program's name
    source.source = QStringLiteral("QUELMAR");
    HistoryFilter later;  // a kind this program does not know yet
    later.kinds = 1u << 9;
    const Case cases[] = {
        {"everything", HistoryFilter(),
         {"READ", "quelmar-cli history restore", "quelmar-cli batch 100%_a.dat, servo 3", "SET Speed", "READ"}},
        {"a time span, its end excluded", since, {"quelmar-cli batch 100%_a.dat, servo 3", "SET Speed"}},
        {"kinds", written, {"quelmar-cli history restore", "quelmar-cli batch 100%_a.dat, servo 3", "SET Speed"}},
        {"text, whatever its case, its wildcards as themselves", text, {"quelmar-cli batch 100%_a.dat, servo 3"}},
        {"a wildcard alone matches itself", wildcard, {"quelmar-cli batch 100%_a.dat, servo 3"}},
        {"another station", nowhere, {}},
        {"source", source, {"quelmar-cli history restore", "quelmar-cli batch 100%_a.dat, servo 3"}},
        {"a kind none has", later, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sources(db->Find(c.filter).entries), c.sources) << c.what;
        EXPECT_EQ(db->Count(c.filter).value, int(c.sources.size())) << c.what;
    }
    HistoryFilter here;
    here.station = station;
    EXPECT_EQ(db->Count(here).value, 5);

    // A page of two after the first.
    const HistoryLoad page = db->Find(HistoryFilter(), 1, 2);
    EXPECT_EQ(Sources(page.entries),
              (std::vector<QString>{"quelmar-cli history restore", "quelmar-cli batch 100%_a.dat, servo 3"}));
    ASSERT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.entries[1].writes.size(), 2u);
    EXPECT_EQ(far.id, db->Find(HistoryFilter(), 0, 1).entries.at(0).id);
}

TEST_P(HistoryDbTest, RemoveOlderThanIsOneTransactionWithProgress)
{
    auto db = Open();
    for (int i = 0; i < 1200; ++i)
        Add(*db, Entry(i % 2 ? HistoryKind::Written : HistoryKind::Read, T0 + i, QStringLiteral("e%1").arg(i)));

    // Cancelled half-way: nothing is removed.
    std::vector<std::pair<int, int>> steps;
    const HistoryValue<int> cancelled = db->RemoveOlderThan(At(T0 + 1100), [&](int done, int total) {
        steps.push_back({done, total});
        return done < 1000;
    });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error, QStringLiteral("cancelled"));
    EXPECT_EQ(db->Count().value, 1200);
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{500, 1100}, {1000, 1100}}));

    steps.clear();
    EXPECT_EQ(db->RemoveOlderThan(At(T0 + 1100),
                                  [&](int done, int total) {
                                      steps.push_back({done, total});
                                      return true;
                                  })
                  .value,
              1100);
    EXPECT_EQ(steps.back(), std::make_pair(1100, 1100));
    const HistoryLoad left = db->Load();
    ASSERT_EQ(left.entries.size(), 100u);
    EXPECT_EQ(left.entries.back().source, QStringLiteral("e1100"));
    EXPECT_EQ(left.entries.front().writes.size(), 2u);
    EXPECT_EQ(db->RemoveOlderThan(At(T0 + 1100)).value, 0);
}

// The entry files of the old history folder: three good ones, a cut one, a
// damaged one and a foreign one.
TEST_P(HistoryDbTest, OldFolderIsImportedOnceAndLeftAsItIs)
{
    const QString folder = m_dir.filePath(QStringLiteral("history"));
    std::vector<HistoryEntry> old;
    {
        CHistoryStore store(folder);
        for (int i = 0; i < 3; ++i) {
            HistoryEntry entry = Entry(i == 1 ? HistoryKind::Written : HistoryKind::Read, T0 + i * 1000,
                                       QStringLiteral("old %1").arg(i), uint8_t(i));
            QString error;
            ASSERT_TRUE(store.Add(entry, &error)) << error.toStdString();
            old.push_back(entry);
        }
        HistoryEntry cut = Entry(HistoryKind::Read, T0 + 5000, QStringLiteral("cut"));
        HistoryEntry damaged = Entry(HistoryKind::Read, T0 + 6000, QStringLiteral("damaged"));
        ASSERT_TRUE(store.Add(cut) && store.Add(damaged));
        QFile cutFile(folder + QLatin1Char('/') + CHistoryStore::EntryFileName(cut.id));
        ASSERT_TRUE(cutFile.resize(40));
        QFile damagedFile(folder + QLatin1Char('/') + CHistoryStore::EntryFileName(damaged.id));
        ASSERT_TRUE(damagedFile.open(QIODevice::ReadWrite));
        damagedFile.seek(30);
        damagedFile.write("\xFF\xFF", 2);
        damagedFile.close();
        QFile foreign(folder + QStringLiteral("/20250314T092653.123Z-0000-9f86d081.dat"));
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        foreign.write("not an entry");
    }
    std::map<QString, QByteArray> before;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        before[name] = ReadFile(folder + QLatin1Char('/') + name);

    auto db = Open();
    Add(*db, Entry(HistoryKind::Read, T0 + 10000, QStringLiteral("new")));
    EXPECT_EQ(db->ImportFolder(folder).value, 3);
    const HistoryLoad loaded = db->Load();
    EXPECT_EQ(Sources(loaded.entries), (std::vector<QString>{"new", "old 2", "old 1", "old 0"}));
    ASSERT_EQ(loaded.entries.size(), 4u);
    EXPECT_EQ(loaded.entries[2].image, old[1].image);
    EXPECT_EQ(loaded.entries[2].writes, old[1].writes);
    EXPECT_EQ(loaded.entries[2].time, old[1].time);
    EXPECT_EQ(loaded.entries[2].program, QStringLiteral("imported"));
    ASSERT_EQ(loaded.notes.size(), 1u);
    EXPECT_EQ(loaded.notes[0].text.toStdString(),
              "3 entries from the history folder \"" + folder.toStdString()
                  + "\" were imported; the folder was left as it is. 3 files could not be read and were left out.");

    // A second start imports nothing, and the folder is as it was.
    db = Open();
    EXPECT_EQ(db->ImportFolder(folder).value, 0);
    EXPECT_EQ(db->Count().value, 4);
    std::map<QString, QByteArray> after;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        after[name] = ReadFile(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(after == before) << "the old folder changed";
}

TEST_P(HistoryDbTest, LaterSchemaIsRefusedAndLeftAsItIs)
{
    {
        auto db = Open();
        Add(*db, Entry(HistoryKind::Read, T0, QStringLiteral("READ")));
    }
    const QString later = QString::number(CHistoryDb::SCHEMA_VERSION + 1);
    if (GetParam() == Db::Sqlite) {
        const QString name = QStringLiteral("raise");
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(m_file);
            ASSERT_TRUE(raw.open());
            QSqlQuery query(raw);
            ASSERT_TRUE(query.exec(QStringLiteral("UPDATE meta SET value = '%1' WHERE key = 'schema'").arg(later)));
            query.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
    } else {
        std::string why;
        ASSERT_TRUE(m_pg.Exec(QStringLiteral("UPDATE meta SET value = '%1' WHERE key = 'schema'").arg(later), &why))
            << why;
    }
    auto db = Open();
    HistoryEntry entry = Entry(HistoryKind::Read, T0, QStringLiteral("READ"));
    // A server that refuses: the entry waits in the outbox, and the note
    // says why.
    const HistoryResult added = db->Add(entry);
    EXPECT_EQ(added.ok(), GetParam() == Db::Postgresql) << added.error.toStdString();
    EXPECT_EQ(db->Pending().value, GetParam() == Db::Postgresql ? 1 : 0);
    QString said = added.error;
    for (const HistoryNote& note : added.notes)
        said += note.text;
    EXPECT_NE(said.indexOf(QStringLiteral("made by a later Quelmar")), -1) << said.toStdString();
}

// A database that an earlier program made (schema 1: no report column)
// with entries in it opens, is brought to the current schema in place, keeps
// its entries as they were, and then keeps health checks with their report.
TEST_P(HistoryDbTest, VersionOneDatabaseIsBroughtUpToDateWithItsEntries)
{
    const bool sqlite = GetParam() == Db::Sqlite;
    const QString seq = sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY");
    const QString blob = sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA");
    const QString image = sqlite ? QStringLiteral("X'%1'") : QStringLiteral("'\\x%1'");
    const QString hex1 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(Image(1).data()), 50).toHex());
    const QString hex2 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(Image(2).data()), 50).toHex());
    const QStringList version1 = {
        QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("INSERT INTO meta (key, value) VALUES ('schema', '1'), ('import_done', 'x')"),
        QStringLiteral("CREATE TABLE entries (seq %1, uuid TEXT NOT NULL UNIQUE, time_ms BIGINT NOT NULL, kind INTEGER "
                       "NOT NULL, station TEXT NOT NULL, program TEXT NOT NULL, source TEXT NOT NULL, image %2 NOT NULL)")
            .arg(seq, blob),
        QStringLiteral("CREATE INDEX entries_by_time ON entries (time_ms, seq)"),
        QStringLiteral("CREATE INDEX entries_by_station ON entries (station, time_ms)"),
        QStringLiteral("CREATE TABLE writes (uuid TEXT NOT NULL, n INTEGER NOT NULL, address INTEGER NOT NULL, bytes %1 "
                       "NOT NULL, outcome TEXT NOT NULL, PRIMARY KEY (uuid, n))")
            .arg(blob),
        QStringLiteral("INSERT INTO entries (uuid, time_ms, kind, station, program, source, image) VALUES "
                       "('00000000-0000-4000-8000-000000000001', %1, 1, 'desk', 'quelmar', 'READ', %2), "
                       "('00000000-0000-4000-8000-000000000002', %3, 2, 'desk', 'quelmar', 'SET Speed', %4)")
            .arg(T0)
            .arg(image.arg(hex1))
            .arg(T0 + 1000)
            .arg(image.arg(hex2)),
        QStringLiteral("INSERT INTO writes (uuid, n, address, bytes, outcome) VALUES "
                       "('00000000-0000-4000-8000-000000000002', 0, %1, %2, 'ok')")
            .arg(REG_SPEED)
            .arg(image.arg(QStringLiteral("ff01"))),
    };
    if (sqlite) {
        const QString name = QStringLiteral("version1");
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(m_file);
            ASSERT_TRUE(raw.open());
            QSqlQuery query(raw);
            for (const QString& sql : version1)
                ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
            query.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
    } else {
        for (const QString& sql : version1) {
            std::string why;
            ASSERT_TRUE(m_pg.Exec(sql, &why)) << sql.toStdString() << ": " << why;
        }
    }

    auto db = Open();
    const HistoryLoad loaded = db->Load();
    EXPECT_TRUE(loaded.notes.empty()) << loaded.notes.front().text.toStdString();
    ASSERT_EQ(loaded.entries.size(), 2u) << loaded.error.toStdString();
    EXPECT_EQ(loaded.entries[0].source, QStringLiteral("SET Speed"));
    EXPECT_EQ(loaded.entries[0].kind, HistoryKind::Written);
    EXPECT_EQ(loaded.entries[0].image, Image(2));
    EXPECT_EQ(loaded.entries[0].writes, std::vector<HistoryWrite>({{REG_SPEED, {0xFF, 0x01}}}));
    EXPECT_EQ(loaded.entries[0].time, At(T0 + 1000));
    EXPECT_EQ(loaded.entries[1].source, QStringLiteral("READ"));
    EXPECT_EQ(loaded.entries[1].image, Image(1));
    EXPECT_EQ(loaded.entries[1].station, QStringLiteral("desk"));
    EXPECT_TRUE(loaded.entries[1].report.isEmpty());

    const QString report = QStringLiteral("{\"verdict\": \"PASS\", \"measurements\": []}");
    HistoryEntry check = MakeCheckedEntry(Image(3), report, QStringLiteral("quelmar-cli check"));
    check.time = At(T0 + 2000);
    check = Add(*db, check);
    db = Open();
    const HistoryValue<HistoryEntry> loadedCheck = db->LoadEntry(check.id);
    ASSERT_TRUE(loadedCheck) << loadedCheck.error.toStdString();
    const HistoryEntry& back = loadedCheck.value;
    EXPECT_EQ(back, check);
    EXPECT_EQ(back.report, report);
    HistoryFilter checks;
    checks.kinds = 1u << int(HistoryKind::Checked);
    EXPECT_EQ(db->Count(checks).value, 1);
    EXPECT_EQ(db->Count().value, 3);

    // A frequency response: kept alike, a kind of its own.
    const QString json = QStringLiteral("{\"format\": \"quelmar-response\", \"outcome\": \"DONE\"}");
    HistoryEntry response = MakeResponseEntry(Image(4), json, QStringLiteral("quelmar-cli response"));
    response.time = At(T0 + 3000);
    response = Add(*db, response);
    db = Open();
    const HistoryValue<HistoryEntry> loadedResponse = db->LoadEntry(response.id);
    ASSERT_TRUE(loadedResponse) << loadedResponse.error.toStdString();
    EXPECT_EQ(loadedResponse.value, response);
    EXPECT_EQ(loadedResponse.value.kind, HistoryKind::Response);
    EXPECT_EQ(loadedResponse.value.report, json);
    EXPECT_TRUE(loadedResponse.value.writes.empty());
    HistoryFilter responses;
    responses.kinds = 1u << int(HistoryKind::Response);
    EXPECT_EQ(db->Count(responses).value, 1);
    EXPECT_EQ(db->Count(checks).value, 1);
    EXPECT_EQ(db->Count().value, 4);
    db->Close();

    // The schema is recorded as the current one.
    if (sqlite) {
        const QString name = QStringLiteral("version2");
        QString version;
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(m_file);
            ASSERT_TRUE(raw.open());
            QSqlQuery query(raw);
            ASSERT_TRUE(query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'")) && query.next());
            version = query.value(0).toString();
            query.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
        EXPECT_EQ(version, QString::number(CHistoryDb::SCHEMA_VERSION));
    } else {
        // A later schema would be refused: the one recorded is the current.
        std::string why;
        EXPECT_TRUE(m_pg.Exec(QStringLiteral("DO $$ BEGIN IF (SELECT value FROM meta WHERE key = 'schema') <> '%1' "
                                             "THEN RAISE EXCEPTION 'schema not raised'; END IF; END $$")
                                  .arg(CHistoryDb::SCHEMA_VERSION),
                              &why))
            << why;
    }
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, HistoryDbTest, ::testing::Values(Db::Sqlite, Db::Postgresql), DbName);

// ---- several programs at once --------------------------------------------------

// history_writer processes adding `count` entries each.
struct Writers {
    std::vector<pid_t> pids;
    std::vector<int> fds;

    void Start(const QString& file, const QString& url, uint32_t seed, int count)
    {
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
        const std::string path = HISTORY_WRITER;
        const QByteArray f = QFile::encodeName(file);
        const std::string s = std::to_string(seed);
        const std::string n = std::to_string(count);
        const QByteArray u = url.toUtf8();
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(f.constData()),
                                   const_cast<char*>(s.c_str()), const_cast<char*>(n.c_str())};
        if (!url.isEmpty())
            argv.push_back(const_cast<char*>(u.constData()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(p[1]);
        pids.push_back(pid);
        fds.push_back(p[0]);
    }

    // Everything each said, once all have ended; their exit statuses.
    std::vector<std::string> Finish(std::vector<int>* statuses)
    {
        std::vector<std::string> out(fds.size());
        for (size_t i = 0; i < fds.size(); ++i) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fds[i], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    out[i].append(buffer, size_t(n));
            ::close(fds[i]);
            int status = 0;
            ::waitpid(pids[i], &status, 0);
            statuses->push_back(status);
        }
        return out;
    }
};

TEST_P(HistoryDbTest, FourProgramsAddingAtOnceLoseNothing)
{
    constexpr int PROGRAMS = 4;
    constexpr int EACH = 500;
    Writers writers;
    for (int i = 0; i < PROGRAMS; ++i)
        writers.Start(m_file, m_url, uint32_t(i + 1), EACH);
    std::vector<int> statuses;
    const std::vector<std::string> out = writers.Finish(&statuses);
    std::set<QString> said;
    for (int i = 0; i < PROGRAMS; ++i) {
        EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0) << out[i];
        EXPECT_EQ(out[i].find("\nF "), std::string::npos) << out[i];
        size_t at = 0;
        for (size_t end; (end = out[i].find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = out[i].substr(at, end - at);
            if (line.rfind("A ", 0) == 0)
                said.insert(QString::fromStdString(line.substr(2, line.find(' ', 2) - 2)));
        }
    }
    EXPECT_EQ(said.size(), size_t(PROGRAMS * EACH));

    auto db = Open();
    const HistoryLoad loaded = db->Load();
    ASSERT_EQ(loaded.entries.size(), size_t(PROGRAMS * EACH));
    EXPECT_EQ(db->Pending().value, 0);
    std::set<QString> stored;
    for (const HistoryEntry& entry : loaded.entries) {
        stored.insert(entry.id);
        uint32_t seed = 0;
        uint32_t number = 0;
        ASSERT_TRUE(ParseCrashSource(entry.source, &seed, &number));
        const HistoryEntry meant = CrashEntry(seed, number);
        EXPECT_TRUE(entry.image == meant.image && entry.writes == meant.writes) << entry.source.toStdString();
    }
    EXPECT_EQ(stored, said);
}

// ---- SQLite only -----------------------------------------------------------------

class HistorySqlite : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString File() const { return m_dir.filePath(QStringLiteral("quelmar/history.sqlite")); }

    QTemporaryDir m_dir;
};

TEST_F(HistorySqlite, WalModeAndFullSynchronousCommits)
{
    CHistoryDb db(File());
    HistoryEntry entry = Entry(HistoryKind::Read, T0, QStringLiteral("READ"));
    ASSERT_TRUE(db.Add(entry));
    EXPECT_TRUE(QFileInfo::exists(File() + QStringLiteral("-wal")));
    const QString name = QStringLiteral("pragmas");
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(File());
        ASSERT_TRUE(raw.open());
        QSqlQuery query(raw);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("wal"));
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'")) && query.next());
        EXPECT_EQ(query.value(0).toInt(), CHistoryDb::SCHEMA_VERSION);
        query.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(name);
}

TEST_F(HistorySqlite, EmptyFileIsANewDatabase)
{
    // What a kill right after the file was made leaves.
    QDir().mkpath(QFileInfo(File()).path());
    QFile(File()).open(QIODevice::WriteOnly);
    CHistoryDb db(File());
    HistoryEntry entry = Entry(HistoryKind::Read, T0, QStringLiteral("READ"));
    QString error;
    EXPECT_TRUE((error = db.Add(entry).error).isEmpty()) << error.toStdString();
    EXPECT_TRUE(db.Load().notes.empty());
}

TEST_F(HistorySqlite, DamagedFileIsMovedAsideWithANoteAndANewOneStarted)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
    };
    const Case cases[] = {
        {"not a database", [](const QString& file) {
             QFile f(file);
             f.open(QIODevice::WriteOnly | QIODevice::Truncate);
             f.write(QByteArray(8192, 'x'));
         }},
        {"a page overwritten", [](const QString& file) {
             QFile f(file);
             f.open(QIODevice::ReadWrite);
             f.seek(4096); // the second page's b-tree header
             f.write(QByteArray(64, '\x5A'));
         }},
    };
    for (const Case& c : cases) {
        QDir(QFileInfo(File()).path()).removeRecursively();
        {
            CHistoryDb db(File());
            for (int i = 0; i < 50; ++i) {
                HistoryEntry entry = Entry(HistoryKind::Written, T0 + i, QStringLiteral("e%1").arg(i));
                ASSERT_TRUE(db.Add(entry));
            }
        } // closed: the WAL is checkpointed into the file
        ASSERT_FALSE(QFileInfo::exists(File() + QStringLiteral("-wal"))) << c.what;
        const QByteArray good = ReadFile(File());
        c.damage(File());
        const QByteArray bad = ReadFile(File());

        CHistoryDb db(File());
        HistoryEntry entry = Entry(HistoryKind::Read, T0 + 100, QStringLiteral("after"));
        QString error;
        ASSERT_TRUE((error = db.Add(entry).error).isEmpty()) << c.what << ": " << error.toStdString();
        const HistoryLoad loaded = db.Load();
        EXPECT_EQ(Sources(loaded.entries), std::vector<QString>{"after"}) << c.what;
        ASSERT_EQ(loaded.notes.size(), 1u) << c.what;
        EXPECT_TRUE(loaded.notes[0].text.startsWith(QStringLiteral("The history database \"%1\" was damaged").arg(File())))
            << loaded.notes[0].text.toStdString();
        const QStringList aside =
            QDir(QFileInfo(File()).path()).entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.what;
        EXPECT_NE(loaded.notes[0].text.indexOf(aside[0]), -1);
        EXPECT_EQ(ReadFile(QFileInfo(File()).path() + QLatin1Char('/') + aside[0]), bad) << c.what;
        EXPECT_NE(good, bad);
    }
}

TEST_F(HistorySqlite, LinkOrFolderAtItsNameIsLeftAlone)
{
    QDir().mkpath(QFileInfo(File()).path());
    const QString target = m_dir.filePath(QStringLiteral("elsewhere.sqlite"));
    ASSERT_TRUE(QFile::link(target, File()));
    CHistoryDb db(File());
    HistoryEntry entry = Entry(HistoryKind::Read, T0, QStringLiteral("READ"));
    QString error;
    EXPECT_FALSE((error = db.Add(entry).error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("\"%1\" is a symbolic link; it was left as it is").arg(File()));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(db.Load().error,
              QStringLiteral("The history \"%1\" could not be opened: \"%1\" is a symbolic link; it was left as it is.")
                  .arg(File()));
}

// Every failure to write is the database's reason, the entry is not stored,
// and the next Add after the cause is gone goes through.
TEST_F(HistorySqlite, FullOrReadOnlyIsToldAndTheNextEntryTriedAgain)
{
    if (::geteuid() == 0)
        std::fprintf(stderr, "as root, a read-only file mode does not stop writes: that case is left out\n");
    struct Case {
        const char* what;
        std::function<void()> cause;
        std::function<void()> cure;
        const char* reason;
    };
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const QString file = File();
    std::vector<Case> cases = {
        {"disk full (a file size limit)",
         [&] {
             std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit rl = saved;
             rl.rlim_cur = QFileInfo(file + QStringLiteral("-wal")).size();
             ::setrlimit(RLIMIT_FSIZE, &rl);
         },
         // SQLite says only "disk I/O error" for a write refused with
         // EFBIG; the limit the database's files are up against is the
         // reason given.
         [&] { ::setrlimit(RLIMIT_FSIZE, &saved); }, "File too large"},
    };
    if (::geteuid() != 0)
        cases.push_back({"read-only file", [&] { ::chmod(QFile::encodeName(file).constData(), 0444); },
                         [&] { ::chmod(QFile::encodeName(file).constData(), 0644); },
                         "attempt to write a readonly database"});
    for (const Case& c : cases) {
        QDir(QFileInfo(File()).path()).removeRecursively();
        CHistoryDb db(File());
        HistoryEntry first = Entry(HistoryKind::Read, T0, QStringLiteral("first"));
        ASSERT_TRUE(db.Add(first));
        // Big enough to need pages of its own.
        std::vector<HistoryEntry> big;
        c.cause();
        int refused = 0;
        QString error;
        for (int i = 0; i < 200 && refused == 0; ++i) {
            HistoryEntry entry = Entry(HistoryKind::Written, T0 + 1 + i, QStringLiteral("e%1").arg(i));
            entry.writes.assign(200, {0x00, std::vector<uint8_t>(50, uint8_t(i))});
            if (!(error = db.Add(entry).error).isEmpty())
                ++refused;
        }
        c.cure();
        ASSERT_EQ(refused, 1) << c.what;
        EXPECT_NE(error.indexOf(QLatin1String(c.reason)), -1) << c.what << ": " << error.toStdString();
        HistoryEntry next = Entry(HistoryKind::Read, T0 + 1000, QStringLiteral("next"));
        EXPECT_TRUE((error = db.Add(next).error).isEmpty()) << c.what << ": " << error.toStdString();
        EXPECT_EQ(db.Load().entries.front().source, QStringLiteral("next")) << c.what;
    }
}

// ---- PostgreSQL only: the outbox -------------------------------------------------

class HistoryOutbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        std::string why;
        m_url = m_pg.Create(&why);
        if (m_url.isEmpty())
            GTEST_SKIP() << why;
        if (PgDatabase::Control().isEmpty())
            GTEST_SKIP() << "no way to stop the test server (QUELMAR_TEST_PG_CONTROL is not set)";
    }
    void TearDown() override
    {
        if (m_stopped)
            Shell(PgDatabase::Control() + QStringLiteral(" start"));
    }

    std::string Stop()
    {
        m_stopped = true;
        return Shell(PgDatabase::Control() + QStringLiteral(" kill"));
    }
    std::string Start()
    {
        m_stopped = false;
        return Shell(PgDatabase::Control() + QStringLiteral(" start"));
    }

    // The entries on the server, by source, with how often each is there.
    std::map<QString, int> OnServer()
    {
        std::map<QString, int> sources;
        CHistoryDb reader(m_dir.filePath(QStringLiteral("reader.sqlite")), m_url);
        for (const HistoryEntry& entry : reader.Load().entries)
            ++sources[entry.source];
        return sources;
    }

    QTemporaryDir m_dir;
    PgDatabase m_pg;
    QString m_url;
    bool m_stopped = false;
};

TEST_F(HistoryOutbox, ServerDownMidBatchNothingLostNothingTwice)
{
    CHistoryDb db(m_dir.filePath(QStringLiteral("outbox.sqlite")), m_url);
    std::vector<QString> sources;
    for (int i = 0; i < 90; ++i) {
        if (i == 30) {
            ASSERT_EQ(Stop(), "");
        }
        if (i == 60) {
            ASSERT_EQ(Start(), "");
        }
        HistoryEntry entry = Entry(i % 3 ? HistoryKind::Written : HistoryKind::Read, T0 + i,
                                   QStringLiteral("servo %1").arg(i));
        QString error;
        ASSERT_TRUE((error = db.Add(entry).error).isEmpty()) << i << ": " << error.toStdString();
        sources.push_back(entry.source);
        if (i == 59) {
            // Kept here meanwhile, and shown with a word on the server.
            EXPECT_EQ(db.Pending().value, 30);
            const HistoryLoad shown = db.Load();
            EXPECT_EQ(shown.entries.size(), 30u);
            EXPECT_TRUE(shown.error.startsWith(QStringLiteral("The history \"postgresql://")))
                << shown.error.toStdString();
            ASSERT_EQ(shown.notes.size(), 1u);
            EXPECT_TRUE(shown.notes[0].text.startsWith(QStringLiteral("30 entries made on this station wait")))
                << shown.notes[0].text.toStdString();
        }
    }
    EXPECT_EQ(db.Pending().value, 0);
    const std::map<QString, int> server = OnServer();
    EXPECT_EQ(server.size(), sources.size());
    for (const QString& source : sources)
        EXPECT_EQ(server.count(source) ? server.at(source) : 0, 1) << source.toStdString();
}

TEST_F(HistoryOutbox, SentAgainAfterALostReplyIsKeptOnce)
{
    // The server took the entry but the outbox never heard: a second sending
    // of the same UUID stores nothing.
    const QString file = m_dir.filePath(QStringLiteral("outbox.sqlite"));
    ASSERT_EQ(Stop(), "");
    HistoryEntry entry = Entry(HistoryKind::Written, T0, QStringLiteral("once"));
    {
        CHistoryDb db(file, m_url);
        ASSERT_TRUE(db.Add(entry));
        EXPECT_EQ(db.Pending().value, 1);
    }
    ASSERT_EQ(Start(), "");
    {
        // The same entry straight onto the server, as a sending whose reply
        // was lost would have left it.
        CHistoryDb direct(m_dir.filePath(QStringLiteral("other.sqlite")), m_url);
        ASSERT_EQ(direct.Count().value, 0);
    }
    std::string why;
    ASSERT_TRUE(m_pg.Exec(QStringLiteral("INSERT INTO entries (uuid, time_ms, kind, station, program, source, image) "
                                         "VALUES ('%1', %2, 2, 's', 'p', 'once', '\\x00')")
                              .arg(entry.id)
                              .arg(T0),
                          &why))
        << why;
    CHistoryDb db(file, m_url);
    EXPECT_EQ(db.Sync().value, 1);
    EXPECT_EQ(db.Pending().value, 0);
    EXPECT_EQ(OnServer()[QStringLiteral("once")], 1);
}


// ---- one view, paging, results -----------------------------------------------------

// Runs `sql` on the SQLite file `file` through a connection of the test's own.
bool RawSqlite(const QString& file, const QString& sql)
{
    const QString name = QStringLiteral("raw-sqlite");
    bool ok = false;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(file);
        if (raw.open()) {
            QSqlQuery query(raw);
            ok = query.exec(sql);
            query.finish();
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A server that refuses the connection at once: every entry waits in the
// outbox.
const QString NOWHERE = QStringLiteral("postgresql://quelmar@127.0.0.1:1/quelmar");

TEST(HistoryOutboxPages, EveryPageOfAWaitingOutboxIsDifferentAndEveryEntryReachable)
{
    QTemporaryDir dir;
    CHistoryDb db(dir.filePath(QStringLiteral("outbox.sqlite")), NOWHERE);
    for (int i = 0; i < 30; ++i) {
        HistoryEntry entry = Entry(HistoryKind::Read, T0 + i, QStringLiteral("e%1").arg(i));
        ASSERT_TRUE(db.Add(entry));
    }
    std::vector<QString> seen;
    for (int offset = 0; offset < 40; offset += 10) {
        const HistoryLoad page = db.Find(HistoryFilter(), offset, 10);
        EXPECT_FALSE(page.ok()) << "the server's absence is said";
        EXPECT_EQ(page.entries.size(), offset < 30 ? 10u : 0u) << offset;
        for (const HistoryEntry& e : page.entries)
            seen.push_back(e.source);
    }
    ASSERT_EQ(seen.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(seen[size_t(i)], QStringLiteral("e%1").arg(29 - i));
    // An offset without a limit: the rest.
    EXPECT_EQ(Sources(db.Find(HistoryFilter(), 25).entries),
              (std::vector<QString>{QStringLiteral("e4"), QStringLiteral("e3"), QStringLiteral("e2"),
                                    QStringLiteral("e1"), QStringLiteral("e0")}));
    EXPECT_EQ(db.Count().value, 30);
}

TEST_F(HistorySqlite, AnOffsetWithoutALimitGivesTheRest)
{
    CHistoryDb db(File());
    for (int i = 0; i < 5; ++i) {
        HistoryEntry entry = Entry(HistoryKind::Read, T0 + i, QStringLiteral("e%1").arg(i));
        ASSERT_TRUE(db.Add(entry));
    }
    const HistoryLoad rest = db.Find(HistoryFilter(), 2);
    EXPECT_TRUE(rest.ok()) << rest.error.toStdString();
    EXPECT_EQ(Sources(rest.entries),
              (std::vector<QString>{QStringLiteral("e2"), QStringLiteral("e1"), QStringLiteral("e0")}));
}

// A schema version that is no version is a damaged database: moved aside,
// and a new one started in which the entries are kept.
TEST_F(HistorySqlite, ASchemaVersionThatIsNoVersionIsADamagedFile)
{
    for (const char* version : {"abc", "-1", ""}) {
        QDir(QFileInfo(File()).path()).removeRecursively();
        {
            CHistoryDb db(File());
            HistoryEntry first = Entry(HistoryKind::Read, T0, QStringLiteral("first"));
            ASSERT_TRUE(db.Add(first));
        }
        ASSERT_TRUE(RawSqlite(File(), QStringLiteral("UPDATE meta SET value = '%1' WHERE key = 'schema'")
                                          .arg(QLatin1String(version))))
            << version;
        CHistoryDb db(File());
        HistoryEntry next = Entry(HistoryKind::Read, T0 + 1, QStringLiteral("next"));
        const HistoryResult added = db.Add(next);
        EXPECT_TRUE(added) << version << ": " << added.error.toStdString();
        const HistoryLoad loaded = db.Load();
        EXPECT_EQ(Sources(loaded.entries), std::vector<QString>{QStringLiteral("next")}) << version;
        ASSERT_FALSE(loaded.notes.empty()) << version;
        EXPECT_NE(loaded.notes[0].text.indexOf(QStringLiteral("was damaged")), -1) << loaded.notes[0].text.toStdString();
        EXPECT_EQ(QDir(QFileInfo(File()).path())
                      .entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files)
                      .size(),
                  1)
            << version;
        // And every program on the new file says so, not only the one that moved it.
        CHistoryDb other(File());
        const HistoryLoad again = other.Load();
        ASSERT_FALSE(again.notes.empty()) << version;
        EXPECT_EQ(again.notes[0].text, loaded.notes[0].text);
    }
}

TEST_F(HistorySqlite, AnEntryIsFoundByAUniquePrefixAndAnAmbiguousOneIsRefused)
{
    CHistoryDb db(File());
    HistoryEntry made = Entry(HistoryKind::Read, T0, QStringLiteral("made"));
    ASSERT_TRUE(db.Add(made));
    for (const char* id : {"abcd1111-0000-4000-8000-000000000001", "abcd2222-0000-4000-8000-000000000002"})
        ASSERT_TRUE(RawSqlite(File(), QStringLiteral("INSERT INTO entries (uuid, time_ms, kind, station, program, "
                                                     "source, image) VALUES ('%1', %2, 1, 's', 'p', 'planted', "
                                                     "zeroblob(50))")
                                          .arg(QLatin1String(id))
                                          .arg(T0 + 1)));
    db.Close();
    const HistoryValue<HistoryEntry> byPrefix = db.LoadEntry(made.id.left(8));
    ASSERT_TRUE(byPrefix) << byPrefix.error.toStdString();
    EXPECT_EQ(byPrefix.value, made);
    EXPECT_EQ(db.LoadEntry(QStringLiteral("ABCD1")).value.id, QStringLiteral("abcd1111-0000-4000-8000-000000000001"));
    const HistoryValue<HistoryEntry> ambiguous = db.LoadEntry(QStringLiteral("abcd"));
    EXPECT_FALSE(ambiguous);
    EXPECT_NE(ambiguous.error.indexOf(QStringLiteral("abcd1111-0000-4000-8000-000000000001, "
                                                     "abcd2222-0000-4000-8000-000000000002")),
              -1)
        << ambiguous.error.toStdString();
    for (const char* refused : {"abc", "ab%d", "zzzz"})
        EXPECT_NE(db.LoadEntry(QString::fromLatin1(refused)).error.indexOf(QStringLiteral("no such entry")), -1)
            << refused;
}

// An entry asked for in a history that cannot be opened: the reason, not
// "no such entry".
TEST_F(HistorySqlite, AnEntryOfAHistoryThatCannotBeOpenedSaysWhy)
{
    ASSERT_TRUE(QDir().mkpath(File()));
    CHistoryDb db(File());
    const HistoryValue<HistoryEntry> loaded = db.LoadEntry(QStringLiteral("0123abcd"));
    EXPECT_FALSE(loaded);
    EXPECT_NE(loaded.error.indexOf(QStringLiteral("is a folder")), -1) << loaded.error.toStdString();
    EXPECT_EQ(loaded.error.indexOf(QStringLiteral("no such entry")), -1) << loaded.error.toStdString();
}

TEST(HistoryUrl, APasswordNeverShowsEvenWhenTheAddressDoesNotParse)
{
    for (const char* url : {"postgresql://qa:secretpw@127.0.0.1:99999/quelmar",
                            "postgresql://qa:secretpw@db.example/quelmar", "postgresql://qa:secretpw@",
                            "postgres://qa:secretpw@host:5432/a/b"}) {
        const QString text = QString::fromLatin1(url);
        EXPECT_EQ(HistoryUrlWithoutPassword(text).indexOf(QStringLiteral("secretpw")), -1) << url;
        EXPECT_NE(HistoryUrlWithoutPassword(text).indexOf(QStringLiteral("qa@")), -1) << url;
        EXPECT_EQ(CHistoryDb(QString(), text).Where().indexOf(QStringLiteral("secretpw")), -1) << url;
        HistoryServer server;
        QString why;
        if (!ParseHistoryUrl(text, &server, &why))
            EXPECT_EQ(why.indexOf(QStringLiteral("secretpw")), -1) << url;
    }
    EXPECT_EQ(HistoryUrlWithoutPassword(QStringLiteral("postgresql://qa@host/db")),
              QStringLiteral("postgresql://qa@host/db"));
}

// Reads read the outbox and the server as one, and never send: the first
// list after the server is back already holds what waited.
TEST_F(HistoryOutbox, TheFirstListAfterTheServerIsBackHoldsTheOutbox)
{
    const QString file = m_dir.filePath(QStringLiteral("outbox.sqlite"));
    {
        CHistoryDb direct(m_dir.filePath(QStringLiteral("other.sqlite")), m_url);
        for (int i = 0; i < 2; ++i) {
            HistoryEntry entry = Entry(HistoryKind::Read, T0 + 10 * i, QStringLiteral("server %1").arg(i));
            ASSERT_TRUE(direct.Add(entry));
        }
    }
    {
        CHistoryDb away(file, NOWHERE);
        for (int i = 0; i < 3; ++i) {
            HistoryEntry entry = Entry(HistoryKind::Read, T0 + 10 * i + 5, QStringLiteral("waiting %1").arg(i));
            ASSERT_TRUE(away.Add(entry));
        }
    }
    CHistoryDb db(file, m_url);
    const std::vector<QString> all{QStringLiteral("waiting 2"), QStringLiteral("waiting 1"),
                                   QStringLiteral("server 1"), QStringLiteral("waiting 0"),
                                   QStringLiteral("server 0")};
    for (int pass = 0; pass < 2; ++pass) {
        const HistoryLoad first = db.Load();
        EXPECT_TRUE(first.ok()) << first.error.toStdString();
        EXPECT_EQ(Sources(first.entries), all) << pass;
        EXPECT_EQ(db.Count().value, 5);
        EXPECT_EQ(Sources(db.Find(HistoryFilter(), 1, 2).entries),
                  (std::vector<QString>{QStringLiteral("waiting 1"), QStringLiteral("server 1")}));
        EXPECT_EQ(db.Pending().value, 3) << "a read sent nothing";
    }
    EXPECT_EQ(db.Sync().value, 3);
    EXPECT_EQ(db.Pending().value, 0);
    EXPECT_EQ(Sources(db.Load().entries), all);
}

// A server that answers but takes no entries: each entry waits in the
// outbox with the server's reason in its words, and a read is an error.
TEST_F(HistoryOutbox, AServerThatTakesNoEntriesIsSaidInItsOwnWords)
{
    const QString file = m_dir.filePath(QStringLiteral("outbox.sqlite"));
    CHistoryDb db(file, m_url);
    HistoryEntry first = Entry(HistoryKind::Read, T0, QStringLiteral("first"));
    ASSERT_TRUE(db.Add(first));
    std::string why;
    ASSERT_TRUE(m_pg.Exec(QStringLiteral("DROP TABLE entries"), &why)) << why;
    for (int i = 0; i < 2; ++i) {
        HistoryEntry entry = Entry(HistoryKind::Written, T0 + 1 + i, QStringLiteral("next"));
        const HistoryResult added = db.Add(entry);
        ASSERT_TRUE(added) << added.error.toStdString();
        ASSERT_EQ(added.notes.size(), 1u);
        // In the server's plain words: not the statement Qt prepared, not
        // "syntax error at end of input" of the run after it.
        EXPECT_NE(added.notes[0].text.indexOf(QStringLiteral("(relation \"entries\" does not exist)")), -1)
            << added.notes[0].text.toStdString();
        for (const char* noise : {"syntax error", "LINE 1", "PREPARE", "ERROR:", "42P01"})
            EXPECT_EQ(added.notes[0].text.indexOf(QLatin1String(noise)), -1) << added.notes[0].text.toStdString();
    }
    EXPECT_EQ(db.Pending().value, 2);
    const HistoryLoad read = db.Load();
    EXPECT_NE(read.error.indexOf(QStringLiteral("does not exist")), -1) << read.error.toStdString();
    EXPECT_FALSE(db.Sync());
    EXPECT_EQ(db.Pending().value, 2);
}

} // namespace

namespace {

// Whatever address is chosen, the settings file never holds its password.
TEST(HistorySettings, TheStoredChoiceNeverHoldsAPassword)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("quelmar.conf"));
    for (const char* url : {"postgresql://qa:secretpw@db.example:5432/quelmar", "postgresql://qa:secretpw@db/quelmar",
                            "postgresql://qa:secretpw@127.0.0.1:99999/quelmar", "postgres://qa:secretpw@"}) {
        QString why;
        StoreHistoryDatabase(QString::fromLatin1(url), &why, settings);
        EXPECT_EQ(why.indexOf(QStringLiteral("secretpw")), -1) << url;
        EXPECT_EQ(ReadFile(settings).indexOf("secretpw"), -1) << url;
        EXPECT_EQ(StoredHistoryDatabase(settings).indexOf(QStringLiteral("secretpw")), -1) << url;
    }
}

// An entry the store refuses is never told as kept: no EntryAdded, and the
// reason.
TEST(HistoryJournal, ARefusedEntryIsNeverToldAsKept)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history.sqlite"));
    ASSERT_TRUE(QDir().mkpath(folder)); // a folder where the file belongs
    CHistoryDb store(folder);
    CConfigJournal journal(&store);
    int added = 0;
    QStringList failed;
    QObject::connect(&journal, &CConfigJournal::EntryAdded, [&added] { ++added; });
    QObject::connect(&journal, &CConfigJournal::EntryFailed, [&failed](const QString& why) { failed << why; });
    HistoryImage image = Image(1);
    RegisterImage registers{};
    std::copy(image.begin(), image.end(), registers.begin());
    journal.ConfigRead(registers.data());
    journal.WritesBegin("SET Speed");
    journal.Wrote(REG_SPEED, registers.data() + REG_SPEED, 2);
    journal.WritesEnd(registers.data());
    EXPECT_FALSE(journal.Record(MakeReadEntry(image, QStringLiteral("READ"))));
    EXPECT_EQ(added, 0);
    ASSERT_EQ(failed.size(), 3);
    for (const QString& why : failed)
        EXPECT_NE(why.indexOf(QStringLiteral("is a folder")), -1) << why.toStdString();
    EXPECT_FALSE(journal.LastError().isEmpty());
}

} // namespace

namespace {

// A disk that takes nothing more: the history is still read (read-only, with
// a note), and an entry is refused with the disk's reason.
TEST_F(HistorySqlite, ADiskThatTakesNothingStillLetsTheHistoryBeRead)
{
    {
        CHistoryDb db(File());
        for (int i = 0; i < 2; ++i) {
            HistoryEntry entry = Entry(HistoryKind::Read, T0 + i, QStringLiteral("e%1").arg(i));
            ASSERT_TRUE(db.Add(entry));
        }
    }
    const std::string report = RunInChild(1, [&] {
        CHistoryDb db(File());
        const HistoryLoad loaded = db.Load();
        std::string text = std::to_string(loaded.entries.size()) + "|" + loaded.error.toStdString() + "|";
        for (const HistoryNote& note : loaded.notes)
            text += note.text.toStdString();
        HistoryEntry entry = Entry(HistoryKind::Read, T0 + 5, QStringLiteral("refused"));
        return text + "|" + db.Add(entry).error.toStdString();
    });
    EXPECT_EQ(report.substr(0, 3), "2||") << report;
    EXPECT_THAT(report, ::testing::HasSubstr("can only be read here (File too large): new entries cannot be kept"));
    EXPECT_THAT(report, ::testing::EndsWith("|File too large")) << report;
    EXPECT_EQ(Sources(CHistoryDb(File()).Load().entries),
              (std::vector<QString>{QStringLiteral("e1"), QStringLiteral("e0")}));
}

} // namespace

namespace {

// The server killed while the outbox is being sent: every entry ends on the
// server exactly once, or still waits, and the next sync sends the rest.
TEST_F(HistoryOutbox, ServerKilledWhileTheOutboxIsSentLosesNothingAndDoublesNothing)
{
    CHistoryDb db(m_dir.filePath(QStringLiteral("outbox.sqlite")), m_url);
    ASSERT_EQ(Stop(), "");
    std::vector<QString> sources;
    for (int i = 0; i < 150; ++i) {
        HistoryEntry entry = Entry(HistoryKind::Written, T0 + i, QStringLiteral("waiting %1").arg(i));
        ASSERT_TRUE(db.Add(entry));
        sources.push_back(entry.source);
    }
    ASSERT_EQ(db.Pending().value, 150);
    ASSERT_EQ(Start(), "");
    std::string stopped;
    std::thread killer([&] {
        ::usleep(60000);
        stopped = Shell(PgDatabase::Control() + QStringLiteral(" kill"));
    });
    const HistoryValue<int> first = db.Sync();
    killer.join();
    m_stopped = true;
    ASSERT_EQ(stopped, "");
    const int waiting = db.Pending().value;
    RecordProperty("sent_before_the_kill", first.value);
    EXPECT_EQ(first.value + waiting, 150) << "sent " << first.value << ", waiting " << waiting;
    ASSERT_EQ(Start(), "");
    const HistoryValue<int> rest = db.Sync();
    EXPECT_TRUE(rest) << rest.error.toStdString();
    EXPECT_EQ(db.Pending().value, 0);
    const std::map<QString, int> server = OnServer();
    EXPECT_EQ(server.size(), sources.size());
    for (const QString& source : sources)
        EXPECT_EQ(server.count(source) ? server.at(source) : 0, 1) << source.toStdString();
}

} // namespace

namespace {

QStringList g_caught;
void Catch(QtMsgType, const QMessageLogContext&, const QString& text) { g_caught << text; }

// Qt SQL's own lines stay off the error stream (the history says each fault
// in its results, in its words); every other message goes through.
TEST(HistoryMessages, QtSqlLinesAreKeptOffTheErrorStream)
{
    const QtMessageHandler before = qInstallMessageHandler(Catch);
    {
        QTemporaryDir dir;
        CHistoryDb db(dir.filePath(QStringLiteral("history.sqlite")));
        {
            QSqlDatabase closed = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("never-opened"));
            QSqlQuery query(closed);
            query.exec(QStringLiteral("SELECT 1")); // "QSqlQuery::exec: database not open"
        }
        QSqlDatabase::removeDatabase(QStringLiteral("never-opened"));
        qWarning("a warning of the program's own");
    }
    // The history's filter stays installed, on top of this handler: put the
    // one before back under it.
    qInstallMessageHandler(before);
    EXPECT_EQ(g_caught, QStringList{QStringLiteral("a warning of the program's own")});
}

} // namespace
