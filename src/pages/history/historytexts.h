#pragma once

#include <vector>

#include <QDateTime>
#include <QString>

#include "history/historyentry.h"
#include "link/registers.h"

// Texts the History and Compare windows show for an entry, the same in every
// locale.

// The entry's time in local time, "2026-12-15 12:34:56".
QString HistoryTimeText(const QDateTime& time);

// "read", "written", "restored": the kind as the windows show it; a kind
// without a text of its own "kind N".
QString HistoryKindText(HistoryKind kind);
// The kinds that have a text, in their order: what the History window
// offers to filter by. A new kind needs only its text.
std::vector<HistoryKind> HistoryKindsShown();

// "2026-12-15 12:34:56  read  READ": an entry in a list of entries.
QString HistoryEntryTitle(const QDateTime& time, HistoryKind kind, const QString& source);

// The configuration bytes in a page's 68-byte image (the run-time bytes 0).
RegisterImage RegisterImageOf(const HistoryImage& image);

// The settings an entry changed, or "—": for a written entry the settings
// its writes touched with their new values; for a read the settings (and
// bytes) that differ from the entry before it, when there is one.
QString HistoryChangesText(const HistoryEntry& entry, const HistoryEntry* before);

// An entry that could not be kept: "No history entry was kept in
// "/home/me/.local/share/quelmar/history": No space left on device."
QString HistoryNotKeptText(const QString& folder, const QString& reason);
