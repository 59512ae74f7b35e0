/*
 * Keeps the history of entries in a single SQLite file or, when an address is given, on a
 * PostgreSQL server with the local file as outbox. An operation gets its connection through Main
 * or Local, which open it on demand and gather what opening did in m_openNotes, shared by all
 * results. New entries go to the server and fall back to the outbox. Reads take the outbox first
 * and then the server, and merge both newest first, with an entry found on both sides given once.
 * The import mark, the trial of a sweep and the damage note are kept as named values in the local
 * file, also when there is a server.
 */
#include "history/historydb.h"
#include "history/historyconnection.h"
#include "history/historyoutbox.h"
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
    // Critical and fatal messages pass whatever they begin with; of the other types, a line is
    // dropped when it starts with one of the prefixes, not when it merely contains one.
    if (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg)
        for (const char* line : SQL_LINES)
            if (text.startsWith(QLatin1String(line)))
                return;
    // Without a known earlier handler the message is formatted and printed here, as otherwise
    // messages that have nothing to do with SQL would be lost too.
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
    // Installing returns the handler that was in place. When that is WithoutSqlLines itself,
    // g_previousHandler keeps its value: storing it would make the handler call itself without
    // end.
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
    // Hidden and system entries, folders and dead links are listed as well, so that whatever is
    // named like an entry file but cannot be read is counted in `skipped` and not passed over in
    // silence.
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*.dat")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    // The order of the entries rests on the file names alone, compared as text; the times inside
    // are not looked at.
    names.sort();
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString id = name.chopped(4);
        QFile file(path);
        HistoryDecoded decoded;
        // Starts as unreadable, so that a file stopped by one of the checks below, before any
        // decoding, is counted as skipped. The size is checked before readAll, which keeps an
        // oversized file out of memory.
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

// Registers a connection under `name` and fills in its settings without opening it. The password
// is set as a field of its own, so it needs no quoting as it would in a connection string.
QSqlDatabase HistoryServerConnection(const HistoryServer& server, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.user);
    db.setPassword(server.password);
    db.setDatabaseName(server.database);
    // Seconds, as libpq takes them. Without a limit, a server that does not answer would hold up
    // the calling thread for as long as the system's own TCP timeout.
    db.setConnectOptions(QStringLiteral("connect_timeout=3"));
    return db;
}



// ---- free functions ------------------------------------------------------------

QString HistoryDatabaseFile(bool simulated)
{
    // Gives a null string when the system names no data folder; Main and Local then answer "no
    // data folder" where they need the file. The folder is not created here.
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

// Fills `server` only when every check has passed; on failure it is left untouched. `why` may be
// null, and its text quotes the address without the password, so it can be shown or logged.
bool ParseHistoryUrl(const QString& url, HistoryServer* server, QString* why)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    QString problem;
    // The path counts its leading slash: "/history" names the database "history", "/" alone has
    // size 1 and names none, and "/a/b" is refused for its second slash. A missing password is no
    // error here, since the server may ask for none.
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
    // 5432 is PostgreSQL's standard port, taken when the address gives none.
    server->port = parsed.port(5432);
    server->database = parsed.path().mid(1);
    return true;
}

// ---- the store -------------------------------------------------------------------

namespace {

// Strictly newer: for two entries of the same millisecond it is false both ways. Merged and Each
// both rely on this to give the server's entry first on a tie.
bool Newer(const HistoryEntry& a, const HistoryEntry& b) { return a.time > b.time; }

// An ID as typed: a whole UUID, or the start of one (hex digits and
// dashes, in any case).
bool IdPrefix(const QString& text)
{
    // 36 characters is a whole UUID without braces, and fewer than 4 are refused as too vague.
    // Capitals fail the test below, so the caller lowers the text first, as LoadEntry does. What
    // passes holds digits and dashes only, as IdsWithPrefix demands, and so no LIKE wildcard.
    if (text.size() < 4 || text.size() > 36)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

} // namespace

// The message handler goes in before the first connection exists, so that Qt's lines about opening
// it are caught already. The host name taken here is stamped as the station on entries added or
// imported.
CHistoryDb::CHistoryDb(const QString& file, const QString& url, const QString& program)
    : m_file(file)
    , m_program(program)
    , m_station(QSysInfo::machineHostName())
{
    KeepSqlLinesOff();
    UseDatabase(url);
}

// Defined here because destroying the connections needs the whole type Connection, which
// historyconnection.h gives and the class's own header does not.
CHistoryDb::~CHistoryDb() = default;

// Sets up the connections for `url`, an empty one meaning the local file alone. Whether m_local
// and m_outbox exist is what the other methods go by to tell the two modes apart. Pointers got
// from Main or Local before this call are dead after it.
void CHistoryDb::UseDatabase(const QString& url)
{
    if (m_main)
        Close();
    m_url = url;
    // The outbox works on the two connections, so it is let go before them, and it is built last,
    // once both exist.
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

// Names the history in messages, which is why the password is taken out.
QString CHistoryDb::Where() const { return m_url.isEmpty() ? m_file : HistoryUrlWithoutPassword(m_url); }

// The open connection at the current schema, or null with the reason in `why`. Ready is asked on
// every call, so a connection lost since the last one is opened again here; callers fetch the
// pointer anew for each operation. With a server, a missing data folder does not stop this part.
CHistoryDb::Connection* CHistoryDb::Main(QString* why)
{
    if (m_url.isEmpty() && m_file.isEmpty()) {
        *why = QStringLiteral("no data folder");
        return nullptr;
    }
    return m_main->Ready(why, &m_openNotes) ? m_main.get() : nullptr;
}

// The connection to this station's file. Without a server that is the main one, so the values kept
// with Meta lie beside the entries; with a server it is the outbox's file.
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

// Completes a copy of `entry` and stores it; the caller's entry changes only when the server or
// the file took it, and then carries its new id, time, station and program. An entry that landed
// in the outbox counts as success, with a note saying where it waits.
HistoryResult CHistoryDb::Add(HistoryEntry& entry)
{
    HistoryResult result;
    HistoryEntry stored = entry;
    // An entry without a time gets the current one. Either way it is cut to whole milliseconds in
    // UTC, the form in which time_ms is read back, so that the entry handed to the caller equals
    // the one loaded later.
    const QDateTime time = stored.time.isValid() ? stored.time : QDateTime::currentDateTimeUtc();
    stored.time = QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), Qt::UTC);
    stored.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    stored.station = m_station;
    stored.program = m_program;
    // The rules are applied to a second copy that may be bent to fit them: a restore is judged as
    // a write, and a kind with a report as a read once its report is known to be there. `stored`
    // keeps its true kind and report.
    HistoryEntry checked = stored;
    if (checked.kind == HistoryKind::Restored)
        checked.kind = HistoryKind::Written;
    QString failure;
    if (HistoryKindHasReport(checked.kind)) {
        // The configuration read at the run's start: a read, with its report.
        if (checked.report.isEmpty())
            failure = checked.kind == HistoryKind::Checked ? QStringLiteral("a check without its report")
                                                           : QStringLiteral("a response without its report");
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
        // A null answer means the disk takes bytes, so SQLite's own text stands. The question may
        // write a small file, so it is asked only after an insert or an opening has failed.
        const QString system = m_file.isEmpty() ? QString() : HistoryDiskReason(m_file);
        return system.isNull() ? sqlite : system;
    };
    if (m_outbox) {
        // The server did not take it: kept here until it does.
        QString local;
        // The same `stored`, with the same UUID, goes into the outbox. Should the server have kept
        // it although the insert was reported as failed, Merged and Each still see both copies as
        // one entry by their id.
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

// Sends what waits now instead of at the next Add. On failure the value stays as Send gave it and
// only the error is put into a full sentence. Without an outbox there is nothing to send and the
// result is empty.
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

// Joins what this object has noted with the notes kept in the file, which another program may have
// left. The damage note is compared by text, since the program that moved the file aside has it in
// m_openNotes already. A file that cannot be read adds nothing and reports no error here.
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

// Gives one page of the outbox and the server as if they were one list; a negative `limit` means
// all. With offset 10, limit 5 and 3 waiting, the server is read from position 7 for 8 rows, the
// merged list holds up to 11, its first 3 are dropped and 5 are kept.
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
        // The outbox is read from its start, not from `offset`, because how many of its entries
        // fall before the page is known only after merging. Nothing past offset + limit can reach
        // the page. A failure is noted and the server is still read.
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
    // With nothing waiting, `skipped` equals `offset`, the server has returned exactly the page,
    // and the trimming below drops nothing.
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
        // Both lists must be newest first already, as Select gives them. On equal times std::merge
        // takes from its first range, the server's.
        std::merge(stored.begin(), stored.end(), waiting.begin(), waiting.end(), std::back_inserter(result.entries),
                   Newer);
    }
    // The server's first `skipped` entries were left out of the query, so only the rest of the
    // offset is removed here, and no more than there is when the page lies past the end.
    const size_t drop = std::min(result.entries.size(), size_t(offset - skipped));
    result.entries.erase(result.entries.begin(), result.entries.begin() + drop);
    if (limit >= 0 && result.entries.size() > size_t(limit))
        result.entries.resize(size_t(limit));
    return result;
}

// Notes is called after Merged, because it copies m_openNotes first thing: what was noted while
// Merged opened the connections is then included.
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

// Adds the counts of both parts, the outbox first, so that an entry sent in between is counted on
// at least one side. When one part fails, the value holds the other's count and the error tells
// that it is not the whole.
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

// Hands the entries over one at a time, newest first, without holding the server's part in memory;
// `each` returns false to stop, which is no error. Unlike Merged, it gives nothing at all when the
// outbox cannot be read.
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
    // Ids still to be given from the outbox. An id is struck out when the server delivers it, and
    // the loops pass over struck ones, so `waiting` itself need not change while `next` walks
    // through it.
    std::set<QString> waitingIds;
    for (const HistoryEntry& e : waiting)
        waitingIds.insert(e.id);
    size_t next = 0;
    bool going = true;
    const bool read = main->Stream(
        filter, whole,
        [&](HistoryEntry& entry) {
            // Waiting entries newer than the server's current one go first: with 12:05 and 12:01
            // waiting and 12:03 and 12:00 on the server, the order is 12:05, 12:03, 12:01, 12:00.
            // A copy on both sides has the same time and is not strictly newer, so it is still
            // ungiven when the server's arrives and strikes its id.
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
    // What is left is not newer than the server's last entry, or the server had none.
    for (; going && next < waiting.size(); ++next)
        if (waitingIds.count(waiting[next].id) > 0)
            going = each(waiting[next]);
    result.notes = m_openNotes;
    return result;
}

// Finds an entry by its whole id or a unique beginning of it, in any case and with blanks around
// it. The ids are collected from both parts first, so that a beginning is unique across them, and
// only then is the one entry loaded.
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
    // Main comes before Local, and emplace keeps the first link stored for an id, so an entry
    // present in both is loaded from the server. Without m_local, Local would return the main
    // connection and search the same file twice.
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
        // Ten per part are enough to see that a beginning is not unique and to show the user what
        // to choose from.
        if (!link->IdsWithPrefix(wanted, 10, &ids, &why)) {
            problems << QStringLiteral("reading \"%1\" failed: %2")
                            .arg(part == &CHistoryDb::Main ? Where() : m_file, why);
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
        // Select finds entries by filter and not by id, so the entry's time is looked up first and
        // a window of one millisecond is read: time 1000 gives 1000 to 1001. Others may share that
        // millisecond, hence the comparison of ids below.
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
        why = query.lastError().isValid() ? HistoryErrorText(query.lastError()) : QStringLiteral("no such entry");
    }
    result.error = QStringLiteral("The history entry \"%1\": %2.").arg(id, why);
    return result;
}

// Deletes in each part within a transaction of its own, so one part may be done when the other
// fails; the value counts only what was committed. A part that cannot be opened sets the error
// while the other is still cleaned. An invalid cutoff deletes nothing.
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
            // Batches of at most 500 ids keep each delete small and give `progress` its steps:
            // 1200 entries are reported as 500, 1000 and 1200 of 1200.
            for (int n = 0; n < 500 && done < total; ++n, ++done)
                ids << doomed[size_t(done)].id;
            ok = link->DeleteIds(ids, &why);
            // Cancelling undoes all batches of this part, not just the last one, since they share
            // one transaction; it ends with "cancelled" as the error.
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

// Brings the old folder in once per local file: the import_done value there decides, and a set one
// ends the call with an empty result. The entries themselves go to the server when it can be
// reached.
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
    // A folder that does not exist is no error. The mark is set below all the same, so a folder
    // that turns up later is not imported.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        std::vector<HistoryEntry> old = ReadOldFolder(folder, &skipped);
        QString away;
        // When the server cannot be opened, the entries go into the local file, which is the
        // outbox then. Without a server both are the same connection.
        Connection* target = Main(&away) ? m_main.get() : local;
        if (!target->Begin(&why))
            return failed(target);
        // One transaction for the lot: a kill imports all or nothing, and the
        // next start tries again.
        for (HistoryEntry& entry : old) {
            // The id made from the old one makes a repeated import harmless: if the program ends
            // after the commit below but before the mark is kept, the next run makes the same
            // UUIDs, and InsertRows passes over those already there without counting them.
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
    // The mark needs its own transaction because the entries may have gone to another database. It
    // comes after their commit: set earlier, a failed import would be taken for done. Mark and
    // note are kept together or not at all; if that fails, the imported entries and their count
    // stand.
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

// Reads back what KeepTrial wrote. An empty trial without an error means that none is open.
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
    // EndTrial leaves an empty text, which splits into one part and so reads as no trial, like any
    // other text that does not have four.
    if (parts.size() != 4)
        return result;
    const QByteArray image = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray addresses = QByteArray::fromHex(parts[3].toLatin1());
    // `original` has a fixed size, so an image of another length is refused before std::copy could
    // run past its end.
    if (image.size() != qsizetype(result.value.original.size()))
        return result;
    result.value.time = QDateTime::fromMSecsSinceEpoch(parts[0].toLongLong(), Qt::UTC);
    result.value.source = parts[1];
    std::copy(image.begin(), image.end(), result.value.original.begin());
    result.value.addresses.assign(addresses.begin(), addresses.end());
    return result;
}

// Keeps the one trial under a single key, so a new one replaces the last. It goes to this
// station's file even when the history is on a server, and so can be kept while the server is
// away.
HistoryResult CHistoryDb::KeepTrial(const HistoryTrial& trial)
{
    HistoryResult result;
    QString why;
    Connection* local = Local(&why);
    // A tab in the source would make a fifth part, and UnfinishedTrial would then see no trial,
    // hence the space. The last three values are filled in by one arg call, so a "%3" inside the
    // source stays text. Addresses are single bytes of two hex digits: 0x10 and 0x1f give "101f".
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

// Empties the value instead of removing the key. If that fails, the trial stays and
// UnfinishedTrial reports it again.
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

// Gives the damage note left in the file and clears it there, so that it is taken once among the
// programs sharing the file. If clearing fails, the note is returned together with an error and
// stays to be taken again.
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
    if (!local->Begin(&why) || !local->SetMeta(QStringLiteral("damage_note"), QString(), &why)
        || !local->Commit(&why)) {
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
