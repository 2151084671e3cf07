/*
 * Works out camera and tick positions by plain arithmetic, keeping no state between calls. The
 * along, out and length that tickGeometryOf fills are what tickPointsAt takes, one axis at a time.
 */
#include "graph3d/ViewGeometry.h"

#include <cmath>

namespace tamrisk {

EyePlacement placeEye(const AxisLayout& x, const AxisLayout& y, const AxisLayout& z, double zoom, double cosAzimuth,
                      double sinAzimuth, double cosElevation, double sinElevation) {
    EyePlacement p;
    // The Y axis runs along model z, the Z axis up model y.
    const double dz = (y.boxMax - y.boxMin) * zoom;
    const double dx = (x.boxMax - x.boxMin) * zoom;
    const double dy = (z.boxMax - z.boxMin) * zoom;
    // Box edges of 2, 1 and 2 at zoom 1 give a distance of 3.
    p.distance = std::sqrt(dz * dz + dx * dx + dy * dy);
    p.eye[0] = p.distance * cosElevation * cosAzimuth;
    p.eye[1] = p.distance * sinElevation;
    p.eye[2] = p.distance * cosElevation * sinAzimuth;
    return p;
}

TickGeometry tickGeometryOf(const AxisLayout& x, const AxisLayout& y, const ViewSide& side) {
    TickGeometry t;
    // A thirtieth of the box across the line's direction.
    const double zTick = (y.boxMax - y.boxMin) / 30.0;
    const double xTick = (x.boxMax - x.boxMin) / 30.0;
    // These lines run out along model z, so the Y axis's box sizes them.
    t.length[0] = side.zSide * zTick;
    t.length[1] = side.xSide * xTick;
    t.length[2] = side.top ? 0.0 : side.zSide * zTick;
    t.levels = !side.top;
    return t;
}

TickPoints tickPointsAt(const AxisLayout& axis, double p, int along, int out, double length) {
    TickPoints t;
    for (int i = 0; i < 3; ++i) t.at[i] = axis.tickEdge[i];
    // Must come before the copy below, which starts end and label from this point.
    t.at[along] = (p - axis.axisCenter) * axis.scale;
    for (int i = 0; i < 3; ++i) t.end[i] = t.label[i] = t.at[i];
    t.end[out] += length;
    // A length of -0.1 puts the label 0.4 below the edge.
    t.label[out] += 4 * length;
    return t;
}

}  // namespace tamrisk
