// One frame of the graph: camera, waterfall surface, row lines, axes.
//
// The graph lock is held only while the frame copies what it draws (the
// visible part of the data set, axes, colour range, ticks) into buffers the
// render thread owns; the drawing and the buffer swap run without it, so the
// analysis never waits behind a slow GL driver.
#include "graph3d/Frame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>
#include <GL/glu.h>

#include "graph3d/ColorMap.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "platform/Dsp.h"

namespace tamrisk {

namespace {

std::atomic<uint32_t> gLastGlError{GL_NO_ERROR};
std::atomic<double> gLastLockHold{0.0};

void checkGlError() {
#ifndef NDEBUG
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        gLastGlError.store(error);
        char text[64];
        std::snprintf(text, sizeof text, "GL error 0x%x in a frame\n", static_cast<unsigned>(error));
        debugOutput(text);
    }
#endif
}

// Grows a buffer to at least n elements; never shrinks, so a steady history
// size allocates nothing after the first frame.
template <typename T>
void ensureSize(std::vector<T>& buffer, size_t n) {
    if (buffer.size() < n) buffer.resize(n);
}

constexpr double kLogGuard = 1e-20;  // keeps log10 of a 0 Hz coordinate finite

// The height at which the surface draws level v on a level axis from floor
// to top: v inside, the nearer end outside, so that the surface stays in
// its box (its colour clamps the same way); the floor for a NaN, which also
// takes the bottom colour.
double levelOnAxis(double v, double floor, double top) {
    if (v >= top) return top;
    if (v > floor) return v;
    return floor;
}

// The scales, box and camera of this frame, worked out from the client
// size and the view and written into the graph (the frame owns them) and
// the copy.
void placeCamera(Graph3D& g, FrameCopy& f) {
    const int32_t w = g.width.load();
    const int32_t h = g.height.load();
    const double zoom = g.zoom.load();
    f.width = w;
    f.height = h;
    f.azimuth = g.azimuth.load();
    f.elevation = g.elevation.load();

    GraphAxis& x = g.axes[0];
    GraphAxis& y = g.axes[1];
    GraphAxis& z = g.axes[2];
    // A window without area has a flat box (see boxAspect).
    z.scale = g.boxAspect() == 0.0 ? 0.0 : (1.0 / (z.axisMax - z.axisMin)) * h / w;
    x.scale = x.direction / (x.axisMax - x.axisMin);
    y.scale = y.direction / (y.axisMax - y.axisMin);
    g.updateBox();
    const double dz = (y.boxMax - y.boxMin) * zoom;
    const double dx = (x.boxMax - x.boxMin) * zoom;
    const double dy = (z.boxMax - z.boxMin) * zoom;
    g.eyeDistance = std::sqrt(dz * dz + dx * dx + dy * dy);
    const double ce = std::cos(f.elevation);
    g.eye[0] = g.eyeDistance * ce * std::cos(f.azimuth);
    g.eye[1] = g.eyeDistance * std::sin(f.elevation);
    g.eye[2] = g.eyeDistance * ce * std::sin(f.azimuth);
    g.center[0] = g.center[1] = g.center[2] = 0.0;
    g.up[0] = 0.0;
    g.up[1] = 1.0;
    g.up[2] = 0.0;
    std::memcpy(f.eye, g.eye, sizeof f.eye);
}

// The axes' numbers, tick lists and the colour range.
void copyAxes(const Graph3D& g, FrameCopy& f) {
    f.colorBottom = g.colorBottom;
    f.colorTop = g.colorTop;
    for (int a = 0; a < 3; ++a) {
        const GraphAxis& source = g.axes[a];
        f.axes[a] = static_cast<const AxisLayout&>(source);
        TickCopy& t = f.ticks[a];
        t.count = source.ticks && source.tickCount > 0 ? source.tickCount : 0;
        ensureSize(t.values, static_cast<size_t>(t.count));
        if (t.count > 0)
            std::memcpy(t.values.data(), source.ticks.get(), sizeof(double) * static_cast<size_t>(t.count));
        std::memcpy(t.format, source.tickFormat, sizeof t.format);
        std::memcpy(t.unit, source.unit, sizeof t.unit);
    }
}

// The visible part of the current data set, and room for what the frame
// works out from it.
void copyVisibleData(const Graph3D& g, FrameCopy& f) {
    const AxisLayout& x = g.axes[0];
    const AxisLayout& y = g.axes[1];
    const DataSet* ds = g.currentDataSet;
    f.hasData = ds && ds->rowCoords && ds->colCoords && ds->values && ds->rows > 0 && ds->cols > 0;
    f.firstRow = f.firstCol = 0;
    f.lastRow = f.lastCol = -1;
    if (!f.hasData) return;

    findVisibleRange(ds->rowCoords, ds->rows, x.axisMin, x.axisMax, x.log != 0, f.firstRow, f.lastRow);
    findVisibleRange(ds->colCoords, ds->cols, y.axisMin, y.axisMax, y.log != 0, f.firstCol, f.lastCol);
    const int32_t nRows = std::max(f.lastRow - f.firstRow + 1, 0);
    const int32_t nCols = std::max(f.lastCol - f.firstCol + 1, 0);
    // Room for the whole data set, so that the visible part moving inside a
    // history of the same size never reallocates.
    const size_t full = static_cast<size_t>(ds->rows) * static_cast<size_t>(ds->cols);
    ensureSize(f.rowCoords, static_cast<size_t>(ds->rows));
    ensureSize(f.colCoords, static_cast<size_t>(ds->cols));
    ensureSize(f.values, full);
    if (nRows > 0)
        std::memcpy(f.rowCoords.data(), ds->rowCoords + f.firstRow, sizeof(double) * nRows);
    if (nCols > 0)
        std::memcpy(f.colCoords.data(), ds->colCoords + f.firstCol, sizeof(double) * nCols);
    if (nRows > 0 && nCols > 0) {
        for (int32_t k = 0; k < nRows; ++k) {
            const double* src = ds->values + static_cast<size_t>(f.firstRow + k) * ds->cols + f.firstCol;
            std::memcpy(f.values.data() + static_cast<size_t>(k) * nCols, src, sizeof(double) * nCols);
        }
    }
    ensureSize(f.rowLogs, static_cast<size_t>(ds->rows));
    ensureSize(f.colLogs, static_cast<size_t>(ds->cols));
    ensureSize(f.modelX, static_cast<size_t>(ds->rows));
    ensureSize(f.modelZ, static_cast<size_t>(ds->cols));
    ensureSize(f.modelY, full);
    ensureSize(f.colors, full);
}

// Everything the frame reads from the graph, taken with the lock held.
void copyFrameInputs(Graph3D& g, FrameCopy& f) {
    placeCamera(g, f);
    copyAxes(g, f);
    copyVisibleData(g, f);
}

// The scratch logarithms of a log axis: log10(c + 1e-20) of the visible
// coordinates but the last, none below the axis's start. False when the
// logarithm fails.
bool logCoordinates(const std::vector<double>& coords, int32_t visible, double axisMin, std::vector<double>& logs) {
    const int32_t n = visible - 1;
    if (n < 1) return true;
    for (int32_t i = 0; i < n; ++i) logs[i] = coords[i] + kLogGuard;
    const int32_t status = dsp::log10Vector(logs.data(), logs.data(), n);
    // A cell that begins below the axis's start is drawn from the start,
    // as levels beyond the level axis are held inside the box.
    for (int32_t i = 0; i < n; ++i) logs[i] = std::max(logs[i], axisMin);
    return status != dsp::kStatusZeroArgument && status != dsp::kStatusNegativeArgument;
}

struct Surface {
    int32_t nR = 0, nC = 0;
    int32_t stride = 0;  // visible columns per row of the copied values
    const double* mx = nullptr;
    const double* mz = nullptr;
    const double* my = nullptr;
    const float* const* color = nullptr;

    void vertex(int32_t k, int32_t j) const {
        const size_t at = static_cast<size_t>(k) * stride + j;
        glColor3fv(color[at]);
        glVertex3d(mx[k], my[at], mz[j]);
    }
    void rowSegment(int32_t k, int32_t j) const {
        const size_t at = static_cast<size_t>(k) * stride + j;
        glVertex3d(mx[k], my[at + 1], mz[j + 1]);
        glVertex3d(mx[k], my[at], mz[j]);
    }
    void quadVertices(int32_t k, int32_t j) const {
        vertex(k, j);
        vertex(k + 1, j);
        vertex(k + 1, j + 1);
        vertex(k, j + 1);
    }
};

void drawSingleRow(const Surface& s) {
    for (int32_t j = 0; j < s.nC; ++j) {
        glBegin(GL_LINE_STRIP);
        s.vertex(0, j + 1);
        s.vertex(0, j);
        glEnd();
    }
}

// A row that starts a new slice of rowsPerFlush rows (never the first).
bool startsSlice(int32_t k, int32_t rowsPerFlush) {
    return rowsPerFlush > 0 && k != 0 && k % rowsPerFlush == 0;
}

void drawSurfacePerPrimitive(const Surface& s, int32_t step, int32_t rowsPerFlush) {
    for (int32_t k = 0; k < s.nR; ++k) {
        const bool rowLine = k != 0 && k % step == 0;
        if (startsSlice(k, rowsPerFlush)) glFlush();
        for (int32_t j = 0; j < s.nC; ++j) {
            glBegin(GL_QUADS);
            s.quadVertices(k, j);
            glEnd();
            if (rowLine) {
                glColor4f(0.5f, 0.5f, 0.5f, 0.8f);
                glBegin(GL_LINE_STRIP);
                s.rowSegment(k, j);
                glEnd();
            }
        }
    }
}

// Consecutive quadrilaterals share one glBegin/glEnd pair; a row line
// segment closes it, is drawn, and a new pair opens, so the order of
// primitives is unchanged.
void drawSurfaceBatched(const Surface& s, int32_t step, int32_t rowsPerFlush) {
    glBegin(GL_QUADS);
    for (int32_t k = 0; k < s.nR; ++k) {
        const bool rowLine = k != 0 && k % step == 0;
        if (startsSlice(k, rowsPerFlush)) {
            glEnd();
            glFlush();
            glBegin(GL_QUADS);
        }
        for (int32_t j = 0; j < s.nC; ++j) {
            s.quadVertices(k, j);
            if (rowLine) {
                glEnd();
                glColor4f(0.5f, 0.5f, 0.5f, 0.8f);
                glBegin(GL_LINE_STRIP);
                s.rowSegment(k, j);
                glEnd();
                glBegin(GL_QUADS);
            }
        }
    }
    glEnd();
}

}  // namespace

FrameCopy& frameCopyOf(Graph3D& graph) {
    if (!graph.frameCopy) graph.frameCopy = std::make_unique<FrameCopy>();
    return *graph.frameCopy;
}

void findVisibleRange(const double* c, int32_t n, double lo, double hi, bool logAxis,
                      int32_t& first, int32_t& last) {
    first = 0;
    last = n - 1;
    if (logAxis) {
        while (first < n && std::log10(c[first] + kLogGuard) < lo) ++first;
        while (last >= 0 && std::log10(c[last]) > hi) --last;
        // The coordinate just below the axis's start is where the cell that
        // holds the start begins (for the plug-in the 0 Hz column: all from
        // 0 up to the next column). Left out, a low tone would vanish from
        // the picture; it is drawn at the start instead (logCoordinates).
        if (first > 0 && first < n && first <= last) --first;
    } else {
        while (first < n && c[first] < lo) ++first;
        while (last >= 0 && c[last] > hi) --last;
    }
}

int32_t levelColorIndex(double v, float bottom, float top, int32_t count) {
    const double bottomD = bottom;
    const double topD = top;
    const double scaled = ((v - bottomD) / (topD - bottomD)) * count;
    const double t = std::trunc(scaled);
    if (!(t >= static_cast<double>(INT32_MIN) && t <= static_cast<double>(INT32_MAX))) return -1;
    return static_cast<int32_t>(t);
}

uint32_t lastFrameGlError() { return gLastGlError.load(); }

double lastFrameLockHoldSeconds() { return gLastLockHold.load(); }

const float* Graph3D::levelColor(double v) const {
    return colorMap->colorMapEntry(levelColorIndex(v, colorBottom, colorTop, colorMap->count));
}

void Graph3D::drawFrame() {
    FrameCopy& f = frameCopyOf(*this);
    {
        std::unique_lock<GraphLock> guard(lock, std::try_to_lock);
        // Busy (the analysis is rebuilding or writing the history): drop the
        // frame; the window keeps its last picture.
        if (!guard.owns_lock()) return;
        const auto taken = std::chrono::steady_clock::now();
        drawing.store(1);
        copyFrameInputs(*this, f);
        guard.unlock();
        gLastLockHold.store(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count());
    }

    const AxisLayout& xa = f.axes[0];
    const AxisLayout& ya = f.axes[1];
    const AxisLayout& za = f.axes[2];
    // Visible rows and columns, and the surface's counts.
    const int32_t rowsVisible = std::max(f.lastRow - f.firstRow + 1, 0);
    const int32_t colsVisible = std::max(f.lastCol - f.firstCol + 1, 0);
    bool abandon = !f.hasData;
    if (!abandon && xa.log && rowsVisible > 0) abandon = !logCoordinates(f.rowCoords, rowsVisible, xa.axisMin, f.rowLogs);
    if (!abandon && ya.log && colsVisible > 0) abandon = !logCoordinates(f.colCoords, colsVisible, ya.axisMin, f.colLogs);

    // An abandoned frame presents nothing, and it also leaves the buffers
    // alone: where the picture is the buffer the frame draws into (an
    // offscreen context, or one whose pixels are copied to the window) a
    // clear alone would already blank it.
    if (abandon) {
        drawing.store(0);
        return;
    }

    glPushAttrib(GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT);
    glClearColor(12.0f / 255.0f, 12.0f / 255.0f, 12.0f / 255.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glPushMatrix();
    gluLookAt(eye[0], eye[1], eye[2], center[0], center[1], center[2], up[0], up[1], up[2]);

    if (rowsVisible > 0 && colsVisible > 0) {
        int32_t nR = std::max(f.lastRow - f.firstRow, 0);
        if (xa.log) nR = std::max(nR - 1, 0);
        int32_t nC = std::max(f.lastCol - f.firstCol, 0);
        if (ya.log) nC = std::max(nC - 1, 0);
        // Entries of Xv and Yv: on a log axis the scratch array, one shorter.
        const int32_t xEntries = xa.log ? rowsVisible - 1 : rowsVisible;
        const int32_t yEntries = ya.log ? colsVisible - 1 : colsVisible;
        const double* xv = xa.log ? f.rowLogs.data() : f.rowCoords.data();
        const double* yv = ya.log ? f.colLogs.data() : f.colCoords.data();

        // Model coordinates and colours of every vertex, each computed once.
        const int32_t usedRows = std::min(nR + 1, xEntries);
        const int32_t usedCols = std::min(nC + 1, yEntries);
        for (int32_t k = 0; k < usedRows; ++k) f.modelX[k] = (xv[k] - xa.axisCenter) * xa.scale;
        for (int32_t j = 0; j < usedCols; ++j) f.modelZ[j] = (yv[j] - ya.axisCenter) * ya.scale;
        const ColorMap& map = *colorMap;
        for (int32_t k = 0; k < usedRows; ++k) {
            const size_t base = static_cast<size_t>(k) * colsVisible;
            for (int32_t j = 0; j < usedCols; ++j) {
                const double v = f.values[base + j];
                f.modelY[base + j] = (levelOnAxis(v, za.axisMin, za.axisMax) - za.axisCenter) * za.scale;
                f.colors[base + j] =
                    map.colorMapEntry(levelColorIndex(v, f.colorBottom, f.colorTop, map.count));
            }
        }

        Surface s;
        s.nR = nR;
        s.nC = nC;
        s.stride = colsVisible;
        s.mx = f.modelX.data();
        s.mz = f.modelZ.data();
        s.my = f.modelY.data();
        s.color = f.colors.data();
        if (nR == 0 && xEntries > 0) {
            drawSingleRow(s);
        } else {
            const int32_t step = std::max(1, static_cast<int32_t>(std::floor(nR / 10.0)));
            if (f.submission == SurfaceSubmission::Batched)
                drawSurfaceBatched(s, step, f.rowsPerFlush);
            else
                drawSurfacePerPrimitive(s, step, f.rowsPerFlush);
        }
    }

    drawAxes();

    glPopMatrix();
    glFlush();
    swapBuffers();
    glPopAttrib();
    checkGlError();
    drawing.store(0);
}

}  // namespace tamrisk
