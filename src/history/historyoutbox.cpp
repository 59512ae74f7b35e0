#include "history/historyoutbox.h"

#include <algorithm>

#include "history/historyconnection.h"

CHistoryDb::Outbox::Outbox(Connection& local, Connection& server, std::vector<HistoryNote>& notes)
    : m_local(local)
    , m_server(server)
    , m_notes(notes)
{
}

HistoryValue<int> CHistoryDb::Outbox::Pending()
{
    HistoryValue<int> result;
    QString why;
    if (!m_local.Ready(&why, &m_notes) || !m_local.CountOf(HistoryFilter(), &result.value, &why))
        result.error = QStringLiteral("the outbox could not be read: %1").arg(why);
    return result;
}

HistoryValue<int> CHistoryDb::Outbox::Send()
{
    HistoryValue<int> result;
    QString why;
    if (!m_local.Ready(&why, &m_notes)) {
        result.error = QStringLiteral("the outbox could not be opened: %1").arg(why);
        return result;
    }
    if (!m_server.Ready(&why, &m_notes)) {
        result.error = why;
        return result;
    }
    for (;;) {
        std::vector<HistoryEntry> batch;
        if (!m_local.Select(HistoryFilter(), 0, 100, true, &batch, &why)) {
            result.error = QStringLiteral("the outbox could not be read: %1").arg(why);
            return result;
        }
        if (batch.empty())
            return result;
        std::reverse(batch.begin(), batch.end());
        for (const HistoryEntry& entry : batch) {
            bool inserted = false;
            if (!m_server.Insert(entry, &inserted, &why)) {
                result.error = why;
                return result;
            }
            if (!m_local.Begin(&why) || !m_local.DeleteIds({entry.id}, &why) || !m_local.Commit(&why)) {
                m_local.Rollback();
                result.error = QStringLiteral("the outbox could not be emptied: %1").arg(why);
                return result;
            }
            ++result.value;
        }
    }
}
