#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

#include "history/historydb.h"

// The History window's reads off the user-interface thread: a thread of its
// own with a connection of its own to the same database. Requests and
// answers are copies handed over under one lock; the thread owns the
// connection and lets go of the file whenever it has nothing left to read
// (a file held open keeps its disk from being made read-only).
class CHistoryReader {
public:
    struct Request {
        int generation = 0;
        int page = -1; // -1: the count, the total and the first page
        HistoryFilter filter;
        QString file, url, program;
    };
    struct Answer {
        int generation = 0;
        int page = -1;
        int count = 0;
        int total = 0;
        std::vector<HistoryEntry> entries;
        QStringList notes;
    };
    static constexpr int PAGE_ROWS = 100;

    // `answered` is called on the reader's thread after each answer.
    explicit CHistoryReader(std::function<void()> answered);
    ~CHistoryReader();
    CHistoryReader(const CHistoryReader&) = delete;
    CHistoryReader& operator=(const CHistoryReader&) = delete;

    // Requests of generations before `generation` are dropped unread.
    void Ask(const Request& request);
    std::vector<Answer> TakeAnswers();
    // Returns once every request asked so far is answered and the file let
    // go of: the thread is then inside no database call (a process that
    // forks must not be, or the child inherits the database's locks held).
    void WaitIdle();

private:
    void Run();

    std::function<void()> m_answered;
    std::mutex m_lock; // guards what follows
    std::condition_variable m_wake;
    std::condition_variable m_quiet; // m_idle became true
    bool m_idle = false;             // waiting for requests, the file let go of
    std::deque<Request> m_requests;
    std::vector<Answer> m_answers;
    int m_latest = 0;
    bool m_stop = false;
    std::thread m_thread; // last: starts once the rest is made
};

class CHistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // COL_ID: the ID's first 8 characters, the whole ID in its tooltip.
    enum Column { COL_TIME, COL_KIND, COL_SOURCE, COL_STATION, COL_ID, COL_CHANGES, COL_COUNT };
    static constexpr int SHORT_ID = 8;
    static constexpr int PAGE_ROWS = CHistoryReader::PAGE_ROWS;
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
    // The reader has answered everything asked and holds no database call
    // (CHistoryReader::WaitIdle).
    void WaitIdle() { m_reader->WaitIdle(); }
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
    CHistoryReader::Request RequestOf(int page) const;
    // On the user-interface thread, after the reader answered: called by
    // name, so that the queued call is made inside Qt alone.
    Q_INVOKABLE void TakeAnswers();
    void OnCounted(CHistoryReader::Answer answer);
    void OnPage(CHistoryReader::Answer answer);

    CHistoryDb& m_store;
    HistoryFilter m_filter;
    int m_count = 0;
    int m_total = 0;
    bool m_busy = false;
    QStringList m_notes;
    int m_generation = 0;
    bool m_added = false;               // the count asked for follows new entries
    mutable std::list<Page> m_pages;    // the last used first
    mutable std::set<int> m_asked;      // pages being read for this generation
    std::unique_ptr<CHistoryReader> m_reader; // last: its thread calls back into this
};
