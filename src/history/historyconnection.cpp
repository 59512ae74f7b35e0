/*
 * Runs one named Qt SQL connection to the history, kept in a SQLite file or on a PostgreSQL
 * server. Ready() comes before any other use: it opens the target, moves a damaged SQLite file
 * aside, brings the schema up to date, and falls back to read-only when the disk takes nothing.
 * Entries are then inserted in a transaction and read back through a filter that is turned into
 * SQL with bound values. Where an insert or a query for entries fails, the connection is closed
 * and marked unchecked, so that the next Ready() opens it anew and looks for damage again. The
 * helpers for the meta table and for deleting rows just report failure and leave the transaction
 * to their caller.
 */
#include "history/historyconnection.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QUrl>

#include "base/atomicsave.h"
#include "history/historystore.h"

namespace {

// SQLite's result codes that say the file is no (longer a) database.
const QString SQLITE_CORRUPT = QStringLiteral("11");
const QString SQLITE_NOTADB = QStringLiteral("26");

// The schema, version by version: each list brings the one before it to its
// version. {SEQ} and {BLOB} are the column types of the driver.
struct Migration {
    // Stored in meta under "schema" once the statements have run. The list must stay in ascending
    // order, because Migrate() works through it from front to back.
    int version;
    std::vector<const char*> statements;
};

// A database already at a version skips that step, so a change to the schema needs a new step
// instead of an edit to an old one. CHistoryDb::SCHEMA_VERSION has to rise with it: with a step 3
// and the constant still at 2, the next opening would refuse the database as too new.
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
        // Health checks (kind 4) keep their report as JSON, frequency responses
        // (kind 5, a free integer like the others) theirs; null for the other kinds.
        {2, {"ALTER TABLE entries ADD COLUMN report TEXT"}},
    };
    return migrations;
}

// Qt keeps its connections in one table per process, by name, so each Connection takes its own
// number. Atomic, since connections may be made on several threads.
std::atomic<int> g_connections{0};

} // namespace

QString HistoryErrorText(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    // PostgreSQL's "ERROR:  relation "entries" does not exist\nLINE 1: PREPARE
    // qpsqlpstmt_2 AS ... (42P01)" in its plain words: the first line,
    // without the severity and the code.
    const qsizetype line = text.indexOf(QLatin1String("\nLINE "));
    // This cuts off a code at the very end as well; the code is still there to be removed below
    // when the message has no LINE part.
    if (line >= 0)
        text.truncate(line);
    for (const char* severity : {"ERROR:", "FATAL:", "PANIC:"})
        if (text.startsWith(QLatin1String(severity)))
            text = text.mid(qsizetype(std::strlen(severity))).trimmed();
    const QString code = error.nativeErrorCode();
    // With the code 42P01 the text ends in "(42P01)", and 5 + 2 characters go, the parentheses
    // included.
    if (!code.isEmpty() && text.endsWith(QStringLiteral("(%1)").arg(code)))
        text.chop(code.size() + 2);
    // The two fallbacks see to it that the result is not empty, so a caller can take an empty
    // reason to mean that none was set.
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    // One line: the servers' messages come in several, indented.
    return text.simplified();
}



// Finds out by trying why the disk refuses the database: first the file-size limit, then a small
// file written and synced beside it. Returns a null string when the probe went through, which
// SystemReasonOr() takes as "no reason found here".
QString HistoryDiskReason(const QString& file)
{
    // A file-size limit stops the database's own files, not a small probe:
    // one of them that is up against the limit is the reason.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        for (const char* suffix : {"", "-wal", "-journal"}) {
            struct stat st {};
            const QByteArray name = QFile::encodeName(file + QLatin1String(suffix));
            // The margin of 64 KiB counts a file as stopped shortly before the limit: at 1,000,000
            // bytes under a limit of 1,048,576 the sum is 1,065,536, and the limit is given as the
            // reason. A file that does not exist is passed over.
            if (::stat(name.constData(), &st) == 0 && rlim_t(st.st_size) + 65536 > limit.rlim_cur)
                return QString::fromStdString(SaveResult::FromErrno(EFBIG).error());
        }
    }
    // Made in the database's own folder, so that it meets the same file system and permissions.
    // mkstemp() writes the final name into probe, which is the name unlinked below.
    QByteArray probe = QFile::encodeName(file + QStringLiteral(".probe-XXXXXX"));
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return QString::fromStdString(SaveResult::FromErrno(errno).error());
    const QByteArray block(4096, '\0');
    int error = 0;
    // A short write goes on from where it stopped. An interrupted one (EINTR) matches no branch
    // and is simply tried again; a write of 0 bytes is taken as a full disk, so that the loop
    // ends.
    for (qsizetype done = 0; done < block.size() && error == 0;) {
        const ssize_t n = ::write(fd, block.constData() + done, size_t(block.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
    }
    // Some file systems report a lack of space only when the data is forced out. errno is saved
    // here, before close() and unlink() can change it.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(probe.constData());
    return error == 0 ? QString() : QString::fromStdString(SaveResult::FromErrno(error).error());
}


// Opens nothing; that is left to Ready().
CHistoryDb::Connection::Connection(bool sqlite, QString target)
    : m_sqlite(sqlite)
    , m_target(std::move(target))
    , m_name(QStringLiteral("quelmar-history-%1").arg(++g_connections))
{
}

// May be called at any time, also twice in a row. m_checked is left alone, which is what lets an
// idle connection be opened again without another check for damage.
void CHistoryDb::Connection::Close()
{
    // Open() registers the name before Ready() sets m_open, so a connection that failed in between
    // is found by its name.
    if (!m_open && !QSqlDatabase::contains(m_name))
        return;
    {
        // The inner block ends the life of this handle before removeDatabase(), which must not run
        // while one is in use. The false keeps Qt from opening the connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_open = false;
    m_readOnly = false;
}

// True means the connection can be used, though perhaps only for reading; false means it is closed
// and why says what happened. Notes are added for things the user should hear of even on success.
bool CHistoryDb::Connection::Ready(QString* why, std::vector<HistoryNote>* notes)
{
    if (m_open && Db().isOpen())
        return true;
    // Clears away what is left of a connection that broke, so that Open() can register the same
    // name again.
    Close();
    if (!Open(why))
        return false;
    // Checked once; opened again after Close (the History window's reader
    // lets go of the file whenever it is idle) it is not read through
    // again, unless a failure came between.
    QString movedAside;
    if (m_sqlite && !m_checked) {
        QString damage;
        // The file has to be closed before it is renamed, so that this connection does not go on
        // with the old one under its new name.
        if (Damaged(&damage)) {
            Close();
            const QString aside = m_target + QStringLiteral(".damaged-")
                + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss.zzzZ"));
            if (!MoveAside(aside)) {
                *why = QStringLiteral("the database is damaged (%1) and could not be moved aside").arg(damage);
                return false;
            }
            // The text is used twice: as a note for this caller now, and in the new database
            // further down.
            movedAside = QStringLiteral("The history database \"%1\" was damaged (%2); it was moved to \"%3\" "
                                        "and a new one was started.")
                             .arg(m_target, damage, aside);
            notes->push_back({QFileInfo(m_target).fileName(), HistoryProblem::Corrupt, movedAside});
            // With the old file gone this creates an empty one, and Migrate() then builds every
            // table in it.
            if (!Open(why))
                return false;
        }
    }
    // Programs that open a new file at once: the one that turns it to
    // WAL needs the file alone, and SQLite refuses the others at once
    // ("database is locked") without waiting out the busy time-out.
    // They try again after a moment.
    for (int attempt = 0; !Prepare(why) || !Migrate(why); ++attempt) {
        // Attempts count from 0, so the two steps run at most BUSY_ATTEMPTS + 1 times. Migrate()
        // rolls back when it fails, so a repeat starts from the stored version again. The test
        // goes by SQLite's message text; other failures are not retried.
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
    // Set only after preparing and migrating went through. The read-only way out above returns
    // earlier and does not mark the file as checked.
    m_open = true;
    m_checked = true;
    // Kept in the new file, so that every program on it says so, not only
    // the one that moved the old one aside.
    QString ignored;
    if (!movedAside.isEmpty() && Begin(&ignored)) {
        if (SetMeta(QStringLiteral("damage_note"), movedAside, &ignored) && Commit(&ignored))
            return true;
        // The database itself is usable and the caller has the note already, so failing to store
        // it does not make Ready() fail.
        Rollback();
    }
    return true;
}

bool CHistoryDb::Connection::Exec(const QString& sql, QString* why)
{
    QSqlQuery query(Db());
    if (query.exec(sql))
        return true;
    *why = HistoryErrorText(query.lastError());
    return false;
}

// Values are bound by position, so their order must be that of the question marks. The query is
// the caller's and stays active, ready for next() or numRowsAffected().
bool CHistoryDb::Connection::Run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* why)
{
    if (!query.prepare(sql)) {
        *why = HistoryErrorText(query.lastError());
        return false;
    }
    for (const QVariant& v : values)
        query.addBindValue(v);
    if (query.exec())
        return true;
    *why = HistoryErrorText(query.lastError());
    return false;
}

// A write on a read-only connection goes through Ready() again. Ready() itself calls Begin() by
// way of Migrate(), but Close() has cleared m_readOnly by then, so this does not go round in
// circles.
bool CHistoryDb::Connection::Begin(QString* why)
{
    // Opened read-only while the disk refused: a write tries it as it
    // should be first, so that the first entry after the disk took
    // bytes again is kept.
    if (m_readOnly) {
        Close();
        // Thrown away: the caller gets the reason through why instead.
        std::vector<HistoryNote> notes;
        if (!Ready(why, &notes))
            return false;
        if (m_readOnly) {
            *why = m_readOnlyWhy;
            return false;
        }
    }
    // IMMEDIATE takes SQLite's write lock at once, so a second writer waits here under the busy
    // time-out and does not fail later, when a transaction that began by reading wants to write.
    return Exec(m_sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), why);
}

// Its own error is dropped, so that the caller's why keeps the failure that led here.
void CHistoryDb::Connection::Rollback()
{
    QString ignored;
    Exec(QStringLiteral("ROLLBACK"), &ignored);
}

// Unlike a plain Close(), this makes the next Ready() look through the file for damage, since the
// failure may have come from it.
void CHistoryDb::Connection::Failed()
{
    m_checked = false;
    Close();
}

// Works inside the caller's transaction. inserted tells a new entry from one whose id was there
// already; the latter is no error, so the same entry can be sent again.
bool CHistoryDb::Connection::InsertRows(const HistoryEntry& entry, bool* inserted, QString* why)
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
    // The writes of an entry already present were stored along with it; adding them again would
    // break the primary key (uuid, n).
    if (!*inserted || entry.writes.empty())
        return true;
    QSqlQuery write(Db());
    if (!write.prepare(
            QStringLiteral("INSERT INTO writes (uuid, n, address, bytes, outcome) VALUES (?, ?, ?, ?, 'ok')"))) {
        *why = HistoryErrorText(write.lastError());
        return false;
    }
    // n records the order of the writes, which Select() restores. The statement is prepared once;
    // after each exec() binding starts at the first mark again.
    for (size_t n = 0; n < entry.writes.size(); ++n) {
        const HistoryWrite& w = entry.writes[n];
        write.addBindValue(entry.id);
        write.addBindValue(int(n));
        write.addBindValue(int(w.address));
        write.addBindValue(QByteArray(reinterpret_cast<const char*>(w.bytes.data()), int(w.bytes.size())));
        if (!write.exec()) {
            *why = HistoryErrorText(write.lastError());
            return false;
        }
    }
    return true;
}

// Stores the entry with all its writes or nothing of it.
bool CHistoryDb::Connection::Insert(const HistoryEntry& entry, bool* inserted, QString* why)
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

QString CHistoryDb::Connection::LikePattern(QString text)
{
    // The backslash must come first, or the ones added for % and _ would be doubled. "50%_A" ends
    // up as "%50\%\_a%", which finds that text literally anywhere in the column.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + text.toLower() + QLatin1Char('%');
}

// Builds the WHERE clause, or an empty string when the filter asks for nothing. Each ? it writes
// gets its value appended to values in the same order, so the two must be changed together. Text
// from the filter goes in as bound values, not into the SQL.
QString CHistoryDb::Connection::Where(const HistoryFilter& filter, QVariantList* values) const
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
        // since is included and until is not, so two periods that meet share no entry.
        terms << QStringLiteral("time_ms < ?");
        values->append(filter.until.toMSecsSinceEpoch());
    }
    if (filter.kinds != 0) {
        QStringList kinds;
        // Bit k stands for kind k: a mask of 0x30 gives "kind IN (4,5)". Bit 0 is passed over; a
        // mask with nothing else set gives "IN (0)", because PostgreSQL does not accept an empty
        // list.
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
        // SQLite has no escape character for LIKE unless one is named, so the clause is needed for
        // LikePattern()'s backslashes to work.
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

// A negative limit means no limit, while 0 really asks for no rows. SQLite takes OFFSET only after
// a LIMIT, hence the filler: offset 50 without a limit gives " LIMIT -1 OFFSET 50" there.
QString CHistoryDb::Connection::LimitClause(int offset, int limit) const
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

// Reads columns by position, so the SELECT lists in Stream() and Select() must keep this order.
// Columns 6 and 7 exist only when the query was built with whole.
HistoryEntry CHistoryDb::Connection::RowEntry(const QSqlQuery& query, bool whole)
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
        // Bounded on both sides: a longer stored image is cut, and a shorter one fills just the
        // front of the entry's.
        std::copy_n(image.constData(), std::min<size_t>(image.size(), entry.image.size()), entry.image.begin());
        entry.report = query.value(7).toString();
    }
    return entry;
}

// Hands over entries one by one, newest first, without holding them all in memory. each returns
// false to stop early, which still counts as success. The entries come without their writes, even
// when whole is set.
bool CHistoryDb::Connection::Stream(const HistoryFilter& filter, bool whole,
                                    const std::function<bool(HistoryEntry&)>& each, QString* why)
{
    QVariantList values;
    const QString sql = QStringLiteral("SELECT uuid, time_ms, kind, station, program, source%1 FROM entries")
                            .arg(whole ? QStringLiteral(", image, report") : QString())
        + Where(filter, &values) + QStringLiteral(" ORDER BY time_ms DESC, seq DESC");
    QSqlQuery query(Db());
    // Tells Qt that rows are not revisited, so it need not keep those already passed.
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
    // next() returns false both at the end and on an error; only lastError() tells a complete
    // result from a broken one.
    if (query.lastError().isValid()) {
        *why = HistoryErrorText(query.lastError());
        Failed();
        return false;
    }
    return true;
}

bool CHistoryDb::Connection::IdsWithPrefix(const QString& prefix, int limit, QStringList* ids, QString* why)
{
    QSqlQuery query(Db());
    // A limit of 2 is enough to tell a unique prefix from an ambiguous one.
    if (!Run(query, QStringLiteral("SELECT uuid FROM entries WHERE uuid LIKE ? ORDER BY uuid LIMIT %1").arg(limit),
             {prefix + QLatin1Char('%')}, why)) {
        Failed();
        return false;
    }
    while (query.next())
        *ids << query.value(0).toString();
    return true;
}

// Appends to entries and leaves what was there before untouched. With whole, a second round of
// queries fetches the writes, in place of one query per entry. After a failure entries may hold
// rows already read.
bool CHistoryDb::Connection::Select(const HistoryFilter& filter, int offset, int limit, bool whole,
                                    std::vector<HistoryEntry>* entries, QString* why)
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
    // Where this call's entries begin; only those get writes below.
    const size_t first = entries->size();
    while (query.next())
        entries->push_back(RowEntry(query, whole));
    if (query.lastError().isValid()) {
        *why = HistoryErrorText(query.lastError());
        Failed();
        return false;
    }
    if (!whole || entries->size() == first)
        return true;

    // The writes of the entries just read, by UUID.
    std::map<QString, HistoryEntry*> byId;
    // The map points into the vector, so nothing may be added to entries from here on. Entries of
    // the reading kinds are left out, as they have no writes to fetch.
    for (size_t i = first; i < entries->size(); ++i)
        if (!HistoryKindIsRead((*entries)[i].kind))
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
        // The iterator carries on from chunk to chunk: 1200 ids go out as 500, 500 and 200.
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
            // Rows come ordered by n within an entry, so appending puts the writes back in the
            // order they were made.
            owner->second->writes.push_back(
                {static_cast<uint8_t>(writes.value(1).toInt()), std::vector<uint8_t>(bytes.begin(), bytes.end())});
        }
    }
    return true;
}

bool CHistoryDb::Connection::CountOf(const HistoryFilter& filter, int* count, QString* why)
{
    QVariantList values;
    QSqlQuery query(Db());
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM entries") + Where(filter, &values);
    if (!Run(query, sql, values, why) || !query.next()) {
        // Run() has filled in why if it failed; a failing next() has not.
        if (why->isEmpty())
            *why = HistoryErrorText(query.lastError());
        Failed();
        return false;
    }
    *count = query.value(0).toInt();
    return true;
}

// Two statements that belong in one transaction, which the caller begins and ends; a failure
// leaves the rollback to the caller as well. ids must not be empty, since PostgreSQL rejects "IN
// ()", and must stay within the number of values a statement may have.
bool CHistoryDb::Connection::DeleteIds(const QVariantList& ids, QString* why)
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

// A key that is not there is no error: the call returns true with a null string, which is how
// Migrate() recognises a new database.
bool CHistoryDb::Connection::Meta(const QString& key, QString* value, QString* why)
{
    QSqlQuery query(Db());
    if (!Run(query, QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key}, why))
        return false;
    *value = query.next() ? query.value(0).toString() : QString();
    return true;
}

// Inserts the key or replaces its value. A null string would be bound as SQL NULL, which the
// column refuses, so it is stored as an empty one.
bool CHistoryDb::Connection::SetMeta(const QString& key, const QString& value, QString* why)
{
    QSqlQuery query(Db());
    return Run(query,
               QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                              "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
               {key, value.isNull() ? QString(QLatin1String("")) : value}, why);
}

// Registers and opens the connection without looking at its contents. m_open stays false, because
// Ready() has more to do before the connection can be used.
bool CHistoryDb::Connection::Open(QString* why)
{
    QSqlDatabase db;
    if (m_sqlite) {
        // A null string means that nothing speaks against opening the target as a database.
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
        // A statement that meets another program's lock waits up to 30 seconds before it fails.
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
        *why = HistoryErrorText(db.lastError());
        // Lets go of the handle first, since Close() removes the connection and no copy may be in
        // use then.
        db = QSqlDatabase();
        Close();
        return false;
    }
    return true;
}

// The fallback when the file cannot be prepared for writing. It changes nothing in the file, so an
// older schema stays as it is; a file without a readable version, or with a newer one, is refused.
bool CHistoryDb::Connection::OpenReadOnly(std::vector<HistoryNote>* notes, const QString& failure)
{
    if (!QFileInfo(m_target).isFile())
        return false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        QUrl uri = QUrl::fromLocalFile(QFileInfo(m_target).absoluteFilePath());
        // Promises SQLite that the file will not change, so it takes no locks and needs no side
        // files, which could not be made on a disk that refuses writes.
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
    // toInt() has to run before number is tested. Text that is no number gives 0, which passes the
    // comparison and is caught by the second test.
    if (!Meta(QStringLiteral("schema"), &version, &why) || version.toInt(&number) > CHistoryDb::SCHEMA_VERSION
        || !number) {
        Close();
        return false;
    }
    m_open = true;
    m_readOnly = true;
    // Kept for Begin(), which gives it as the reason when a later write finds the file still
    // read-only.
    m_readOnlyWhy = SystemReasonOr(failure);
    const QString note = QStringLiteral("The history \"%1\" can only be read here (%2): new entries cannot be kept.")
                             .arg(m_target, m_readOnlyWhy);
    // The caller may pass the same list again, so an identical note is not added twice.
    if (std::none_of(notes->begin(), notes->end(), [&note](const HistoryNote& n) { return n.text == note; }))
        notes->push_back({QFileInfo(m_target).fileName(), HistoryProblem::Unreadable, note});
    return true;
}

// What the system says about the disk is preferred to the database's message, which serves when
// the probe finds nothing wrong.
QString CHistoryDb::Connection::SystemReasonOr(const QString& failure) const
{
    const QString system = HistoryDiskReason(m_target);
    return system.isNull() ? failure : system;
}

// True leads Ready() to move the file away, so it is returned only for signs of damage. A check
// that fails for another reason, such as a lock, gives false even though what is filled in.
bool CHistoryDb::Connection::Damaged(QString* what)
{
    QSqlQuery query(Db());
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        const QString code = query.lastError().nativeErrorCode();
        *what = HistoryErrorText(query.lastError());
        return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    }
    if (!query.next())
        return false;
    // A sound file gives the single row "ok"; otherwise the first row describes the first problem
    // and is enough for the message.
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
    // "2" passes here, while "0", "-1" and "abc" count as damage. An empty version is dealt with
    // below.
    if (!version.isEmpty() && (!number || current <= 0)) {
        *what = QStringLiteral("its schema version \"%1\" is no version").arg(version);
        return true;
    }
    QSqlQuery entries(Db());
    // The query fails where there is no table entries, so a file that has just an empty meta table
    // is not called damaged.
    if (version.isEmpty() && entries.exec(QStringLiteral("SELECT 1 FROM entries LIMIT 1"))) {
        *what = QStringLiteral("it has entries but no schema version");
        return true;
    }
    return false;
}

// Only the rename of the main file decides the result. The side files may not exist, so theirs is
// not looked at.
bool CHistoryDb::Connection::MoveAside(const QString& aside)
{
    if (::rename(QFile::encodeName(m_target).constData(), QFile::encodeName(aside).constData()) != 0)
        return false;
    // They belong to the old database and take its new name, so that they stay usable with it and
    // are not found beside the new file.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray from = QFile::encodeName(m_target + QLatin1String(suffix));
        const QByteArray to = QFile::encodeName(aside + QLatin1String(suffix));
        ::rename(from.constData(), to.constData());
    }
    return true;
}

// Settings that have to be made on every new connection; the journal mode stays in the file, the
// others do not.
bool CHistoryDb::Connection::Prepare(QString* why)
{
    if (m_sqlite) {
        QSqlQuery query(Db());
        // WAL lets readers go on while one writes; FULL makes a commit
        // outlive a power cut.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()) {
            *why = HistoryErrorText(query.lastError());
            return false;
        }
        return Exec(QStringLiteral("PRAGMA synchronous=FULL"), why);
    }
    // Keeps the server from sending a notice whenever CREATE TABLE IF NOT EXISTS finds meta
    // already there.
    return Exec(QStringLiteral("SET client_min_messages TO WARNING"), why);
}

// Reads the stored version and runs the missing steps, all in one transaction: a failure at any
// point leaves the schema as it was. When nothing is missing it just confirms the version.
bool CHistoryDb::Connection::Migrate(QString* why)
{
    if (!Begin(why))
        return false;
    // Makes programs that connect together migrate one after the other; the lock ends with the
    // transaction. SQLite needs none, as BEGIN IMMEDIATE already lets in a single writer.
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
    // No version means a new database, so every step runs. With "1" stored, step 1 is skipped,
    // step 2 runs and "2" is stored.
    const int current = version.isEmpty() ? 0 : version.toInt(&number);
    if (!version.isEmpty() && (!number || current <= 0)) {
        Rollback();
        *why = QStringLiteral("the database is damaged: its schema version \"%1\" is no version; it was left as "
                              "it is")
                   .arg(version);
        return false;
    }
    if (current > CHistoryDb::SCHEMA_VERSION) {
        // Ready() recognises this refusal and the one above by words in their text, and then does
        // not try read-only. A change of wording here has to be followed there.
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
            // Both types number the rows by themselves, which is why InsertRows() gives no seq.
            sql.replace(QStringLiteral("{SEQ}"),
                        m_sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGSERIAL PRIMARY KEY"));
            sql.replace(QStringLiteral("{BLOB}"), m_sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
            if (!Exec(sql, why)) {
                Rollback();
                return false;
            }
        }
        // Written in the same transaction as the statements, so the stored version and the tables
        // cannot drift apart.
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
