#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "scope/scopesample.h"

// A fixed-capacity ring of samples in time order: when full, each new sample
// pushes the oldest out. Not thread-safe; CScopeBuffer puts a lock around it.
class CSampleRing {
public:
    explicit CSampleRing(size_t capacity);

    size_t Capacity() const { return m_data.size(); }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // The i-th oldest sample, 0 <= i < Size().
    const ScopeSample& operator[](size_t i) const
    {
        size_t k = m_head + i;
        if (k >= m_data.size())
            k -= m_data.size();
        return m_data[k];
    }
    // False when the oldest sample had to go to make room.
    bool Push(const ScopeSample& sample);
    void Clear() { m_head = m_size = 0; }
    // Index of the first sample with t >= time (Size() when none).
    size_t LowerBound(double time) const;
    // Samples [from, to) as at most two runs of contiguous storage.
    struct Span {
        const ScopeSample* data;
        size_t count;
    };
    void Spans(size_t from, size_t to, Span spans[2]) const;

private:
    std::vector<ScopeSample> m_data;
    size_t m_head = 0;
    size_t m_size = 0;
};

// One pixel column of a decimated view: the least and greatest value of each
// series over the samples whose time falls in the column.
struct ScopeColumn {
    double t = 0;           // the column's left edge, seconds
    int count = 0;          // samples in the column; 0: nothing to draw
    bool breakBefore = false; // no samples were taken between this column and the one before
    int16_t min[SERIES_COUNT] = {};
    int16_t max[SERIES_COUNT] = {};
};

// `columns` equal columns over [t0, t1) of the ring's samples.
std::vector<ScopeColumn> DecimateColumns(const CSampleRing& ring, double t0, double t1, int columns);

// What the user-interface thread takes out of the buffer at a time.
struct ScopeDelivery {
    std::vector<ScopeSample> samples; // new since the last take, oldest first
    uint64_t failures = 0;            // failed reads since the buffer was cleared
    uint64_t dropped = 0;             // samples pushed out since it was cleared
};

// The sampled history, shared by the sampler thread and the user-interface
// thread and guarded by a lock of its own. Holds `capacity` samples (by
// default one hour at 100 Hz); when full, the oldest go and Dropped() says
// how many went. A failed read is recorded as a gap, never as a sample.
//
// The sampler only appends; Append and AppendGap return true when the
// buffer had nothing new waiting, i.e. when its owner needs telling. The
// user-interface thread takes the new samples out as a copy and decimates or
// copies the history under the lock, each call one short critical section.
class CScopeBuffer {
public:
    static constexpr size_t HOUR_AT_100HZ = 360000;

    explicit CScopeBuffer(size_t capacity = HOUR_AT_100HZ);

    bool Append(const ScopeSample& sample);
    bool AppendGap();
    // Sampling starts again after a stop: the next sample is marked as
    // resumed, so that nothing is drawn across the time in between.
    void MarkResumed();

    ScopeDelivery TakeNew();
    std::vector<ScopeColumn> Decimate(double t0, double t1, int columns) const;
    std::vector<ScopeSample> CopyAll() const;
    // The samples with t in [t0, t1].
    std::vector<ScopeSample> CopySpan(double t0, double t1) const;
    void Clear();
    // The times of the oldest and the newest sample; false when empty.
    bool Extent(double& first, double& last) const;

    size_t Size() const;
    size_t Capacity() const;
    uint64_t Dropped() const;
    uint64_t Failures() const;

private:
    mutable std::mutex m_lock;
    CSampleRing m_ring;
    size_t m_new = 0;             // samples at the end not yet taken
    uint16_t m_pendingGap = 0;    // failed reads since the last sample
    bool m_resumed = false;       // sampling stopped since the last sample
    bool m_gapNoticed = false;    // a failure not yet taken
    uint64_t m_failures = 0;
    uint64_t m_dropped = 0;
};
