// The surface of a frame as model geometry (see SurfaceMesh.h).
#include "graph3d/SurfaceMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph3d/ColorMap.h"

namespace tamrisk {

namespace {

// The height at which the surface draws level v on a level axis from floor
// to top: v inside, the nearer end outside, so that the surface stays in
// its box (its colour clamps the same way); the floor for a NaN, which also
// takes the bottom colour.
double levelOnAxis(double v, double floor, double top) {
    if (v >= top) return top;
    if (v > floor) return v;
    return floor;
}

// Merges the vertex rows of the surface in groups of `group`, in place:
// vertex i of the result stands at row i * group's coordinate and holds
// the loudest value of rows i * group ... (i + 1) * group - 1 (a NaN only
// where all of them are); the last row stays the last, so the surface
// spans the same time. Returns the rows left.
int32_t mergeRows(double* coords, double* values, int32_t rows, int32_t stride, int32_t cols, int32_t group) {
    const int32_t last = rows - 1;
    int32_t out = 0;
    for (int32_t from = 0; from < last; from += group, ++out) {
        const int32_t to = std::min(from + group, last);
        double* merged = values + static_cast<size_t>(out) * stride;
        const double* first = values + static_cast<size_t>(from) * stride;
        for (int32_t j = 0; j < cols; ++j) {
            double loudest = first[j];
            for (int32_t k = from + 1; k < to; ++k) {
                const double v = values[static_cast<size_t>(k) * stride + j];
                if (v > loudest || loudest != loudest) loudest = v;
            }
            merged[j] = loudest;
        }
        coords[out] = coords[from];
    }
    std::memmove(values + static_cast<size_t>(out) * stride, values + static_cast<size_t>(last) * stride,
                 sizeof(double) * static_cast<size_t>(cols));
    coords[out] = coords[last];
    return out + 1;
}

}  // namespace

SurfaceMesh buildSurfaceMesh(FrameCopy& f, const ColorMap& map, TimeAxisPixels pixelsAlongTime) {
    const AxisLayout& xa = f.axes[0];
    const AxisLayout& ya = f.axes[1];
    const AxisLayout& za = f.axes[2];
    const int32_t rowsVisible = std::max(f.lastRow - f.firstRow + 1, 0);
    const int32_t colsVisible = std::max(f.lastCol - f.firstCol + 1, 0);
    int32_t nR = std::max(f.lastRow - f.firstRow, 0);
    if (xa.log) nR = std::max(nR - 1, 0);
    int32_t nC = std::max(f.lastCol - f.firstCol, 0);
    if (ya.log) nC = std::max(nC - 1, 0);
    // Entries of Xv and Yv: on a log axis the scratch array, one shorter.
    const int32_t xEntries = xa.log ? rowsVisible - 1 : rowsVisible;
    const int32_t yEntries = ya.log ? colsVisible - 1 : colsVisible;
    double* xv = xa.log ? f.rowLogs.data() : f.rowCoords.data();
    const double* yv = ya.log ? f.colLogs.data() : f.colCoords.data();

    int32_t usedRows = std::min(nR + 1, xEntries);
    const int32_t usedCols = std::min(nC + 1, yEntries);
    // Two rows or more to a pixel along the time axis: rows that
    // fall within one pixel are merged, by their loudest value, so
    // that a history of thousands of rows in a window of hundreds
    // costs the driver what the pixels can show, not many times a
    // frame. Rows wider than half a pixel are drawn as they are (a
    // 48 kHz history of the shortest FFT in the dialog's default
    // size has 1.35 rows to a pixel), so the surface never draws
    // twice as many rows as the pixels they cover.
    if (nR > 1 && usedCols > 0) {
        const double modelZ0 = (yv[0] - ya.axisCenter) * ya.scale;
        const double modelZ1 = (yv[usedCols - 1] - ya.axisCenter) * ya.scale;
        const double pixels = pixelsAlongTime((xv[0] - xa.axisCenter) * xa.scale,
                                             (xv[usedRows - 1] - xa.axisCenter) * xa.scale,
                                             (za.axisMin - za.axisCenter) * za.scale,
                                             (za.axisMax - za.axisCenter) * za.scale, modelZ0, modelZ1);
        if (pixels >= 1.0 && nR >= 2.0 * pixels) {
            const int32_t group = static_cast<int32_t>(std::floor(nR / pixels));
            usedRows = mergeRows(xv, f.values.data(), usedRows, colsVisible, usedCols, group);
            nR = usedRows - 1;
        }
    }

    // Model coordinates and colours of every vertex, each computed once.
    for (int32_t k = 0; k < usedRows; ++k) f.modelX[k] = (xv[k] - xa.axisCenter) * xa.scale;
    for (int32_t j = 0; j < usedCols; ++j) f.modelZ[j] = (yv[j] - ya.axisCenter) * ya.scale;
    for (int32_t k = 0; k < usedRows; ++k) {
        const size_t base = static_cast<size_t>(k) * colsVisible;
        for (int32_t j = 0; j < usedCols; ++j) {
            const double v = f.values[base + j];
            f.modelY[base + j] = (levelOnAxis(v, za.axisMin, za.axisMax) - za.axisCenter) * za.scale;
            f.colors[base + j] =
                map.colorMapEntry(levelColorIndex(v, f.colorBottom, f.colorTop, map.count));
        }
    }

    SurfaceMesh mesh;
    mesh.xEntries = xEntries;
    mesh.usedCols = usedCols;
    SurfaceCells& s = mesh.cells;
    s.nR = nR;
    s.nC = nC;
    s.stride = colsVisible;
    s.mx = f.modelX.data();
    s.mz = f.modelZ.data();
    s.my = f.modelY.data();
    s.color = f.colors.data();
    return mesh;
}

}  // namespace tamrisk
