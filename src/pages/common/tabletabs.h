#pragma once

#include <QObject>

class QAbstractItemView;

// Tab and Shift+Tab in a table (any item view) move the focus to the next or
// previous control of the window, as everywhere else; Ctrl+Tab and
// Ctrl+Shift+Tab move the current cell within the table, row by row. Qt's
// own item views keep Tab for their cells, so that the buttons after a table
// could not be reached with the keyboard.
//
// One object serves the application: installed as an application event
// filter, it takes every item view as it is polished.
class CTableTabs : public QObject {
    Q_OBJECT
public:
    // Installs this object as an application event filter.
    void Install();
    // Makes Tab leave `view`; for a view set up before Install.
    static void LeaveOnTab(QAbstractItemView* view);
    // Moves the current cell of `view` to the next (or previous) one, row by
    // row, wrapping at the ends; false when the view has no cells.
    static bool MoveWithin(QAbstractItemView* view, bool forward);

    bool eventFilter(QObject* watched, QEvent* event) override;
};
