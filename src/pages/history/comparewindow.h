#pragma once

#include <QString>
#include <QWidget>

#include "settings/settingdiff.h"

class CConfigJournal;
class CHistoryDb;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class ServoPG;

// The Compare window: every PROGRAM setting by name and in its unit, side by
// side for the page as shown, the servo as the program last read or wrote it
// ("?" for what it does not know), a parameter file or a history entry, and
// the defaults (as RESET shows them). Cells that differ from the page's are
// highlighted: bold on a coloured background. "Load into page" puts the file
// or entry on the PROGRAM page as OPEN does; nothing is written to the servo.
//
// The columns follow the page and the servo: on Refresh(), when the journal
// learns something, when the window is shown, and while it is shown, within
// a fraction of a second of a change of the page's image.
class CCompareWindow : public QWidget {
    Q_OBJECT

public:
    CCompareWindow(CHistoryDb& store, CConfigJournal& journal, ServoPG& page, QWidget* parent = nullptr);

    enum Column { COL_SETTING, COL_UNIT, COL_PAGE, COL_SERVO, COL_OTHER, COL_DEFAULTS, COL_COUNT };

    // Shows the page's, the servo's, the other source's and the defaults'
    // values again.
    void Refresh();
    // Lists the history's newest entries in the source box again, and the
    // entry chosen when it is older than those.
    void ReloadEntries();
    static constexpr int LISTED_ENTRIES = 200;
    // Shows the history entry `id` in the third column (History's Compare).
    void ChooseEntry(const QString& id);

    QTableWidget* Table() const { return m_table; }
    // The third column's source: none, the chosen file, or a history entry.
    QComboBox* SourceBox() const { return m_source; }
    QPushButton* FileButton() const { return m_file; }
    QPushButton* LoadButton() const { return m_load; }
    // Why the file or entry cannot be shown whole, or empty.
    QLabel* NoteLabel() const { return m_note; }

    // The table row of a setting.
    static int RowOf(SettingId id) { return static_cast<int>(id); }

signals:
    // What "Load into page" did, for the status bar; the main window then
    // shows PROGRAM.
    void Note(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnChooseFile();
    void OnSourceChosen(int index);
    void OnLoadIntoPage();
    // Takes the source box's current item as the third column.
    void TakeSource();
    void WatchPage();

    CHistoryDb& m_store;
    CConfigJournal& m_journal;
    ServoPG& m_page;

    // The third column; `m_hasOther` false while none is chosen or it cannot
    // be read.
    bool m_hasOther = false;
    SettingSource m_other;
    QString m_otherName;
    // The chosen file: its bytes (up to 50) and name.
    QString m_filePath;
    QByteArray m_fileBytes;

    // The page's configuration as last shown.
    RegisterImage m_shownPage{};

    QTableWidget* m_table = nullptr;
    QComboBox* m_source = nullptr;
    QPushButton* m_file = nullptr;
    QPushButton* m_load = nullptr;
    QLabel* m_note = nullptr;
};
