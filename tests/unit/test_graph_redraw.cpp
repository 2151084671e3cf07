// What a frame costs and when it is drawn at all: the surface from vertex
// arrays against the cells drawn one by one, the frame's own copy of the
// history that takes only the rows pushed since its last frame, and redraw
// requests that leave the picture alone when nothing on it changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "GraphTestSupport.h"
#include "ReferenceSubmission.h"
#include "graph3d/Frame.h"

using namespace tamrisk;
using namespace tamrisk::test;

namespace {

constexpr int32_t kW = 579, kH = 412;

double patternValue(int32_t r, int32_t j) { return -95.0 + (r * 7 + j * 3) % 101; }

std::unique_ptr<DataSet> patternedHistory(int32_t rows, int32_t n, int32_t rate) {
    auto ds = makeHistory(rows, n, rate, 0.0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t j = 0; j < ds->cols; ++j) ds->values[r * ds->cols + j] = patternValue(r, j);
    return ds;
}

// A cell as the set of its corners (window position and colour), from the
// two triangles the driver's feedback cuts its quadrilateral into; which
// diagonal it cuts along is the driver's choice.
using Corner = std::array<float, 6>;
using Cell = std::vector<Corner>;
Cell cornersOf(const Primitive& a, const Primitive& b) {
    Cell c;
    for (const Primitive* p : {&a, &b})
        for (const FeedbackVertex& v : p->v) c.push_back({v.x, v.y, v.z, v.r, v.g, v.b});
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    return c;
}

struct Drawn {
    std::vector<Cell> cells;
    std::vector<Primitive> greyLines, whiteLines;
    size_t bitmaps = 0;
    bool greyAfterSurface = true;  // no triangle follows a grey line
};

Drawn sortOut(const std::vector<Primitive>& prims) {
    Drawn d;
    bool greySeen = false;
    const Primitive* half = nullptr;  // the first triangle of a cell
    for (const Primitive& p : prims) {
        if (p.kind == Primitive::Polygon) {
            if (half) {
                d.cells.push_back(cornersOf(*half, p));
                half = nullptr;
            } else {
                half = &p;
            }
            if (greySeen) d.greyAfterSurface = false;
        } else if (p.kind == Primitive::Line) {
            const bool grey = p.v[0].r == 0.5f;
            (grey ? d.greyLines : d.whiteLines).push_back(p);
            greySeen = greySeen || grey;
        } else if (p.kind == Primitive::Bitmap) {
            ++d.bitmaps;
        }
    }
    return d;
}

bool sameLine(const Primitive& a, const Primitive& b) {
    for (int i = 0; i < 2; ++i) {
        const FeedbackVertex &p = a.v[i], &q = b.v[i];
        if (!(p.x == q.x && p.y == q.y && p.z == q.z && p.r == q.r && p.g == q.g && p.b == q.b)) return false;
    }
    return true;
}

size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}

}  // namespace

// The strips give the driver the very quadrilaterals the cells drawn one by
// one give it, cell after cell, with the same corners and colours, and the
// same row-line segments once the surface is done; the pictures differ at
// most where a later cell meets a row line at equal depth.
TEST(Strips, DrawTheCellsTrianglesAndTheirPicture) {
    struct Case {
        int32_t rows, n, rowsPerFlush;
    } cases[] = {{58, 4096, 0}, {234, 1024, 0}, {234, 1024, 16}, {9, 4096, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, rows per flush " << c.rowsPerFlush);
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        fx.attach(patternedHistory(c.rows, c.n, 48000));
        FrameCopy& f = frameCopyOf(fx.graph);

        useSubmission(f, SurfaceSubmission::PerPrimitive);
        const Drawn reference = sortOut(captureFeedback([&] { fx.paint(); }, 16u << 20));
        fx.paint();
        const std::vector<uint8_t> before = fx.pixels();

        useSubmission(f, SurfaceSubmission::Strips);
        f.rowsPerFlush = c.rowsPerFlush;
        const Drawn strips = sortOut(captureFeedback([&] { fx.paint(); }, 16u << 20));
        fx.paint();
        const std::vector<uint8_t> now = fx.pixels();

        const size_t differ = differingPixels(before, now);
        const size_t all = before.size() / 3;
        std::printf("[ pixels   ] %d rows, rows per flush %d: %zu of %zu pixels differ from the cells drawn one by one\n",
                    c.rows, c.rowsPerFlush, differ, all);
        // Every row of cells, each as wide as the frequency axis shows.
        ASSERT_GE(reference.cells.size(), (c.rows - 1) * 147u);
        ASSERT_EQ(reference.cells.size() % (c.rows - 1), 0u);
        ASSERT_EQ(strips.cells.size(), reference.cells.size());
        for (size_t i = 0; i < reference.cells.size(); ++i) {
            ASSERT_EQ(strips.cells[i].size(), 4u) << "cell " << i;
            ASSERT_TRUE(strips.cells[i] == reference.cells[i]) << "cell " << i;
        }
        ASSERT_EQ(strips.greyLines.size(), reference.greyLines.size());
        ASSERT_GT(strips.greyLines.size(), 0u);
        for (size_t i = 0; i < reference.greyLines.size(); ++i)
            ASSERT_TRUE(sameLine(strips.greyLines[i], reference.greyLines[i])) << "row line segment " << i;
        EXPECT_TRUE(strips.greyAfterSurface);
        ASSERT_EQ(strips.whiteLines.size(), reference.whiteLines.size());
        for (size_t i = 0; i < reference.whiteLines.size(); ++i)
            EXPECT_TRUE(sameLine(strips.whiteLines[i], reference.whiteLines[i])) << "axis line " << i;
        EXPECT_EQ(strips.bitmaps, reference.bitmaps);

        // Only where a row line and a later cell met at equal depth: fewer
        // pixels than row-line segments differ, and nearly all of them are a
        // row line's grey, or next to one, in one of the pictures (a line's
        // depth, written earlier or later, also decides a few neighbouring
        // cell pixels).
        auto grey = [](const std::vector<uint8_t>& p, int x, int y) {
            if (x < 0 || y < 0 || x >= kW || y >= kH) return false;
            const size_t at = (static_cast<size_t>(y) * kW + x) * 3;
            return p[at] == p[at + 1] && p[at] == p[at + 2] && (p[at] == 127 || p[at] == 128);
        };
        size_t notGrey = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t at = (static_cast<size_t>(y) * kW + x) * 3;
                if (before[at] == now[at] && before[at + 1] == now[at + 1] && before[at + 2] == now[at + 2]) continue;
                bool nearLine = false;
                for (int dy = -1; dy <= 1 && !nearLine; ++dy)
                    for (int dx = -1; dx <= 1 && !nearLine; ++dx)
                        nearLine = grey(before, x + dx, y + dy) || grey(now, x + dx, y + dy);
                if (!nearLine) ++notGrey;
            }
        EXPECT_LE(differ, strips.greyLines.size());
        EXPECT_LE(notGrey, differ / 10) << "pixels differ away from the row lines";
    }
}

// Under the lock the frame takes only the rows pushed since its last frame:
// a value written behind the history's back into an older row stays unseen
// until the whole set is taken again (a rewrite, another set). And whatever
// was pushed, the picture is the one a frame copying everything draws.
TEST(FrameCopy, TakesOnlyTheNewRowsAndDrawsWhatAFullCopyDraws) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    // A history made as the analysis makes it: filled, then pushed row by
    // row, so that both copies of every row of its ring agree.
    auto made = makeHistory(58, 4096, 48000, 0.0);
    made->fill(-90.0);
    double* const headZero = made->values;
    fx.attach(std::move(made));
    DataSet& ds = *fx.data;
    Graph3D& g = fx.graph;
    std::vector<double> row(DataSet::kColumns);
    int32_t pushed = 0;
    auto push = [&](int32_t count) {
        std::lock_guard<GraphLock> guard(g.lock);
        for (int32_t i = 0; i < count; ++i, ++pushed) {
            for (int32_t j = 0; j < ds.cols; ++j) row[j] = patternValue(pushed + 3, 2 * j + 1);
            ds.pushRow(row.data());
        }
    };
    push(ds.rows);
    // As many pushes as rows bring the ring's head back to its first row:
    // row r is then kept at values + r * cols and again rows rows on.
    ASSERT_EQ(ds.values, headZero);
    // The picture a frame copy made from nothing draws, with the same
    // submission; the copy in use is put back afterwards.
    auto fullCopyPicture = [&] {
        std::unique_ptr<FrameCopy> kept = std::move(g.frameCopy);
        fx.paint();
        std::vector<uint8_t> picture = fx.pixels();
        g.frameCopy = std::move(kept);
        return picture;
    };
    // The picture just drawn is read before the full copy paints over it.
    auto differsFromFullCopy = [&] {
        const std::vector<uint8_t> drawn = fx.pixels();
        const std::vector<uint8_t> reference = fullCopyPicture();
        return differingPixels(drawn, reference);
    };

    fx.paint();
    // A loud block in rows 10 ... 40, in both copies of each, behind the
    // history's back.
    auto poison = [&] {
        std::lock_guard<GraphLock> guard(g.lock);
        for (int32_t r = 10; r <= 40; ++r)
            for (int32_t j = 20; j < 120; ++j) {
                ds.values[r * ds.cols + j] = 0.0;
                ds.values[(r + ds.rows) * ds.cols + j] = 0.0;
            }
    };
    poison();
    push(1);
    fx.paint();
    const std::vector<uint8_t> incremental = fx.pixels();
    const std::vector<uint8_t> full = fullCopyPicture();
    EXPECT_GT(differingPixels(incremental, full), 500u) << "the older rows were taken again";

    // A rewrite makes the next frame take everything, the band included.
    {
        std::lock_guard<GraphLock> guard(g.lock);
        ds.decimateRow(nullptr, 0);  // nothing to reduce: no write at all
    }
    fx.paint();
    const std::vector<uint8_t> afterNoWrite = fx.pixels();
    EXPECT_GT(differingPixels(afterNoWrite, full), 500u) << "a write that did not happen counted as one";
    {
        std::lock_guard<GraphLock> guard(g.lock);
        std::vector<double> spectrum(2049, -70.0);
        ds.decimateRow(spectrum.data(), static_cast<int32_t>(spectrum.size()));
    }
    fx.paint();
    EXPECT_EQ(differsFromFullCopy(), 0u) << "after a rewrite";

    // Any number of pushes, fewer than, as many as and more than the rows.
    for (int32_t count : {1, 3, 57, 58, 59, 200, 0}) {
        SCOPED_TRACE(::testing::Message() << count << " rows pushed");
        push(count);
        fx.paint();
        EXPECT_EQ(differsFromFullCopy(), 0u);
    }
    {
        std::lock_guard<GraphLock> guard(g.lock);
        ds.fill(-40.0);
    }
    fx.paint();
    EXPECT_EQ(differsFromFullCopy(), 0u) << "after a fill";
    // Another set of the same size, whatever its address.
    fx.attach(patternedHistory(58, 4096, 48000));
    fx.paint();
    EXPECT_EQ(differsFromFullCopy(), 0u) << "another data set";
}

// A redraw request draws nothing when the picture would be the one already
// drawn, and draws when anything on it changed; a paint the window system
// asks for always draws (offscreen there is no kept copy to show instead).
TEST(Redraw, ARequestDrawsOnlyWhenThePictureWouldChange) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.attach(patternedHistory(58, 4096, 48000));
    Graph3D& g = fx.graph;
    fx.paint();

    // Paints the buffer magenta: whatever draws leaves none of it.
    auto mark = [&] {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    auto magentaPixels = [&] {
        const std::vector<uint8_t> p = fx.pixels();
        size_t n = 0;
        for (size_t i = 0; i + 2 < p.size(); i += 3) n += p[i] == 255 && p[i + 1] == 0 && p[i + 2] == 255;
        return n;
    };
    const size_t all = static_cast<size_t>(kW) * kH;
    auto request = [&] {
        g.paintOnlyIfChanged = true;
        fx.paint();
    };
    auto locked = [&](const std::function<void()>& change) {
        return [&g, change] {
            std::lock_guard<GraphLock> guard(g.lock);
            change();
        };
    };

    mark();
    request();
    EXPECT_EQ(magentaPixels(), all) << "an unchanged picture was drawn again";
    EXPECT_EQ(frameCountsOf(g).kept, 1u);
    EXPECT_FALSE(g.paintOnlyIfChanged) << "the request outlived its paint";
    fx.paint();
    EXPECT_EQ(magentaPixels(), 0u) << "a window-system paint did not draw";

    std::vector<double> row(DataSet::kColumns, -20.0);
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a pushed row", locked([&] { fx.data->pushRow(row.data()); })},
        {"the history filled", locked([&] { fx.data->fill(-60.0); })},
        {"a row coordinate", locked([&] { fx.data->rowCoords[5] += 0.01; })},
        {"another data set", [&] { fx.attach(patternedHistory(58, 4096, 48000)); }},
        {"the level limits", locked([&] { g.setDataLimits(0.0, 5.0, 20.0, 24000.0, -60.0, 0.0); })},
        {"the time ticks", locked([&] { delete[] g.replaceTicks(Axis::X, new double[2]{1, 2}, 2, "%.0f"); })},
        {"the tick format", locked([&] { delete[] g.replaceTicks(Axis::X, new double[2]{1, 2}, 2, "%.1f"); })},
        {"the level unit", locked([&] { g.setUnit(Axis::Z, "dB"); })},
        {"a longer level unit", locked([&] { g.setUnit(Axis::Z, "dBFS"); })},
        {"a shorter level unit", locked([&] { g.setUnit(Axis::Z, "dB"); })},
        {"the azimuth", [&] { g.camera.azimuth.store(g.camera.azimuth.load() + 0.1); }},
        {"the elevation", [&] { g.camera.elevation.store(g.camera.elevation.load() + 0.1); }},
        {"the zoom", [&] { g.camera.zoom.store(g.camera.zoom.load() * 1.1); }},
        {"the size",
         [&] {
             g.width = kW - 40;
             g.height = kH - 30;
             g.resizeViewport(kW - 40, kH - 30);
         }},
        {"a window-system paint dropped at a busy lock",
         [&] {
             std::unique_lock<GraphLock> held(g.lock);
             std::thread painter([&] { g.drawFrame(); });
             painter.join();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        mark();
        const uint32_t drawn = frameCountsOf(g).drawn;
        request();
        EXPECT_EQ(frameCountsOf(g).drawn, drawn + 1);
        EXPECT_LT(magentaPixels(), all / 2) << "the change was not drawn";
        // And once drawn, the same request again keeps it.
        mark();
        request();
        EXPECT_EQ(magentaPixels(), all) << "drawn twice";
    }
}
