// The rows the hand-off could not write because the graph lock was busy,
// oldest first, until the next hand-off that gets the lock writes them
// before its own. The processing thread alone pushes and drains; memory is
// taken once, at construction.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "graph3d/DataSet.h"

namespace tamrisk {

class PendingRows {
public:
    // About 85 ms of rows at 768 kHz with the shortest FFT, seconds at the
    // usual rates: far longer than any hold of the lock short of a thread
    // pre-empted inside it for a whole time slice.
    static constexpr int32_t kCapacity = 64;
    static constexpr int32_t kColumns = DataSet::kColumns;

    // Throws std::bad_alloc.
    PendingRows() : rows_(new double[static_cast<size_t>(kCapacity) * kColumns]) {}
    PendingRows(const PendingRows&) = delete;
    PendingRows& operator=(const PendingRows&) = delete;

    bool empty() const { return count_ == 0; }
    int32_t size() const { return count_; }

    // row: kColumns values, or null for "the same as the row before it".
    // A full queue gives up its oldest row.
    void push(const double* row) {
        if (count_ == kCapacity) dropOldest();
        const int32_t at = (first_ + count_) % kCapacity;
        const int32_t before = (at + kCapacity - 1) % kCapacity;
        if (row) {
            std::memcpy(slot(at), row, sizeof(double) * kColumns);
            repeats_[at] = false;
        } else if (count_ > 0 && !repeats_[before]) {
            // The row before it is known here: repeated now, a dropped
            // oldest row cannot change what it repeats.
            std::memcpy(slot(at), slot(before), sizeof(double) * kColumns);
            repeats_[at] = false;
        } else {
            // Repeats the history's newest row, known only when drained.
            repeats_[at] = true;
        }
        ++count_;
    }

    // Every queued row into history, oldest first, and the queue emptied.
    // Caller holds the graph lock. Rows that the history's length would push
    // out again at once are not written.
    void drainInto(DataSet& history) {
        const int32_t skip = std::max(0, count_ - std::max(history.rows, 0));
        for (int32_t i = skip; i < count_; ++i) {
            const int32_t at = (first_ + i) % kCapacity;
            history.pushRow(repeats_[at] ? nullptr : slot(at));
        }
        clear();
    }

    void clear() {
        first_ = 0;
        count_ = 0;
    }

    // Rows given up to a full queue since construction. Read by tests and
    // benchmarks on other threads.
    int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    double* slot(int32_t at) { return rows_.get() + static_cast<size_t>(at) * kColumns; }

    void dropOldest() {
        first_ = (first_ + 1) % kCapacity;
        --count_;
        dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::unique_ptr<double[]> rows_;
    bool repeats_[kCapacity] = {};
    int32_t first_ = 0;
    int32_t count_ = 0;
    std::atomic<int64_t> dropped_{0};
};

}  // namespace tamrisk
