#include "history/historydb.h"
#include "history/historysettings.h"
#include "history/historystore.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QtGlobal>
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
    // PostgreSQL's "ERROR:  relation "entries" does not exist\nLINE 1: PREPARE
    // qpsqlpstmt_2 AS ... (42P01)" in its plain words: the first line,
    // without the severity and the code.
    const qsizetype line = text.indexOf(QLatin1String("\nLINE "));
    if (line >= 0)
        text.truncate(line);
    for (const char* severity : {"ERROR:", "FATAL:", "PANIC:"})
        if (text.startsWith(QLatin1String(severity)))
            text = text.mid(qsizetype(std::strlen(severity))).trimmed();
    const QString code = error.nativeErrorCode();
    if (!code.isEmpty() && text.endsWith(QStringLiteral("(%1)").arg(code)))
        text.chop(code.size() + 2);
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    // One line: the servers' messages come in several, indented.
    return text.simplified();
}


// Why the folder of `file` takes no bytes, in the system's words ("No space
// left on device", "Read-only file system", "File too large"), or a null
// string when it takes them: SQLite says only "disk I/O error" or "database
// or disk is full". A small file of its own is made beside `file` (a new
// name, never through a link), written, flushed and removed.
QString SystemReason(const QString& file)
{
    // A file-size limit stops the database's own files, not a small probe:
    // one of them that is up against the limit is the reason.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        for (const char* suffix : {"", "-wal", "-journal"}) {
            struct stat st {};
            const QByteArray name = QFile::encodeName(file + QLatin1String(suffix));
            if (::stat(name.constData(), &st) == 0 && rlim_t(st.st_size) + 65536 > limit.rlim_cur)
                return QString::fromStdString(SaveResult::FromErrno(EFBIG).error());
        }
    }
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

// Qt SQL's own lines ("QSqlQuery::exec: database not open", "Unable to free
// statement", "This version of PostgreSQL is not supported...") about what
// the history tells itself, once and in its own words, in its results: kept
// off the program's error stream. Every other message goes on as before.
std::atomic<QtMessageHandler> g_previousHandler{nullptr};

void WithoutSqlLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    static const char* const SQL_LINES[] = {"QSqlQuery::", "QSqlDatabase", "QSqlDatabasePrivate",
                                            "Unable to free statement", "This version of PostgreSQL is not supported",
                                            "QPSQLDriver", "QSQLiteDriver", "QSqlResult"};
    if (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg)
        for (const char* line : SQL_LINES)
            if (text.startsWith(QLatin1String(line)))
                return;
    if (const QtMessageHandler previous = g_previousHandler.load()) {
        previous(type, context, text);
    } else {
        const QByteArray formatted = qFormatLogMessage(type, context, text).toLocal8Bit();
        std::fprintf(stderr, "%s\n", formatted.constData());
    }
}

// On top of whatever handler the program has now (installed again when
// another one took its place since).
void KeepSqlLinesOff()
{
    const QtMessageHandler current = qInstallMessageHandler(WithoutSqlLines);
    if (current != WithoutSqlLines)
        g_previousHandler = current;
}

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
class CHistoryDb::Connection {
public:
    Connection(bool sqlite, QString target)
        : m_sqlite(sqlite)
        , m_target(std::move(target))
        , m_name(QStringLiteral("quelmar-history-%1").arg(++g_connections))
    {
    }

    ~Connection() { Close(); }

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
        m_readOnly = false;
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
        QString movedAside;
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
                movedAside = QStringLiteral("The history database \"%1\" was damaged (%2); it was moved to \"%3\" "
                                            "and a new one was started.")
                                 .arg(m_target, damage, aside);
                notes->push_back({QFileInfo(m_target).fileName(), HistoryProblem::Corrupt, movedAside});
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
                // A disk that takes nothing (full, read-only) still lets the
                // history be read: opened read-only, with a note that new
                // entries cannot be kept. The next failed write opens it
                // again as it should be.
                if (m_sqlite && !why->contains(QLatin1String("later Quelmar"))
                    && !why->contains(QLatin1String("damaged")) && OpenReadOnly(notes, *why))
                    return true;
                return false;
            }
            ::usleep(BUSY_PAUSE_US);
        }
        m_open = true;
        m_checked = true;
        // Kept in the new file, so that every program on it says so, not only
        // the one that moved the old one aside.
        QString ignored;
        if (!movedAside.isEmpty() && Begin(&ignored)) {
            if (SetMeta(QStringLiteral("damage_note"), movedAside, &ignored) && Commit(&ignored))
                return true;
            Rollback();
        }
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

    // Prepares `sql`, binds `values` and runs it; false with the reason. A
    // statement the server refuses to prepare (no such table, no right to
    // it) is told in the server's words, not as the empty run that follows.
    static bool Run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* why)
    {
        if (!query.prepare(sql)) {
            *why = ErrorText(query.lastError());
            return false;
        }
        for (const QVariant& v : values)
            query.addBindValue(v);
        if (query.exec())
            return true;
        *why = ErrorText(query.lastError());
        return false;
    }

    bool Begin(QString* why)
    {
        // Opened read-only while the disk refused: a write tries it as it
        // should be first, so that the first entry after the disk took
        // bytes again is kept.
        if (m_readOnly) {
            Close();
            std::vector<HistoryNote> notes;
            if (!Ready(why, &notes))
                return false;
            if (m_readOnly) {
                *why = m_readOnlyWhy;
                return false;
            }
        }
        return Exec(m_sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), why);
    }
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
        if (!Run(query,
                 QStringLiteral("INSERT INTO entries (uuid, time_ms, kind, station, program, source, image, report) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uuid) DO NOTHING"),
                 {entry.id, entry.time.toMSecsSinceEpoch(), int(entry.kind), entry.station, entry.program,
                  entry.source,
                  QByteArray(reinterpret_cast<const char*>(entry.image.data()), int(entry.image.size())),
                  entry.report.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(entry.report)},
                 why))
            return false;
        *inserted = query.numRowsAffected() > 0;
        if (!*inserted || entry.writes.empty())
            return true;
        QSqlQuery write(Db());
        if (!write.prepare(
                QStringLiteral("INSERT INTO writes (uuid, n, address, bytes, outcome) VALUES (?, ?, ?, ?, 'ok')"))) {
            *why = ErrorText(write.lastError());
            return false;
        }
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

    // " LIMIT n OFFSET m" as both databases take it: never an OFFSET
    // without a LIMIT, which SQLite refuses.
    QString LimitClause(int offset, int limit) const
    {
        QString sql;
        if (limit >= 0)
            sql = QStringLiteral(" LIMIT %1").arg(limit);
        else if (offset > 0)
            sql = m_sqlite ? QStringLiteral(" LIMIT -1") : QStringLiteral(" LIMIT ALL");
        if (offset > 0)
            sql += QStringLiteral(" OFFSET %1").arg(offset);
        return sql;
    }

    // The entry of the query's row: uuid, time_ms, kind, station, program,
    // source and, when `whole`, image and report.
    static HistoryEntry RowEntry(const QSqlQuery& query, bool whole)
    {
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
        return entry;
    }

    // The entries of `filter`, newest first, with image and report but no
    // writes, each handed to `each` as it is read (false from it stops);
    // false, and why, when the query failed.
    bool Stream(const HistoryFilter& filter, bool whole, const std::function<bool(HistoryEntry&)>& each, QString* why)
    {
        QVariantList values;
        const QString sql = QStringLiteral("SELECT uuid, time_ms, kind, station, program, source%1 FROM entries")
                                .arg(whole ? QStringLiteral(", image, report") : QString())
            + Where(filter, &values) + QStringLiteral(" ORDER BY time_ms DESC, seq DESC");
        QSqlQuery query(Db());
        query.setForwardOnly(true);
        if (!Run(query, sql, values, why)) {
            Failed();
            return false;
        }
        while (query.next()) {
            HistoryEntry entry = RowEntry(query, whole);
            if (!each(entry))
                return true;
        }
        if (query.lastError().isValid()) {
            *why = ErrorText(query.lastError());
            Failed();
            return false;
        }
        return true;
    }

    // The ids that begin with `prefix` (hex digits and dashes only), at most
    // `limit`.
    bool IdsWithPrefix(const QString& prefix, int limit, QStringList* ids, QString* why)
    {
        QSqlQuery query(Db());
        if (!Run(query, QStringLiteral("SELECT uuid FROM entries WHERE uuid LIKE ? ORDER BY uuid LIMIT %1").arg(limit),
                 {prefix + QLatin1Char('%')}, why)) {
            Failed();
            return false;
        }
        while (query.next())
            *ids << query.value(0).toString();
        return true;
    }

    // The entries of `filter`, newest first; with their writes when `whole`.
    bool Select(const HistoryFilter& filter, int offset, int limit, bool whole, std::vector<HistoryEntry>* entries,
                QString* why)
    {
        QVariantList values;
        QString sql = QStringLiteral("SELECT uuid, time_ms, kind, station, program, source%1 FROM entries")
                          .arg(whole ? QStringLiteral(", image, report") : QString())
            + Where(filter, &values) + QStringLiteral(" ORDER BY time_ms DESC, seq DESC");
        sql += LimitClause(offset, limit);
        QSqlQuery query(Db());
        query.setForwardOnly(true);
        if (!Run(query, sql, values, why)) {
            Failed();
            return false;
        }
        const size_t first = entries->size();
        while (query.next())
            entries->push_back(RowEntry(query, whole));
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
            if (!Run(writes,
                     QStringLiteral("SELECT uuid, address, bytes FROM writes WHERE uuid IN (%1) ORDER BY uuid, n")
                         .arg(marks.join(',')),
                     ids, why)) {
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
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM entries") + Where(filter, &values);
        if (!Run(query, sql, values, why) || !query.next()) {
            if (why->isEmpty())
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
            if (!Run(query, QStringLiteral("DELETE FROM %1 WHERE uuid IN (%2)").arg(QLatin1String(table), marks.join(',')),
                     ids, why))
                return false;
        }
        return true;
    }

    bool Meta(const QString& key, QString* value, QString* why)
    {
        QSqlQuery query(Db());
        if (!Run(query, QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key}, why))
            return false;
        *value = query.next() ? query.value(0).toString() : QString();
        return true;
    }

    bool SetMeta(const QString& key, const QString& value, QString* why)
    {
        QSqlQuery query(Db());
        return Run(query,
                   QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                                  "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
                   {key, value.isNull() ? QString(QLatin1String("")) : value}, why);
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

    // The file as it is, read-only and taken as unchanging (nothing can
    // write it while the disk refuses), at a schema this program reads.
    bool OpenReadOnly(std::vector<HistoryNote>* notes, const QString& failure)
    {
        if (!QFileInfo(m_target).isFile())
            return false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            QUrl uri = QUrl::fromLocalFile(QFileInfo(m_target).absoluteFilePath());
            uri.setQuery(QStringLiteral("immutable=1"));
            db.setDatabaseName(uri.toString());
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
            if (!db.open()) {
                db = QSqlDatabase();
                Close();
                return false;
            }
        }
        QString version;
        QString why;
        bool number = false;
        if (!Meta(QStringLiteral("schema"), &version, &why) || version.toInt(&number) > CHistoryDb::SCHEMA_VERSION
            || !number) {
            Close();
            return false;
        }
        m_open = true;
        m_readOnly = true;
        m_readOnlyWhy = SystemReasonOr(failure);
        const QString note = QStringLiteral("The history \"%1\" can only be read here (%2): new entries cannot be kept.")
                                 .arg(m_target, m_readOnlyWhy);
        if (std::none_of(notes->begin(), notes->end(), [&note](const HistoryNote& n) { return n.text == note; }))
            notes->push_back({QFileInfo(m_target).fileName(), HistoryProblem::Unreadable, note});
        return true;
    }

    // The disk's words for why the file cannot be written, else `failure`.
    QString SystemReasonOr(const QString& failure) const
    {
        const QString system = SystemReason(m_target);
        return system.isNull() ? failure : system;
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
        if (result != QLatin1String("ok"))
            return true;
        // Sound as a file, but the version of its schema is no version: it
        // cannot be brought up to date, and nothing could be kept in it.
        QSqlQuery meta(Db());
        if (!meta.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'")))
            return false; // no table meta: a new file
        const QString version = meta.next() ? meta.value(0).toString() : QString();
        bool number = false;
        const int current = version.toInt(&number);
        if (!version.isEmpty() && (!number || current <= 0)) {
            *what = QStringLiteral("its schema version \"%1\" is no version").arg(version);
            return true;
        }
        QSqlQuery entries(Db());
        if (version.isEmpty() && entries.exec(QStringLiteral("SELECT 1 FROM entries LIMIT 1"))) {
            *what = QStringLiteral("it has entries but no schema version");
            return true;
        }
        return false;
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
        bool number = false;
        const int current = version.isEmpty() ? 0 : version.toInt(&number);
        if (!version.isEmpty() && (!number || current <= 0)) {
            Rollback();
            *why = QStringLiteral("the database is damaged: its schema version \"%1\" is no version; it was left as "
                                  "it is")
                       .arg(version);
            return false;
        }
        if (current > CHistoryDb::SCHEMA_VERSION) {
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
    bool m_checked = false;  // SQLite's quick check passed since the last failure
    bool m_readOnly = false; // opened by OpenReadOnly
    QString m_readOnlyWhy;   // why: the disk's words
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
            *why = QStringLiteral("\"%1\": %2").arg(HistoryUrlWithoutPassword(url), problem);
        return false;
    }
    server->user = parsed.userName();
    server->password = parsed.password();
    server->host = parsed.host();
    server->port = parsed.port(5432);
    server->database = parsed.path().mid(1);
    return true;
}

// ---- the outbox ------------------------------------------------------------------

// The desk's file as the outbox of a server: what waits there, and sending
// it. Nothing else: the façade adds to it and reads it as a part of the
// history.
class CHistoryDb::Outbox {
public:
    Outbox(Connection& local, Connection& server, std::vector<HistoryNote>& notes)
        : m_local(local)
        , m_server(server)
        , m_notes(notes)
    {
    }

    HistoryValue<int> Pending()
    {
        HistoryValue<int> result;
        QString why;
        if (!m_local.Ready(&why, &m_notes) || !m_local.CountOf(HistoryFilter(), &result.value, &why))
            result.error = QStringLiteral("the outbox could not be read: %1").arg(why);
        return result;
    }

    // Oldest first, a few at a time; each is removed from the outbox only
    // once the server has it, and the server keeps no UUID twice, so a
    // connection lost between the two sends it again harmlessly.
    HistoryValue<int> Send()
    {
        HistoryValue<int> result;
        QString why;
        if (!m_local.Ready(&why, &m_notes)) {
            result.error = QStringLiteral("the outbox could not be opened: %1").arg(why);
            return result;
        }
        if (!m_server.Ready(&why, &m_notes)) {
            result.error = why;
            return result;
        }
        for (;;) {
            std::vector<HistoryEntry> batch;
            if (!m_local.Select(HistoryFilter(), 0, 100, true, &batch, &why)) {
                result.error = QStringLiteral("the outbox could not be read: %1").arg(why);
                return result;
            }
            if (batch.empty())
                return result;
            std::reverse(batch.begin(), batch.end());
            for (const HistoryEntry& entry : batch) {
                bool inserted = false;
                if (!m_server.Insert(entry, &inserted, &why)) {
                    result.error = why;
                    return result;
                }
                if (!m_local.Begin(&why) || !m_local.DeleteIds({entry.id}, &why) || !m_local.Commit(&why)) {
                    m_local.Rollback();
                    result.error = QStringLiteral("the outbox could not be emptied: %1").arg(why);
                    return result;
                }
                ++result.value;
            }
        }
    }

private:
    Connection& m_local;
    Connection& m_server;
    std::vector<HistoryNote>& m_notes;
};

// ---- the store -------------------------------------------------------------------

namespace {

bool Newer(const HistoryEntry& a, const HistoryEntry& b) { return a.time > b.time; }

// An ID as typed: a whole UUID, or the start of one (hex digits and
// dashes, in any case).
bool IdPrefix(const QString& text)
{
    if (text.size() < 4 || text.size() > 36)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

} // namespace

CHistoryDb::CHistoryDb(const QString& file, const QString& url, const QString& program)
    : m_file(file)
    , m_program(program)
    , m_station(QSysInfo::machineHostName())
{
    KeepSqlLinesOff();
    UseDatabase(url);
}

CHistoryDb::~CHistoryDb() = default;

void CHistoryDb::UseDatabase(const QString& url)
{
    if (m_main)
        Close();
    m_url = url;
    m_outbox.reset();
    m_local.reset();
    m_main.reset();
    if (m_url.isEmpty()) {
        m_main = std::make_unique<Connection>(true, m_file);
    } else {
        m_main = std::make_unique<Connection>(false, m_url);
        m_local = std::make_unique<Connection>(true, m_file);
        m_outbox = std::make_unique<Outbox>(*m_local, *m_main, m_openNotes);
    }
}

void CHistoryDb::Close()
{
    m_main->Close();
    if (m_local)
        m_local->Close();
}

QString CHistoryDb::Where() const { return m_url.isEmpty() ? m_file : HistoryUrlWithoutPassword(m_url); }

CHistoryDb::Connection* CHistoryDb::Main(QString* why)
{
    if (m_url.isEmpty() && m_file.isEmpty()) {
        *why = QStringLiteral("no data folder");
        return nullptr;
    }
    return m_main->Ready(why, &m_openNotes) ? m_main.get() : nullptr;
}

CHistoryDb::Connection* CHistoryDb::Local(QString* why)
{
    if (!m_local)
        return Main(why);
    if (m_file.isEmpty()) {
        *why = QStringLiteral("no data folder");
        return nullptr;
    }
    return m_local->Ready(why, &m_openNotes) ? m_local.get() : nullptr;
}

HistoryResult CHistoryDb::Add(HistoryEntry& entry)
{
    HistoryResult result;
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
        result.error = failure;
        return result;
    }
    bool inserted = false;
    // What waited goes first; when the server takes none of it, it is told
    // below with this entry's own failure. A send that failed let go of the
    // server: it is opened again for the entry.
    Connection* main = Main(&failure);
    if (main && m_outbox) {
        m_outbox->Send();
        main = Main(&failure);
    }
    if (main) {
        if (main->Insert(stored, &inserted, &failure)) {
            entry = stored;
            result.notes = m_openNotes;
            return result;
        }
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
        if (Connection* outbox = Local(&local)) {
            if (outbox->Insert(stored, &inserted, &local)) {
                entry = stored;
                result.notes = m_openNotes;
                result.notes.push_back({QString(), HistoryProblem::None,
                                        QStringLiteral("The shared history \"%1\" did not take the entry (%2); it "
                                                       "waits in \"%3\" to be sent.")
                                            .arg(Where(), failure, m_file)});
                return result;
            }
        }
        failure = QStringLiteral("%1; and the outbox \"%2\": %3").arg(failure, m_file, fileFailure(local));
    } else {
        failure = fileFailure(failure);
    }
    result.error = failure;
    result.notes = m_openNotes;
    return result;
}

HistoryValue<int> CHistoryDb::Pending()
{
    if (!m_outbox)
        return {};
    return m_outbox->Pending();
}

HistoryValue<int> CHistoryDb::Sync()
{
    if (!m_outbox)
        return {};
    HistoryValue<int> sent = m_outbox->Send();
    if (!sent.ok())
        sent.error = QStringLiteral("The shared history \"%1\" did not take what waits in \"%2\": %3.")
                         .arg(Where(), m_file, sent.error);
    return sent;
}

std::vector<HistoryNote> CHistoryDb::Notes()
{
    std::vector<HistoryNote> notes = m_openNotes;
    QString why;
    if (Connection* local = Local(&why)) {
        QString damage;
        if (local->Meta(QStringLiteral("damage_note"), &damage, &why) && !damage.isEmpty()
            && std::none_of(notes.begin(), notes.end(), [&damage](const HistoryNote& n) { return n.text == damage; }))
            notes.push_back({QString(), HistoryProblem::Corrupt, damage});
        QString note;
        if (local->Meta(QStringLiteral("import_note"), &note, &why) && !note.isEmpty())
            notes.push_back({QString(), HistoryProblem::None, note});
    }
    return notes;
}

HistoryLoad CHistoryDb::Merged(const HistoryFilter& filter, int offset, int limit, bool whole)
{
    HistoryLoad result;
    offset = std::max(0, offset);
    QString why;
    // The outbox first, then the server: an entry that another program
    // sends in between is then read on both sides (and given once), never
    // on neither.
    std::vector<HistoryEntry> waiting;
    if (m_outbox) {
        Connection* outbox = Local(&why);
        if (!outbox || !outbox->Select(filter, 0, limit < 0 ? -1 : offset + limit, whole, &waiting, &why))
            result.error = QStringLiteral("The outbox \"%1\" could not be read: %2.").arg(m_file, why);
    }
    // An entry of the server at position i is at most at i + waiting in the
    // whole: the first `skipped` of the server all lie before `offset`.
    const int skipped = std::max(0, offset - int(waiting.size()));
    std::vector<HistoryEntry> stored;
    Connection* main = Main(&why);
    if (!main) {
        result.error = QStringLiteral("The history \"%1\" could not be opened: %2.").arg(Where(), why);
    } else if (!main->Select(filter, skipped, limit < 0 ? -1 : limit + offset - skipped, whole, &stored, &why)) {
        result.error = QStringLiteral("Reading the history \"%1\" failed: %2.").arg(Where(), why);
    }
    if (waiting.empty()) {
        if (main) {
            result.entries = std::move(stored);
            stored.clear();
        }
    } else {
        std::set<QString> onServer;
        for (const HistoryEntry& e : stored)
            onServer.insert(e.id);
        // Sent while this read: on the server now, and given from there.
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&onServer](const HistoryEntry& e) { return onServer.count(e.id) > 0; }),
                      waiting.end());
        result.entries.reserve(stored.size() + waiting.size());
        std::merge(stored.begin(), stored.end(), waiting.begin(), waiting.end(), std::back_inserter(result.entries),
                   Newer);
    }
    const size_t drop = std::min(result.entries.size(), size_t(offset - skipped));
    result.entries.erase(result.entries.begin(), result.entries.begin() + drop);
    if (limit >= 0 && result.entries.size() > size_t(limit))
        result.entries.resize(size_t(limit));
    return result;
}

HistoryLoad CHistoryDb::Find(const HistoryFilter& filter, int offset, int limit)
{
    HistoryLoad result = Merged(filter, offset, limit, true);
    std::vector<HistoryNote> notes = Notes();
    if (m_outbox) {
        const HistoryValue<int> pending = m_outbox->Pending();
        if (pending.ok() && pending.value > 0)
            notes.push_back({QString(), HistoryProblem::None,
                             QStringLiteral("%1 entries made on this station wait in \"%2\" to be sent to the "
                                            "shared history.")
                                 .arg(pending.value)
                                 .arg(m_file)});
    }
    result.notes.insert(result.notes.begin(), notes.begin(), notes.end());
    return result;
}

HistoryValue<int> CHistoryDb::Count(const HistoryFilter& filter)
{
    HistoryValue<int> result;
    QString why;
    if (m_outbox) {
        int waiting = 0;
        Connection* outbox = Local(&why);
        if (outbox && outbox->CountOf(filter, &waiting, &why))
            result.value += waiting;
        else
            result.error = QStringLiteral("The outbox \"%1\" could not be read: %2.").arg(m_file, why);
    }
    int count = 0;
    Connection* main = Main(&why);
    if (main && main->CountOf(filter, &count, &why))
        result.value += count;
    else
        result.error = QStringLiteral("Reading the history \"%1\" failed: %2.").arg(Where(), why);
    result.notes = m_openNotes;
    return result;
}

HistoryList CHistoryDb::List(const HistoryFilter& filter, int limit)
{
    HistoryLoad loaded = Merged(filter, 0, limit, false);
    HistoryList result;
    result.error = loaded.error;
    result.notes = m_openNotes;
    result.entries.reserve(loaded.entries.size());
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

HistoryResult CHistoryDb::Each(const HistoryFilter& filter, const std::function<bool(const HistoryEntry&)>& each,
                               bool whole)
{
    HistoryResult result;
    QString why;
    // The outbox is small and read first (as Merged does); the server's
    // entries stream past it, the waiting ones going in at their place.
    std::vector<HistoryEntry> waiting;
    if (m_outbox) {
        Connection* outbox = Local(&why);
        if (!outbox || !outbox->Select(filter, 0, -1, whole, &waiting, &why)) {
            result.error = QStringLiteral("The outbox \"%1\" could not be read: %2.").arg(m_file, why);
            return result;
        }
    }
    Connection* main = Main(&why);
    if (!main) {
        // What waits here is shown all the same; the error says what is not.
        for (const HistoryEntry& e : waiting)
            if (!each(e))
                break;
        result.error = QStringLiteral("The history \"%1\" could not be opened: %2.").arg(Where(), why);
        return result;
    }
    std::set<QString> waitingIds;
    for (const HistoryEntry& e : waiting)
        waitingIds.insert(e.id);
    size_t next = 0;
    bool going = true;
    const bool read = main->Stream(
        filter, whole,
        [&](HistoryEntry& entry) {
            for (; going && next < waiting.size() && Newer(waiting[next], entry); ++next)
                if (waitingIds.count(waiting[next].id) > 0)
                    going = each(waiting[next]);
            // Sent while this read: given from the server, not twice.
            waitingIds.erase(entry.id);
            if (going)
                going = each(entry);
            return going;
        },
        &why);
    if (!read) {
        result.error = QStringLiteral("Reading the history \"%1\" failed: %2.").arg(Where(), why);
        return result;
    }
    for (; going && next < waiting.size(); ++next)
        if (waitingIds.count(waiting[next].id) > 0)
            going = each(waiting[next]);
    result.notes = m_openNotes;
    return result;
}

HistoryValue<HistoryEntry> CHistoryDb::LoadEntry(const QString& id)
{
    HistoryValue<HistoryEntry> result;
    const QString wanted = id.trimmed().toLower();
    if (!IdPrefix(wanted)) {
        result.error = QStringLiteral("The history entry \"%1\": no such entry.").arg(id);
        return result;
    }
    // Each part that could not be read is said; an entry found elsewhere is
    // given all the same.
    QStringList matches;
    QStringList problems;
    std::map<QString, Connection*> where;
    for (Connection* (CHistoryDb::*part)(QString*) : {&CHistoryDb::Main, &CHistoryDb::Local}) {
        if (part == &CHistoryDb::Local && !m_local)
            continue;
        QString why;
        Connection* link = (this->*part)(&why);
        QStringList ids;
        if (!link) {
            problems << QStringLiteral("\"%1\" could not be opened: %2")
                            .arg(part == &CHistoryDb::Main ? Where() : m_file, why);
            continue;
        }
        if (!link->IdsWithPrefix(wanted, 10, &ids, &why)) {
            problems << QStringLiteral("reading \"%1\" failed: %2").arg(part == &CHistoryDb::Main ? Where() : m_file, why);
            continue;
        }
        for (const QString& found : ids) {
            if (!matches.contains(found))
                matches << found;
            where.emplace(found, link);
        }
    }
    result.notes = m_openNotes;
    // A whole ID is itself, whatever else begins with it.
    if (matches.contains(wanted))
        matches = QStringList{wanted};
    if (matches.size() > 1) {
        matches.sort();
        result.error = QStringLiteral("The history entry \"%1\": the ID is not unique; it begins %2.")
                           .arg(id, matches.join(QStringLiteral(", ")));
        return result;
    }
    if (matches.isEmpty()) {
        result.error = QStringLiteral("The history entry \"%1\": %2.")
                           .arg(id, problems.isEmpty() ? QStringLiteral("no such entry")
                                                       : problems.join(QStringLiteral("; ")));
        return result;
    }
    Connection* link = where[matches.front()];
    QString why;
    QSqlQuery query(link->Db());
    query.prepare(QStringLiteral("SELECT time_ms FROM entries WHERE uuid = ?"));
    query.addBindValue(matches.front());
    if (query.exec() && query.next()) {
        HistoryFilter at;
        at.since = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        at.until = at.since.addMSecs(1);
        std::vector<HistoryEntry> found;
        if (link->Select(at, 0, -1, true, &found, &why)) {
            for (HistoryEntry& candidate : found) {
                if (candidate.id == matches.front()) {
                    result.value = std::move(candidate);
                    return result;
                }
            }
            why = QStringLiteral("no such entry");
        }
    } else {
        why = query.lastError().isValid() ? ErrorText(query.lastError()) : QStringLiteral("no such entry");
    }
    result.error = QStringLiteral("The history entry \"%1\": %2.").arg(id, why);
    return result;
}

HistoryValue<int> CHistoryDb::RemoveOlderThan(const QDateTime& cutoff, const std::function<bool(int, int)>& progress)
{
    HistoryValue<int> result;
    if (!cutoff.isValid())
        return result;
    HistoryFilter older;
    older.until = cutoff;
    QString why;
    std::vector<Connection*> links;
    if (Connection* main = Main(&why))
        links.push_back(main);
    else
        result.error = why;
    if (m_local) {
        if (Connection* local = Local(&why))
            links.push_back(local);
        else
            result.error = why;
    }
    for (Connection* link : links) {
        std::vector<HistoryEntry> doomed;
        if (!link->Select(older, 0, -1, false, &doomed, &why)) {
            result.error = why;
            return result;
        }
        if (doomed.empty())
            continue;
        if (!link->Begin(&why)) {
            result.error = why;
            return result;
        }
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
            result.value += total;
            continue;
        }
        link->Rollback();
        result.error = why;
        return result;
    }
    return result;
}

HistoryValue<int> CHistoryDb::ImportFolder(const QString& folder)
{
    HistoryValue<int> result;
    QString why;
    QString done;
    Connection* local = Local(&why);
    if (!local || !local->Meta(QStringLiteral("import_done"), &done, &why)) {
        result.error = QStringLiteral("The history folder \"%1\" was not imported: %2.").arg(folder, why);
        return result;
    }
    if (!done.isEmpty())
        return result;
    int skipped = 0;
    const auto failed = [&](Connection* link) {
        link->Rollback();
        result.value = 0;
        result.error = QStringLiteral("The history folder \"%1\" was not imported: %2.").arg(folder, why);
        return result;
    };
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        std::vector<HistoryEntry> old = ReadOldFolder(folder, &skipped);
        QString away;
        Connection* target = Main(&away) ? m_main.get() : local;
        if (!target->Begin(&why))
            return failed(target);
        // One transaction for the lot: a kill imports all or nothing, and the
        // next start tries again.
        for (HistoryEntry& entry : old) {
            entry.id = QUuid::createUuidV5(IMPORT_NAMESPACE, entry.id).toString(QUuid::WithoutBraces);
            entry.station = m_station;
            entry.program = QStringLiteral("imported");
            bool inserted = false;
            if (!target->InsertRows(entry, &inserted, &why))
                return failed(target);
            if (inserted)
                ++result.value;
        }
        if (!target->Commit(&why))
            return failed(target);
    }
    QString note;
    if (result.value > 0 || skipped > 0) {
        note = QStringLiteral("%1 from the history folder \"%2\" were imported; the folder was left as it is.")
                   .arg(result.value == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(result.value),
                        folder);
        if (skipped > 0)
            note += skipped == 1 ? QStringLiteral(" 1 file could not be read and was left out.")
                                 : QStringLiteral(" %1 files could not be read and were left out.").arg(skipped);
        result.notes.push_back({QString(), HistoryProblem::None, note});
    }
    if (!local->Begin(&why)
        || !local->SetMeta(QStringLiteral("import_done"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                           &why)
        || !local->SetMeta(QStringLiteral("import_note"), note, &why) || !local->Commit(&why)) {
        local->Rollback();
        result.error = QStringLiteral("That the history folder \"%1\" was imported could not be kept: %2.")
                           .arg(folder, why);
    }
    return result;
}

// ---- trials ----------------------------------------------------------------------

namespace {

const QString TRIAL_KEY = QStringLiteral("trial");

QString HexOf(const uint8_t* bytes, size_t count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count)).toHex());
}

} // namespace

HistoryValue<HistoryTrial> CHistoryDb::UnfinishedTrial()
{
    HistoryValue<HistoryTrial> result;
    QString why;
    QString text;
    Connection* local = Local(&why);
    if (!local || !local->Meta(TRIAL_KEY, &text, &why)) {
        result.error = QStringLiteral("Whether a sweep left a trial value could not be read from \"%1\": %2.")
                           .arg(m_file, why);
        return result;
    }
    // time_ms, tab, the source, tab, the original image in hex, tab, the
    // addresses in hex.
    const QStringList parts = text.split(QLatin1Char('\t'));
    if (parts.size() != 4)
        return result;
    const QByteArray image = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray addresses = QByteArray::fromHex(parts[3].toLatin1());
    if (image.size() != qsizetype(result.value.original.size()))
        return result;
    result.value.time = QDateTime::fromMSecsSinceEpoch(parts[0].toLongLong(), Qt::UTC);
    result.value.source = parts[1];
    std::copy(image.begin(), image.end(), result.value.original.begin());
    result.value.addresses.assign(addresses.begin(), addresses.end());
    return result;
}

HistoryResult CHistoryDb::KeepTrial(const HistoryTrial& trial)
{
    HistoryResult result;
    QString why;
    Connection* local = Local(&why);
    const QString text = QStringLiteral("%1\t%2\t%3\t%4")
                             .arg(trial.time.toMSecsSinceEpoch())
                             .arg(QString(trial.source).replace(QLatin1Char('\t'), QLatin1Char(' ')),
                                  HexOf(trial.original.data(), trial.original.size()),
                                  HexOf(trial.addresses.data(), trial.addresses.size()));
    if (!local || !local->Begin(&why) || !local->SetMeta(TRIAL_KEY, text, &why) || !local->Commit(&why)) {
        if (local)
            local->Rollback();
        result.error = QStringLiteral("The trial \"%1\" could not be kept in \"%2\": %3.")
                           .arg(trial.source, m_file, why);
    }
    return result;
}

HistoryResult CHistoryDb::EndTrial()
{
    HistoryResult result;
    QString why;
    Connection* local = Local(&why);
    if (!local || !local->Begin(&why) || !local->SetMeta(TRIAL_KEY, QString(), &why) || !local->Commit(&why)) {
        if (local)
            local->Rollback();
        result.error = QStringLiteral("The end of a trial could not be kept in \"%1\": %2.").arg(m_file, why);
    }
    return result;
}

HistoryValue<QString> CHistoryDb::TakeDamageNote()
{
    HistoryValue<QString> result;
    QString why;
    Connection* local = Local(&why);
    if (!local || !local->Meta(QStringLiteral("damage_note"), &result.value, &why)) {
        result.error = why;
        return result;
    }
    if (result.value.isEmpty())
        return result;
    if (!local->Begin(&why) || !local->SetMeta(QStringLiteral("damage_note"), QString(), &why) || !local->Commit(&why)) {
        local->Rollback();
        result.error = QStringLiteral("That the note was seen could not be kept in \"%1\": %2.").arg(m_file, why);
    }
    // This program has it among its notes from now on, as the one that
    // moved the file has.
    if (std::none_of(m_openNotes.begin(), m_openNotes.end(),
                     [&result](const HistoryNote& n) { return n.text == result.value; }))
        m_openNotes.push_back({QString(), HistoryProblem::Corrupt, result.value});
    return result;
}
