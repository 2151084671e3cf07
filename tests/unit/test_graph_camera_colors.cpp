// Colour map, level colours, and the camera's drag and wheel steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph3d/ColorMap.h"
#include "graph3d/Graph3D.h"

using namespace tamrisk;

namespace {

// The 64-entry table as its three piecewise formulas give it.
void expectedEntry(int e, float rgb[3]) {
    // Red is 0 up to entry 23, climbs by 1/16 an entry to 1 at 39, holds to 55, then falls to 0.5
    // at 63, since (71 - 63) / 16 = 0.5.
    rgb[0] = e <= 23 ? 0.0f : e <= 39 ? (e - 23) / 16.0f : e <= 55 ? 1.0f : (71 - e) / 16.0f;
    rgb[1] = e <= 7 ? 0.0f : e <= 23 ? (e - 7) / 16.0f : e <= 39 ? 1.0f : e <= 55 ? (55 - e) / 16.0f : 0.0f;
    // Blue starts halfway up, at 8/16 for entry 0. Its falling ramp is cut short: 38 gives 2/16,
    // and 39 is 0 where the ramp would still give 1/16.
    rgb[2] = e <= 8 ? (e + 8) / 16.0f : e <= 24 ? 1.0f : e <= 38 ? (40 - e) / 16.0f : 0.0f;
}

}  // namespace

TEST(ColorMap, SixtyFourEntriesFromDarkBlueToDarkRed) {
    ColorMap map;
    EXPECT_EQ(map.buildColorMap(64), 0);
    ASSERT_EQ(map.count, 64);
    for (int e = 0; e < 64; ++e) {
        float want[3];
        expectedEntry(e, want);
        const float* got = map.colorMapEntry(e);
        EXPECT_FLOAT_EQ(got[0], want[0]) << "red " << e;
        EXPECT_FLOAT_EQ(got[1], want[1]) << "green " << e;
        EXPECT_FLOAT_EQ(got[2], want[2]) << "blue " << e;
    }
    // Literal values, independent of expectedEntry, at the last entry before blue drops to 0: red
    // (38 - 23) / 16 and blue (40 - 38) / 16.
    EXPECT_FLOAT_EQ(map.colorMapEntry(38)[0], 0.9375f);
    EXPECT_FLOAT_EQ(map.colorMapEntry(38)[2], 0.125f);
    // Out-of-range indices clamp to the ends.
    EXPECT_EQ(map.colorMapEntry(-1), map.colorMapEntry(0));
    // These compare addresses, not colours, so a clamped index has to return the end entry itself
    // and not a copy of it.
    EXPECT_EQ(map.colorMapEntry(INT32_MIN), map.colorMapEntry(0));
    EXPECT_EQ(map.colorMapEntry(64), map.colorMapEntry(63));
    EXPECT_EQ(map.colorMapEntry(1000), map.colorMapEntry(63));
    // Building again replaces the entries (the old ones are freed: ASan).
    map.buildColorMap(5);
    EXPECT_EQ(map.count, 5);
    map.buildColorMap(64);
    // Growing back from 5 entries has to restore the full table; entry 0 is blue (0 + 8) / 16
    // again.
    EXPECT_FLOAT_EQ(map.colorMapEntry(0)[2], 0.5f);
    destroyColorMap(new ColorMap);  // an empty map is freed too
}

TEST(ColorMap, LevelColorClampsAndTreatsNaNAsBottom) {
    Graph3D g("GRAPH0", 400, 300);
    g.colorMap = std::make_unique<ColorMap>();
    g.colorMap->buildColorMap(64);
    {
        // setDataLimits is called with the graph lock held; the inner scope releases it before
        // levelColor is used.
        std::lock_guard<GraphLock> guard(g.lock);
        ASSERT_EQ(g.setDataLimits(0, 5, 20, 24000, -90, 0), 0);
    }
    const ColorMap& m = *g.colorMap;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // With limits -90 ... 0 and 64 entries the index is (v + 90) / 90 * 64, truncated: -89 gives
    // 0.71, so 0; -88.5 gives 1.07, so 1; -45 gives 32. The top limit 0 gives 64, one past the
    // end, and clamps to 63.
    struct Case {
        double v;
        int entry;
    } cases[] = {{-200.0, 0}, {-90.0, 0}, {-89.0, 0}, {-88.5, 1}, {-45.0, 32}, {-0.1, 63},
                 {0.0, 63},   {30.0, 63}, {nan, 0},   {inf, 0},   {-inf, 0},  {1e300, 0}};
    // An index beyond int32 (infinity, 1e300) counts as below 0.
    for (const Case& c : cases) EXPECT_EQ(g.levelColor(c.v), m.colorMapEntry(c.entry)) << c.v;
}

TEST(Camera, DragSteps) {
    // A drag across the full width turns the azimuth by 2 pi, and one down the full height raises
    // the elevation by pi. So 100 of 400 pixels add pi/2, and 3.0 + pi/2 wraps to -1.712. One
    // pixel of 300 adds pi/300, which brings the two snap cases to exactly 1.54 and 1.536, either
    // side of the snap to the top view.
    struct Case {
        const char* name;
        int32_t w, h;
        double azimuth, elevation;
        int32_t lastX, lastY, x, y;
        double wantAzimuth, wantElevation;
    } cases[] = {
        {"quarter width right", 400, 300, -0.7853981633974483, 0.2617993877991494, 0, 0, 100, 0,
         -0.7853981633974483 + kHalfPi, 0.2617993877991494},
        {"wrap past pi", 400, 300, 3.0, 0.0, 0, 0, 100, 0, -1.7123889803846897, 0.0},
        {"wrap past -pi", 400, 300, -3.0, 0.0, 100, 0, 0, 0, -3.0 - kHalfPi + kTwoPi, 0.0},
        {"half height down: top view", 400, 300, 0.0, 0.2617993877991494, 0, 0, 0, 150, 0.0, kHalfPi},
        {"reaching 1.54 snaps", 400, 300, 0.0, 1.54 - kPi / 300, 0, 0, 0, 1, 0.0, kHalfPi},
        {"reaching 1.536 stays", 400, 300, 0.0, 1.536 - kPi / 300, 0, 0, 0, 1, 0.0, 1.536},
        {"long drag up", 400, 300, 0.0, 0.2617993877991494, 0, 900, 0, 0, 0.0, -kHalfPi},
        {"zero width", 0, 300, 1.0, 0.5, 0, 0, 50, 50, 1.0, 0.5},
        {"zero height", 400, 0, 1.0, 0.5, 0, 0, 50, 50, 1.0, 0.5},
    };
    for (const Case& c : cases) {
        Graph3D g("GRAPH0", c.w, c.h);
        g.camera.azimuth = c.azimuth;
        g.camera.elevation = c.elevation;
        g.dragRotate(c.lastX, c.lastY, c.x, c.y);
        EXPECT_NEAR(g.camera.azimuth.load(), c.wantAzimuth, 1e-12) << c.name;
        EXPECT_NEAR(g.camera.elevation.load(), c.wantElevation, 1e-12) << c.name;
        // The tolerance above would accept an elevation just short of the top view; the snap must
        // store kHalfPi itself.
        if (c.wantElevation == kHalfPi) {
            EXPECT_EQ(g.camera.elevation.load(), kHalfPi) << c.name << ": exactly";
        }
    }
}

TEST(Camera, WheelStepsAndLimits) {
    Graph3D g("GRAPH0", 400, 300);
    g.camera.zoom = 1.4142135623730951;
    // Each notch of +120 takes 0.1 off the zoom: 1.4142 - 14 * 0.1 = 0.0142, still above the lower
    // limit.
    for (int i = 0; i < 14; ++i) g.wheelZoom(120);
    EXPECT_NEAR(g.camera.zoom.load(), 0.0142135623730951, 1e-12);
    // Another step would go negative, so the zoom stops at 0.001, and the step back out counts
    // from there: 0.001 + 0.1 = 0.101.
    g.wheelZoom(120);
    EXPECT_EQ(g.camera.zoom.load(), 0.001);
    g.wheelZoom(120);
    EXPECT_EQ(g.camera.zoom.load(), 0.001);
    g.wheelZoom(-120);
    EXPECT_NEAR(g.camera.zoom.load(), 0.101, 1e-12);

    // 4.95 + 0.1 would pass the upper limit, so the zoom is held at 5.0.
    g.camera.zoom = 4.95;
    g.wheelZoom(-120);
    EXPECT_EQ(g.camera.zoom.load(), 5.0);
    g.camera.zoom = 2.0;
    g.wheelZoom(240);  // two notches in one message: one step
    EXPECT_NEAR(g.camera.zoom.load(), 1.9, 1e-12);
    g.wheelZoom(0);
    EXPECT_NEAR(g.camera.zoom.load(), 1.9, 1e-12);
}

TEST(Camera, RedrawRequestWhileDrawingReportsAbort) {
    Graph3D g("GRAPH0", 400, 300);
    g.camera.zoom = 1.0;
    testing::internal::CaptureStderr();
    // With no frame being drawn this step prints nothing; only the next one, made while the flag
    // is set, may add the single expected line. Both count for the zoom: 1.0 - 2 * 0.1 = 0.8.
    g.wheelZoom(120);
    g.drawing = 1;
    g.wheelZoom(120);
    g.drawing = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PLOT abort\n");
    EXPECT_NEAR(g.camera.zoom.load(), 0.8, 1e-12);  // the camera changes all the same
}
