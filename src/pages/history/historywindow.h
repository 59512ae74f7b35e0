#pragma once

#include <QWidget>

#include "history/historyentry.h"
#include "pages/history/historymodel.h"

class CConfigJournal;
class CHistoryDb;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;
class ServoPG;

// The History window: the configuration history, newest first, one row per
// entry with its time (local), kind ("read" / "written" / "restored"), what
// recorded it ("READ", "SET Speed", ...), the station and the settings it
// changed. The table reads the database a page at a time (CHistoryModel), so
// the window opens at once on any number of entries.
//
// Filters above the table: from and to a time, a kind, a station (exact), a
// source and a text (in the source, the station or the program); typing waits
// a moment before the table follows. The ID column shows an ID's start (the
// whole ID in its tooltip; Ctrl+C copies it whole). "Load into page" puts the
// selected entry on the PROGRAM page as OPEN puts a file there: nothing is
// written to the servo; Note says so. "Compare" asks for the Compare window
// on the selected entry. "Remove entries older than …" removes entries older than the
// days in the box beside it, after the user says Yes, in one transaction
// with a progress dialog whose Cancel removes nothing. The store's notes (an
// import, the outbox, a file moved aside) are listed below the table. When
// the journal could not keep its last entry, a line above them says so,
// naming the database and the reason, until an entry is kept again.
//
// A new entry comes in as a row at the top, at once while the window is
// shown and otherwise when it is next shown; the rest is not read again.
// The table's model reads on a thread of its own: the count and the rows
// come a moment after a filter or a reload ("Reading…" meanwhile).
class CHistoryWindow : public QWidget {
    Q_OBJECT

public:
    CHistoryWindow(CHistoryDb& store, CConfigJournal& journal, ServoPG& page, QWidget* parent = nullptr);

    enum Column {
        COL_TIME = CHistoryModel::COL_TIME,
        COL_KIND = CHistoryModel::COL_KIND,
        COL_SOURCE = CHistoryModel::COL_SOURCE,
        COL_STATION = CHistoryModel::COL_STATION,
        COL_ID = CHistoryModel::COL_ID,
        COL_CHANGES = CHistoryModel::COL_CHANGES,
        COL_COUNT = CHistoryModel::COL_COUNT
    };

    // Reads the history again and shows it from the first entry.
    void Reload();
    // Takes the filter boxes now, without waiting for the typing to pause.
    void ApplyFilter();

    CHistoryModel* Model() const { return m_model; }
    QTableView* Table() const { return m_table; }
    QPushButton* LoadButton() const { return m_load; }
    QPushButton* CompareButton() const { return m_compare; }
    // Puts the selected entry's whole ID on the clipboard (Ctrl+C in the
    // table); false when no entry is selected.
    bool CopySelectedId();
    QSpinBox* DaysBox() const { return m_days; }
    QPushButton* RemoveButton() const { return m_remove; }
    QCheckBox* SinceBox() const { return m_useSince; }
    QDateTimeEdit* SinceEdit() const { return m_since; }
    QCheckBox* UntilBox() const { return m_useUntil; }
    QDateTimeEdit* UntilEdit() const { return m_until; }
    QComboBox* KindBox() const { return m_kind; }
    QLineEdit* StationEdit() const { return m_station; }
    QLineEdit* SourceEdit() const { return m_source; }
    QLineEdit* TextEdit() const { return m_text; }
    // How many entries the filter shows, of how many.
    QLabel* CountLabel() const { return m_countLabel; }
    // The store's notes, one line each; empty when there are none.
    QLabel* NotesLabel() const { return m_notes; }
    // That the last entry could not be kept, and why; empty when it was.
    QLabel* NotKeptLabel() const { return m_notKept; }
    // What the last command did.
    QLabel* StatusLabel() const { return m_status; }

signals:
    // What an action did, for the status bar ("The entry of ... is on the
    // PROGRAM page"); the main window then shows PROGRAM.
    void Note(const QString& text);
    // Compare the entry `id` with the page.
    void CompareRequested(const QString& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    HistoryFilter FilterOfBoxes() const;
    void ShowCountAndNotes();
    void OnEntryAdded();
    void ShowNotKept(const QString& reason);
    void OnLoadIntoPage();
    void OnRemoveOlder();
    void UpdateButtons();
    // The selected row's entry, or nullptr.
    const HistoryEntry* SelectedEntry() const;

    CHistoryDb& m_store;
    ServoPG& m_page;
    CHistoryModel* m_model = nullptr;
    // Entries added while the window was hidden.
    bool m_added = false;

    QTableView* m_table = nullptr;
    QCheckBox* m_useSince = nullptr;
    QDateTimeEdit* m_since = nullptr;
    QCheckBox* m_useUntil = nullptr;
    QDateTimeEdit* m_until = nullptr;
    QComboBox* m_kind = nullptr;
    QLineEdit* m_station = nullptr;
    QLineEdit* m_source = nullptr;
    QLineEdit* m_text = nullptr;
    QTimer* m_typing = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_load = nullptr;
    QPushButton* m_compare = nullptr;
    QSpinBox* m_days = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_notes = nullptr;
    QLabel* m_notKept = nullptr;
    QLabel* m_status = nullptr;
};
