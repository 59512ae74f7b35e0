#pragma once

// One connection of the history: the SQLite file or the PostgreSQL server,
// opened when first needed and again after it was lost; it opens, repairs
// (a damaged file moved aside) and migrates, and runs every query. Inside
// src/history only: CHistoryDb's façade and its outbox use it.

#include <functional>
#include <vector>

#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "history/historydb.h"

class QSqlError;

// A database's error in one line of plain words: PostgreSQL's first line
// without its severity, statement and code; SQLite's text.
QString HistoryErrorText(const QSqlError& error);
// Why the folder of `file` takes no bytes, in the system's words ("No space
// left on device", "Read-only file system", "File too large"), or a null
// string when it takes them: SQLite says only "disk I/O error" or "database
// or disk is full". A file-size limit the database's files are up against
// is told as such; otherwise a small file of its own is made beside `file`
// (a new name, never through a link), written, flushed and removed.
QString HistoryDiskReason(const QString& file);

class CHistoryDb::Connection {
public:
    Connection(bool sqlite, QString target);

    ~Connection() { Close(); }

    bool IsSqlite() const { return m_sqlite; }

    void Close();

    QSqlDatabase Db() const { return QSqlDatabase::database(m_name, false); }

    // Open and at the current schema; false with why not. Notes receive what
    // was done about a damaged file.
    static constexpr int BUSY_ATTEMPTS = 100;
    static constexpr useconds_t BUSY_PAUSE_US = 20000;

    bool Ready(QString* why, std::vector<HistoryNote>* notes);

    // Runs `sql`; false with the reason.
    bool Exec(const QString& sql, QString* why);

    // Prepares `sql`, binds `values` and runs it; false with the reason. A
    // statement the server refuses to prepare (no such table, no right to
    // it) is told in the server's words, not as the empty run that follows.
    static bool Run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* why);

    bool Begin(QString* why);
    bool Commit(QString* why) { return Exec(QStringLiteral("COMMIT"), why); }
    void Rollback();

    // A lost server connection, or a file the disk refused, is opened again
    // by the next Ready: the next entry starts over.
    void Failed();

    // Inserts `entry` unless its UUID is there already (`inserted` says
    // which), inside a transaction the caller holds.
    bool InsertRows(const HistoryEntry& entry, bool* inserted, QString* why);

    // The same in a transaction of its own.
    bool Insert(const HistoryEntry& entry, bool* inserted, QString* why);

    // A LIKE pattern for `text` anywhere, in any case. Plain text, not a
    // pattern: the wildcards and the escape are matched as themselves.
    static QString LikePattern(QString text);

    // The WHERE clause of `filter` and its values.
    QString Where(const HistoryFilter& filter, QVariantList* values) const;

    // " LIMIT n OFFSET m" as both databases take it: never an OFFSET
    // without a LIMIT, which SQLite refuses.
    QString LimitClause(int offset, int limit) const;

    // The entry of the query's row: uuid, time_ms, kind, station, program,
    // source and, when `whole`, image and report.
    static HistoryEntry RowEntry(const QSqlQuery& query, bool whole);

    // The entries of `filter`, newest first, with image and report but no
    // writes, each handed to `each` as it is read (false from it stops);
    // false, and why, when the query failed.
    bool Stream(const HistoryFilter& filter, bool whole, const std::function<bool(HistoryEntry&)>& each, QString* why);

    // The ids that begin with `prefix` (hex digits and dashes only), at most
    // `limit`.
    bool IdsWithPrefix(const QString& prefix, int limit, QStringList* ids, QString* why);

    // The entries of `filter`, newest first; with their writes when `whole`.
    bool Select(const HistoryFilter& filter, int offset, int limit, bool whole, std::vector<HistoryEntry>* entries,
                QString* why);

    bool CountOf(const HistoryFilter& filter, int* count, QString* why);

    // Deletes the entries of `ids`, inside a transaction the caller holds.
    bool DeleteIds(const QVariantList& ids, QString* why);

    bool Meta(const QString& key, QString* value, QString* why);

    bool SetMeta(const QString& key, const QString& value, QString* why);

private:
    bool Open(QString* why);

    // The file as it is, read-only and taken as unchanging (nothing can
    // write it while the disk refuses), at a schema this program reads.
    bool OpenReadOnly(std::vector<HistoryNote>* notes, const QString& failure);

    // The disk's words for why the file cannot be written, else `failure`.
    QString SystemReasonOr(const QString& failure) const;

    // SQLite's quick check says the file is no sound database.
    bool Damaged(QString* what);

    // Renames the file and its journal out of the way.
    bool MoveAside(const QString& aside);

    bool Prepare(QString* why);

    // Brings the schema to SCHEMA_VERSION in one transaction; two programs
    // opening a new database at once take turns.
    bool Migrate(QString* why);

    bool m_sqlite;
    QString m_target;
    QString m_name;
    bool m_open = false;
    bool m_checked = false;  // SQLite's quick check passed since the last failure
    bool m_readOnly = false; // opened by OpenReadOnly
    QString m_readOnlyWhy;   // why: the disk's words
};
