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

}  // namespace

void Graph3D::drawAxes() {
    const FrameCopy& f = frameCopyOf(*this);
    const double x0 = f.boxMinX, x1 = f.boxMaxX;
    const double y0 = f.boxMinY, y1 = f.boxMaxY;
    const double z0 = f.boxMinZ, z1 = f.boxMaxZ;
    const bool topView = f.elevation == kHalfPi;

    glColor3f(1.0f, 1.0f, 1.0f);
    if (topView) {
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

    // Tick vectors: towards the camera's side of the box.
    const double zTick = (z1 - z0) / 30.0;
    const double xTick = (x1 - x0) / 30.0;
    const double az = f.azimuth;
    double tx = 0, ty = 0, tz = 0;
    if (topView) {
        tx = -zTick;
        ty = xTick;
    } else if (-kHalfPi < az && az <= 0) {
        tx = -zTick;
        ty = xTick;
        tz = -zTick;
    } else if (-kPi <= az && az <= -kHalfPi) {
        tx = -zTick;
        ty = -xTick;
        tz = -zTick;
    } else if (0 < az && az <= kHalfPi) {
        tx = zTick;
        ty = xTick;
        tz = zTick;
    } else if (kHalfPi < az && az <= kPi) {
        tx = zTick;
        ty = -xTick;
        tz = zTick;
    }

    char label[256];
    const TickCopy& xt = f.ticks[0];
    for (int32_t i = 0; i < xt.count; ++i) {
        const double t = xt.values[i];
        const double p = f.xLog ? std::log10(t) : t;
        if (!(p >= f.xAxisMin && p <= f.xAxisMax)) continue;
        const double mx = (p - f.xAxisCenter) * f.xScale;
        glRasterPos3d(mx, f.xTickY, f.xTickZ + 4 * tx);
        formatLabel(label, sizeof label, xt, i);
        printText("%s", label);
        segment(mx, f.xTickY, f.xTickZ, mx, f.xTickY, f.xTickZ + tx);
    }

    const TickCopy& yt = f.ticks[1];
    for (int32_t i = 0; i < yt.count; ++i) {
        const double t = yt.values[i];
        const double p = f.yLog ? std::log10(t) : t;
        if (!(p >= f.yAxisMin && p <= f.yAxisMax)) continue;
        const double mz = (p - f.yAxisCenter) * f.yScale;
        glRasterPos3d(f.yTickX + 4 * ty, f.yTickY, mz);
        formatLabel(label, sizeof label, yt, i);
        printText("%s", label);
        segment(f.yTickX, f.yTickY, mz, f.yTickX + ty, f.yTickY, mz);
    }

    if (topView) return;
    const TickCopy& zt = f.ticks[2];
    for (int32_t i = 0; i < zt.count; ++i) {
        const double t = zt.values[i];
        if (!(t >= f.zAxisMin && t <= f.zAxisMax)) continue;
        const double my = (t - f.zAxisCenter) * f.zScale;
        glRasterPos3d(f.zTickX, my, f.zTickZ + 4 * tz);
        formatLabel(label, sizeof label, zt, i);
        printText("%s", label);
        segment(f.zTickX, my, f.zTickZ, f.zTickX, my, f.zTickZ + tz);
    }
}

}  // namespace tamrisk
