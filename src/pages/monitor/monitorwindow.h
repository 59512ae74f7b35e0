#pragma once

#include <QWidget>

#include "monitor/monitormodel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

// The packet monitor: a window titled "Packet monitor" listing the link's
// exchanges as the log records them, with "Hide status polling", "Pause",
// "Clear" and "Save…" (one line per exchange, through the file dialog seam).
// New rows keep the last one in view while the view is scrolled to the end.
// A line above the table says when requests from before the window was
// first opened were let go (the model's opening note), until Clear.
// The table is in the fixed-pitch font at the window's point size; each
// column is as wide as the widest text it has held (and its header), every
// entry measured once as it comes, all again when the font changes. The hex
// columns stop at 12 bytes sent and 16 received: a longer packet ends in "…"
// there, with all of it in the cell's tooltip.
class CMonitorWindow : public QWidget {
    Q_OBJECT

public:
    explicit CMonitorWindow(CExchangeLog& log, QWidget* parent = nullptr);

    CMonitorModel& Model() { return m_model; }
    QTableView* View() const { return m_view; }
    QCheckBox* HidePollingBox() const { return m_hidePolling; }
    QPushButton* PauseButton() const { return m_pause; }
    QPushButton* ClearButton() const { return m_clear; }
    QPushButton* SaveButton() const { return m_save; }
    QLabel* NoteLabel() const { return m_note; }
    // Where the text of the cell at `index` is drawn: the column less the
    // style's margins and the delegate's.
    QRect TextRoom(const QModelIndex& index) const;
    // The whole text of a cell cut short (the hex of a long packet), its
    // tooltip; empty for a cell shown whole.
    QString CellToolTip(const QModelIndex& index) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void OnSave();
    // The table's font from the window's, and every column measured anew.
    void ApplyFont();
    // Widens the columns for the entries not measured yet.
    void FitColumns();


    CMonitorModel m_model;
    QTableView* m_view = nullptr;
    QCheckBox* m_hidePolling = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_note = nullptr;
    bool m_followEnd = true; // the view was at its end before rows came
    uint64_t m_measuredEnd = 0; // entries before this sequence number are measured
    int m_textWidths[CMonitorModel::COL_COUNT] = {};
    bool m_narrowAllowed = false;
};
