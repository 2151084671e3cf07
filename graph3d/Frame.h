// What one frame draws, copied out of the graph under its lock so that the
// drawing itself runs without holding it, plus the pieces of the frame that
// tests and tools use on their own.
#pragma once

#include <cstdint>
#include <vector>

#include "graph3d/Graph3D.h"

namespace tamrisk {

// How the surface cells go to OpenGL: each primitive in its own
// glBegin/glEnd pair, or consecutive quadrilaterals in one pair. The
// primitives, their vertices, colours and order are the same either way.
enum class SurfaceSubmission { PerPrimitive, Batched };

struct TickCopy {
    std::vector<double> values;  // grows only
    int32_t count = 0;
    char format[5] = {};
    char unit[255] = {};
};

struct FrameCopy {
    SurfaceSubmission submission = SurfaceSubmission::Batched;
    // Rows of cells between flushes while the surface is drawn; 0 hands it
    // over whole. A software rasteriser keeps every primitive of a frame
    // binned until the frame is flushed (llvmpipe lets that store grow to
    // tens of MB), so a tool drawing a whole file's rows flushes in slices;
    // the primitives and the picture are the same either way.
    int32_t rowsPerFlush = 0;

    // Camera and layout, as the frame works them out.
    int32_t width = 0, height = 0;
    double azimuth = 0, elevation = 0;
    double eye[3] = {0, 0, 0};

    // The axes' numbers, X, Y and Z (bounds, centres, box, scales, tick
    // edges, log flags), and their tick lists.
    AxisLayout axes[3];
    TickCopy ticks[3];
    float colorBottom = 0, colorTop = 0;

    // The visible part of the data set: rows firstRow ... lastRow and
    // columns firstCol ... lastCol (indices into the data set).
    bool hasData = false;
    int32_t firstRow = 0, lastRow = -1, firstCol = 0, lastCol = -1;
    std::vector<double> rowCoords;  // visible row coordinates as stored
    std::vector<double> colCoords;  // visible column coordinates as stored
    std::vector<double> values;     // visible rows x visible columns

    // Worked out after the lock is released (all grow only).
    std::vector<double> rowLogs, colLogs;    // log10 of the coordinates on a log axis
    std::vector<double> modelX, modelZ;      // per visible row / column
    std::vector<double> modelY;              // per visible value
    std::vector<const float*> colors;        // per visible value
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

}  // namespace tamrisk
