#include "history/historydb.h"
#include "history/historysettings.h"
#include "history/historystore.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "base/atomicsave.h"

namespace {

// Old entries get the UUID of their old id in this namespace: the same on
// every import, on every station.
const QUuid IMPORT_NAMESPACE(QStringLiteral("6f1d2c4e-8b3a-4f5e-9c7d-2a1b0e3f4d5c"));

// SQLite's result codes that say the file is no (longer a) database.
const QString SQLITE_CORRUPT = QStringLiteral("11");
const QString SQLITE_NOTADB = QStringLiteral("26");

QString ErrorText(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    return text;
}


// Why the folder of `file` takes no bytes, in the system's words ("No space
// left on device", "Read-only file system", "File too large"), or a null
// string when it takes them: SQLite says only "disk I/O error" or "database
// or disk is full". A small file of its own is made beside `file` (a new
// name, never through a link), written, flushed and removed.
QString SystemReason(const QString& file)
{
    QByteArray probe = QFile::encodeName(file + QStringLiteral(".probe-XXXXXX"));
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return QString::fromStdString(SaveResult::FromErrno(errno).error());
    const QByteArray block(4096, '\0');
    int error = 0;
    for (qsizetype done = 0; done < block.size() && error == 0;) {
        const ssize_t n = ::write(fd, block.constData() + done, size_t(block.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(probe.constData());
    return error == 0 ? QString() : QString::fromStdString(SaveResult::FromErrno(error).error());
}

QString UrlWithoutPassword(const QString& url)
{
    QUrl parsed(url);
    if (!parsed.isValid())
        return url;
    parsed.setPassword(QString());
    return parsed.toString();
}

// The schema, version by version: each list brings the one before it to its
// version. {SEQ} and {BLOB} are the column types of the driver.
struct Migration {
    int version;
    std::vector<const char*> statements;
};

const std::vector<Migration>& Migrations()
{
    static const std::vector<Migration> migrations = {
        {1,
         {"CREATE TABLE entries ("
          " seq {SEQ},"
          " uuid TEXT NOT NULL UNIQUE,"
          " time_ms BIGINT NOT NULL,"
          " kind INTEGER NOT NULL,"
          " station TEXT NOT NULL,"
          " program TEXT NOT NULL,"
          " source TEXT NOT NULL,"
          " image {BLOB} NOT NULL)",
          "CREATE INDEX entries_by_time ON entries (time_ms, seq)",
          "CREATE INDEX entries_by_station ON entries (station, time_ms)",
          "CREATE TABLE writes ("
          " uuid TEXT NOT NULL,"
          " n INTEGER NOT NULL,"
          " address INTEGER NOT NULL,"
          " bytes {BLOB} NOT NULL,"
          " outcome TEXT NOT NULL,"
          " PRIMARY KEY (uuid, n))"}},
        // Health checks (kind 4) keep their report as JSON; null for the other kinds.
        {2, {"ALTER TABLE entries ADD COLUMN report TEXT"}},
    };
    return migrations;
}

std::atomic<int> g_connections{0};

// The readable entries of the old history folder, oldest first, and the
// number of "*.dat" files that could not be read. Reads only: the folder,
// its index included, stays as it is.
std::vector<HistoryEntry> ReadOldFolder(const QString& folder, int* skipped)
{
    std::vector<HistoryEntry> entries;
    QStringList names = QDir(folder).entryList({QStringLiteral("*.dat")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    names.sort();
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString id = name.chopped(4);
        QFile file(path);
        HistoryDecoded decoded;
        decoded.problem = HistoryProblem::Unreadable;
        // Links, folders and devices are not entry files, whatever they lead to.
        if (NotAFile(path).isNull() && ParseHistoryId(id) && file.open(QIODevice::ReadOnly)
            && file.size() <= HISTORY_MAX_ENTRY_FILE)
            decoded = DecodeHistoryEntry(file.readAll(), id);
        if (decoded.problem == HistoryProblem::None)
            entries.push_back(std::move(decoded.entry));
        else
            ++*skipped;
    }
    return entries;
}

} // namespace

QSqlDatabase HistoryServerConnection(const HistoryServer& server, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.user);
    db.setPassword(server.password);
    db.setDatabaseName(server.database);
    db.setConnectOptions(QStringLiteral("connect_timeout=3"));
    return db;
}

// One connection: the SQLite file or the PostgreSQL server, opened when
// first needed and again after it was lost.
class CHistoryDb::Link {
public:
    Link(bool sqlite, QString target)
        : m_sqlite(sqlite)
        , m_target(std::move(target))
        , m_name(QStringLiteral("quelmar-history-%1").arg(++g_connections))
    {
    }

    ~Link() { Close(); }

    bool IsSqlite() const { return m_sqlite; }

    void Close()
    {
        if (!m_open && !QSqlDatabase::contains(m_name))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_open = false;
    }

    QSqlDatabase Db() const { return QSqlDatabase::database(m_name, false); }

    // Open and at the current schema; false with why not. Notes receive what
    // was done about a damaged file.
    static constexpr int BUSY_ATTEMPTS = 100;
    static constexpr useconds_t BUSY_PAUSE_US = 20000;

    bool Ready(QString* why, std::vector<HistoryNote>* notes)
    {
        if (m_open && Db().isOpen())
            return true;
        Close();
        if (!Open(why))
            return false;
        // Checked once; opened again after Close (the History window's reader
        // lets go of the file whenever it is idle) it is not read through
        // again, unless a failure came between.
        if (m_sqlite && !m_checked) {
            QString damage;
            if (Damaged(&damage)) {
                Close();
                const QString aside = m_target + QStringLiteral(".damaged-")
                    + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss.zzzZ"));
                if (!MoveAside(aside)) {
                    *why = QStringLiteral("the database is damaged (%1) and could not be moved aside").arg(damage);
                    return false;
                }
                notes->push_back({QFileInfo(m_target).fileName(), HistoryProblem::Corrupt,
                                  QStringLiteral("The history database \"%1\" was damaged (%2); it was moved to \"%3\" "
                                                 "and a new one was started.")
                                      .arg(m_target, damage, aside)});
                if (!Open(why))
                    return false;
            }
        }
        // Programs that open a new file at once: the one that turns it to
        // WAL needs the file alone, and SQLite refuses the others at once
        // ("database is locked") without waiting out the busy time-out.
        // They try again after a moment.
        for (int attempt = 0; !Prepare(why) || !Migrate(why); ++attempt) {
            if (!m_sqlite || attempt >= BUSY_ATTEMPTS || !why->contains(QLatin1String("database is locked"))) {
                Close();
                return false;
            }
            ::usleep(BUSY_PAUSE_US);
        }
        m_open = true;
        m_checked = true;
        return true;
    }

    // Runs `sql`; false with the reason.
    bool Exec(const QString& sql, QString* why)
    {
        QSqlQuery query(Db());
        if (query.exec(sql))
            return true;
        *why = ErrorText(query.lastError());
        return false;
    }

    bool Begin(QString* why) { return Exec(m_sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), why); }
    bool Commit(QString* why) { return Exec(QStringLiteral("COMMIT"), why); }
    void Rollback()
    {
        QString ignored;
        Exec(QStringLiteral("ROLLBACK"), &ignored);
    }

    // A lost server connection, or a file the disk refused, is opened again
    // by the next Ready: the next entry starts over.
    void Failed()
    {
        m_checked = false;
        Close();
    }

    // Inserts `entry` unless its UUID is there already (`inserted` says
    // which), inside a transaction the caller holds.
    bool InsertRows(const HistoryEntry& entry, bool* inserted, QString* why)
    {
        QSqlQuery query(Db());
        query.prepare(QStringLiteral(
            "INSERT INTO entries (uuid, time_ms, kind, station, program, source, image, report) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uuid) DO NOTHING"));
        query.addBindValue(entry.id);
        query.addBindValue(entry.time.toMSecsSinceEpoch());
        query.addBindValue(int(entry.kind));
        query.addBindValue(entry.station);
        query.addBindValue(entry.program);
        query.addBindValue(entry.source);
        query.addBindValue(QByteArray(reinterpret_cast<const char*>(entry.image.data()), int(entry.image.size())));
        query.addBindValue(entry.report.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(entry.report));
        if (!query.exec()) {
            *why = ErrorText(query.lastError());
            return false;
        }
        *inserted = query.numRowsAffected() > 0;
        if (!*inserted || entry.writes.empty())
            return true;
        QSqlQuery write(Db());
        write.prepare(QStringLiteral("INSERT INTO writes (uuid, n, address, bytes, outcome) VALUES (?, ?, ?, ?, 'ok')"));
        for (size_t n = 0; n < entry.writes.size(); ++n) {
            const HistoryWrite& w = entry.writes[n];
            write.addBindValue(entry.id);
            write.addBindValue(int(n));
            write.addBindValue(int(w.address));
            write.addBindValue(QByteArray(reinterpret_cast<const char*>(w.bytes.data()), int(w.bytes.size())));
            if (!write.exec()) {
                *why = ErrorText(write.lastError());
                return false;
            }
        }
        return true;
    }

    // The same in a transaction of its own.
    bool Insert(const HistoryEntry& entry, bool* inserted, QString* why)
    {
        if (!Begin(why)) {
            Failed();
            return false;
        }
        if (InsertRows(entry, inserted, why) && Commit(why))
            return true;
        Rollback();
        Failed();
        return false;
    }

    // A LIKE pattern for `text` anywhere, in any case. Plain text, not a
    // pattern: the wildcards and the escape are matched as themselves.
    static QString LikePattern(QString text)
    {
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('%'), QStringLiteral("\\%"))
            .replace(QLatin1Char('_'), QStringLiteral("\\_"));
        return QLatin1Char('%') + text.toLower() + QLatin1Char('%');
    }

    // The WHERE clause of `filter` and its values.
    QString Where(const HistoryFilter& filter, QVariantList* values) const
    {
        // SQLite's LIKE ignores the case of ASCII letters, as its LOWER
        // does; PostgreSQL's heeds it. Without LOWER SQLite scans the rows
        // several times faster.
        const auto lower = [this](const char* column) {
            return m_sqlite ? QString::fromLatin1(column) : QStringLiteral("LOWER(%1)").arg(QLatin1String(column));
        };
        QStringList terms;
        if (filter.since.isValid()) {
            terms << QStringLiteral("time_ms >= ?");
            values->append(filter.since.toMSecsSinceEpoch());
        }
        if (filter.until.isValid()) {
            terms << QStringLiteral("time_ms < ?");
            values->append(filter.until.toMSecsSinceEpoch());
        }
        if (filter.kinds != 0) {
            QStringList kinds;
            for (int k = 1; k < 32; ++k)
                if (filter.kinds & (1u << k))
                    kinds << QString::number(k);
            terms << QStringLiteral("kind IN (%1)").arg(kinds.isEmpty() ? QStringLiteral("0") : kinds.join(','));
        }
        if (!filter.station.isEmpty()) {
            terms << QStringLiteral("station = ?");
            values->append(filter.station);
        }
        if (!filter.source.isEmpty()) {
            terms << lower("source") + QStringLiteral(" LIKE ? ESCAPE '\\'");
            values->append(LikePattern(filter.source));
        }
        if (!filter.text.isEmpty()) {
            const QString pattern = LikePattern(filter.text);
            terms << QStringLiteral("(%1 LIKE ? ESCAPE '\\' OR %2 LIKE ? ESCAPE '\\' OR %3 LIKE ? ESCAPE '\\')")
                         .arg(lower("source"), lower("program"), lower("station"));
            values->append(pattern);
            values->append(pattern);
            values->append(pattern);
        }
        return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    }

    // The entries of `filter`, newest first; with their writes when `whole`.
    bool Select(const HistoryFilter& filter, int offset, int limit, bool whole, std::vector<HistoryEntry>* entries,
                QString* why)
    {
        QVariantList values;
        QString sql = QStringLiteral("SELECT uuid, time_ms, kind, station, program, source%1 FROM entries")
                          .arg(whole ? QStringLiteral(", image, report") : QString())
            + Where(filter, &values) + QStringLiteral(" ORDER BY time_ms DESC, seq DESC");
        if (limit >= 0)
            sql += QStringLiteral(" LIMIT %1").arg(limit);
        if (offset > 0)
            sql += QStringLiteral(" OFFSET %1").arg(offset);
        QSqlQuery query(Db());
        query.setForwardOnly(true);
        query.prepare(sql);
        for (const QVariant& v : values)
            query.addBindValue(v);
        if (!query.exec()) {
            *why = ErrorText(query.lastError());
            Failed();
            return false;
        }
        const size_t first = entries->size();
        while (query.next()) {
            HistoryEntry entry;
            entry.id = query.value(0).toString();
            entry.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
            entry.kind = static_cast<HistoryKind>(query.value(2).toInt());
            entry.station = query.value(3).toString();
            entry.program = query.value(4).toString();
            entry.source = query.value(5).toString();
            if (whole) {
                const QByteArray image = query.value(6).toByteArray();
                std::copy_n(image.constData(), std::min<size_t>(image.size(), entry.image.size()), entry.image.begin());
                entry.report = query.value(7).toString();
            }
            entries->push_back(std::move(entry));
        }
        if (query.lastError().isValid()) {
            *why = ErrorText(query.lastError());
            Failed();
            return false;
        }
        if (!whole || entries->size() == first)
            return true;

        // The writes of the entries just read, by UUID.
        std::map<QString, HistoryEntry*> byId;
        for (size_t i = first; i < entries->size(); ++i)
            if ((*entries)[i].kind != HistoryKind::Read && (*entries)[i].kind != HistoryKind::Checked)
                byId[(*entries)[i].id] = &(*entries)[i];
        if (byId.empty())
            return true;
        QSqlQuery writes(Db());
        writes.setForwardOnly(true);
        // In chunks: both databases limit the values of one statement.
        auto it = byId.begin();
        while (it != byId.end()) {
            QStringList marks;
            QVariantList ids;
            for (int n = 0; n < 500 && it != byId.end(); ++n, ++it) {
                marks << QStringLiteral("?");
                ids << it->first;
            }
            writes.prepare(QStringLiteral("SELECT uuid, address, bytes FROM writes WHERE uuid IN (%1) ORDER BY uuid, n")
                               .arg(marks.join(',')));
            for (const QVariant& id : ids)
                writes.addBindValue(id);
            if (!writes.exec()) {
                *why = ErrorText(writes.lastError());
                Failed();
                return false;
            }
            while (writes.next()) {
                const auto owner = byId.find(writes.value(0).toString());
                if (owner == byId.end())
                    continue;
                const QByteArray bytes = writes.value(2).toByteArray();
                owner->second->writes.push_back(
                    {static_cast<uint8_t>(writes.value(1).toInt()), std::vector<uint8_t>(bytes.begin(), bytes.end())});
            }
        }
        return true;
    }

    bool CountOf(const HistoryFilter& filter, int* count, QString* why)
    {
        QVariantList values;
        QSqlQuery query(Db());
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM entries") + Where(filter, &values));
        for (const QVariant& v : values)
            query.addBindValue(v);
        if (!query.exec() || !query.next()) {
            *why = ErrorText(query.lastError());
            Failed();
            return false;
        }
        *count = query.value(0).toInt();
        return true;
    }

    // Deletes the entries of `ids`, inside a transaction the caller holds.
    bool DeleteIds(const QVariantList& ids, QString* why)
    {
        QStringList marks;
        for (int i = 0; i < ids.size(); ++i)
            marks << QStringLiteral("?");
        for (const char* table : {"writes", "entries"}) {
            QSqlQuery query(Db());
            query.prepare(QStringLiteral("DELETE FROM %1 WHERE uuid IN (%2)")
                              .arg(QLatin1String(table), marks.join(',')));
            for (const QVariant& id : ids)
                query.addBindValue(id);
            if (!query.exec()) {
                *why = ErrorText(query.lastError());
                return false;
            }
        }
        return true;
    }

    bool Meta(const QString& key, QString* value, QString* why)
    {
        QSqlQuery query(Db());
        query.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
        query.addBindValue(key);
        if (!query.exec()) {
            *why = ErrorText(query.lastError());
            return false;
        }
        *value = query.next() ? query.value(0).toString() : QString();
        return true;
    }

    bool SetMeta(const QString& key, const QString& value, QString* why)
    {
        QSqlQuery query(Db());
        query.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
        query.addBindValue(key);
        query.addBindValue(value);
        if (query.exec())
            return true;
        *why = ErrorText(query.lastError());
        return false;
    }

private:
    bool Open(QString* why)
    {
        QSqlDatabase db;
        if (m_sqlite) {
            const QString notAFile = NotAFile(m_target);
            if (!notAFile.isNull()) {
                *why = QStringLiteral("\"%1\" is %2; it was left as it is").arg(m_target, notAFile);
                return false;
            }
            const QString folder = QFileInfo(m_target).absolutePath();
            if (!QDir().mkpath(folder)) {
                *why = QStringLiteral("the folder \"%1\" could not be made").arg(folder);
                return false;
            }
            if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
                *why = QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite)");
                return false;
            }
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(m_target);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        } else {
            HistoryServer server;
            if (!ParseHistoryUrl(m_target, &server, why))
                return false;
            if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
                *why = QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
                return false;
            }
            db = HistoryServerConnection(server, m_name);
        }
        if (!db.open()) {
            *why = ErrorText(db.lastError());
            db = QSqlDatabase();
            Close();
            return false;
        }
        return true;
    }

    // SQLite's quick check says the file is no sound database.
    bool Damaged(QString* what)
    {
        QSqlQuery query(Db());
        if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
            const QString code = query.lastError().nativeErrorCode();
            *what = ErrorText(query.lastError());
            return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
        }
        if (!query.next())
            return false;
        const QString result = query.value(0).toString();
        *what = result;
        return result != QLatin1String("ok");
    }

    // Renames the file and its journal out of the way.
    bool MoveAside(const QString& aside)
    {
        if (::rename(QFile::encodeName(m_target).constData(), QFile::encodeName(aside).constData()) != 0)
            return false;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            const QByteArray from = QFile::encodeName(m_target + QLatin1String(suffix));
            const QByteArray to = QFile::encodeName(aside + QLatin1String(suffix));
            ::rename(from.constData(), to.constData());
        }
        return true;
    }

    bool Prepare(QString* why)
    {
        if (m_sqlite) {
            QSqlQuery query(Db());
            // WAL lets readers go on while one writes; FULL makes a commit
            // outlive a power cut.
            if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()) {
                *why = ErrorText(query.lastError());
                return false;
            }
            return Exec(QStringLiteral("PRAGMA synchronous=FULL"), why);
        }
        return Exec(QStringLiteral("SET client_min_messages TO WARNING"), why);
    }

    // Brings the schema to SCHEMA_VERSION in one transaction; two programs
    // opening a new database at once take turns.
    bool Migrate(QString* why)
    {
        if (!Begin(why))
            return false;
        if (!m_sqlite && !Exec(QStringLiteral("SELECT pg_advisory_xact_lock(7216004)"), why)) {
            Rollback();
            return false;
        }
        QString version;
        if (!Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"), why)
            || !Meta(QStringLiteral("schema"), &version, why)) {
            Rollback();
            return false;
        }
        const int current = version.isEmpty() ? 0 : version.toInt();
        if (current > CHistoryDb::SCHEMA_VERSION || (!version.isEmpty() && current <= 0)) {
            Rollback();
            *why = QStringLiteral("the database has schema %1, made by a later Quelmar (this one knows %2); it was "
                                  "left as it is")
                       .arg(version)
                       .arg(CHistoryDb::SCHEMA_VERSION);
            return false;
        }
        for (const Migration& migration : Migrations()) {
            if (migration.version <= current)
                continue;
            for (const char* statement : migration.statements) {
                QString sql = QString::fromLatin1(statement);
                sql.replace(QStringLiteral("{SEQ}"),
                            m_sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY"));
                sql.replace(QStringLiteral("{BLOB}"), m_sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
                if (!Exec(sql, why)) {
                    Rollback();
                    return false;
                }
            }
            if (!SetMeta(QStringLiteral("schema"), QString::number(migration.version), why)) {
                Rollback();
                return false;
            }
        }
        if (Commit(why))
            return true;
        Rollback();
        return false;
    }

    bool m_sqlite;
    QString m_target;
    QString m_name;
    bool m_open = false;
    bool m_checked = false; // SQLite's quick check passed since the last failure
};

// ---- free functions ------------------------------------------------------------

QString HistoryDatabaseFile(bool simulated)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return data
        + (simulated ? QStringLiteral("/quelmar/history-simulated.sqlite") : QStringLiteral("/quelmar/history.sqlite"));
}

QString HistoryDatabaseUrl(const QString& option)
{
    return ChooseHistoryDatabase(option, StoredHistoryDatabase()).url;
}

bool ParseHistoryUrl(const QString& url, HistoryServer* server, QString* why)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    QString problem;
    if (!parsed.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
        problem = QStringLiteral("not a postgresql://USER@HOST:PORT/DB address");
    else if (parsed.host().isEmpty())
        problem = QStringLiteral("no host");
    else if (parsed.userName().isEmpty())
        problem = QStringLiteral("no user");
    else if (parsed.path().size() < 2 || parsed.path().indexOf(QLatin1Char('/'), 1) >= 0)
        problem = QStringLiteral("no database name");
    if (!problem.isEmpty()) {
        if (why)
            *why = QStringLiteral("\"%1\": %2").arg(UrlWithoutPassword(url), problem);
        return false;
    }
    server->user = parsed.userName();
    server->password = parsed.password();
    server->host = parsed.host();
    server->port = parsed.port(5432);
    server->database = parsed.path().mid(1);
    return true;
}

// ---- the store -------------------------------------------------------------------

CHistoryDb::CHistoryDb(const QString& file, const QString& url, const QString& program)
    : m_file(file)
    , m_url(url)
    , m_program(program)
    , m_station(QSysInfo::machineHostName())
{
    if (m_url.isEmpty()) {
        m_main = std::make_unique<Link>(true, m_file);
    } else {
        m_main = std::make_unique<Link>(false, m_url);
        m_outbox = std::make_unique<Link>(true, m_file);
    }
}

CHistoryDb::~CHistoryDb() = default;

void CHistoryDb::UseDatabase(const QString& url)
{
    Close();
    m_url = url;
    m_main.reset();
    m_outbox.reset();
    if (m_url.isEmpty()) {
        m_main = std::make_unique<Link>(true, m_file);
    } else {
        m_main = std::make_unique<Link>(false, m_url);
        m_outbox = std::make_unique<Link>(true, m_file);
    }
    m_problem.clear();
}

void CHistoryDb::Close()
{
    m_main->Close();
    if (m_outbox)
        m_outbox->Close();
}

QString CHistoryDb::Where() const { return m_url.isEmpty() ? m_file : UrlWithoutPassword(m_url); }

CHistoryDb::Link* CHistoryDb::Main()
{
    if (m_url.isEmpty() && m_file.isEmpty()) {
        m_problem = QStringLiteral("no data folder");
        return nullptr;
    }
    QString why;
    if (m_main->Ready(&why, &m_openNotes))
        return m_main.get();
    m_problem = why;
    return nullptr;
}

CHistoryDb::Link* CHistoryDb::Local()
{
    if (!m_outbox)
        return Main();
    if (m_file.isEmpty()) {
        m_problem = QStringLiteral("no data folder");
        return nullptr;
    }
    QString why;
    if (m_outbox->Ready(&why, &m_openNotes))
        return m_outbox.get();
    m_problem = why;
    return nullptr;
}

bool CHistoryDb::Add(HistoryEntry& entry, QString* error)
{
    HistoryEntry stored = entry;
    const QDateTime time = stored.time.isValid() ? stored.time : QDateTime::currentDateTimeUtc();
    stored.time = QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), Qt::UTC);
    stored.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    stored.station = m_station;
    stored.program = m_program;
    HistoryEntry checked = stored;
    if (checked.kind == HistoryKind::Restored)
        checked.kind = HistoryKind::Written;
    QString failure;
    if (checked.kind == HistoryKind::Checked) {
        // The configuration read at the check's start: a read, with its report.
        if (checked.report.isEmpty())
            failure = QStringLiteral("a check without its report");
        checked.kind = HistoryKind::Read;
        checked.report.clear();
    }
    if (failure.isEmpty())
        failure = HistoryEntryProblem(checked);
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    bool inserted = false;
    if (Link* main = Main()) {
        if (m_outbox)
            SendPending();
        if (main->Insert(stored, &inserted, &failure)) {
            m_problem.clear();
            entry = stored;
            return true;
        }
        m_problem = failure;
    } else {
        failure = m_problem;
    }
    // The file's failure in the disk's own words where the disk refused it:
    // SQLite says only "disk I/O error" or "database or disk is full".
    const auto fileFailure = [this](const QString& sqlite) {
        const QString system = m_file.isEmpty() ? QString() : SystemReason(m_file);
        return system.isNull() ? sqlite : system;
    };
    if (m_outbox) {
        // The server did not take it: kept here until it does.
        QString local;
        if (Link* outbox = Local()) {
            if (outbox->Insert(stored, &inserted, &local)) {
                entry = stored;
                return true;
            }
        } else {
            local = m_problem;
        }
        failure = QStringLiteral("%1; and the outbox \"%2\": %3").arg(failure, m_file, fileFailure(local));
    } else {
        failure = fileFailure(failure);
    }
    if (error)
        *error = failure;
    return false;
}

int CHistoryDb::Pending()
{
    if (!m_outbox)
        return 0;
    Link* outbox = Local();
    int count = 0;
    QString why;
    return outbox && outbox->CountOf(HistoryFilter(), &count, &why) ? count : 0;
}

int CHistoryDb::SendPending(QString* error)
{
    if (!m_outbox)
        return 0;
    QString why;
    Link* outbox = Local();
    Link* main = outbox ? Main() : nullptr;
    if (!outbox || !main) {
        if (error)
            *error = m_problem;
        return -1;
    }
    // Oldest first, a few at a time; each is removed from the outbox only
    // once the server has it, and the server keeps no UUID twice, so a
    // connection lost between the two sends it again harmlessly.
    int sent = 0;
    for (;;) {
        std::vector<HistoryEntry> batch;
        if (!outbox->Select(HistoryFilter(), 0, 100, true, &batch, &why))
            break;
        if (batch.empty())
            return sent;
        std::reverse(batch.begin(), batch.end());
        for (const HistoryEntry& entry : batch) {
            bool inserted = false;
            if (!main->Insert(entry, &inserted, &why)) {
                if (error)
                    *error = why;
                return -1;
            }
            if (!outbox->Begin(&why))
                break;
            if (!outbox->DeleteIds({entry.id}, &why) || !outbox->Commit(&why)) {
                outbox->Rollback();
                break;
            }
            ++sent;
        }
    }
    if (error)
        *error = why;
    return -1;
}

std::vector<HistoryNote> CHistoryDb::Notes()
{
    std::vector<HistoryNote> notes = m_openNotes;
    if (Link* local = Local()) {
        QString note;
        QString why;
        if (local->Meta(QStringLiteral("import_note"), &note, &why) && !note.isEmpty())
            notes.push_back({QString(), HistoryProblem::None, note});
    }
    return notes;
}

HistoryLoad CHistoryDb::Find(const HistoryFilter& filter, int offset, int limit)
{
    HistoryLoad result;
    QString why;
    Link* main = Main();
    if (main) {
        if (!main->Select(filter, offset, limit, true, &result.entries, &why))
            result.notes.push_back({QString(), HistoryProblem::Unreadable,
                                    QStringLiteral("Reading the history \"%1\" failed: %2.").arg(Where(), why)});
    } else {
        result.notes.push_back({QString(), HistoryProblem::Unreadable,
                                QStringLiteral("The history \"%1\" could not be opened: %2.").arg(Where(), m_problem)});
    }
    if (m_outbox) {
        if (main)
            SendPending();
        std::vector<HistoryEntry> waiting;
        Link* outbox = Local();
        if (outbox && outbox->Select(filter, 0, limit < 0 ? -1 : offset + limit, true, &waiting, &why)
            && !waiting.empty()) {
            result.notes.push_back({QString(), HistoryProblem::None,
                                    QStringLiteral("%1 entries made on this station wait in \"%2\" to be sent to the "
                                                   "shared history.")
                                        .arg(waiting.size())
                                        .arg(m_file)});
            result.entries.insert(result.entries.end(), waiting.begin(), waiting.end());
            std::stable_sort(result.entries.begin(), result.entries.end(),
                             [](const HistoryEntry& a, const HistoryEntry& b) { return a.time > b.time; });
            if (limit >= 0 && result.entries.size() > size_t(limit))
                result.entries.resize(size_t(limit));
        }
    }
    std::vector<HistoryNote> notes = Notes();
    result.notes.insert(result.notes.begin(), notes.begin(), notes.end());
    return result;
}

int CHistoryDb::Count(const HistoryFilter& filter)
{
    int count = 0;
    QString why;
    if (Link* main = Main())
        main->CountOf(filter, &count, &why);
    if (m_outbox) {
        int waiting = 0;
        if (Link* outbox = Local(); outbox && outbox->CountOf(filter, &waiting, &why))
            count += waiting;
    }
    return count;
}

HistoryList CHistoryDb::List(const HistoryFilter& filter, int limit)
{
    HistoryList result;
    HistoryLoad loaded;
    QString why;
    Link* main = Main();
    if (!main || !main->Select(filter, 0, limit, false, &loaded.entries, &why))
        result.notes.push_back({QString(), HistoryProblem::Unreadable,
                                QStringLiteral("Reading the history \"%1\" failed: %2.")
                                    .arg(Where(), main ? why : m_problem)});
    if (m_outbox)
        if (Link* outbox = Local())
            outbox->Select(filter, 0, limit, false, &loaded.entries, &why);
    std::stable_sort(loaded.entries.begin(), loaded.entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.time > b.time; });
    if (limit >= 0 && loaded.entries.size() > size_t(limit))
        loaded.entries.resize(size_t(limit));
    for (const HistoryEntry& entry : loaded.entries) {
        HistorySummary summary;
        summary.id = entry.id;
        summary.time = entry.time;
        summary.kind = entry.kind;
        summary.source = entry.source;
        result.entries.push_back(summary);
    }
    return result;
}

bool CHistoryDb::LoadEntry(const QString& id, HistoryEntry* entry, HistoryNote* note)
{
    QString why = QStringLiteral("no such entry");
    for (Link* link : {Main(), m_outbox ? Local() : nullptr}) {
        if (!link)
            continue;
        QSqlQuery query(link->Db());
        query.prepare(QStringLiteral("SELECT time_ms FROM entries WHERE uuid = ?"));
        query.addBindValue(id);
        if (!query.exec()) {
            why = ErrorText(query.lastError());
            continue;
        }
        if (!query.next())
            continue;
        HistoryFilter at;
        at.since = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        at.until = at.since.addMSecs(1);
        std::vector<HistoryEntry> found;
        if (!link->Select(at, 0, -1, true, &found, &why))
            continue;
        for (HistoryEntry& candidate : found) {
            if (candidate.id == id) {
                *entry = std::move(candidate);
                return true;
            }
        }
    }
    if (note)
        *note = {id, HistoryProblem::Unreadable, QStringLiteral("The history entry \"%1\": %2.").arg(id, why)};
    return false;
}

int CHistoryDb::RemoveOlderThan(const QDateTime& cutoff, QString* error, const std::function<bool(int, int)>& progress)
{
    if (!cutoff.isValid())
        return 0;
    HistoryFilter older;
    older.until = cutoff;
    int removed = 0;
    QString why;
    for (Link* link : {Main(), m_outbox ? Local() : nullptr}) {
        if (!link)
            continue;
        std::vector<HistoryEntry> doomed;
        if (!link->Select(older, 0, -1, false, &doomed, &why))
            break;
        if (doomed.empty())
            continue;
        if (!link->Begin(&why))
            break;
        bool ok = true;
        const int total = int(doomed.size());
        for (int done = 0; ok && done < total;) {
            QVariantList ids;
            for (int n = 0; n < 500 && done < total; ++n, ++done)
                ids << doomed[size_t(done)].id;
            ok = link->DeleteIds(ids, &why);
            if (ok && progress && !progress(done, total)) {
                why = QStringLiteral("cancelled");
                ok = false;
            }
        }
        if (ok && link->Commit(&why)) {
            removed += total;
            continue;
        }
        link->Rollback();
        if (error)
            *error = why;
        return -1;
    }
    if (!why.isEmpty() && removed == 0 && error)
        *error = why;
    return removed;
}

int CHistoryDb::ImportFolder(const QString& folder)
{
    Link* local = Local();
    QString why;
    QString done;
    if (!local || !local->Meta(QStringLiteral("import_done"), &done, &why) || !done.isEmpty())
        return -1;
    int imported = 0;
    int skipped = 0;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        std::vector<HistoryEntry> old = ReadOldFolder(folder, &skipped);
        Link* target = Main() ? m_main.get() : local;
        if (!target->Begin(&why))
            return -1;
        // One transaction for the lot: a kill imports all or nothing, and the
        // next start tries again.
        for (HistoryEntry& entry : old) {
            entry.id = QUuid::createUuidV5(IMPORT_NAMESPACE, entry.id).toString(QUuid::WithoutBraces);
            entry.station = m_station;
            entry.program = QStringLiteral("imported");
            bool inserted = false;
            if (!target->InsertRows(entry, &inserted, &why)) {
                target->Rollback();
                return -1;
            }
            if (inserted)
                ++imported;
        }
        if (!target->Commit(&why)) {
            target->Rollback();
            return -1;
        }
    }
    QString note;
    if (imported > 0 || skipped > 0) {
        note = QStringLiteral("%1 from the history folder \"%2\" were imported; the folder was left as it is.")
                   .arg(imported == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(imported),
                        folder);
        if (skipped > 0)
            note += skipped == 1 ? QStringLiteral(" 1 file could not be read and was left out.")
                                 : QStringLiteral(" %1 files could not be read and were left out.").arg(skipped);
    }
    if (!local->Begin(&why))
        return imported;
    if (!local->SetMeta(QStringLiteral("import_done"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                        &why)
        || !local->SetMeta(QStringLiteral("import_note"), note, &why) || !local->Commit(&why))
        local->Rollback();
    return imported;
}
