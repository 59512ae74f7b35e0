#pragma once

#include <vector>

#include <QDateTime>
#include <QString>

#include "history/historyentry.h"
#include "history/historyformat.h"

// A file of the history folder that was passed over, and why: for the user
// to see.
struct HistoryNote {
    QString fileName; // within the folder; "index" for the index
    HistoryProblem problem = HistoryProblem::None;
    QString text; // one sentence naming the file
};

// What a call on the history gave: done, or the error that stopped it (one
// sentence for the user); and its notes either way (a file moved aside, an
// entry that waits for the server, what an import did).
struct HistoryResult {
    QString error;                  // empty: done
    std::vector<HistoryNote> notes; // the folder's: in file name order
    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

// A result with its value (meaningful when ok(), and as far as it goes
// otherwise).
template <class T>
struct HistoryValue : HistoryResult {
    T value{};
};

struct HistoryLoad : HistoryResult {
    std::vector<HistoryEntry> entries; // newest first
};

struct HistoryList : HistoryResult {
    std::vector<HistorySummary> entries; // newest first
};

// The folder of the configuration history: $XDG_DATA_HOME/quelmar/history
// (~/.local/share/quelmar/history when the variable is not set), or, for the
// programs on the simulated programmer (quelmar-sim, quelmar-cli --sim),
// .../quelmar/history-simulated, so that a demonstration never shows among
// a real servo's configurations. From the generic data location, read at
// each call; empty when there is none.
QString HistoryFolder(bool simulated);

// What stands at `path` where a file of the history belongs and is not a
// regular file ("a symbolic link", "a folder", "not a regular file"), or a
// null string for a regular file or nothing at all.
QString NotAFile(const QString& path);

// The configuration history: one file per entry, "<id>.dat", and the index,
// "index", in one folder. Every file is written to a temporary file beside
// it and renamed over its name once whole (SaveFileAtomically), so a crash
// or a kill at any moment leaves each entry whole or absent and the index
// whole. The entry files are the record; the index is a cache of their
// summaries, rebuilt from them whenever it is missing, damaged or disagrees.
// Nothing is removed unless RemoveOlderThan is called.
//
// No call throws or crashes on what it finds in the folder: files that
// cannot be read are passed over with a note. Meant for one thread; two
// processes may add to one folder at once (ids stay unique, and an index
// row lost between them is restored by the next Load).
class CHistoryStore {
public:
    static constexpr const char* INDEX_FILE_NAME = "index";
    // "<id>.dat".
    static QString EntryFileName(const QString& id);

    // On HistoryFolder(false).
    CHistoryStore();
    explicit CHistoryStore(const QString& folder);

    const QString& Folder() const { return m_sFolder; }

    // Stores `entry`: stamps the current time when it has none, gives it a
    // new id, writes its file and then the index. The folder is made when
    // missing. False, with a reason in `error` and nothing stored, when the
    // entry is not acceptable (HistoryEntryProblem) or the folder or its file
    // cannot be made; the reason is then the system's ("No space left on
    // device", "Read-only file system", "Permission denied"). `entry` keeps
    // its id and time only on success. A failure to write the index alone is
    // not one: the entry is stored, and the next Load rebuilds the index or
    // notes why it cannot. An entry's name taken by anything (a file, a
    // link, a folder) is never written over: the entry gets another id.
    bool Add(HistoryEntry& entry, QString* error = nullptr);

    // Every readable entry, newest first, with a note for each file passed
    // over: entry files that are truncated, corrupt, foreign or unreadable,
    // "*.dat" files not named as entries, symbolic links and folders where
    // an entry file belongs (never followed), and a damaged index. Writes
    // the index again when it is missing or does not list exactly these
    // entries, with a note when that fails. An index that is a symbolic link
    // or a folder is neither read nor written: a note names it. A missing
    // folder is an empty history.
    HistoryLoad Load();

    // The summaries, newest first, from the index alone when it lists
    // exactly the entry files present at their lengths; otherwise through
    // Load (and its notes), which rebuilds the index.
    HistoryList List();

    // The entry `id`, read from its file. False when `id` is not an id or
    // the file cannot be read; `note` then says why.
    bool LoadEntry(const QString& id, HistoryEntry* entry, HistoryNote* note = nullptr);

    // Removes the entries made before `cutoff` (by the time in their ids,
    // readable or not) and what interrupted writes left behind before it,
    // then updates the index. Returns the number of entry files removed.
    int RemoveOlderThan(const QDateTime& cutoff);

private:
    struct Scan;
    Scan ScanFolder();
    // The index's rows; false, with what is wrong, when it cannot be used.
    bool ReadIndex(std::vector<HistorySummary>* rows, HistoryProblem* problem = nullptr, QString* reason = nullptr);
    // Replaces the index; why not, or a null string. A link or a folder at
    // its name is left alone.
    QString WriteIndex(const std::vector<HistorySummary>& rows);
    QString PathOf(const QString& fileName) const;

    QString m_sFolder;
};
