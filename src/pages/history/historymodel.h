#pragma once

#include <list>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

#include "history/historydb.h"

// The History window's table over the database, read lazily: the number of
// entries that match the filter is counted, and the rows are fetched a page
// at a time as the view asks for them (a page's entries whole, with one
// more for the changes of its last row), the few pages last used kept. So
// opening, scrolling and filtering cost a page, whatever the history holds.
class CHistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { COL_TIME, COL_KIND, COL_SOURCE, COL_STATION, COL_CHANGES, COL_COUNT };
    static constexpr int PAGE_ROWS = 100;
    static constexpr int PAGES_KEPT = 8;

    explicit CHistoryModel(CHistoryDb& store, QObject* parent = nullptr);

    // Shows the entries that match `filter`, from the first.
    void SetFilter(const HistoryFilter& filter);
    const HistoryFilter& Filter() const { return m_filter; }

    // Counts and shows again from the first.
    void Reload();
    // Entries were added: when there are more than before, the new ones come
    // in as rows at the top (the newest first) and the rows below keep their
    // selection; otherwise as Reload.
    void EntriesAdded();

    // The entry of `row`, read from its page; nullptr beyond the rows.
    const HistoryEntry* Entry(int row) const;
    // The store's notes of the last read of the first page.
    const QStringList& Notes() const { return m_notes; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Page {
        int number = 0;
        std::vector<HistoryEntry> entries; // up to PAGE_ROWS + 1
        std::vector<QString> changes;      // the changes of each row but the extra one
    };
    const Page* PageOf(int row) const;
    int FirstPageAndCount();
    void Forget();

    CHistoryDb& m_store;
    HistoryFilter m_filter;
    int m_count = 0;
    QStringList m_notes;
    mutable std::list<Page> m_pages; // the last used first
};
