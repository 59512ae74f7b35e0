#include "history/historystore.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include <cerrno>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/atomicsave.h"

namespace {

const QString ENTRY_SUFFIX = QStringLiteral(".dat");

// The id of an entry file's name, or a null string.
QString IdOfFileName(const QString& name)
{
    if (!name.endsWith(ENTRY_SUFFIX))
        return QString();
    const QString id = name.chopped(ENTRY_SUFFIX.size());
    return ParseHistoryId(id) ? id : QString();
}

QString ErrnoText(int error) { return QString::fromStdString(SaveResult::FromErrno(error).error()); }

// Makes `folder` and the folders above it; a null string, or why not.
QString MakeFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (int end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        const QByteArray part = path.left(end);
        if (::mkdir(part.constData(), 0777) == 0 || errno == EEXIST)
            continue;
        return ErrnoText(errno);
    }
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return ErrnoText(errno);
    return S_ISDIR(st.st_mode) ? QString() : ErrnoText(ENOTDIR);
}

// Reads a whole file of at most `maxSize` bytes.
HistoryProblem ReadWhole(const QString& path, qint64 maxSize, QByteArray* bytes, QString* reason)
{
    // A pipe or a device would block the read or never end it; a link is
    // not one of ours, whatever it points to.
    const QString notAFile = NotAFile(path);
    if (!notAFile.isNull()) {
        *reason = notAFile;
        return HistoryProblem::Foreign;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return HistoryProblem::Unreadable;
    }
    if (file.size() > maxSize) {
        *reason = QStringLiteral("%1 bytes, too large").arg(file.size());
        return HistoryProblem::Foreign;
    }
    // readAll takes the file's size for its buffer; read(maxSize) would
    // take maxSize whatever the file holds.
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return HistoryProblem::Unreadable;
    }
    if (bytes->size() > maxSize) { // grew since
        *reason = QStringLiteral("%1 bytes, too large").arg(bytes->size());
        return HistoryProblem::Foreign;
    }
    return HistoryProblem::None;
}

HistoryNote SkippedNote(const QString& fileName, HistoryProblem problem, const QString& reason)
{
    return {fileName, problem,
            QStringLiteral("Skipped %1: %2 (%3).")
                .arg(fileName, QString::fromLatin1(HistoryProblemText(problem)), reason)};
}

HistoryNote FailureNote(const char* what)
{
    return {QString(), HistoryProblem::Unreadable,
            QStringLiteral("Reading the history failed: %1.").arg(QString::fromLocal8Bit(what))};
}

} // namespace

// What stands at `path` where a file of the history belongs and is not a
// regular file ("a symbolic link", "a folder", ...), or a null string: a
// regular file, or nothing. The history never writes through a link nor
// replaces one; a link or a folder there is the user's to look at.
QString NotAFile(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    return QString();
}

// What the entry files say, in id order.
struct CHistoryStore::Scan {
    std::vector<HistoryEntry> entries;
    std::vector<HistorySummary> summaries;
    std::vector<HistoryNote> notes;
};

QString HistoryFolder(bool simulated)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return data + (simulated ? QStringLiteral("/quelmar/history-simulated") : QStringLiteral("/quelmar/history"));
}

QString CHistoryStore::EntryFileName(const QString& id) { return id + ENTRY_SUFFIX; }

CHistoryStore::CHistoryStore() : CHistoryStore(HistoryFolder(false)) {}

CHistoryStore::CHistoryStore(const QString& folder) : m_sFolder(folder) {}

QString CHistoryStore::PathOf(const QString& fileName) const { return m_sFolder + QLatin1Char('/') + fileName; }

bool CHistoryStore::Add(HistoryEntry& entry, QString* error)
{
    QString failure;
    try {
        HistoryEntry stored = entry;
        const QDateTime time = stored.time.isValid() ? stored.time : QDateTime::currentDateTimeUtc();
        stored.time = QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), Qt::UTC);
        failure = HistoryEntryProblem(stored);
        if (failure.isEmpty() && m_sFolder.isEmpty())
            failure = QStringLiteral("no data folder");
        if (failure.isEmpty())
            failure = MakeFolder(m_sFolder);
        if (failure.isEmpty()) {
            // The random part keeps two processes apart; a name that is
            // taken all the same (by anything: a file, a link, a folder)
            // gets another.
            const auto taken = [](const QString& path) {
                struct stat st {};
                return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
            };
            for (int attempt = 0; attempt < 100; ++attempt) {
                stored.id = MakeHistoryId(stored.time);
                if (!taken(PathOf(EntryFileName(stored.id))))
                    break;
            }
            const QByteArray bytes = EncodeHistoryEntry(stored);
            const QString name = EntryFileName(stored.id);
            const QString path = PathOf(name);
            const SaveResult saved =
                taken(path) ? SaveResult::FromErrno(EEXIST) : SaveFileAtomically(path, bytes.toStdString());
            if (!saved.ok()) {
                failure = QString::fromStdString(saved.error());
            } else {
                // The entry is stored. The index follows; should it not get
                // written, the next Load writes it or says why it cannot.
                entry = stored;
                try {
                    std::vector<HistorySummary> rows;
                    if (ReadIndex(&rows))
                        rows.push_back(SummaryOf(stored, bytes));
                    else
                        rows = ScanFolder().summaries;
                    WriteIndex(rows);
                } catch (const std::exception&) {
                }
                return true;
            }
        }
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    if (error)
        *error = failure;
    return false;
}

CHistoryStore::Scan CHistoryStore::ScanFolder()
{
    Scan scan;
    const QDir dir(m_sFolder);
    if (m_sFolder.isEmpty() || !dir.exists())
        return scan;
    // Folders and links too: one named as an entry is noted, not followed.
    QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    std::sort(infos.begin(), infos.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo& info : infos) {
        const QString name = info.fileName();
        if (!name.endsWith(ENTRY_SUFFIX))
            continue; // the index, the leftovers of an interrupted write, anything else
        const QString id = IdOfFileName(name);
        if (id.isNull()) {
            scan.notes.push_back(SkippedNote(name, HistoryProblem::Foreign, QStringLiteral("not named as an entry")));
            continue;
        }
        QByteArray bytes;
        QString reason;
        const HistoryProblem read = ReadWhole(PathOf(name), HISTORY_MAX_ENTRY_FILE, &bytes, &reason);
        if (read != HistoryProblem::None) {
            scan.notes.push_back(SkippedNote(name, read, reason));
            continue;
        }
        HistoryDecoded decoded = DecodeHistoryEntry(bytes, id);
        if (decoded.problem != HistoryProblem::None) {
            scan.notes.push_back(SkippedNote(name, decoded.problem, decoded.reason));
            continue;
        }
        scan.summaries.push_back(SummaryOf(decoded.entry, bytes));
        scan.entries.push_back(std::move(decoded.entry));
    }
    return scan;
}

bool CHistoryStore::ReadIndex(std::vector<HistorySummary>* rows, HistoryProblem* problem, QString* reason)
{
    QByteArray bytes;
    QString why;
    HistoryProblem found = ReadWhole(PathOf(QLatin1String(INDEX_FILE_NAME)), HISTORY_MAX_INDEX_FILE, &bytes, &why);
    if (found == HistoryProblem::None)
        found = DecodeHistoryIndex(bytes, rows, &why);
    if (problem)
        *problem = found;
    if (reason)
        *reason = why;
    return found == HistoryProblem::None;
}

QString CHistoryStore::WriteIndex(const std::vector<HistorySummary>& rows)
{
    const QString path = PathOf(QLatin1String(INDEX_FILE_NAME));
    const QString notAFile = NotAFile(path);
    if (!notAFile.isNull())
        return QStringLiteral("it is %1").arg(notAFile);
    const SaveResult saved = SaveFileAtomically(path, EncodeHistoryIndex(rows).toStdString());
    return saved.ok() ? QString() : QString::fromStdString(saved.error());
}

HistoryLoad CHistoryStore::Load()
{
    HistoryLoad result;
    try {
        Scan scan = ScanFolder();
        const QString indexPath = PathOf(QLatin1String(INDEX_FILE_NAME));
        const QString indexNotAFile = NotAFile(indexPath);
        if (!indexNotAFile.isNull()) {
            // Neither read nor rebuilt: the entries are the record, and the
            // user decides what the link or folder is for.
            scan.notes.push_back({QLatin1String(INDEX_FILE_NAME), HistoryProblem::Foreign,
                                  QStringLiteral("The history index \"%1\" is %2; it was left as it is.")
                                      .arg(indexPath, indexNotAFile)});
        } else if (!m_sFolder.isEmpty() && QDir(m_sFolder).exists()) {
            std::vector<HistorySummary> rows;
            bool agrees = false;
            if (QFileInfo::exists(indexPath)) {
                HistoryProblem problem = HistoryProblem::None;
                QString reason;
                ReadIndex(&rows, &problem, &reason);
                if (problem != HistoryProblem::None) {
                    const QString name = QLatin1String(INDEX_FILE_NAME);
                    scan.notes.push_back({name, problem,
                                          QStringLiteral("The history index was %1 (%2) and has been rebuilt.")
                                              .arg(QString::fromLatin1(HistoryProblemText(problem)), reason)});
                }
                agrees = problem == HistoryProblem::None && rows == scan.summaries;
            } else {
                agrees = scan.summaries.empty(); // an empty history needs no index
            }
            if (!agrees) {
                const QString failure = WriteIndex(scan.summaries);
                if (!failure.isEmpty())
                    scan.notes.push_back({QLatin1String(INDEX_FILE_NAME), HistoryProblem::Unreadable,
                                          QStringLiteral("The history index \"%1\" could not be written: %2.")
                                              .arg(indexPath, failure)});
            }
        }
        result.notes = std::move(scan.notes);
        result.entries = std::move(scan.entries);
        std::reverse(result.entries.begin(), result.entries.end());
    } catch (const std::exception& e) {
        result.notes.push_back(FailureNote(e.what()));
    }
    return result;
}

HistoryList CHistoryStore::List()
{
    HistoryList result;
    try {
        const QDir dir(m_sFolder);
        if (m_sFolder.isEmpty() || !dir.exists())
            return result;

        std::vector<HistorySummary> rows;
        if (ReadIndex(&rows)) {
            // The index holds when the folder has exactly its entry files at
            // their lengths, and no other "*.dat" that Load would note.
            std::map<QString, qint64> files;
            for (const QFileInfo& info :
                 dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                if (info.fileName().endsWith(ENTRY_SUFFIX))
                    files[info.fileName()] = info.size();
            bool agrees = files.size() == rows.size();
            for (size_t i = 0; agrees && i < rows.size(); ++i) {
                const auto file = files.find(EntryFileName(rows[i].id));
                agrees = file != files.end() && file->second == rows[i].fileLength;
            }
            if (agrees) {
                result.entries = std::move(rows);
                std::reverse(result.entries.begin(), result.entries.end());
                return result;
            }
        }

        HistoryLoad loaded = Load();
        // Load has just written the index from the same files.
        for (const HistoryEntry& entry : loaded.entries) {
            QByteArray file = EncodeHistoryEntry(entry);
            result.entries.push_back(SummaryOf(entry, file));
        }
        result.notes = std::move(loaded.notes);
    } catch (const std::exception& e) {
        result.notes.push_back(FailureNote(e.what()));
    }
    return result;
}

bool CHistoryStore::LoadEntry(const QString& id, HistoryEntry* entry, HistoryNote* note)
{
    try {
        if (!ParseHistoryId(id)) {
            if (note)
                *note = {id, HistoryProblem::Foreign, QStringLiteral("\"%1\" is not a history entry.").arg(id)};
            return false;
        }
        const QString name = EntryFileName(id);
        QByteArray bytes;
        QString reason;
        HistoryProblem problem = ReadWhole(PathOf(name), HISTORY_MAX_ENTRY_FILE, &bytes, &reason);
        if (problem == HistoryProblem::None) {
            HistoryDecoded decoded = DecodeHistoryEntry(bytes, id);
            problem = decoded.problem;
            reason = decoded.reason;
            if (problem == HistoryProblem::None) {
                *entry = std::move(decoded.entry);
                return true;
            }
        }
        if (note)
            *note = SkippedNote(name, problem, reason);
    } catch (const std::exception& e) {
        if (note)
            *note = FailureNote(e.what());
    }
    return false;
}

int CHistoryStore::RemoveOlderThan(const QDateTime& cutoff)
{
    int removed = 0;
    try {
        QDir dir(m_sFolder);
        if (m_sFolder.isEmpty() || !cutoff.isValid() || !dir.exists())
            return 0;
        const QString indexTemporary = QLatin1String(INDEX_FILE_NAME) + QLatin1Char('.');
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString name = info.fileName();
            QDateTime time;
            if (ParseHistoryId(name.left(HISTORY_ID_LENGTH), &time)
                && name.mid(HISTORY_ID_LENGTH).startsWith(ENTRY_SUFFIX)) {
                // An entry file, readable or not, or what an interrupted write
                // of one left behind ("<id>.dat.XXXXXX").
                if (time < cutoff && dir.remove(name) && name.size() == HISTORY_ID_LENGTH + ENTRY_SUFFIX.size())
                    ++removed;
            } else if (name.startsWith(indexTemporary) && info.lastModified() < cutoff) {
                dir.remove(name);
            }
        }

        std::vector<HistorySummary> rows;
        if (ReadIndex(&rows)) {
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [&](const HistorySummary& row) { return row.time < cutoff; }),
                       rows.end());
        } else {
            rows = ScanFolder().summaries;
        }
        WriteIndex(rows); // the next Load says why, when it cannot
    } catch (const std::exception&) {
        // What was removed stays removed; the next Load puts the index right.
    }
    return removed;
}
