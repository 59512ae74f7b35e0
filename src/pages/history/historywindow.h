#pragma once

#include <vector>

#include <QWidget>

#include "history/historyentry.h"

class CConfigJournal;
class CHistoryDb;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class ServoPG;

// The History window: the configuration history, newest first, one row per
// entry with its time (local), kind ("read" / "written"), what recorded it
// ("READ", "SET Speed", ...) and the settings it changed. "Load into page"
// puts the selected entry on the PROGRAM page as OPEN puts a file there:
// nothing is written to the servo. "Remove entries older than …" removes
// entries older than the days in the box beside it, after the user says Yes.
// Files of the history that cannot be read are listed below the table, as
// the store's notes say. When the journal could not keep its last entry, a
// line above them says so, naming the folder and the reason, until an entry
// is kept again.
//
// The list is read again when the journal adds an entry, at once while the
// window is shown and otherwise when it is next shown.
class CHistoryWindow : public QWidget {
    Q_OBJECT

public:
    CHistoryWindow(CHistoryDb& store, CConfigJournal& journal, ServoPG& page, QWidget* parent = nullptr);

    enum Column { COL_TIME, COL_KIND, COL_SOURCE, COL_CHANGES, COL_COUNT };

    // Reads the history again and shows it.
    void Reload();

    // The entries shown, row by row.
    const std::vector<HistoryEntry>& Entries() const { return m_entries; }

    QTableWidget* Table() const { return m_table; }
    QPushButton* LoadButton() const { return m_load; }
    QSpinBox* DaysBox() const { return m_days; }
    QPushButton* RemoveButton() const { return m_remove; }
    // The files passed over, one line each; empty when there are none.
    QLabel* NotesLabel() const { return m_notes; }
    // That the last entry could not be kept, and why; empty when it was.
    QLabel* NotKeptLabel() const { return m_notKept; }
    // What the last command did.
    QLabel* StatusLabel() const { return m_status; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnEntryAdded();
    void ShowNotKept(const QString& reason);
    void OnLoadIntoPage();
    void OnRemoveOlder();
    void UpdateButtons();
    // The selected row's entry, or nullptr.
    const HistoryEntry* SelectedEntry() const;

    CHistoryDb& m_store;
    ServoPG& m_page;
    std::vector<HistoryEntry> m_entries;
    // File names of the entries passed over, for the count of what removal
    // takes.
    std::vector<QString> m_skippedFiles;
    bool m_stale = true;

    QTableWidget* m_table = nullptr;
    QPushButton* m_load = nullptr;
    QSpinBox* m_days = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_notes = nullptr;
    QLabel* m_notKept = nullptr;
    QLabel* m_status = nullptr;
};
