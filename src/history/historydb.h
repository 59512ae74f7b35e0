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
// Nothing here throws; failures are texts in results. Meant for one thread.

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

// The history the program uses: one connection to the file or the server,
// and with a server the file as the outbox (Sync sends what waits there).
// Reads read the outbox, then the server, and give each entry once (one
// read that another program's send overtakes still finds everything);
// they never send. Every call gives its HistoryResult: done or the error,
// and its notes.
// A trial value a sweep wrote and has not put back yet: the source of its
// last write ("quelmar-cli tune try p_run 50"), when the first trial began,
// the configuration before it and the addresses the trials wrote. Kept on
// this station alone (in the desk's file), before each trial is written,
// so that a sweep killed in the middle is found at the next start.
struct HistoryTrial {
    QString source;
    QDateTime time;
    HistoryImage original{};
    std::vector<uint8_t> addresses;
    bool Open() const { return !source.isEmpty(); }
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
    // checked as a written one, a Checked or Response one as a read that has
    // a report):
    // a new UUID as its id, the current time when it has none, this station
    // and program. With a server, what waits in the outbox is sent first;
    // an entry the server does not take is kept in the outbox, which counts
    // as stored, with a note that says why the server did not take it. The
    // error, with nothing stored otherwise: where the disk refused the file,
    // the system's words ("No space left on device", "Read-only file
    // system", "File too large"), found by a small write of its own beside
    // the file; else the database's ("database is locked", ...). The next
    // Add opens the file again and starts over.
    HistoryResult Add(HistoryEntry& entry);

    // The entries that match, newest first, `offset` of them skipped and at
    // most `limit` (< 0: all) given, with their writes. Notes: the file
    // moved aside, the entries waiting in the outbox, what the import did;
    // the error when a part could not be read (the entries then hold what
    // could: with the server away, those of the outbox).
    HistoryLoad Find(const HistoryFilter& filter, int offset = 0, int limit = -1);
    HistoryValue<int> Count(const HistoryFilter& filter = HistoryFilter());
    // Every entry, newest first.
    HistoryLoad Load() { return Find(HistoryFilter()); }
    // Summaries (no image, no writes), newest first; at most `limit` (< 0:
    // all).
    HistoryList List(const HistoryFilter& filter = HistoryFilter(), int limit = -1);
    // Each entry that matches, newest first, with its image and report
    // (unless `whole` is false) but without its writes, handed to `each` one
    // at a time as it is read, so that a long history is never held whole;
    // `each` returning false stops.
    HistoryResult Each(const HistoryFilter& filter, const std::function<bool(const HistoryEntry&)>& each,
                       bool whole = true);
    // The entry whose ID is `id` or begins with it (a unique prefix of at
    // least 4 characters); the error names the matches of an ambiguous one,
    // or says why the history could not be read.
    HistoryValue<HistoryEntry> LoadEntry(const QString& id);

    // Removes the entries made before `cutoff` in one transaction (the
    // outbox's too), telling `progress` (done, total) as it goes; a progress
    // that returns false cancels, and nothing is removed. The number removed.
    HistoryValue<int> RemoveOlderThan(const QDateTime& cutoff, const std::function<bool(int, int)>& progress = {});

    // The entry files of the old history folder, imported once: the first
    // call on a database reads the folder and stores each readable entry
    // under a UUID made from its old id (so a repeat stores nothing twice),
    // records that it was done and what it found, and leaves the folder as it
    // is. The number imported: 0 on every later call.
    HistoryValue<int> ImportFolder(const QString& folder);

    // Entries in the outbox, waiting for the server.
    HistoryValue<int> Pending();
    // Sends what waits in the outbox, oldest first, each removed from it
    // only once the server has it; the number sent, and the error when the
    // server did not take them all (the rest waits).
    HistoryValue<int> Sync();

    // The note that a damaged file was moved aside (kept in the new file so
    // that every program on it shows it), taken: a program that told the
    // user takes it, and the others then no longer show it. Empty: none.
    HistoryValue<QString> TakeDamageNote();

    // The unfinished trial (value.Open() false: none); keeping one (it
    // replaces the one before); and ending it once the original is back.
    HistoryValue<HistoryTrial> UnfinishedTrial();
    HistoryResult KeepTrial(const HistoryTrial& trial);
    HistoryResult EndTrial();

    // Lets go of the file and the server; the next call opens them again.
    void Close();

    // From now on keeps the entries in `url` (a PostgreSQL database, with the
    // file as its outbox), or in the file alone when `url` is empty. What
    // waits in the outbox of the database before stays there, and is sent
    // once that one is used again.
    void UseDatabase(const QString& url);

    class Connection;
    class Outbox;

private:
    Connection* Main(QString* why);
    Connection* Local(QString* why);
    std::vector<HistoryNote> Notes();
    // The entries of `filter` from the outbox and the server, merged.
    HistoryLoad Merged(const HistoryFilter& filter, int offset, int limit, bool whole);

    QString m_file;
    QString m_url;
    QString m_program;
    QString m_station;
    std::unique_ptr<Connection> m_main;   // the file, or the server
    std::unique_ptr<Connection> m_local;  // the file, with a server
    std::unique_ptr<Outbox> m_outbox;     // with a server
    std::vector<HistoryNote> m_openNotes; // what opening the file did
};
