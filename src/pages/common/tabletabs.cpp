/*
 * Application-wide key handling for item views. Each view has its own Tab navigation switched off,
 * at installation or when it is polished, which leaves Tab to the focus chain. Ctrl+Tab is caught
 * in the event filter instead and passed to the cell search, which steps through the root's cells
 * by number.
 */
#include "pages/common/tabletabs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTableView>
#include <QTreeView>

void CTableTabs::Install()
{
    qApp->installEventFilter(this);
    // Views polished before the filter was installed may send no further Polish event, so they are
    // handled here.
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* view = qobject_cast<QAbstractItemView*>(w))
            LeaveOnTab(view);
    }
}

void CTableTabs::LeaveOnTab(QAbstractItemView* view)
{
    view->setTabKeyNavigation(false);
}

bool CTableTabs::MoveWithin(QAbstractItemView* view, bool forward)
{
    const QAbstractItemModel* model = view->model();
    if (!model)
        return false;
    const QModelIndex root = view->rootIndex();
    const int rows = model->rowCount(root);
    const int columns = model->columnCount(root);
    if (rows <= 0 || columns <= 0)
        return false;
    const auto* table = qobject_cast<const QTableView*>(view);
    const auto* tree = qobject_cast<const QTreeView*>(view);
    const auto hidden = [&](int column) {
        return (table && table->isColumnHidden(column)) || (tree && tree->isColumnHidden(column));
    };
    const QModelIndex current = view->currentIndex();
    // Cells in reading order; before the first one when none is current.
    const int count = rows * columns;
    // Cells are numbered row by row: row 1, column 2 of 4 columns is 6. With no current cell, -1
    // or count makes the first step land on the first or last cell.
    int at = current.isValid() && current.parent() == root ? current.row() * columns + current.column()
                                                           : (forward ? -1 : count);
    // At most one full round, so the search ends even when every cell is hidden.
    for (int tries = 0; tries < count; ++tries) {
        // The remainder of a negative number is negative in C++, hence the added count: back from
        // 0 of 12 gives -1, then 11.
        at = ((forward ? at + 1 : at - 1) % count + count) % count;
        const int row = at / columns;
        const int column = at % columns;
        if (hidden(column) || (table && table->isRowHidden(row)))
            continue;
        view->setCurrentIndex(model->index(row, column, root));
        return true;
    }
    return false;
}

bool CTableTabs::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish) {
        if (auto* view = qobject_cast<QAbstractItemView*>(watched))
            LeaveOnTab(view);
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    if (!view)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) || !(key->modifiers() & Qt::ControlModifier))
        return false;
    // Ctrl+Tab is the table's own, not a shortcut of the window around it
    // (a tab widget's next page).
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting it makes Qt deliver the keystroke as a KeyPress, which passes this filter
        // again and moves the cell.
        event->accept();
        return false;
    }
    // Ctrl+Shift+Tab may arrive as Backtab or as Tab with Shift; both go backward.
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    MoveWithin(view, forward);
    // The key is consumed even if no cell could be reached.
    return true;
}
