// Where a frame's camera stands and where its ticks and their labels go,
// in model coordinates and without GL: the frame draws by these, and the
// tool lays its labels out by the same numbers before the frame is drawn
// (a label it keeps must be one the frame draws where it was measured).
#pragma once

#include <cstdint>

#include "graph3d/Graph3D.h"

namespace tamrisk {

// The eye on its sphere around the box's centre, looking at the centre
// with model y up. The distance is the box's diagonal times the zoom.
struct EyePlacement {
    double distance = 0.0;
    double eye[3] = {0, 0, 0};
    double center[3] = {0, 0, 0};
    double up[3] = {0, 1, 0};
};
// x, y, z: the layouts of the X (time), Y (frequency) and Z (level) axes
// with their boxes laid out. The angles come as their cosines and sines,
// which the frame works out before it takes the lock.
EyePlacement placeEye(const AxisLayout& x, const AxisLayout& y, const AxisLayout& z, double zoom, double cosAzimuth,
                      double sinAzimuth, double cosElevation, double sinElevation);

// The ticks of the X, Y and Z axes (index 0, 1, 2): the model coordinate
// each axis runs along (x, z and y), the one its tick lines run out along
// (towards the camera's side of the box), and their signed length. Seen
// from above the level axis has no ticks; for an azimuth outside
// [-pi, pi] (see viewSideOf) the lines have no length.
struct TickGeometry {
    int along[3] = {0, 2, 1};
    int out[3] = {2, 0, 2};
    double length[3] = {0, 0, 0};
    bool levels = true;
};
// x, y: the X and Y axes' layouts, whose boxes size the lines.
TickGeometry tickGeometryOf(const AxisLayout& x, const AxisLayout& y, const ViewSide& side);

// One tick at axis coordinate p (log10 of the value on a log axis): the
// point on the axis's edge, its line's end and its label's raster
// position, four line lengths out.
struct TickPoints {
    double at[3] = {0, 0, 0};
    double end[3] = {0, 0, 0};
    double label[3] = {0, 0, 0};
};
TickPoints tickPointsAt(const AxisLayout& axis, double p, int along, int out, double length);

}  // namespace tamrisk
