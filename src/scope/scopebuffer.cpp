/*
 * Keeps the latest scope samples in a ring of fixed capacity and hands them out whole, by time
 * span, or reduced to one minimum and maximum per plot column. Samples and failed reads come in
 * through the buffer, which marks each gap on the sample that follows it and tells the caller when
 * a reader needs waking. A reader then collects what is new, which arms that signal again. The
 * buffer takes one mutex in each of its calls, while the ring has no lock of its own. The searches
 * by time rely on samples being appended in time order.
 */
#include "scope/scopebuffer.h"

#include <algorithm>
#include <limits>

// At least one slot, since Push writes to a slot even in the smallest ring.
CSampleRing::CSampleRing(size_t capacity) : m_data(std::max<size_t>(capacity, 1)) {}

bool CSampleRing::Push(const ScopeSample& sample)
{
    // The slot after the newest sample. Head and size together stay below twice the capacity, so
    // one subtraction wraps it: with 4 slots, head 3 and size 2, 5 becomes 1. In a full ring this
    // is the head itself, the oldest sample.
    size_t k = m_head + m_size;
    if (k >= m_data.size())
        k -= m_data.size();
    m_data[k] = sample;
    if (m_size < m_data.size()) {
        ++m_size;
        return true;
    }
    m_head = m_head + 1 == m_data.size() ? 0 : m_head + 1;
    // False tells the caller that the oldest sample was overwritten.
    return false;
}

// Index of the first sample at or after `time`, or the ring's size when all are earlier; a binary
// search, so the times must not run backwards.
size_t CSampleRing::LowerBound(double time) const
{
    size_t lo = 0;
    size_t hi = m_size;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if ((*this)[mid].t < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Gives the samples from `from` up to but not including `to` as at most two stretches of memory,
// without copying. With 8 slots, head 6 and the range 1 to 5, the first span is slot 7 alone and
// the second slots 0 to 2. `to` must not exceed the ring's size, and the pointers lead into the
// ring, so a later Push can change what they show.
void CSampleRing::Spans(size_t from, size_t to, Span spans[2]) const
{
    spans[0] = spans[1] = {m_data.data(), 0};
    if (from >= to)
        return;
    const size_t cap = m_data.size();
    size_t a = m_head + from;
    if (a >= cap)
        a -= cap;
    const size_t n = to - from;
    const size_t first = std::min(n, cap - a);
    spans[0] = {m_data.data() + a, first};
    spans[1] = {m_data.data(), n - first};
}

namespace {

inline void Widen(ScopeColumn& col, int16_t v, int k)
{
    if (v < col.min[k])
        col.min[k] = v;
    if (v > col.max[k])
        col.max[k] = v;
}

} // namespace

std::vector<ScopeColumn> DecimateColumns(const CSampleRing& ring, double t0, double t1, int columns)
{
    std::vector<ScopeColumn> out;
    // Written as a negation so that a NaN time also ends here.
    if (columns <= 0 || !(t1 > t0))
        return out;
    out.resize(static_cast<size_t>(columns));
    const double width = (t1 - t0) / columns;
    const double perSecond = columns / (t1 - t0);
    for (int c = 0; c < columns; ++c)
        out[static_cast<size_t>(c)].t = t0 + c * width;

    const size_t from = ring.LowerBound(t0);
    // A sample exactly at t1 is left out, as it would belong to the column after the last.
    const size_t to = ring.LowerBound(t1);
    CSampleRing::Span spans[2];
    ring.Spans(from, to, spans);
    for (const CSampleRing::Span& span : spans) {
        for (const ScopeSample* s = span.data; s != span.data + span.count; ++s) {
            // Over 0 to 10 s in 5 columns, a sample at 9 s gives 9 x 0.5 = 4.5, so column 4. The
            // min catches a time just below t1 whose product rounds up to `columns`.
            const int c = std::min(columns - 1, static_cast<int>((s->t - t0) * perSecond));
            ScopeColumn& col = out[static_cast<size_t>(c)];
            // The first sample sets both ends of each range, so Widen needs no starting limits; a
            // column without samples is known by its count of 0.
            if (col.count++ == 0) {
                col.min[SERIES_GOAL] = col.max[SERIES_GOAL] = s->goal;
                col.min[SERIES_POSITION] = col.max[SERIES_POSITION] = s->position;
                col.min[SERIES_SPEED] = col.max[SERIES_SPEED] = s->speed;
                col.min[SERIES_LOAD] = col.max[SERIES_LOAD] = s->load;
            } else {
                Widen(col, s->goal, SERIES_GOAL);
                Widen(col, s->position, SERIES_POSITION);
                Widen(col, s->speed, SERIES_SPEED);
                Widen(col, s->load, SERIES_LOAD);
            }
            // A gap before any sample of a column breaks the line before it;
            // inside one column it cannot be shown at this zoom.
            if (GapBefore(*s))
                col.breakBefore = true;
        }
    }
    return out;
}

CScopeBuffer::CScopeBuffer(size_t capacity) : m_ring(capacity) {}

bool CScopeBuffer::Append(const ScopeSample& sample)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    // Read before the counters change: true only for the first sample or gap since the last
    // TakeNew, so a reader is woken once and not for every sample.
    const bool tell = m_new == 0 && !m_gapNoticed;
    ScopeSample s = sample;
    // The gaps and the resume mark collected since the previous sample go onto this one, replacing
    // what the caller had set, and are then cleared.
    s.missedBefore = m_pendingGap;
    s.resumed = m_resumed;
    m_pendingGap = 0;
    m_resumed = false;
    if (!m_ring.Push(s))
        ++m_dropped;
    // Samples already overwritten cannot be delivered: with 100 slots and 130 samples since the
    // last TakeNew, 100 count as new and 30 as dropped.
    m_new = std::min(m_new + 1, m_ring.Size());
    return tell;
}

bool CScopeBuffer::AppendGap()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const bool tell = m_new == 0 && !m_gapNoticed;
    // The count for the next sample stops at 65535, while the total of failures goes on.
    if (m_pendingGap < std::numeric_limits<uint16_t>::max())
        ++m_pendingGap;
    ++m_failures;
    m_gapNoticed = true;
    return tell;
}

void CScopeBuffer::MarkResumed()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    // The first sample of all has nothing before it to break from.
    m_resumed = !m_ring.Empty();
}

// Hands over the newest m_new samples, oldest first, and leaves them in the ring. The failures and
// drops given with them are totals since the last Clear, not since the last call.
ScopeDelivery CScopeBuffer::TakeNew()
{
    ScopeDelivery d;
    const std::lock_guard<std::mutex> lock(m_lock);
    d.samples.reserve(m_new);
    // m_new is never above the ring's size, so the subtraction cannot wrap.
    for (size_t i = m_ring.Size() - m_new; i < m_ring.Size(); ++i)
        d.samples.push_back(m_ring[i]);
    m_new = 0;
    m_gapNoticed = false;
    d.failures = m_failures;
    d.dropped = m_dropped;
    return d;
}

std::vector<ScopeColumn> CScopeBuffer::Decimate(double t0, double t1, int columns) const
{
    // Held for the whole pass, because the spans point into the ring and an Append could overwrite
    // them meanwhile.
    const std::lock_guard<std::mutex> lock(m_lock);
    return DecimateColumns(m_ring, t0, t1, columns);
}

std::vector<ScopeSample> CScopeBuffer::CopyAll() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ScopeSample> out;
    out.reserve(m_ring.Size());
    for (size_t i = 0; i < m_ring.Size(); ++i)
        out.push_back(m_ring[i]);
    return out;
}

// Includes a sample exactly at t1, unlike Decimate.
std::vector<ScopeSample> CScopeBuffer::CopySpan(double t0, double t1) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ScopeSample> out;
    for (size_t i = m_ring.LowerBound(t0); i < m_ring.Size() && m_ring[i].t <= t1; ++i)
        out.push_back(m_ring[i]);
    return out;
}

// m_new has to go to 0 together with the ring, or TakeNew would subtract it from a smaller size
// and wrap.
void CScopeBuffer::Clear()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_ring.Clear();
    m_new = 0;
    m_pendingGap = 0;
    m_resumed = false;
    m_gapNoticed = false;
    m_failures = 0;
    m_dropped = 0;
}

// Returns false for an empty ring and leaves both arguments as they were.
bool CScopeBuffer::Extent(double& first, double& last) const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_ring.Empty())
        return false;
    first = m_ring[0].t;
    last = m_ring[m_ring.Size() - 1].t;
    return true;
}

size_t CScopeBuffer::Size() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    // Asks the ring directly; calling the buffer's own locking methods with the lock held would
    // deadlock, as std::mutex is not recursive.
    return m_ring.Size();
}

size_t CScopeBuffer::Capacity() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_ring.Capacity();
}

// Counts samples overwritten since the last Clear, including those TakeNew had already delivered.
uint64_t CScopeBuffer::Dropped() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_dropped;
}

uint64_t CScopeBuffer::Failures() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_failures;
}
