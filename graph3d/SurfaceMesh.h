// The surface of a frame as model geometry, without GL: the visible
// cells' model coordinates and colours, worked out from the frame's copy,
// with the rows that fall within one pixel along the time axis merged by
// their loudest value.
#pragma once

#include <cstdint>

#include "graph3d/Frame.h"

namespace tamrisk {

struct ColorMap;

// How long, in pixels, the box's longest edge along the time axis (model x
// from x0 to x1, at the level ends y0, y1 and the frequency ends z0, z1)
// stands on the screen; 0 where that cannot be worked out.
using TimeAxisPixels = double (*)(double x0, double x1, double y0, double y1, double z0, double z1);

struct SurfaceMesh {
    SurfaceCells cells;  // into the copy's modelX, modelZ, modelY and colors
    int32_t xEntries = 0;  // vertex rows before any merge
    int32_t usedCols = 0;  // vertex columns
};

// The visible part of `copy` (extractVisible's, with the logarithms of a
// log axis worked out) as cells of the surface, in the copy's buffers.
// Needs at least one visible row and column.
SurfaceMesh buildSurfaceMesh(FrameCopy& copy, const ColorMap& map, TimeAxisPixels pixelsAlongTime);

}  // namespace tamrisk
