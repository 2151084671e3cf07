// One frame of the graph: camera, waterfall surface, row lines, axes.
//
// The graph lock is held only while the frame copies what it draws (the
// axes, colour range and ticks, and of the data set only the rows pushed
// since the last frame) into buffers the render thread owns; the drawing and
// the buffer swap run without it, so the analysis never waits behind a slow
// GL driver, nor behind a copy of the whole history.
//
// A paint that a redraw request caused draws nothing when the copy shows
// that nothing on the picture changed: an idle dialog then costs no frames.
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
#include "graph3d/SurfaceMesh.h"
#include "graph3d/ViewGeometry.h"
#include "platform/Dsp.h"

namespace tamrisk {

namespace {

std::atomic<uint32_t> gLastGlError{GL_NO_ERROR};
std::atomic<double> gLastLockHold{0.0};
std::atomic<uint8_t> gWarmSink{0};  // keeps warmUp's reads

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

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Brings what the copy under the lock will touch into the cache before the
// lock is taken: after a frame's drawing it is all cold, and each miss
// under the lock holds the analysis back. The graph's fields and the data
// set are only prefetched, which reads nothing (and cannot fault on a set
// freed since the last frame).
void warmUp(const Graph3D& g, const FrameCopy& f) {
    auto prefetch = [](const void* p, size_t bytes) {
        const char* c = static_cast<const char*>(p);
        for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at, 0);
    };
    prefetch(&g.model(), sizeof(GraphModel));
    if (f.seenSet) {
        prefetch(f.seenSet, sizeof(DataSet));
        prefetch(f.seenRowCoords, sizeof(double) * static_cast<size_t>(f.dataRows));
        prefetch(f.seenColCoords, sizeof(double) * static_cast<size_t>(f.dataCols));
        // The row a push puts before the last newest one (an address only:
        // at the ring's first row it lies before the allocation).
        const size_t rowBytes = sizeof(double) * static_cast<size_t>(f.dataCols);
        if (f.seenValues)
            prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(f.seenValues) - rowBytes), rowBytes);
    }
    // The frame's own copies are read for real, which also gives the
    // prefetches above time to arrive.
    uint8_t sum = 0;
    auto read = [&sum](const void* p, size_t bytes) {
        const volatile uint8_t* c = static_cast<const uint8_t*>(p);
        for (size_t at = 0; at < bytes; at += 64) sum = static_cast<uint8_t>(sum + c[at]);
    };
    read(&f, sizeof f);
    read(f.allRowCoords.data(), sizeof(double) * f.allRowCoords.size());
    read(f.allColCoords.data(), sizeof(double) * f.allColCoords.size());
    for (const TickCopy& t : f.ticks) read(t.values.data(), sizeof(double) * t.values.size());
    gWarmSink.store(sum, std::memory_order_relaxed);
}

// The camera's inputs and the sines and cosines of its angles, worked out
// before the lock is taken: the angles and the size are the render
// thread's own, and the x87 functions are slow enough to count in a hold.
struct CameraView {
    int32_t width = 0, height = 0;
    double zoom = 0, azimuth = 0, elevation = 0;
    double cosAzimuth = 0, sinAzimuth = 0, cosElevation = 0, sinElevation = 0;
};

CameraView viewOf(const Graph3D& g) {
    CameraView v;
    v.width = g.width.load();
    v.height = g.height.load();
    v.zoom = g.camera.zoom.load();
    v.azimuth = g.camera.azimuth.load();
    v.elevation = g.camera.elevation.load();
    v.cosAzimuth = std::cos(v.azimuth);
    v.sinAzimuth = std::sin(v.azimuth);
    v.cosElevation = std::cos(v.elevation);
    v.sinElevation = std::sin(v.elevation);
    return v;
}

constexpr double kLogGuard = 1e-20;  // keeps log10 of a 0 Hz coordinate finite

// The scales, box and camera of this frame, worked out from the client
// size and the view and written into the graph (the frame owns them) and
// the copy.
void placeCamera(Graph3D& g, FrameCopy& f, const CameraView& view) {
    const int32_t w = view.width;
    const int32_t h = view.height;
    const double zoom = view.zoom;
    // The eye follows from the zoom; the projection set at resizes from the
    // size and the eye distance.
    if (w != f.width || h != f.height || !sameBits(view.azimuth, f.azimuth) ||
        !sameBits(view.elevation, f.elevation) || !sameBits(zoom, f.zoom))
        f.changed = true;
    f.width = w;
    f.height = h;
    f.azimuth = view.azimuth;
    f.elevation = view.elevation;
    f.zoom = zoom;

    g.layOutScales(w, h);
    const EyePlacement p = placeEye(g.axis(Axis::X), g.axis(Axis::Y), g.axis(Axis::Z), zoom, view.cosAzimuth,
                                    view.sinAzimuth, view.cosElevation, view.sinElevation);
    g.camera.eyeDistance = p.distance;
    std::memcpy(g.camera.eye, p.eye, sizeof p.eye);
    std::memcpy(g.camera.center, p.center, sizeof p.center);
    std::memcpy(g.camera.up, p.up, sizeof p.up);
    std::memcpy(f.eye, g.camera.eye, sizeof f.eye);
}

// The visible part of the kept data set, and room for what the frame works
// out from it; after the lock is released.
void extractVisible(FrameCopy& f) {
    const AxisLayout& x = f.axes[0];
    const AxisLayout& y = f.axes[1];
    f.firstRow = f.firstCol = 0;
    f.lastRow = f.lastCol = -1;
    if (!f.hasData) return;
    f.mirrorRing();
    const int32_t rows = f.dataRows, cols = f.dataCols;
    findVisibleRange(f.allRowCoords.data(), rows, x.axisMin, x.axisMax, x.log != 0, f.firstRow, f.lastRow);
    findVisibleRange(f.allColCoords.data(), cols, y.axisMin, y.axisMax, y.log != 0, f.firstCol, f.lastCol);
    const int32_t nRows = std::max(f.lastRow - f.firstRow + 1, 0);
    const int32_t nCols = std::max(f.lastCol - f.firstCol + 1, 0);
    // Room for the whole data set, so that the visible part moving inside a
    // history of the same size never reallocates.
    const size_t full = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    fitSize(f.rowCoords, static_cast<size_t>(rows));
    fitSize(f.colCoords, static_cast<size_t>(cols));
    fitSize(f.values, full);
    if (nRows > 0)
        std::memcpy(f.rowCoords.data(), f.allRowCoords.data() + f.firstRow, sizeof(double) * nRows);
    if (nCols > 0)
        std::memcpy(f.colCoords.data(), f.allColCoords.data() + f.firstCol, sizeof(double) * nCols);
    if (nRows > 0 && nCols > 0) {
        const double* newest = f.ring.data() + static_cast<size_t>(f.ringHead) * cols;
        for (int32_t k = 0; k < nRows; ++k) {
            const double* src = newest + static_cast<size_t>(f.firstRow + k) * cols + f.firstCol;
            std::memcpy(f.values.data() + static_cast<size_t>(k) * nCols, src, sizeof(double) * nCols);
        }
    }
    fitSize(f.rowLogs, static_cast<size_t>(rows));
    fitSize(f.colLogs, static_cast<size_t>(cols));
    fitSize(f.modelX, static_cast<size_t>(rows));
    fitSize(f.modelZ, static_cast<size_t>(cols));
    fitSize(f.modelY, full);
    fitSize(f.colors, full);
}

// Everything the frame reads from the graph, taken with the lock held.
void copyFrameInputs(Graph3D& g, FrameCopy& f, const CameraView& view) {
    f.changed = false;
    placeCamera(g, f, view);
    f.copyModel(g);
}

}  // namespace

FrameCopy::FrameCopy() = default;
FrameCopy::~FrameCopy() = default;

namespace {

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

// One vertex of the cells, coloured.
void cellVertex(const SurfaceCells& s, int32_t k, int32_t j) {
    const size_t at = static_cast<size_t>(k) * s.stride + j;
    glColor3fv(s.color[at]);
    glVertex3d(s.mx[k], s.my[at], s.mz[j]);
}

// The longest any of the box's four edges along the time axis (model x
// from x0 to x1, at the level and frequency ends y0, y1, z0, z1) stands on
// the screen, in pixels, under the current matrices and viewport; 0 where
// it cannot be worked out.
double timeAxisPixels(double x0, double x1, double y0, double y1, double z0, double z1) {
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double longest = 0.0;
    for (const double y : {y0, y1}) {
        for (const double z : {z0, z1}) {
            GLdouble ax, ay, az, bx, by, bz;
            if (gluProject(x0, y, z, model, projection, viewport, &ax, &ay, &az) != GL_TRUE ||
                gluProject(x1, y, z, model, projection, viewport, &bx, &by, &bz) != GL_TRUE)
                continue;
            const double length = std::hypot(bx - ax, by - ay);
            if (std::isfinite(length)) longest = std::max(longest, length);
        }
    }
    return longest;
}

void drawSingleRow(const SurfaceCells& s) {
    for (int32_t j = 0; j < s.nC; ++j) {
        glBegin(GL_LINE_STRIP);
        cellVertex(s, 0, j + 1);
        cellVertex(s, 0, j);
        glEnd();
    }
}

// Calls a frame's lambda through a plain function pointer.
template <typename Work>
void runWork(void* work) {
    (*static_cast<Work*>(work))();
}

// A row that starts a new slice of rowsPerFlush rows (never the first).
bool startsSlice(int32_t k, int32_t rowsPerFlush) {
    return rowsPerFlush > 0 && k != 0 && k % rowsPerFlush == 0;
}

// The surface from vertex arrays: each visible vertex once, each row of
// cells one quadrilateral strip through (k, 0), (k + 1, 0), (k, 1),
// (k + 1, 1), ..., whose quadrilaterals are the cells' with their corners
// in the cells' own order, then all row lines, grey, as separate segments.
// (A triangle strip would fix the diagonal each cell is cut along, which
// the driver chooses for quadrilaterals, and shade the cells differently.)
// The arrays hold one slice of rows at a time (the driver reads client
// arrays during the call), so what a frame holds follows the slice, not a
// history of thousands of rows.
// The client state and the current colour are the caller's to restore.
void drawSurfaceStrips(const SurfaceCells& s, FrameCopy& f, int32_t usedCols, int32_t step, int32_t rowsPerFlush) {
    const int32_t sliceRows = rowsPerFlush > 0 ? std::min(rowsPerFlush, s.nR) : s.nR;
    int32_t lineRows = 0;
    for (int32_t k = step; k < s.nR; k += step) ++lineRows;
    const size_t cols = static_cast<size_t>(usedCols);
    const size_t heldRows = static_cast<size_t>(std::max(sliceRows + 1, lineRows));
    fitSize(f.arrayPositions, 3 * heldRows * cols);
    fitSize(f.arrayColors, 3 * heldRows * cols);
    float* const positions = f.arrayPositions.data();
    float* const colors = f.arrayColors.data();
    // Row k of the surface into row r of the arrays: what glVertex3d and
    // glColor3fv would hand the driver.
    const auto putRow = [&](int32_t k, size_t r, bool withColors) {
        float* position = positions + 3 * r * cols;
        float* color = colors + 3 * r * cols;
        for (int32_t j = 0; j < usedCols; ++j) {
            const size_t at = static_cast<size_t>(k) * s.stride + j;
            *position++ = static_cast<float>(s.mx[k]);
            *position++ = static_cast<float>(s.my[at]);
            *position++ = static_cast<float>(s.mz[j]);
            if (!withColors) continue;
            *color++ = s.color[at][0];
            *color++ = s.color[at][1];
            *color++ = s.color[at][2];
        }
    };
    const auto vertex = [usedCols](int32_t r, int32_t j) {
        return static_cast<uint32_t>(r) * static_cast<uint32_t>(usedCols) + static_cast<uint32_t>(j);
    };
    // The strips of a slice, by their rows within it: the same for every
    // slice.
    const size_t perStrip = 2 * static_cast<size_t>(s.nC + 1);
    fitSize(f.stripIndices, perStrip * static_cast<size_t>(sliceRows));
    uint32_t* strip = f.stripIndices.data();
    for (int32_t r = 0; r < sliceRows; ++r) {
        for (int32_t j = 0; j <= s.nC; ++j) {
            *strip++ = vertex(r, j);
            *strip++ = vertex(r + 1, j);
        }
    }

    glVertexPointer(3, GL_FLOAT, 0, positions);
    glColorPointer(3, GL_FLOAT, 0, colors);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // The driver's work so far is flushed before the turn may pass on.
    const auto sliceDone = [&f] {
        glFlush();
        if (!f.betweenSlices || f.betweenSlices()) return true;
        f.cutShort = true;
        return false;
    };
    for (int32_t k0 = 0; k0 < s.nR; k0 += sliceRows) {
        if (startsSlice(k0, rowsPerFlush) && !sliceDone()) break;
        const int32_t k1 = std::min(k0 + sliceRows, s.nR);
        for (int32_t k = k0; k <= k1; ++k) putRow(k, static_cast<size_t>(k - k0), true);
        for (int32_t k = k0; k < k1; ++k)
            glDrawElements(GL_QUAD_STRIP, static_cast<GLsizei>(perStrip), GL_UNSIGNED_INT,
                           f.stripIndices.data() + perStrip * static_cast<size_t>(k - k0));
    }
    glDisableClientState(GL_COLOR_ARRAY);
    if (lineRows > 0 && !f.cutShort && (sliceRows == s.nR || sliceDone())) {
        const size_t lines = 2 * static_cast<size_t>(s.nC) * static_cast<size_t>(lineRows);
        fitSize(f.lineIndices, lines);
        uint32_t* line = f.lineIndices.data();
        int32_t r = 0;
        for (int32_t k = step; k < s.nR; k += step, ++r) {
            putRow(k, static_cast<size_t>(r), false);
            for (int32_t j = 0; j < s.nC; ++j) {
                *line++ = vertex(r, j + 1);
                *line++ = vertex(r, j);
            }
        }
        glColor4f(0.5f, 0.5f, 0.5f, 0.8f);
        glDrawElements(GL_LINES, static_cast<GLsizei>(lines), GL_UNSIGNED_INT, f.lineIndices.data());
    }
    glDisableClientState(GL_VERTEX_ARRAY);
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
    return colorMap->colorMapEntry(levelColorIndex(v, model_.colorBottom, model_.colorTop, colorMap->count));
}

FrameCounts frameCountsOf(const Graph3D& graph) {
    FrameCounts c;
    c.drawn = graph.framesDrawn.load();
    c.kept = graph.framesKept.load();
    c.presented = graph.framesPresented.load();
    c.dropped = graph.framesDropped.load();
    return c;
}

void Graph3D::forgetPicture() {
    if (frameCopy) frameCopy->pictureKept = false;
}

void Graph3D::drawFrame() {
    FrameCopy& f = frameCopyOf(*this);
    // A redraw request may keep the picture; a paint the window system
    // asks for needs one.
    const bool onlyIfChanged = paintOnlyIfChanged;
    paintOnlyIfChanged = false;
    const CameraView view = viewOf(*this);
    warmUp(*this, f);
    {
        std::unique_lock<GraphLock> guard(lock, std::try_to_lock);
        // Busy (the analysis is rebuilding or writing the history): drop the
        // frame; the window keeps its last picture. A window-system paint
        // dropped here leaves the window without it, so the next request
        // draws.
        if (!guard.owns_lock()) {
            if (!onlyIfChanged) f.pictureKept = false;
            framesDropped.fetch_add(1);
            return;
        }
        const auto taken = std::chrono::steady_clock::now();
        drawing.store(1);
        copyFrameInputs(*this, f, view);
        guard.unlock();
        const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count();
        gLastLockHold.store(held);
        const uint32_t n = lockHolds.load();
        lockHoldNs[n % kHoldRing].store(static_cast<uint32_t>(std::min(held * 1e9, 4e9)));
        lockHolds.store(n + 1);
    }

    if (f.pictureKept && !f.changed) {
        // The same picture again: a redraw request has nothing to do; a
        // window-system paint shows the kept pixels where they are kept
        // apart from the window, and draws them anew where they are not.
        if (onlyIfChanged) {
            framesKept.fetch_add(1);
            drawing.store(0);
            return;
        }
        if (presentKeptPicture()) {
            framesPresented.fetch_add(1);
            drawing.store(0);
            return;
        }
    }
    // From here until the frame is presented the buffers hold no finished
    // picture.
    f.pictureKept = false;
    extractVisible(f);

    const AxisLayout& xa = f.axes[0];
    const AxisLayout& ya = f.axes[1];
    // Visible rows and columns, and the surface's counts.
    const int32_t rowsVisible = std::max(f.lastRow - f.firstRow + 1, 0);
    const int32_t colsVisible = std::max(f.lastCol - f.firstCol + 1, 0);
    bool abandon = !f.hasData;
    if (!abandon && xa.log && rowsVisible > 0) abandon = !logCoordinates(f.rowCoords, rowsVisible, xa.axisMin, f.rowLogs);
    if (!abandon && ya.log && colsVisible > 0) abandon = !logCoordinates(f.colCoords, colsVisible, ya.axisMin, f.colLogs);

    // An abandoned frame presents nothing, and it also leaves the buffers
    // alone: where the picture is the buffer the frame draws into (an
    // offscreen context, or one whose pixels are copied to the window) a
    // clear alone would already blank it. That picture is still the last
    // one drawn, but not what this copy shows.
    if (abandon) {
        drawing.store(0);
        return;
    }

    // The driver's calls; the picture goes to the screen after them.
    f.cutShort = false;
    auto scene = [&] {
        glPushAttrib(GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT);
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glClearColor(12.0f / 255.0f, 12.0f / 255.0f, 12.0f / 255.0f, 1.0f);
        glMatrixMode(GL_MODELVIEW);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glPushMatrix();
        const GraphCamera& c = camera;
        gluLookAt(c.eye[0], c.eye[1], c.eye[2], c.center[0], c.center[1], c.center[2], c.up[0], c.up[1], c.up[2]);

        if (rowsVisible > 0 && colsVisible > 0) {
            const SurfaceMesh mesh = buildSurfaceMesh(f, *colorMap, timeAxisPixels);
            const SurfaceCells& s = mesh.cells;
            const int32_t nR = s.nR, nC = s.nC, xEntries = mesh.xEntries, usedCols = mesh.usedCols;
            if (nR == 0 && xEntries > 0) {
                drawSingleRow(s);
            } else if (nR > 0 && nC > 0) {
                const int32_t step = std::max(1, static_cast<int32_t>(std::floor(nR / 10.0)));
                if (f.submitter)
                    f.submitter(s, step, f.rowsPerFlush);
                else
                    drawSurfaceStrips(s, f, usedCols, step, f.rowsPerFlush);
            }
        }

        // A frame cut short between slices holds no turn any more: it only
        // gives back the state it changed (state calls, which draw nothing)
        // and is dropped.
        if (!f.cutShort) drawAxes();

        glPopMatrix();
        glFlush();
        glPopClientAttrib();
        glPopAttrib();
        checkGlError();
    };
    if (runDriverWork(&runWork<decltype(scene)>, &scene) && !f.cutShort) {
        swapBuffers();
        f.pictureKept = true;
        framesDrawn.fetch_add(1);
    } else {
        // Not drawn: the next request must draw, whatever it finds changed.
        framesDropped.fetch_add(1);
    }
    drawing.store(0);
}

}  // namespace tamrisk
