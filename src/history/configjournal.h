#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QObject>
#include <QString>

#include "history/historyentry.h"
#include "history/historystore.h"
#include "link/servosession.h"

class CHistoryDb;

// What the program knows the servo's configuration (0x00..0x31) to hold, from
// what was read from it and written to it, and the history entries that
// makes: one per READ, one per action that wrote (WRITE, a SET, a button that
// writes at once, a command-line write), with what was written. Nothing here
// talks to the servo: attached to the servo session as its configuration
// observer, it is told of every transfer that went through the session.
//
// A byte is known once a read brought it or a write of it went through;
// until then the servo's value is unknown, and a change of programmer
// (plugged in again, another one chosen: maybe another servo) forgets all.
// Lives on the user-interface thread.
class CConfigJournal : public QObject, public CConfigObserver {
    Q_OBJECT

public:
    // store may be null: then nothing is kept, only known.
    explicit CConfigJournal(CHistoryDb* store, QObject* parent = nullptr);

    // A READ brought the whole configuration: image holds registers from 0x00.
    void ConfigRead(const uint8_t* image) override;

    // An action that writes: its writes that went through, in order, between
    // Begin and End. pageImage (registers from 0x00) fills in the entry's
    // bytes that are not known. An action with no write that went through
    // leaves no entry.
    void WritesBegin(const std::string& source) override;
    void Wrote(uint8_t address, const uint8_t* bytes, size_t count) override;
    void WritesEnd(const uint8_t* pageImage) override;

    // The next action that writes is kept as `kind` (Restored: an earlier
    // entry written back); the actions after it as Written again.
    void KeepNextWritesAs(HistoryKind kind) { m_nextKind = kind; }

    // Another programmer (or the same one again): nothing is known.
    void Forget();

    // An entry made elsewhere (a health check's result), kept as the
    // journal keeps its own: EntryAdded, or EntryFailed with LastError().
    // What is known does not change. False when it was not kept.
    bool Record(HistoryEntry entry);

    bool AnythingKnown() const;
    bool Known(uint8_t address) const { return address < m_known.size() && m_known[address]; }
    // The bytes known; the others are 0.
    const HistoryImage& KnownImage() const { return m_image; }

    // Why the last entry could not be kept, or empty.
    const QString& LastError() const { return m_lastError; }
    // The notes of the last entry kept or not (one that waits for the
    // server, and why; a damaged file moved aside).
    const std::vector<HistoryNote>& LastNotes() const { return m_lastNotes; }

signals:
    // What is known changed.
    void KnowledgeChanged();
    // An entry went into the history.
    void EntryAdded();
    // An entry could not be kept: why (LastError()).
    void EntryFailed(const QString& reason);

private:
    void Keep(HistoryEntry entry);
    // After an action's writes: a trial's addresses kept, or the trial
    // ended by the write that put the original back.
    void TrialWritten();
    void EndTrial();

    CHistoryDb* m_store;
    HistoryImage m_image{};
    std::array<bool, CONFIG_AREA_SIZE> m_known{};
    bool m_writing = false;
    HistoryKind m_nextKind = HistoryKind::Written;
    HistoryKind m_kind = HistoryKind::Written;
    QString m_source;
    bool m_trial = false; // the action under way writes a sweep's trial
    std::vector<HistoryWrite> m_writes;
    QString m_lastError;
    std::vector<HistoryNote> m_lastNotes;
};
