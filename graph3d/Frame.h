// What one frame draws, copied out of the graph under its lock so that the
// drawing itself runs without holding it, plus the pieces of the frame that
// tests and tools use on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph3d/FrameSnapshot.h"
#include "graph3d/Graph3D.h"

namespace tamrisk {

// The visible cells of a frame's surface in model coordinates: nR x nC
// cells between the vertices (k, j), k <= nR, j <= nC, at model x mx[k],
// z mz[j] and height my[k * stride + j], coloured color[k * stride + j].
struct SurfaceCells {
    int32_t nR = 0, nC = 0;
    int32_t stride = 0;  // visible columns per row of the copied values
    const double* mx = nullptr;
    const double* mz = nullptr;
    const double* my = nullptr;
    const float* const* color = nullptr;
};

// Hands the cells to OpenGL: a row line (grey) after every rowLineStep-th
// row but the first, glFlush between slices of rowsPerFlush rows (0: none).
using SurfaceSubmitter = void (*)(const SurfaceCells& cells, int32_t rowLineStep, int32_t rowsPerFlush);

// The snapshot and what the frame works out from it (the render thread's).
struct FrameCopy : FrameSnapshot {
    FrameCopy();
    ~FrameCopy();
    FrameCopy(const FrameCopy&) = delete;
    FrameCopy& operator=(const FrameCopy&) = delete;

    // Null: the surface goes to OpenGL from vertex arrays, each row of
    // cells one quadrilateral strip and the row lines after the surface,
    // which a software rasteriser draws in a fraction of the time of cell
    // by cell. The tests and benchmarks put their reference submissions
    // here to compare the strips with (their primitives are the cells'
    // own, one glBegin/glEnd pair each or batched, the row lines among
    // them, which changes the few pixels where a later cell meets a line
    // at equal depth).
    SurfaceSubmitter submitter = nullptr;
    // Rows of cells between flushes while the surface is drawn; 0 hands it
    // over whole. A software rasteriser keeps every primitive of a frame
    // binned until the frame is flushed (llvmpipe lets that store grow to
    // tens of MB), so a tool drawing a whole file's rows flushes in slices;
    // the primitives and the picture are the same either way.
    int32_t rowsPerFlush = 0;
    // Called after each slice but the last has been flushed, where graphs
    // take turns in the driver: the turn may pass to another graph there,
    // so that a frame of thousands of rows holds none of them back for
    // long. False when the frame must stop (the turn did not come back in
    // time): the rest of the surface and the axes are left out, cutShort is
    // set, and the frame is dropped. Null: the surface goes in one turn.
    bool (*betweenSlices)() = nullptr;
    bool cutShort = false;

    // Camera and layout, as the frame works them out.
    int32_t width = 0, height = 0;
    double azimuth = 0, elevation = 0, zoom = 0;
    double eye[3] = {0, 0, 0};

    // The visible part: rows firstRow ... lastRow and columns firstCol ...
    // lastCol (indices into the data set), taken from the ring after the
    // lock is released.
    int32_t firstRow = 0, lastRow = -1, firstCol = 0, lastCol = -1;
    std::vector<double> rowCoords;  // visible row coordinates as stored
    std::vector<double> colCoords;  // visible column coordinates as stored
    std::vector<double> values;     // visible rows x visible columns

    // Whether the last frame drawn is still the picture (the window's, or
    // the buffer the window is copied from).
    bool pictureKept = false;

    // Worked out after the lock is released (all grow only).
    std::vector<double> rowLogs, colLogs;    // log10 of the coordinates on a log axis
    std::vector<double> modelX, modelZ;      // per visible row / column
    std::vector<double> modelY;              // per visible value
    std::vector<const float*> colors;        // per visible value
    // Vertex arrays of the strips: position and colour per visible vertex,
    // and the strips' and row lines' indices.
    std::vector<float> arrayPositions, arrayColors;
    std::vector<uint32_t> stripIndices, lineIndices;
};

// The frame copy of a graph, made on first use (render thread only).
FrameCopy& frameCopyOf(Graph3D& graph);

// Visible index range of increasing coordinates c[0 ... n-1] within
// [lo, hi]: first is n and last -1 when nothing qualifies. On a log axis the
// bounds are logarithms and the coordinates are compared by their log10,
// and the range also takes the coordinate just below lo (its cell holds lo;
// the frame draws it at lo).
void findVisibleRange(const double* c, int32_t n, double lo, double hi, bool logAxis,
                      int32_t& first, int32_t& last);

// Index into a colour map of `count` entries for value v over
// [bottom, top]; a NaN or an index outside int32 counts as below 0.
int32_t levelColorIndex(double v, float bottom, float top, int32_t count);

// Last OpenGL error a frame met (debug builds check after each frame);
// GL_NO_ERROR (0) when none.
uint32_t lastFrameGlError();

// How long the last frame that got the graph lock held it, in seconds.
double lastFrameLockHoldSeconds();

// What the frames of one graph did, for benchmarks and tests; readable from
// any thread.
struct FrameCounts {
    uint32_t drawn = 0;     // frames drawn and presented
    uint32_t kept = 0;      // redraw requests that left the picture as it was
    uint32_t presented = 0; // window-system paints that presented the kept picture again
    uint32_t dropped = 0;   // frames that met a busy lock
};
FrameCounts frameCountsOf(const Graph3D& graph);

}  // namespace tamrisk
