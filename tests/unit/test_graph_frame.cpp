// The frame as OpenGL receives it, read back through GL feedback: which
// primitives, in which order, with which vertices and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "GraphTestSupport.h"
#include "ReferenceSubmission.h"
#include "graph3d/ColorMap.h"
#include "graph3d/Frame.h"

using namespace tamrisk;
using namespace tamrisk::test;

namespace {

constexpr int32_t kW = 579, kH = 412;

// A value per row and column that sweeps the whole colour range.
double patternValue(int32_t r, int32_t j) { return -95.0 + (r * 7 + j * 3) % 101; }

// A history whose rows all lie beyond the time axis: only the axes show.
std::unique_ptr<DataSet> invisibleHistory() {
    auto ds = makeHistory(4, 4096, 48000, -50.0);
    for (int32_t r = 0; r < ds->rows; ++r) ds->rowCoords[r] = 100.0 + r;
    return ds;
}

std::unique_ptr<DataSet> patternedHistory(int32_t rows, int32_t n, int32_t rate) {
    auto ds = makeHistory(rows, n, rate, 0.0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t j = 0; j < ds->cols; ++j) ds->values[r * ds->cols + j] = patternValue(r, j);
    return ds;
}

struct Quad {
    FeedbackVertex v[4];
};

// Mesa's feedback splits a quadrilateral a b c d into triangles (a b d) and
// (b c d); put it back together, checking that the two halves belong.
bool joinQuad(const Primitive& t1, const Primitive& t2, Quad& q) {
    if (t1.kind != Primitive::Polygon || t2.kind != Primitive::Polygon) return false;
    if (t1.v.size() != 3 || t2.v.size() != 3) return false;
    auto same = [](const FeedbackVertex& a, const FeedbackVertex& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.r == b.r && a.g == b.g && a.b == b.b;
    };
    if (!same(t2.v[0], t1.v[1]) || !same(t2.v[2], t1.v[2])) return false;
    q.v[0] = t1.v[0];
    q.v[1] = t1.v[1];
    q.v[2] = t2.v[1];
    q.v[3] = t1.v[2];
    return true;
}

void expectVertex(const Graph3D& g, const FeedbackVertex& fv, double X, double V, double Y,
                  const float* color, const char* what) {
    double mx, my, mz;
    toModel(g, X, V, Y, mx, my, mz);
    const Pixel p = projectGl(g, mx, my, mz);
    EXPECT_NEAR(fv.x, p.x, 0.02) << what;
    EXPECT_NEAR(fv.y, p.y, 0.02) << what;
    EXPECT_FLOAT_EQ(fv.r, color[0]) << what;
    EXPECT_FLOAT_EQ(fv.g, color[1]) << what;
    EXPECT_FLOAT_EQ(fv.b, color[2]) << what;
}

const float kGrey[3] = {0.5f, 0.5f, 0.5f};

// The level a vertex is drawn at: the pattern reaches beyond the level axis
// at both ends, and the surface stays within the box (see
// LevelsBeyondTheLevelAxisLieOnTheFloorOrTheTop).
double onAxis(const Graph3D& g, double v) { return std::min(std::max(v, g.axis(Axis::Z).axisMin), g.axis(Axis::Z).axisMax); }

// The frequency a column is drawn at: its own, or the axis's start for the
// one below it (the 0 Hz column, which holds everything up to the next).
double drawnHz(const Graph3D& g, const DataSet& d, int32_t column) {
    return std::max(d.colCoords[column], std::pow(10.0, g.axis(Axis::Y).axisMin));
}

class FrameFeedback : public ::testing::TestWithParam<SurfaceSubmission> {};

}  // namespace

// The default history (48 kHz, N 4096: 58 rows, the 0 Hz column drawn at
// the axis's start, the last visible column left out on the log axis) in
// both submission modes.
TEST_P(FrameFeedback, DefaultHistoryGivesEveryQuadAndRowLineInOrder) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.attach(patternedHistory(58, 4096, 48000));
    useSubmission(frameCopyOf(fx.graph), GetParam());
    const DataSet& ds = *fx.data;
    const auto prims = captureFeedback([&] { fx.paint(); });
    ASSERT_EQ(lastFrameGlError(), 0u);
    Graph3D& g = fx.graph;

    // Columns 1 ... 149 are inside 20 Hz ... 24 kHz and column 0 holds its
    // start; the surface spans 0 ... 148.
    const int32_t nR = 57, nC = 148, firstCol = 0;
    size_t at = 0;
    int32_t quads = 0;
    std::vector<int32_t> lineRows;
    for (int32_t k = 0; k < nR; ++k) {
        for (int32_t j = 0; j < nC; ++j) {
            ASSERT_LT(at + 1, prims.size());
            Quad q;
            ASSERT_TRUE(joinQuad(prims[at], prims[at + 1], q)) << "cell " << k << "," << j;
            at += 2;
            ++quads;
            const int32_t rows[4] = {k, k + 1, k + 1, k};
            const int32_t cols[4] = {j, j, j + 1, j + 1};
            // Positions for a sample of cells (the projection is the slow
            // part), colours for all of them.
            const bool checkPosition = (k % 7 == 0) || (j % 29 == 0);
            for (int c = 0; c < 4; ++c) {
                const double v = ds.values[rows[c] * ds.cols + firstCol + cols[c]];
                const float* color = g.levelColor(v);
                if (checkPosition) {
                    expectVertex(g, q.v[c], ds.rowCoords[rows[c]], onAxis(g, v), drawnHz(g, ds, firstCol + cols[c]),
                                 color, "quad");
                } else {
                    ASSERT_FLOAT_EQ(q.v[c].r, color[0]);
                    ASSERT_FLOAT_EQ(q.v[c].g, color[1]);
                    ASSERT_FLOAT_EQ(q.v[c].b, color[2]);
                }
            }
            if (k != 0 && k % 5 == 0) {
                ASSERT_LT(at, prims.size());
                const Primitive& line = prims[at++];
                ASSERT_EQ(line.kind, Primitive::Line);
                if (j == 0) lineRows.push_back(k);
                const double v1 = ds.values[k * ds.cols + firstCol + j + 1];
                const double v0 = ds.values[k * ds.cols + firstCol + j];
                expectVertex(g, line.v[0], ds.rowCoords[k], onAxis(g, v1), drawnHz(g, ds, firstCol + j + 1), kGrey,
                             "row line start");
                expectVertex(g, line.v[1], ds.rowCoords[k], onAxis(g, v0), drawnHz(g, ds, firstCol + j), kGrey,
                             "row line end");
                EXPECT_FLOAT_EQ(line.v[0].a, 0.8f);
            }
        }
    }
    EXPECT_EQ(quads, 57 * 148);
    EXPECT_EQ(lineRows, (std::vector<int32_t>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
    // Nothing but the axes follows: no polygon after the surface.
    for (size_t i = at; i < prims.size(); ++i) ASSERT_NE(prims[i].kind, Primitive::Polygon);
    ASSERT_LT(at, prims.size());
    EXPECT_EQ(prims[at].kind, Primitive::Line);
    EXPECT_FLOAT_EQ(prims[at].v[0].r, 1.0f);  // the box, white
}

INSTANTIATE_TEST_SUITE_P(Submission, FrameFeedback,
                         ::testing::Values(SurfaceSubmission::PerPrimitive, SurfaceSubmission::Batched));

// Levels beyond the level axis are drawn on the box's floor or top, the
// ends of the axis as the frame shows it (its rounded bounds), while the
// colours clamp on their own. A level that is not a number takes the
// bottom colour and so lies on the floor.
TEST(Frame, LevelsBeyondTheLevelAxisLieOnTheFloorOrTheTop) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double levels[] = {-200.0, -130.0, -97.0, -90.5, -90.0, -45.0, -1.0,
                             0.0,    0.5,    20.0,  1e308, -1e308, -inf, inf, nan};
    constexpr int32_t kLevels = sizeof levels / sizeof levels[0];
    struct Case {
        double zMin, zMax;        // the limits set
        double floor, top;        // the axis bounds they round to
    } cases[] = {{-90.0, 0.0, -90.0, 0.0}, {-95.0, -3.0, -100.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zMin);
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        {
            std::lock_guard<GraphLock> guard(fx.graph.lock);
            fx.graph.setDataLimits(0.0, 5.0, 20.0, 24000.0, c.zMin, c.zMax);
        }
        auto ds = makeHistory(8, 4096, 48000, 0.0);
        for (int32_t r = 0; r < ds->rows; ++r)
            for (int32_t j = 0; j < ds->cols; ++j) ds->values[r * ds->cols + j] = levels[(r + j) % kLevels];
        fx.attach(std::move(ds));
        // Read cell by cell, each row line after its cell.
        useSubmission(frameCopyOf(fx.graph), SurfaceSubmission::Batched);
        const auto prims = captureFeedback([&] { fx.paint(); });
        const Graph3D& g = fx.graph;
        const DataSet& d = *fx.data;
        ASSERT_EQ(g.axis(Axis::Z).axisMin, c.floor);
        ASSERT_EQ(g.axis(Axis::Z).axisMax, c.top);
        // The ends of the level axis are the box's floor and top.
        EXPECT_DOUBLE_EQ((c.floor - g.axis(Axis::Z).axisCenter) * g.axis(Axis::Z).scale, g.axis(Axis::Z).boxMin);
        EXPECT_DOUBLE_EQ((c.top - g.axis(Axis::Z).axisCenter) * g.axis(Axis::Z).scale, g.axis(Axis::Z).boxMax);
        auto drawnAt = [&](double v) {
            if (v >= c.top) return c.top;
            if (v > c.floor) return v;
            return c.floor;  // below the floor, or not a number
        };

        // 7 cells of rows (a grey line on every row but the first) by 148.
        const int32_t firstCol = 0;
        size_t at = 0;
        for (int32_t k = 0; k < 7; ++k) {
            for (int32_t j = 0; j < 148; ++j) {
                ASSERT_LT(at + 1, prims.size());
                Quad q;
                ASSERT_TRUE(joinQuad(prims[at], prims[at + 1], q)) << "cell " << k << "," << j;
                at += 2;
                const int32_t rows[4] = {k, k + 1, k + 1, k};
                const int32_t cols[4] = {j, j, j + 1, j + 1};
                for (int corner = 0; corner < 4; ++corner) {
                    const double v = d.values[rows[corner] * d.cols + firstCol + cols[corner]];
                    expectVertex(g, q.v[corner], d.rowCoords[rows[corner]], drawnAt(v),
                                 drawnHz(g, d, firstCol + cols[corner]), g.levelColor(v), "quad");
                }
                if (k == 0) continue;
                ASSERT_LT(at, prims.size());
                const Primitive& line = prims[at++];
                ASSERT_EQ(line.kind, Primitive::Line);
                const double v1 = d.values[k * d.cols + firstCol + j + 1];
                const double v0 = d.values[k * d.cols + firstCol + j];
                expectVertex(g, line.v[0], d.rowCoords[k], drawnAt(v1), drawnHz(g, d, firstCol + j + 1),
                             kGrey, "row line start");
                expectVertex(g, line.v[1], d.rowCoords[k], drawnAt(v0), drawnHz(g, d, firstCol + j), kGrey,
                             "row line end");
            }
        }
        EXPECT_EQ(prims[at].kind, Primitive::Line);  // then the box
        if (HasFailure()) return;
    }
}

TEST(Frame, EverySubmissionAndFlushSliceDrawsTheSame) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.attach(patternedHistory(234, 1024, 48000));
    struct Case {
        SurfaceSubmission submission;
        int32_t rowsPerFlush;
    };
    // A slice of one row, one that does not divide the rows, one longer
    // than the surface.
    const Case cases[] = {{SurfaceSubmission::Batched, 0},       {SurfaceSubmission::Batched, 1},
                          {SurfaceSubmission::Batched, 16},      {SurfaceSubmission::Batched, 500},
                          {SurfaceSubmission::PerPrimitive, 16}, {SurfaceSubmission::PerPrimitive, 0}};
    useSubmission(frameCopyOf(fx.graph), SurfaceSubmission::PerPrimitive);
    frameCopyOf(fx.graph).rowsPerFlush = 0;
    const auto reference = captureFeedback([&] { fx.paint(); }, 16u << 20);
    ASSERT_GT(reference.size(), 233u * 147u * 2u);
    fx.paint();
    const std::vector<uint8_t> picture = fx.pixels();
    ASSERT_GT(std::count_if(picture.begin(), picture.end(), [&](uint8_t v) { return v != picture[0]; }), 10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.submission == SurfaceSubmission::Batched ? "batched" : "per-primitive")
                                          << ", rows per flush " << c.rowsPerFlush);
        useSubmission(frameCopyOf(fx.graph), c.submission);
        frameCopyOf(fx.graph).rowsPerFlush = c.rowsPerFlush;
        const auto b = captureFeedback([&] { fx.paint(); }, 16u << 20);
        ASSERT_EQ(reference.size(), b.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_EQ(reference[i].kind, b[i].kind) << i;
            ASSERT_EQ(reference[i].v.size(), b[i].v.size()) << i;
            // Alpha is left out: nothing blends, and the alpha Mesa reports
            // for a glColor3fv after the grey line's glColor4f depends on
            // where its vertex buffer was last flushed.
            for (size_t n = 0; n < reference[i].v.size(); ++n) {
                const FeedbackVertex& p = reference[i].v[n];
                const FeedbackVertex& q = b[i].v[n];
                ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.r == q.r && p.g == q.g && p.b == q.b)
                    << "primitive " << i << " vertex " << n;
            }
        }
        // And the rasteriser, flushed between slices, paints the same picture.
        fx.paint();
        EXPECT_TRUE(fx.pixels() == picture);
    }
}

TEST(Frame, RowLineStepFollowsTheRowCount) {
    // Fewer than 20 cells of rows: a grey line on every row but the first.
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.attach(patternedHistory(8, 4096, 48000));
    const auto prims = captureFeedback([&] { fx.paint(); });
    int32_t greyLines = 0;
    for (const Primitive& p : prims)
        if (p.kind == Primitive::Line && p.v[0].r == 0.5f) ++greyLines;
    EXPECT_EQ(greyLines, 6 * 148);  // rows 1 ... 6 of 7 cells
}

TEST(Frame, OneVisibleRowIsAPolylineOfSeparateSegments) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    auto ds = patternedHistory(3, 4096, 48000);
    ds->rowCoords[1] = 7.0;  // beyond the 0 ... 5 s axis
    ds->rowCoords[2] = 8.0;
    fx.attach(std::move(ds));
    const auto prims = captureFeedback([&] { fx.paint(); });
    const DataSet& d = *fx.data;
    size_t at = 0;
    for (int32_t j = 0; j < 148; ++j) {
        ASSERT_LT(at, prims.size());
        const Primitive& seg = prims[at++];
        ASSERT_EQ(seg.kind, Primitive::Line) << j;
        const double v1 = d.values[j + 1], v0 = d.values[j];
        expectVertex(fx.graph, seg.v[0], 0.0, onAxis(fx.graph, v1), drawnHz(fx.graph, d, j + 1),
                     fx.graph.levelColor(v1), "to");
        expectVertex(fx.graph, seg.v[1], 0.0, onAxis(fx.graph, v0), drawnHz(fx.graph, d, j),
                     fx.graph.levelColor(v0), "from");
    }
    for (const Primitive& p : prims) EXPECT_NE(p.kind, Primitive::Polygon);
    EXPECT_FLOAT_EQ(prims[at].v[0].r, 1.0f);  // then the box
}

// Of the columns below a log axis's start only the one whose cell holds
// the start is drawn, at the start: the ones before it lie wholly outside.
TEST(Frame, OnALogAxisTheCellHoldingTheStartIsDrawnFromTheStart) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    auto ds = patternedHistory(3, 4096, 48000);
    ds->rowCoords[1] = 7.0;  // one visible row: a polyline, easy to follow
    ds->rowCoords[2] = 8.0;
    ds->colCoords[1] = 5.0;
    ds->colCoords[2] = 10.0;  // its cell runs up to column 3, above 20 Hz
    fx.attach(std::move(ds));
    const auto prims = captureFeedback([&] { fx.paint(); });
    const DataSet& d = *fx.data;
    std::vector<const Primitive*> segments;
    for (const Primitive& p : prims) {
        const bool white = p.v[0].r == 1.0f && p.v[0].g == 1.0f && p.v[0].b == 1.0f;
        if (p.kind != Primitive::Line || white) break;  // the box follows
        segments.push_back(&p);
    }
    // Columns 2 ... 149 visible, the last one left out on the log axis.
    ASSERT_EQ(segments.size(), 146u);
    expectVertex(fx.graph, segments[0]->v[1], 0.0, onAxis(fx.graph, d.values[2]), 20.0,
                 fx.graph.levelColor(d.values[2]), "column 2 at the start");
    expectVertex(fx.graph, segments[0]->v[0], 0.0, onAxis(fx.graph, d.values[3]), d.colCoords[3],
                 fx.graph.levelColor(d.values[3]), "column 3 at its own");
}

TEST(Frame, NothingVisibleDrawsOnlyTheAxes) {
    struct Case {
        const char* name;
        double rowShift, colScale;
    } cases[] = {{"rows outside the time axis", 100.0, 1.0}, {"columns above the frequency axis", 0.0, 1e3}};
    for (const Case& c : cases) {
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        auto ds = patternedHistory(58, 4096, 48000);
        for (int32_t r = 0; r < ds->rows; ++r) ds->rowCoords[r] += c.rowShift;
        for (int32_t j = 0; j < ds->cols; ++j) ds->colCoords[j] = ds->colCoords[j] * c.colScale + 25000.0;
        if (c.colScale == 1.0)
            for (int32_t j = 0; j < ds->cols; ++j) ds->colCoords[j] -= 25000.0;
        fx.attach(std::move(ds));
        const auto prims = captureFeedback([&] { fx.paint(); });
        int32_t lines = 0, bitmaps = 0;
        for (const Primitive& p : prims) {
            EXPECT_NE(p.kind, Primitive::Polygon) << c.name;
            if (p.kind == Primitive::Line) {
                ++lines;
                EXPECT_FLOAT_EQ(p.v[0].r, 1.0f) << c.name;
            }
            if (p.kind == Primitive::Bitmap) ++bitmaps;
        }
        EXPECT_EQ(lines, 7 + 5 + 4 + 10) << c.name;  // box, time, frequency, level ticks
        EXPECT_GT(bitmaps, 0) << c.name;
    }
}

// Abandoned frames (no data set, a failing logarithm) present nothing, and a
// frame that meets a held lock is dropped without touching `drawing`. The
// offscreen buffer is the picture itself (there is no back buffer to hide
// a stray clear), so each is checked in render mode against the picture
// of the last complete frame; and in feedback mode, where nothing may be
// drawn either.
TEST(Frame, AbandonedAndDroppedFramesLeaveThePicture) {
    enum class Way { LockHeld, FailingLogarithm, NoDataSet };
    struct Case {
        const char* name;
        Way way;
    } cases[] = {{"lock held", Way::LockHeld},
                 {"failing logarithm", Way::FailingLogarithm},
                 {"no data set", Way::NoDataSet}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        fx.attach(patternedHistory(58, 4096, 48000));
        fx.paint();
        const std::vector<uint8_t> before = fx.pixels();
        Graph3D& g = fx.graph;

        // One frame the way of the case, in render or in feedback mode;
        // returns what feedback saw (nothing in render mode).
        auto frame = [&](bool feedback) {
            std::vector<Primitive> prims;
            auto draw = [&] {
                if (c.way == Way::LockHeld) {
                    std::unique_lock<GraphLock> held(g.lock);
                    g.drawFrame();
                } else {
                    fx.paint();
                }
            };
            if (feedback)
                prims = captureFeedback(draw);
            else
                draw();
            return prims;
        };
        if (c.way == Way::LockHeld) {
            g.drawing = 7;  // a marker: the dropped frame must not touch it
        } else {
            std::lock_guard<GraphLock> guard(g.lock);
            if (c.way == Way::FailingLogarithm)
                fx.data->colCoords[0] = -5.0;  // a negative frequency among the visible columns
            else
                g.showDataSet(nullptr);
        }

        frame(false);
        EXPECT_EQ(g.drawing.load(), c.way == Way::LockHeld ? 7 : 0);
        const std::vector<uint8_t> after = fx.pixels();
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
        EXPECT_EQ(changed, 0u) << "bytes of the picture changed";
        EXPECT_TRUE(frame(true).empty());
        EXPECT_EQ(g.drawing.load(), c.way == Way::LockHeld ? 7 : 0);
        g.drawing = 0;
    }
}

TEST(Frame, LeavesTheDataSetUnchanged) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.attach(patternedHistory(58, 4096, 48000));
    {
        std::lock_guard<GraphLock> guard(fx.graph.lock);
        fx.graph.setLogScale(Axis::X, true);  // both axes logarithmic
        fx.graph.setDataLimits(0.01, 5.0, 20.0, 24000.0, -90.0, 0.0);
    }
    const auto reference = patternedHistory(58, 4096, 48000);
    fx.paint();
    const DataSet& d = *fx.data;
    EXPECT_EQ(0, std::memcmp(d.rowCoords, reference->rowCoords, sizeof(double) * 58));
    EXPECT_EQ(0, std::memcmp(d.colCoords, reference->colCoords, sizeof(double) * 150));
    EXPECT_EQ(0, std::memcmp(d.values, reference->values, sizeof(double) * 58 * 150));
}

TEST(Frame, CameraAndBoxOfTheInitialView) {
    GraphFixture fx(400, 300);
    ASSERT_TRUE(fx.ready());
    fx.attach(patternedHistory(58, 4096, 48000));
    fx.paint();
    const Graph3D& g = fx.graph;
    EXPECT_DOUBLE_EQ(g.camera.eyeDistance, 2.2638462845343543);
    EXPECT_NEAR(g.camera.eye[0], g.camera.eyeDistance * 0.6830127018922194, 1e-15);
    EXPECT_NEAR(g.camera.eye[1], g.camera.eyeDistance * 0.25881904510252074, 1e-15);
    EXPECT_NEAR(g.camera.eye[2], g.camera.eyeDistance * -0.6830127018922194, 1e-15);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Z).boxMax - g.axis(Axis::Z).boxMin, 0.75);
    EXPECT_DOUBLE_EQ(g.axis(Axis::X).scale, -1.0 / 5.0);
    // The anchors of the initial view.
    EXPECT_EQ(g.axis(Axis::X).tickEdge[1], g.axis(Axis::Z).boxMin);
    EXPECT_EQ(g.axis(Axis::X).tickEdge[2], g.axis(Axis::Y).boxMin);
    EXPECT_EQ(g.axis(Axis::Y).tickEdge[0], g.axis(Axis::X).boxMax);
    EXPECT_EQ(g.axis(Axis::Y).tickEdge[1], g.axis(Axis::Z).boxMin);
    EXPECT_EQ(g.axis(Axis::Z).tickEdge[0], g.axis(Axis::X).boxMin);
    EXPECT_EQ(g.axis(Axis::Z).tickEdge[2], g.axis(Axis::Y).boxMin);
}

TEST(Frame, ResizeSetsTheFrustumFromThePreviousEyeDistance) {
    GraphFixture fx(400, 300);
    ASSERT_TRUE(fx.ready());
    {
        std::lock_guard<GraphLock> guard(fx.graph.lock);
        fx.graph.camera.eyeDistance = 2.2638462845343543;
    }
    fx.graph.resizeViewport(400, 300);
    GLint view[4];
    glGetIntegerv(GL_VIEWPORT, view);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[1], 0);
    EXPECT_EQ(view[2], 400);
    EXPECT_EQ(view[3], 300);
    double p[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    // glFrustum(l, r, b, t, n, f): p[0] = 2n/(r-l), p[5] = 2n/(t-b),
    // p[10] = -(f+n)/(f-n), p[14] = -2fn/(f-n).
    const double l = -0.1250287778909427, r = 0.1250287778909427;
    const double b = -0.09377158341820702, t = 0.09377158341820702;
    const double n = 0.22638462845343543, f = 22.638462845343543;
    EXPECT_NEAR(p[0], 2 * n / (r - l), 1e-6);
    EXPECT_NEAR(p[5], 2 * n / (t - b), 1e-6);
    EXPECT_NEAR(p[10], -(f + n) / (f - n), 1e-6);
    EXPECT_NEAR(p[14], -2 * f * n / (f - n), 1e-6);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    // The resize worked the axes out again for the new size.
    EXPECT_DOUBLE_EQ(fx.graph.camera.eyeDistance, 2.2638462845343543);

    // A height of 0 changes nothing.
    fx.graph.resizeViewport(200, 0);
    glGetIntegerv(GL_VIEWPORT, view);
    EXPECT_EQ(view[2], 400);
}

// The edges that carry the three axes and where their ticks point, for each
// range of the azimuth, read from the first tick line of each axis.
TEST(Axes, TickEdgesFollowTheAzimuth) {
    struct Case {
        double azimuth;
        double xEdgeZ, tx;  // X axis: edge at model z, tick along z
        double yEdgeX, ty;  // Y axis: edge at model x, tick along x
        double zEdgeZ, tz;  // Z axis: vertical edge at (x0, z), tick along z
    } cases[] = {
        {-0.7853981633974483, -0.5, -1.0 / 30, 0.5, 1.0 / 30, -0.5, -1.0 / 30},
        {0.0, -0.5, -1.0 / 30, 0.5, 1.0 / 30, -0.5, -1.0 / 30},
        {-kHalfPi, -0.5, -1.0 / 30, -0.5, -1.0 / 30, -0.5, -1.0 / 30},
        {-kPi, -0.5, -1.0 / 30, -0.5, -1.0 / 30, -0.5, -1.0 / 30},
        {0.5, 0.5, 1.0 / 30, 0.5, 1.0 / 30, 0.5, 1.0 / 30},
        {kHalfPi, 0.5, 1.0 / 30, 0.5, 1.0 / 30, 0.5, 1.0 / 30},
        {2.5, 0.5, 1.0 / 30, -0.5, -1.0 / 30, 0.5, 1.0 / 30},
        {kPi, 0.5, 1.0 / 30, -0.5, -1.0 / 30, 0.5, 1.0 / 30},
    };
    for (const Case& c : cases) {
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        fx.graph.camera.azimuth = c.azimuth;
        fx.attach(invisibleHistory());
        const auto prims = captureFeedback([&] { fx.paint(); });
        std::vector<const Primitive*> lines;
        for (const Primitive& p : prims)
            if (p.kind == Primitive::Line) lines.push_back(&p);
        ASSERT_EQ(lines.size(), 7u + 5 + 4 + 10) << c.azimuth;
        const Graph3D& g = fx.graph;
        const double y0 = g.axis(Axis::Z).boxMin;
        auto expectSegment = [&](const Primitive& line, double ax, double ay, double az, double bx,
                                 double by, double bz, const char* what) {
            const Pixel a = projectGl(g, ax, ay, az), b = projectGl(g, bx, by, bz);
            EXPECT_NEAR(line.v[0].x, a.x, 0.05) << what << " azimuth " << c.azimuth;
            EXPECT_NEAR(line.v[0].y, a.y, 0.05) << what << " azimuth " << c.azimuth;
            EXPECT_NEAR(line.v[1].x, b.x, 0.05) << what << " azimuth " << c.azimuth;
            EXPECT_NEAR(line.v[1].y, b.y, 0.05) << what << " azimuth " << c.azimuth;
        };
        // First time tick: 0 s at model x = (0 - 2.5) * -0.2 = 0.5.
        expectSegment(*lines[7], 0.5, y0, c.xEdgeZ, 0.5, y0, c.xEdgeZ + c.tx, "time tick");
        // First frequency tick: 50 Hz.
        const double mz = (std::log10(50.0) - g.axis(Axis::Y).axisCenter) * g.axis(Axis::Y).scale;
        expectSegment(*lines[12], c.yEdgeX, y0, mz, c.yEdgeX + c.ty, y0, mz, "frequency tick");
        // First level tick: -90 dB at the floor.
        expectSegment(*lines[16], -0.5, y0, c.zEdgeZ, -0.5, y0, c.zEdgeZ + c.tz, "level tick");
    }
}

TEST(Axes, TopViewDrawsTheTopRectangleAndNoLevelTicks) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.graph.camera.elevation = kHalfPi;
    fx.graph.camera.zoom = 2.0;  // far enough for every label to fit the window
    fx.attach(invisibleHistory());
    const auto prims = captureFeedback([&] { fx.paint(); });
    std::vector<const Primitive*> lines;
    int32_t bitmaps = 0;
    for (const Primitive& p : prims) {
        if (p.kind == Primitive::Line) lines.push_back(&p);
        if (p.kind == Primitive::Bitmap) ++bitmaps;
    }
    ASSERT_EQ(lines.size(), 4u + 5 + 4);
    const Graph3D& g = fx.graph;
    const double y1 = g.axis(Axis::Z).boxMax;
    const double ends[4][6] = {{-0.5, y1, 0.5, -0.5, y1, -0.5},
                               {0.5, y1, -0.5, -0.5, y1, -0.5},
                               {0.5, y1, -0.5, 0.5, y1, 0.5},
                               {-0.5, y1, 0.5, 0.5, y1, 0.5}};
    for (int i = 0; i < 4; ++i) {
        const Pixel a = projectGl(g, ends[i][0], ends[i][1], ends[i][2]);
        const Pixel b = projectGl(g, ends[i][3], ends[i][4], ends[i][5]);
        EXPECT_NEAR(lines[i]->v[0].x, a.x, 0.05) << i;
        EXPECT_NEAR(lines[i]->v[0].y, a.y, 0.05) << i;
        EXPECT_NEAR(lines[i]->v[1].x, b.x, 0.05) << i;
        EXPECT_NEAR(lines[i]->v[1].y, b.y, 0.05) << i;
    }
    // Labels: "0 s" "1" "2" "3" "4" and "50 Hz" "1000" "4000" "16000".
    EXPECT_EQ(bitmaps, 3 + 1 + 1 + 1 + 1 + 5 + 4 + 4 + 5);
}

TEST(Axes, LabelsCarryTheUnitOnlyOnTheFirstTick) {
    struct Case {
        const char* name;
        std::vector<double> levels;
        int32_t levelCharacters;  // characters of the level labels
    } cases[] = {
        {"default", {-90, -80, -70, -60, -50, -40, -30, -20, -10, 0}, 8 + 3 * 8 + 1},
        {"first tick out of range", {-200, -80, 0}, 3 + 1},
        {"single tick", {-50}, 3},
    };
    for (const Case& c : cases) {
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        fx.attach(invisibleHistory());
        {
            std::lock_guard<GraphLock> guard(fx.graph.lock);
            double* z = new double[c.levels.size()];
            std::copy(c.levels.begin(), c.levels.end(), z);
            delete[] fx.graph.replaceTicks(Axis::Z, z, static_cast<int32_t>(c.levels.size()), "%.0f");
        }
        const auto prims = captureFeedback([&] { fx.paint(); });
        int32_t bitmaps = 0;
        for (const Primitive& p : prims)
            if (p.kind == Primitive::Bitmap) ++bitmaps;
        const int32_t timeAndFrequency = 3 + 4 + 5 + 4 + 4 + 5;
        EXPECT_EQ(bitmaps - timeAndFrequency, c.levelCharacters) << c.name;
    }
}

TEST(Text, PrintTextDrawsPrintableCharactersOnly) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    auto count = [&](auto fn) {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const auto prims = captureFeedback([&] {
            glRasterPos2d(-0.9, 0.0);
            fn();
        });
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        int32_t n = 0;
        for (const Primitive& p : prims) n += p.kind == Primitive::Bitmap;
        return n;
    };
    const std::string long300(300, 'a');
    EXPECT_EQ(count([&] { fx.graph.printText("%s", std::string(255, 'x').c_str()); }), 255);
    EXPECT_EQ(count([&] { fx.graph.printText("%s", long300.c_str()); }), 255);
    EXPECT_EQ(count([&] { fx.graph.printText(nullptr); }), 0);
    EXPECT_EQ(count([&] { fx.graph.printText("a\tb\x80\xff" "c"); }), 3);
    EXPECT_EQ(count([&] { fx.graph.printText("%d Hz", 440); }), 6);
}

// What a frame copies out of the history follows the history down as well
// as up: after a history of a very high rate, an ordinary one leaves the
// frame holding no more than it needs, while a history of the same size
// frame after frame allocates nothing new.
TEST(FrameCopyMemory, FollowsAShrinkingHistoryAndKeepsASteadyOne) {
    GraphFixture fx(290, 280);
    ASSERT_TRUE(fx.ready());
    // The surface handed over in slices of 16 rows, as the plug-in does.
    frameCopyOf(fx.graph).rowsPerFlush = 16;
    fx.attach(makeHistory(3750, 1024, 768000, -60.0));
    fx.paint();
    const FrameCopy& f = frameCopyOf(fx.graph);
    const size_t largeCells = static_cast<size_t>(3750) * 150;
    ASSERT_GE(f.values.size(), largeCells) << "the large history was not copied";
    // The vertex arrays hold one slice (17 rows of vertices), whatever the
    // history's length.
    EXPECT_LE(f.arrayPositions.size(), static_cast<size_t>(3 * 17 * 150)) << "the vertex arrays hold the whole surface";
    EXPECT_LE(f.stripIndices.size(), static_cast<size_t>(16 * 2 * 150));

    constexpr int32_t kRows = 59;
    const size_t smallCells = static_cast<size_t>(kRows) * 150;
    fx.attach(makeHistory(kRows, 4096, 48000, -60.0));
    fx.paint();
    const std::vector<const void*> buffers = {f.values.data(), f.modelY.data(), f.colors.data(),
                                              f.rowCoords.data()};
    for (size_t capacity : {f.values.capacity(), f.modelY.capacity(), f.colors.capacity()})
        EXPECT_LE(capacity, 2 * smallCells) << "a buffer kept the large history's size";
    EXPECT_LE(f.rowCoords.capacity(), static_cast<size_t>(2 * kRows));
    // The frame's own mirrored copy of the history (two of each row)
    // follows the same way.
    EXPECT_LE(f.ring.capacity(), 4 * smallCells) << "the ring kept the large history's size";

    fx.paint();
    const std::vector<const void*> again = {f.values.data(), f.modelY.data(), f.colors.data(),
                                            f.rowCoords.data()};
    EXPECT_EQ(buffers, again) << "a steady history made the frame allocate";
}
