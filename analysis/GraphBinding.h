// The one place where the analysis writes into its graph: the units, tick
// lists and axis flags of the waterfall, the limits it shows and the
// history it draws. The engine and the display parameters know no graph
// field; they hand their numbers here.
//
// While no graph is attached every call but lock() does nothing, and
// lock() lends a lock of the binding's own in the graph lock's place, so
// that the analysis guards its state the same way with or without a graph.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Lock.h"

namespace tamrisk {

struct DataSet;
struct Graph3D;

class GraphBinding {
public:
    GraphBinding() = default;
    GraphBinding(const GraphBinding&) = delete;
    GraphBinding& operator=(const GraphBinding&) = delete;

    // The graph's lock, or the stand-in while no graph is attached.
    GraphLock& lock() const;

    // Set-up, before any other thread uses the analysis: under the graph's
    // lock the units, the time, frequency and level ticks (the arrays are
    // handed over), the axis flags, the limits of `ranges` and `history`
    // (when not null); from then on the calls below reach this graph.
    // Throws std::bad_alloc before anything changes.
    void attach(Graph3D* graph, std::unique_ptr<double[]> timeTicks, int32_t timeCount,
                std::unique_ptr<double[]> levelTicks, int32_t levelCount, const double ranges[6],
                DataSet* history);
    // Under the graph's lock: the graph stops showing `history` and the
    // binding lets go of it. False when no graph was attached.
    bool detach(const DataSet* history);

    // --- the caller holds lock() ---
    // The six axis ranges (time, frequency, level; minimum, maximum each).
    void showLimitsLocked(const double ranges[6]);
    // A new history, with the ranges it is shown over.
    void showHistoryLocked(DataSet* history, const double ranges[6]);
    // `history` is about to go: the graph no longer shows it.
    void forgetHistoryLocked(const DataSet* history);
    // The graph's copy of the level ticks (count values); returns the copy
    // it replaces, to be freed after the lock is released.
    std::unique_ptr<double[]> replaceLevelTicksLocked(std::unique_ptr<double[]> ticks, int32_t count);

private:
    std::atomic<Graph3D*> graph_{nullptr};
    mutable GraphLock ownLock_;
};

}  // namespace tamrisk
