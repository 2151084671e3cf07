// The picture itself, read back from the offscreen buffer. The default
// pictures are also written as PNG files into the working directory.
#define GRAPH_TEST_PNG_IMPLEMENTATION
#include <gtest/gtest.h>

#include <cmath>

#include "GraphTestSupport.h"
#include "graph3d/Frame.h"

using namespace tamrisk;
using namespace tamrisk::test;

namespace {

constexpr int32_t kW = 579, kH = 412;

bool isBackground(const Rgb& p) { return p.r == 12 && p.g == 12 && p.b == 12; }
bool isWhite(const Rgb& p) { return p.r == 255 && p.g == 255 && p.b == 255; }

// A history at -90 dB (silence at the bottom of the level axis) with a
// steady tone of `level` dB in the columns nearest to `hz`.
std::unique_ptr<DataSet> toneHistory(double hz, double level, int32_t& toneColumn) {
    auto ds = makeHistory(58, 4096, 48000, -90.0);
    toneColumn = 1;
    for (int32_t j = 1; j < ds->cols; ++j)
        if (std::fabs(std::log10(ds->colCoords[j] / hz)) <
            std::fabs(std::log10(ds->colCoords[toneColumn] / hz)))
            toneColumn = j;
    for (int32_t r = 0; r < ds->rows; ++r)
        for (int32_t j = toneColumn - 1; j <= toneColumn + 1; ++j) ds->values[r * ds->cols + j] = level;
    return ds;
}

// The pixels within `radius` of a model point.
template <typename Pred>
int countNear(const std::vector<uint8_t>& rgb, const Pixel& at, int radius, Pred pred) {
    int n = 0;
    for (int y = static_cast<int>(at.y) - radius; y <= static_cast<int>(at.y) + radius; ++y)
        for (int x = static_cast<int>(at.x) - radius; x <= static_cast<int>(at.x) + radius; ++x)
            if (x >= 0 && y >= 0 && x < kW && y < kH && pred(pixelAt(rgb, kW, x, y))) ++n;
    return n;
}

}  // namespace

TEST(Pixels, SteadyToneMakesAHotRidgeAlongTheTimeAxis) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    int32_t toneColumn = 0;
    fx.attach(toneHistory(1000.0, -5.0, toneColumn));
    fx.paint();
    const auto rgb = fx.pixels();
    ASSERT_TRUE(writePng("waterfall_tone.png", rgb, kW, kH));
    const Graph3D& g = fx.graph;
    const DataSet& d = *fx.data;

    // -5 dB of -90 ... 0 is entry 59: red 0.75, no green or blue.
    auto hot = [](const Rgb& p) { return p.r > 150 && p.g < 60 && p.b < 60; };
    for (int32_t r : {2, 15, 30, 45, 55}) {
        double mx, my, mz;
        toModel(g, d.rowCoords[r], -5.0, d.colCoords[toneColumn], mx, my, mz);
        EXPECT_GT(countNear(rgb, project(g, mx, my, mz), 2, hot), 0) << "row " << r;
    }
    // Off the ridge, at 8 kHz, the surface is silent: dark blue.
    int32_t far = 0;
    for (int32_t j = 1; j < d.cols; ++j)
        if (std::fabs(d.colCoords[j] - 8000.0) < std::fabs(d.colCoords[far] - 8000.0)) far = j;
    double mx, my, mz;
    toModel(g, 0.5 * (d.rowCoords[22] + d.rowCoords[23]), -90.0, d.colCoords[far], mx, my, mz);
    const Pixel quiet = project(g, mx, my, mz);
    const Rgb p = pixelAt(rgb, kW, static_cast<int>(quiet.x), static_cast<int>(quiet.y));
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.g, 0);
    EXPECT_NEAR(p.b, 128, 1);
}

TEST(Pixels, SilenceIsDarkBlueOnADarkBackground) {
    GraphFixture fx(kW, kH);
    ASSERT_TRUE(fx.ready());
    fx.attach(makeHistory(58, 4096, 48000, -90.0));
    fx.paint();
    const auto rgb = fx.pixels();
    ASSERT_TRUE(writePng("waterfall_silence.png", rgb, kW, kH));
    EXPECT_TRUE(isBackground(pixelAt(rgb, kW, 3, 3)));
    EXPECT_TRUE(isBackground(pixelAt(rgb, kW, kW - 3, kH - 3)));

    // Between row lines the whole surface is colour entry 0, (0, 0, 0.5);
    // where it is not, a grey row line or the box crosses it.
    const Graph3D& g = fx.graph;
    const DataSet& d = *fx.data;
    int blue = 0, other = 0;
    for (int32_t r = 1; r < 56; r += 3) {
        for (int32_t j = 3; j < 148; j += 5) {
            if (r % 5 == 0) continue;
            double mx, my, mz;
            toModel(g, 0.5 * (d.rowCoords[r] + d.rowCoords[r + 1]), -90.0,
                    std::sqrt(d.colCoords[j] * d.colCoords[j + 1]), mx, my, mz);
            const Pixel at = project(g, mx, my, mz);
            const Rgb p = pixelAt(rgb, kW, static_cast<int>(at.x), static_cast<int>(at.y));
            if (p.r == 0 && p.g == 0 && std::abs(p.b - 128) <= 1)
                ++blue;
            else
                ++other;
        }
    }
    EXPECT_GT(blue, 0);
    EXPECT_LE(other, blue / 20);
}

// Without a visible surface the picture has two colours only: the
// background and the white of the box, ticks and labels.
TEST(Pixels, BoxTicksAndLabelsAreWhite) {
    struct Case {
        const char* name;
        double elevation;
        const char* png;
    } cases[] = {{"initial view", 0.2617993877991494, "axes_initial.png"},
                 {"top view", kHalfPi, "axes_top.png"}};
    for (const Case& c : cases) {
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        fx.graph.camera.elevation = c.elevation;
        auto ds = makeHistory(4, 4096, 48000, -50.0);
        for (int32_t r = 0; r < ds->rows; ++r) ds->rowCoords[r] = 100.0 + r;
        fx.attach(std::move(ds));
        fx.paint();
        const auto rgb = fx.pixels();
        ASSERT_TRUE(writePng(c.png, rgb, kW, kH));
        int white = 0, strange = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Rgb p = pixelAt(rgb, kW, x, y);
                if (isWhite(p))
                    ++white;
                else if (!isBackground(p))
                    ++strange;
            }
        EXPECT_EQ(strange, 0) << c.name;
        EXPECT_GT(white, 500) << c.name;

        const Graph3D& g = fx.graph;
        const double y = c.elevation == kHalfPi ? g.axis(Axis::Z).boxMax : g.axis(Axis::Z).boxMin;
        // Midpoints of the floor (or top) edges at z0 and x1 are lit.
        for (const Pixel& at : {project(g, 0.0, y, -0.5), project(g, 0.5, y, 0.0)})
            EXPECT_GT(countNear(rgb, at, 1, isWhite), 0) << c.name;
        if (c.elevation == kHalfPi) {
            // The four corners of the top rectangle.
            for (double x : {-0.5, 0.5})
                for (double z : {-0.5, 0.5}) {
                    const Pixel at = project(g, x, g.axis(Axis::Z).boxMax, z);
                    if (at.x < 1 || at.y < 1 || at.x > kW - 2 || at.y > kH - 2) continue;
                    EXPECT_GT(countNear(rgb, at, 1, isWhite), 0) << c.name << " corner " << x << "," << z;
                }
        } else {
            // A level label ("-50") right of its tick on the edge at (x0, z0).
            const double my = (-50.0 - g.axis(Axis::Z).axisCenter) * g.axis(Axis::Z).scale;
            const Pixel label = project(g, -0.5, my, -0.5 - 4.0 / 30);
            EXPECT_GT(countNear(rgb, {label.x + 8, label.y - 5}, 6, isWhite), 0) << c.name;
        }
    }
}

// Levels beyond the level axis (digital silence at -200 dB, a 16-bit noise
// floor near -130 dB, an overload above 0 dB) are drawn where the ends of
// the axis are: the picture is the same as that of levels on the floor or
// the top, and nothing of the surface hangs outside the box.
TEST(Pixels, LevelsBeyondTheAxisAreDrawnOnTheFloorOrTheTop) {
    struct Case {
        const char* name;
        double level, sameAs;
    } cases[] = {{"digital silence", -200.0, -90.0},
                 {"noise floor", -130.0, -90.0},
                 {"overload", 20.0, 0.0}};
    auto picture = [](double level) {
        GraphFixture fx(kW, kH);
        if (!fx.ready()) return std::vector<uint8_t>{};
        fx.attach(makeHistory(58, 4096, 48000, level));
        fx.paint();
        return fx.pixels();
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> beyond = picture(c.level);
        const std::vector<uint8_t> atEnd = picture(c.sameAs);
        ASSERT_FALSE(atEnd.empty());
        size_t differ = 0;
        for (size_t i = 0; i < beyond.size(); i += 3)
            differ += beyond[i] != atEnd[i] || beyond[i + 1] != atEnd[i + 1] || beyond[i + 2] != atEnd[i + 2];
        EXPECT_EQ(differ, 0u) << c.name << ": pixels that differ from " << c.sameAs << " dB";
    }
}

// A host that collapses or minimises the dialog gives the graph window a
// client area without width or height; a limit change meanwhile (an
// autoscale step, a parameter) and a frame must leave a camera that the
// restoring resize can build its projection from.
TEST(Pixels, ACollapsedWindowIsLitAgainAfterItsSizeComesBack) {
    struct Case {
        int32_t w, h;
    } cases[] = {{0, 0}, {0, kH}, {kW, 0}};
    auto lit = [](const std::vector<uint8_t>& rgb) {
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) n += !isBackground(pixelAt(rgb, kW, x, y));
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        GraphFixture fx(kW, kH);
        ASSERT_TRUE(fx.ready());
        Graph3D& g = fx.graph;
        int32_t toneColumn = 0;
        fx.attach(toneHistory(1000.0, -5.0, toneColumn));
        fx.paint();
        const int litBefore = lit(fx.pixels());
        ASSERT_GT(litBefore, 10000);

        // The size handler, a limit change and a frame while collapsed.
        g.width = c.w;
        g.height = c.h;
        g.resizeViewport(c.w, c.h);
        {
            std::lock_guard<GraphLock> guard(g.lock);
            g.setDataLimits(0.0, 5.0, 20.0, 24000.0, -100.0, 0.0);
            EXPECT_TRUE(std::isfinite(g.camera.eyeDistance)) << g.camera.eyeDistance;
        }
        fx.paint();
        for (double v : {g.camera.eyeDistance, g.axis(Axis::Z).boxMin, g.axis(Axis::Z).boxMax, g.axis(Axis::X).scale, g.axis(Axis::Y).scale, g.axis(Axis::Z).scale, g.camera.eye[0],
                         g.camera.eye[1], g.camera.eye[2]})
            EXPECT_TRUE(std::isfinite(v)) << v;

        g.width = kW;
        g.height = kH;
        g.resizeViewport(kW, kH);
        fx.paint();
        EXPECT_GT(lit(fx.pixels()), litBefore / 2);
        // No degenerate projection was asked for on the way.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(lastFrameGlError(), 0u);
    }
}
