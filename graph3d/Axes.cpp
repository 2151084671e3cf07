// Box outline, tick lines and tick labels, drawn inside the frame from the
// frame's copy of the axes.
#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "graph3d/ViewGeometry.h"

namespace tamrisk {

namespace {

void segment(double ax, double ay, double az, double bx, double by, double bz) {
    glBegin(GL_LINES);
    glVertex3d(ax, ay, az);
    glVertex3d(bx, by, bz);
    glEnd();
}

// Tick i's label: the value, and on the first of two or more ticks the unit
// after one space. Labels longer than printText's 255 characters are cut.
void formatLabel(char* label, size_t size, const TickCopy& t, int32_t i) {
    std::snprintf(label, size, t.format, t.values[i]);
    if (i == 0 && t.count >= 2) {
        // "%s %s" of the number and the unit, cut at the buffer's end.
        size_t at = std::strlen(label);
        const char* parts[2] = {" ", t.unit};
        for (const char* part : parts)
            for (const char* p = part; *p && at + 1 < size; ++p) label[at++] = *p;
        label[at] = '\0';
    }
}

// The ticks of one axis: a line from its edge towards the camera's side
// and the label four line lengths out (ViewGeometry.h).
void drawTicks(Graph3D& g, const AxisLayout& axis, const TickCopy& t, bool logAxis, int along, int out,
               double length) {
    char label[256];
    for (int32_t i = 0; i < t.count; ++i) {
        const double v = t.values[i];
        const double p = logAxis ? std::log10(v) : v;
        if (!(p >= axis.axisMin && p <= axis.axisMax)) continue;
        const TickPoints q = tickPointsAt(axis, p, along, out, length);
        glRasterPos3d(q.label[0], q.label[1], q.label[2]);
        formatLabel(label, sizeof label, t, i);
        g.printText("%s", label);
        segment(q.at[0], q.at[1], q.at[2], q.end[0], q.end[1], q.end[2]);
    }
}

}  // namespace

void Graph3D::drawAxes() {
    const FrameCopy& f = frameCopyOf(*this);
    const AxisLayout& xa = f.axes[0];  // along model x
    const AxisLayout& ya = f.axes[1];  // along model z
    const AxisLayout& za = f.axes[2];  // up model y
    const double x0 = xa.boxMin, x1 = xa.boxMax;
    const double y0 = za.boxMin, y1 = za.boxMax;
    const double z0 = ya.boxMin, z1 = ya.boxMax;
    const ViewSide side = viewSideOf(f.elevation, f.azimuth);

    glColor3f(1.0f, 1.0f, 1.0f);
    if (side.top) {
        segment(x0, y1, z1, x0, y1, z0);
        segment(x1, y1, z0, x0, y1, z0);
        segment(x1, y1, z0, x1, y1, z1);
        segment(x0, y1, z1, x1, y1, z1);
    } else {
        segment(x0, y0, z0, x1, y0, z0);
        segment(x0, y0, z0, x0, y0, z1);
        segment(x0, y0, z0, x0, y1, z0);
        segment(x1, y0, z1, x1, y0, z0);
        segment(x1, y0, z1, x0, y0, z1);
        segment(x0, y1, z1, x0, y1, z0);
        segment(x0, y1, z1, x0, y0, z1);
    }

    // Tick lines towards the camera's side of the box; none for an azimuth
    // outside [-pi, pi].
    const TickGeometry t = tickGeometryOf(xa, ya, side);
    drawTicks(*this, xa, f.ticks[0], xa.log != 0, t.along[0], t.out[0], t.length[0]);
    drawTicks(*this, ya, f.ticks[1], ya.log != 0, t.along[1], t.out[1], t.length[1]);
    if (!t.levels) return;
    drawTicks(*this, za, f.ticks[2], false, t.along[2], t.out[2], t.length[2]);
}

}  // namespace tamrisk
