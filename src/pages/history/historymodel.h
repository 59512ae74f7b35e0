#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>
#include <QThread>

#include "history/historydb.h"

class CHistoryReader;

// The History window's table over the database, read lazily and off the
// user-interface thread: a thread of its own, with a connection of its own
// to the same database, counts the entries that match the filter and reads
// them a page at a time as the view asks for them (a page's entries whole,
// with one more for the changes of its last row); the few pages last used
// are kept. A row whose page is still being read shows "…". So opening,
// scrolling and filtering never wait for the database, whatever the history
// holds and however slow a filter is.
//
// What the reader finds is handed over as a copy in a queued call; an answer
// to a request that a newer filter overtook is dropped.
class CHistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { COL_TIME, COL_KIND, COL_SOURCE, COL_STATION, COL_CHANGES, COL_COUNT };
    static constexpr int PAGE_ROWS = 100;
    static constexpr int PAGES_KEPT = 8;

    explicit CHistoryModel(CHistoryDb& store, QObject* parent = nullptr);
    ~CHistoryModel() override;

    // Shows the entries that match `filter`, from the first.
    void SetFilter(const HistoryFilter& filter);
    const HistoryFilter& Filter() const { return m_filter; }

    // Counts and shows again from the first.
    void Reload();
    // Entries were added: when there are more than before, the new ones come
    // in as rows at the top (the newest first) and the rows below keep their
    // selection; otherwise as Reload.
    void EntriesAdded();

    // The count and the first page are being read.
    bool Busy() const { return m_busy; }
    // Every entry, whatever the filter, as of the last count.
    int Total() const { return m_total; }
    // The entry of `row` when its page has been read; nullptr otherwise
    // (and beyond the rows).
    const HistoryEntry* Entry(int row) const;
    // The store's notes of the last read of the first page.
    const QStringList& Notes() const { return m_notes; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The count and the first page of the filter are in (Busy() is false).
    void Counted();

private:
    struct Page {
        int number = 0;
        std::vector<HistoryEntry> entries; // up to PAGE_ROWS + 1
        std::vector<QString> changes;      // the changes of each row but the extra one
    };
    static Page MakePage(int number, std::vector<HistoryEntry> entries);
    const Page* CachedPage(int row) const;
    void Keep(Page page) const;
    void Ask(bool added);
    void AskPage(int number) const;
    void OnCounted(int generation, bool added, int count, int total, std::vector<HistoryEntry> first,
                   QStringList notes);
    void OnPage(int generation, int number, std::vector<HistoryEntry> entries);

    CHistoryDb& m_store;
    HistoryFilter m_filter;
    int m_count = 0;
    int m_total = 0;
    bool m_busy = false;
    QStringList m_notes;
    int m_generation = 0;
    std::shared_ptr<std::atomic<int>> m_latest; // the newest generation, which the reader reads too
    std::shared_ptr<std::atomic<int>> m_pending; // requests asked and not yet done
    mutable std::list<Page> m_pages;            // the last used first
    mutable std::set<int> m_asked;              // pages being read for this generation
    QThread m_thread;
    CHistoryReader* m_reader = nullptr; // lives in m_thread
};
