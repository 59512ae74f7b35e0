#pragma once

// The outbox of a shared history: the desk's file, where what the server
// did not take waits. What waits there, and sending it; nothing else (the
// façade adds to it and reads it as a part of the history). Inside
// src/history only.

#include <vector>

#include "history/historydb.h"

class CHistoryDb::Outbox {
public:
    Outbox(Connection& local, Connection& server, std::vector<HistoryNote>& notes);

    // Entries waiting.
    HistoryValue<int> Pending();
    // Oldest first, a few at a time; each is removed from the outbox only
    // once the server has it, and the server keeps no UUID twice, so a
    // connection lost between the two sends it again harmlessly. The number
    // sent; the error when the server did not take them all.
    HistoryValue<int> Send();

private:
    Connection& m_local;
    Connection& m_server;
    std::vector<HistoryNote>& m_notes;
};
