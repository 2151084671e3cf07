// The frame's snapshot of the graph, without GL: after every copy it holds
// the data set row for row, however the set changed since the last copy
// (rows pushed, a push of more rows than the set has, the ring wrapping, a
// rewrite, another set), and it says whether anything changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph3d/DataSet.h"
#include "graph3d/FrameSnapshot.h"
#include "graph3d/Graph3D.h"

using tamrisk::Axis;
using tamrisk::DataSet;
using tamrisk::FrameSnapshot;
using tamrisk::Graph3D;
using tamrisk::GraphLock;

namespace {

constexpr int32_t kRows = 5;

// A graph showing sets of kRows rows, each row's values telling the row
// apart (value = the row's mark * 1000 + column).
struct SnapshotRig {
    Graph3D graph{"GRAPH0", 300, 200};
    std::unique_ptr<DataSet> set = makeSet();
    FrameSnapshot snapshot;
    double nextMark = 1;

    SnapshotRig() {
        std::lock_guard<GraphLock> guard(graph.lock);
        graph.setDataLimits(0.0, 5.0, 0.0, 150.0, -90.0, 0.0);
        graph.showDataSet(set.get());
    }
    ~SnapshotRig() {
        std::lock_guard<GraphLock> guard(graph.lock);
        graph.showDataSet(nullptr);
    }
    static std::unique_ptr<DataSet> makeSet() {
        auto ds = std::make_unique<DataSet>("DATA0", kRows);
        for (int32_t r = 0; r < kRows; ++r) ds->rowCoords[r] = r;
        for (int32_t j = 0; j < ds->cols; ++j) ds->colCoords[j] = j;
        return ds;
    }
    void push(int32_t n) {
        std::lock_guard<GraphLock> guard(graph.lock);
        std::vector<double> row(DataSet::kColumns);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < DataSet::kColumns; ++j) row[j] = nextMark * 1000 + j;
            nextMark += 1;
            set->pushRow(row.data());
        }
    }
    // A frame's copy: under the lock, then the mirroring after it. True
    // when the copy saw a change.
    bool copy() {
        snapshot.changed = false;
        {
            std::lock_guard<GraphLock> guard(graph.lock);
            snapshot.copyModel(graph);
        }
        snapshot.mirrorRing();
        return snapshot.changed;
    }
    // The first row (0 newest) where the snapshot differs from the set, or
    // -1 when every row is the same.
    int32_t firstDifferentRow() const {
        if (snapshot.dataRows != set->rows || snapshot.dataCols != set->cols) return 0;
        for (int32_t r = 0; r < set->rows; ++r) {
            const double* kept = snapshot.row(r);
            const double* shown = set->values + static_cast<size_t>(r) * set->cols;
            for (int32_t j = 0; j < set->cols; ++j)
                if (kept[j] != shown[j]) return r;
        }
        return -1;
    }
};

TEST(FrameSnapshot, HoldsTheSetRowForRowThroughPushesAndWraps) {
    SnapshotRig rig;
    ASSERT_TRUE(rig.copy()) << "the first copy is a change";
    EXPECT_TRUE(rig.snapshot.hasData);
    EXPECT_EQ(-1, rig.firstDifferentRow());
    EXPECT_FALSE(rig.copy()) << "nothing changed since the last copy";

    // Pushes of one row up to more than the set holds, between copies; the
    // frame's ring head goes round it several times.
    const struct {
        int32_t pushes;
    } cases[] = {{1}, {2}, {kRows - 1}, {1}, {3}, {kRows}, {kRows + 2}, {1}, {4}, {2}, {2 * kRows + 1}, {1}};
    for (const auto& c : cases) {
        rig.push(c.pushes);
        EXPECT_TRUE(rig.copy()) << c.pushes << " rows pushed";
        EXPECT_EQ(-1, rig.firstDifferentRow()) << "after " << c.pushes << " rows pushed";
    }
    EXPECT_FALSE(rig.copy());
    EXPECT_EQ(-1, rig.firstDifferentRow());
}

TEST(FrameSnapshot, TakesTheWholeSetAfterARewriteOrAnotherSet) {
    SnapshotRig rig;
    rig.copy();
    rig.push(2);
    rig.copy();

    // A rewrite changes every row, and not by a push.
    {
        std::lock_guard<GraphLock> guard(rig.graph.lock);
        rig.set->fill(-42.0);
    }
    EXPECT_TRUE(rig.copy()) << "a rewrite";
    EXPECT_EQ(-1, rig.firstDifferentRow()) << "after a rewrite";

    // Rows pushed after the rewrite come in as pushes again.
    rig.push(3);
    EXPECT_TRUE(rig.copy());
    EXPECT_EQ(-1, rig.firstDifferentRow()) << "pushes after a rewrite";

    // Another set of the same size, with as many pushes as the old one had.
    auto other = SnapshotRig::makeSet();
    {
        std::lock_guard<GraphLock> guard(rig.graph.lock);
        other->fill(7.0);
        rig.graph.showDataSet(other.get());
        std::swap(rig.set, other);
    }
    EXPECT_TRUE(rig.copy()) << "another set";
    EXPECT_EQ(-1, rig.firstDifferentRow()) << "after another set";

    // No set at all, then one again.
    {
        std::lock_guard<GraphLock> guard(rig.graph.lock);
        rig.graph.showDataSet(nullptr);
    }
    EXPECT_TRUE(rig.copy());
    EXPECT_FALSE(rig.snapshot.hasData);
    EXPECT_FALSE(rig.copy());
    {
        std::lock_guard<GraphLock> guard(rig.graph.lock);
        rig.graph.showDataSet(rig.set.get());
    }
    EXPECT_TRUE(rig.copy());
    EXPECT_EQ(-1, rig.firstDifferentRow()) << "the set shown again";
}

TEST(FrameSnapshot, SeesEveryChangeOfTheAxesAndNothingElse) {
    const struct {
        const char* what;
        void (*change)(Graph3D&);
        bool changes;
    } cases[] = {
        {"the same limits again", [](Graph3D& g) { g.refreshDataLimits(); }, false},
        {"the same unit again", [](Graph3D& g) { g.setUnit(Axis::Y, "Hz"); }, false},
        {"other level limits", [](Graph3D& g) { g.setDataLimits(0.0, 5.0, 0.0, 150.0, -60.0, 0.0); }, true},
        {"another unit", [](Graph3D& g) { g.setUnit(Axis::Z, "dB"); }, true},
        {"the same ticks again",
         [](Graph3D& g) { delete[] g.replaceTicks(Axis::X, new double[2]{1, 2}, 2, "%.0f"); }, false},
        {"other ticks",
         [](Graph3D& g) { delete[] g.replaceTicks(Axis::X, new double[2]{1, 3}, 2, "%.0f"); }, true},
        {"fewer ticks",
         [](Graph3D& g) { delete[] g.replaceTicks(Axis::X, new double[1]{1}, 1, "%.0f"); }, true},
        {"another tick format",
         [](Graph3D& g) { delete[] g.replaceTicks(Axis::X, new double[2]{1, 2}, 2, "%.1f"); }, true},
        {"a reversed axis",
         [](Graph3D& g) {
             g.setDirection(Axis::Y, -1);
             g.refreshDataLimits();
         },
         true},
    };
    for (const auto& c : cases) {
        SnapshotRig rig;
        {
            std::lock_guard<GraphLock> guard(rig.graph.lock);
            delete[] rig.graph.replaceTicks(Axis::X, new double[2]{1, 2}, 2, "%.0f");
            rig.graph.setUnit(Axis::Y, "Hz");
        }
        rig.copy();
        ASSERT_FALSE(rig.copy()) << c.what;
        {
            std::lock_guard<GraphLock> guard(rig.graph.lock);
            c.change(rig.graph);
        }
        EXPECT_EQ(c.changes, rig.copy()) << c.what;
    }
}

}  // namespace
