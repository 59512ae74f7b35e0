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
    // The original read back where a trial was: that trial is over.
    if (m_store) {
        const HistoryValue<HistoryTrial> trial = m_store->UnfinishedTrial();
        if (trial.value.Open()
            && std::all_of(trial.value.addresses.begin(), trial.value.addresses.end(), [&](uint8_t a) {
                   return a < m_image.size() && m_image[a] == trial.value.original[a];
               }))
            EndTrial();
    }
}

void CConfigJournal::EndTrial()
{
    const HistoryResult ended = m_store->EndTrial();
    if (!ended)
        emit EntryFailed(ended.error);
}

void CConfigJournal::WritesBegin(const std::string& source)
{
    m_writing = true;
    m_kind = m_nextKind;
    m_nextKind = HistoryKind::Written;
    m_source = QString::fromStdString(source);
    m_writes.clear();
    // A sweep's trial is kept before it is written, with the configuration
    // before the first trial: a sweep killed in the middle leaves a trace.
    m_trial = m_source.contains(QLatin1String(" try "));
    if (m_trial && m_store) {
        HistoryValue<HistoryTrial> trial = m_store->UnfinishedTrial();
        if (!trial.value.Open()) {
            trial.value.time = QDateTime::currentDateTimeUtc();
            trial.value.original = m_image;
        }
        trial.value.source = m_source;
        const HistoryResult kept = trial ? m_store->KeepTrial(trial.value) : HistoryResult(trial);
        if (!kept)
            emit EntryFailed(kept.error);
    }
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
    if (m_store)
        TrialWritten();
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

void CConfigJournal::TrialWritten()
{
    const HistoryValue<HistoryTrial> read = m_store->UnfinishedTrial();
    if (!read.value.Open())
        return;
    HistoryTrial trial = read.value;
    std::vector<uint8_t> written;
    for (const HistoryWrite& w : m_writes)
        for (size_t i = 0; i < w.bytes.size(); ++i)
            written.push_back(uint8_t(w.address + i));
    if (m_trial) {
        // What this trial wrote is to be put back too.
        for (uint8_t a : written)
            if (std::find(trial.addresses.begin(), trial.addresses.end(), a) == trial.addresses.end())
                trial.addresses.push_back(a);
        const HistoryResult kept = m_store->KeepTrial(trial);
        if (!kept)
            emit EntryFailed(kept.error);
        return;
    }
    // The sweep's own put-back or its applied value, or any write that
    // covers every byte the trials wrote, ends it.
    const bool sweepEnd = m_source.contains(QLatin1String(" restore ")) || m_source.contains(QLatin1String(" apply "));
    const bool covered = std::all_of(trial.addresses.begin(), trial.addresses.end(), [&written](uint8_t a) {
        return std::find(written.begin(), written.end(), a) != written.end();
    });
    if (sweepEnd || covered)
        EndTrial();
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
