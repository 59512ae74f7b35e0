#include "history/configjournal.h"

#include <algorithm>

#include "history/historydb.h"

CConfigJournal::CConfigJournal(CHistoryDb* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

void CConfigJournal::ConfigRead(const uint8_t* image)
{
    std::copy(image, image + CONFIG_AREA_SIZE, m_image.begin());
    m_known.fill(true);
    emit KnowledgeChanged();
    Keep(MakeReadEntry(m_image));
}

void CConfigJournal::WritesBegin(const std::string& source)
{
    m_writing = true;
    m_kind = m_nextKind;
    m_nextKind = HistoryKind::Written;
    m_source = QString::fromStdString(source);
    m_writes.clear();
}

void CConfigJournal::Wrote(uint8_t address, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const size_t a = size_t(address) + i;
        if (a < m_image.size()) {
            m_image[a] = bytes[i];
            m_known[a] = true;
        }
    }
    if (m_writing)
        m_writes.push_back({address, std::vector<uint8_t>(bytes, bytes + count)});
    emit KnowledgeChanged();
}

void CConfigJournal::WritesEnd(const uint8_t* pageImage)
{
    if (!m_writing)
        return;
    m_writing = false;
    if (m_writes.empty())
        return;
    // The servo as the program now knows it: what it read and wrote, and the
    // page's values where it knows nothing better.
    HistoryImage image{};
    for (size_t a = 0; a < image.size(); ++a)
        image[a] = m_known[a] ? m_image[a] : pageImage[a];
    HistoryEntry entry = MakeWrittenEntry(image, std::move(m_writes), m_source);
    entry.kind = m_kind;
    m_writes.clear();
    Keep(std::move(entry));
}

void CConfigJournal::Forget()
{
    m_image.fill(0);
    m_known.fill(false);
    emit KnowledgeChanged();
}

bool CConfigJournal::AnythingKnown() const
{
    return std::any_of(m_known.begin(), m_known.end(), [](bool k) { return k; });
}

bool CConfigJournal::Record(HistoryEntry entry)
{
    if (!m_store)
        return false;
    Keep(std::move(entry));
    return m_lastError.isEmpty();
}

void CConfigJournal::Keep(HistoryEntry entry)
{
    if (!m_store)
        return;
    const HistoryResult added = m_store->Add(entry);
    m_lastNotes = added.notes;
    if (added) {
        m_lastError.clear();
        emit EntryAdded();
    } else {
        m_lastError = added.error;
        emit EntryFailed(m_lastError);
    }
}
