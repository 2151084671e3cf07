// The surface's geometry without GL: the cells' model coordinates and
// heights from a frame's copy, and the merge of the rows that share a
// pixel along the time axis by their loudest value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "graph3d/ColorMap.h"
#include "graph3d/Frame.h"
#include "graph3d/SurfaceMesh.h"

using tamrisk::ColorMap;
using tamrisk::FrameCopy;
using tamrisk::SurfaceMesh;

namespace {

constexpr int32_t kCols = 3;
double gPixels = 0;  // what the time axis spans, for pixelsOf

double pixelsOf(double, double, double, double, double, double) { return gPixels; }

// A copy of `rows` visible rows at times 0, 1, ..., over columns 0, 1, 2 on
// linear axes, levels -100 ... 0 dB, every level `level` but those of
// row `loudRow`, which are `loud`.
void fillCopy(FrameCopy& f, int32_t rows, double level, int32_t loudRow, double loud) {
    f.axes[0].axisMin = 0, f.axes[0].axisMax = rows - 1, f.axes[0].axisCenter = (rows - 1) / 2.0;
    f.axes[0].scale = 1.0 / (rows - 1);
    f.axes[1].axisMin = 0, f.axes[1].axisMax = kCols - 1, f.axes[1].axisCenter = (kCols - 1) / 2.0;
    f.axes[1].scale = 1.0 / (kCols - 1);
    f.axes[2].axisMin = -100, f.axes[2].axisMax = 0, f.axes[2].axisCenter = -50, f.axes[2].scale = 0.01;
    f.colorBottom = -100, f.colorTop = 0;
    f.firstRow = 0, f.lastRow = rows - 1, f.firstCol = 0, f.lastCol = kCols - 1;
    f.rowCoords.assign(rows, 0);
    f.colCoords.assign(kCols, 0);
    f.values.assign(static_cast<size_t>(rows) * kCols, level);
    for (int32_t r = 0; r < rows; ++r) f.rowCoords[r] = r;
    for (int32_t j = 0; j < kCols; ++j) f.colCoords[j] = j;
    for (int32_t j = 0; j < kCols; ++j) f.values[static_cast<size_t>(loudRow) * kCols + j] = loud;
    f.modelX.assign(rows, 0);
    f.modelZ.assign(kCols, 0);
    f.modelY.assign(f.values.size(), 0);
    f.colors.assign(f.values.size(), nullptr);
}

TEST(SurfaceMesh, RowsWithinAPixelMergeByTheirLoudestValueAndTheLastRowStays) {
    ColorMap map;
    map.buildColorMap(64);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        int32_t rows;
        double pixels;
        int32_t loudRow;
        double loud;
        int32_t cells;  // rows of cells drawn
    } cases[] = {
        {41, 100.0, 17, -10.0, 40},  // wider than half a pixel: as they are
        {41, 20.0, 17, -10.0, 20},   // two to a pixel: merged in pairs
        {41, 10.0, 17, -10.0, 10},   // four to a pixel
        {41, 10.0, 16, nan, 10},     // a NaN row that starts a group gives way to the levels
        {41, 0.0, 17, -10.0, 40},    // no length on the screen: as they are
    };
    for (const auto& c : cases) {
        FrameCopy f;
        fillCopy(f, c.rows, -80.0, c.loudRow, c.loud);
        gPixels = c.pixels;
        const SurfaceMesh mesh = buildSurfaceMesh(f, map, pixelsOf);
        const int32_t vertexRows = mesh.cells.nR + 1;
        EXPECT_EQ(c.cells, mesh.cells.nR) << c.rows << " rows over " << c.pixels << " pixels";
        EXPECT_EQ(kCols - 1, mesh.cells.nC);
        EXPECT_EQ(kCols, mesh.cells.stride);
        // The surface spans the same time: the first and last rows stay.
        EXPECT_DOUBLE_EQ(-0.5, mesh.cells.mx[0]);
        EXPECT_DOUBLE_EQ(0.5, mesh.cells.mx[vertexRows - 1]);
        // Heights on the level axis, the loud row's (or the levels around
        // a NaN) kept in whichever row it merged into.
        const double quiet = (-80.0 + 50) * 0.01;
        const double loudY = std::isnan(c.loud) ? quiet : (c.loud + 50) * 0.01;
        int32_t loudRows = 0;
        for (int32_t k = 0; k < vertexRows; ++k) {
            const double y = mesh.cells.my[static_cast<size_t>(k) * kCols];
            if (y == loudY) ++loudRows;
            EXPECT_TRUE(y == loudY || y == quiet) << "row " << k << " at " << y;
            EXPECT_NE(nullptr, mesh.cells.color[static_cast<size_t>(k) * kCols]);
        }
        EXPECT_EQ(std::isnan(c.loud) ? vertexRows : 1, loudRows) << c.rows << " rows over " << c.pixels;
    }
}

}  // namespace
