#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>

#include "history/historyentry.h"
#include "history/historystore.h"

// The configuration history in a database: one SQLite file on the desk
// (Qt SQL's SQLite driver), or a PostgreSQL database that the stations of a
// production line share, with the desk's SQLite file as its outbox.
//
// SQLite: WAL journal, full synchronous commits, a busy time-out so that
// several programs add at once, every entry one transaction (whole or
// absent after a kill). A file that is not a database or fails SQLite's
// quick check is moved aside ("<file>.damaged-<UTC time>") with a note, and
// a new one is started. A symbolic link or a folder at the file's name is
// left alone and nothing is kept.
//
// PostgreSQL: the same schema. An entry the server does not take (down,
// unreachable, gone mid-batch) goes into the local file and is sent when the
// server answers again, before the next entry, each exactly once: the UUID is
// the key on both sides.
//
// The schema is versioned ("schema" in the table meta); opening a database
// brings an older one up to date in one transaction, and refuses one made
// by a later program without touching it.
//
// Nothing here throws; failures are texts. Meant for one thread.

// The database file: $XDG_DATA_HOME/quelmar/history.sqlite, or, for the
// programs on the simulated programmer, history-simulated.sqlite beside it.
// Empty when there is no data location.
QString HistoryDatabaseFile(bool simulated);

// The shared database asked for: `option` (--database) when given, else the
// environment's QUELMAR_DATABASE, else the choice kept by the windows'
// Settings dialog (StoredHistoryDatabase), else empty (the desk file alone).
QString HistoryDatabaseUrl(const QString& option = QString());

// "postgresql://USER[:PASSWORD]@HOST[:PORT]/DB" taken apart; false, with the
// reason, for anything else.
struct HistoryServer {
    QString user;
    QString password;
    QString host;
    int port = 5432;
    QString database;
};
bool ParseHistoryUrl(const QString& url, HistoryServer* server, QString* why = nullptr);

class QSqlDatabase;
// A Qt SQL connection named `name` to `server`, not opened yet: the one way
// the history reaches PostgreSQL, with its connect time-out.
QSqlDatabase HistoryServerConnection(const HistoryServer& server, const QString& name);

// What the History window and `quelmar-cli history list` ask for.
struct HistoryFilter {
    QDateTime since; // invalid: from the first
    QDateTime until; // invalid: to the last (exclusive)
    // 0: every kind; else bits 1 << int(HistoryKind), kinds 1..31.
    unsigned kinds = 0;
    QString station;  // exact; empty: every station
    QString source;   // in the source; empty: any
    QString text;     // in the source, the program or the station; empty: any
};

class CHistoryDb {
public:
    static constexpr int SCHEMA_VERSION = 2;

    // `file`: the SQLite file (HistoryDatabaseFile); `url`: a PostgreSQL
    // database to keep the entries in, with `file` as the outbox. `program`
    // is stamped on every entry added. Opens nothing yet.
    CHistoryDb(const QString& file, const QString& url = QString(),
               const QString& program = QStringLiteral("quelmar"));
    ~CHistoryDb();
    CHistoryDb(const CHistoryDb&) = delete;
    CHistoryDb& operator=(const CHistoryDb&) = delete;

    // The file, or the server's URL without its password: for messages.
    QString Where() const;
    const QString& File() const { return m_file; }
    // The server's URL as given (with any password), empty for the file
    // alone; and the program stamped on entries. For a second CHistoryDb on
    // the same database (another thread's).
    const QString& Url() const { return m_url; }
    const QString& Program() const { return m_program; }
    bool Shared() const { return !m_url.isEmpty(); }

    // Stores `entry` (HistoryEntryProblem must accept it; a Restored entry is
    // checked as a written one, a Checked one as a read that has a report):
    // a new UUID as its id, the current time when it has none, this station
    // and program. With a server, what is waiting in the outbox goes first;
    // an entry the server does not take is kept in
    // the outbox, and that counts as stored. False, with the reason and
    // nothing stored otherwise: where the disk refused the file, the
    // system's words ("No space left on device", "Read-only file system",
    // "File too large"), found by a small write of its own beside the file;
    // else the database's ("database is locked", ...). The next Add opens
    // the file again and starts over.
    bool Add(HistoryEntry& entry, QString* error = nullptr);

    // The entries that match, newest first, `offset` of them skipped and at
    // most `limit` (< 0: all) given, with their writes. Notes: the file
    // moved aside, the server out of reach, what the import did.
    HistoryLoad Find(const HistoryFilter& filter, int offset = 0, int limit = -1);
    int Count(const HistoryFilter& filter = HistoryFilter());
    // Every entry, newest first.
    HistoryLoad Load() { return Find(HistoryFilter()); }
    // Summaries (no image, no writes), newest first; at most `limit` (< 0:
    // all).
    HistoryList List(const HistoryFilter& filter = HistoryFilter(), int limit = -1);
    // The entry `id`; false, with a note, when there is none.
    bool LoadEntry(const QString& id, HistoryEntry* entry, HistoryNote* note = nullptr);

    // Removes the entries made before `cutoff` in one transaction (the
    // outbox's too), telling `progress` (done, total) as it goes; a progress
    // that returns false cancels, and nothing is removed. The number removed,
    // or -1 with `error` set.
    int RemoveOlderThan(const QDateTime& cutoff, QString* error = nullptr,
                        const std::function<bool(int, int)>& progress = {});

    // The entry files of the old history folder, imported once: the first
    // call on a database reads the folder and stores each readable entry
    // under a UUID made from its old id (so a repeat stores nothing twice),
    // records that it was done and what it found, and leaves the folder as it
    // is. Later calls do nothing and return -1. The number imported.
    int ImportFolder(const QString& folder);

    // Entries in the outbox, waiting for the server.
    int Pending();
    // Sends what waits in the outbox; the number sent, or -1 (and why) when
    // the server did not take them all.
    int SendPending(QString* error = nullptr);

    // Lets go of the file and the server; the next call opens them again.
    void Close();

    // From now on keeps the entries in `url` (a PostgreSQL database, with the
    // file as its outbox), or in the file alone when `url` is empty. What
    // waits in the outbox of the database before stays there, and is sent
    // once that one is used again.
    void UseDatabase(const QString& url);

    // Why the last call could not reach the database, or empty.
    const QString& LastProblem() const { return m_problem; }
    // What opening the file found (a damaged file moved aside), as the notes
    // of Find and Load give it.
    const std::vector<HistoryNote>& OpenNotes() const { return m_openNotes; }

    class Link;

private:
    Link* Main();
    Link* Local();
    std::vector<HistoryNote> Notes();

    QString m_file;
    QString m_url;
    QString m_program;
    QString m_station;
    std::unique_ptr<Link> m_main;   // the file, or the server
    std::unique_ptr<Link> m_outbox; // the file, with a server
    QString m_problem;
    std::vector<HistoryNote> m_openNotes;
};
