// Graph3D's data model: initial state, axis limits and bounds, tick lists,
// tick anchors. Everything here runs on the caller's thread with the graph
// lock held (except construction and destruction).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "graph3d/ColorMap.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"

namespace tamrisk {

namespace {

void boundedCopy(char* dest, size_t capacity, const char* text) {
    if (!text) text = "";
    std::memset(dest, 0, capacity);
    std::strncpy(dest, text, capacity - 1);
}

// Bounds of a linear axis: widened outward to whole multiples of a power of
// ten one decade below the rounded magnitude of the span.
void linearBounds(double lo, double hi, double& axisMin, double& axisMax) {
    if (lo == hi) {
        axisMin = axisMax = lo;
        return;
    }
    const double step = std::pow(10.0, roundHalfUp(std::log10(hi - lo)) - 1.0);
    axisMin = std::floor(lo / step) * step;
    axisMax = std::ceil(hi / step) * step;
}

}  // namespace

double roundHalfUp(double x) {
    const double f = std::floor(x);
    if (x - f - 0.5 < 0) return f;
    return std::ceil(x);
}

Graph3D::Graph3D(const char* name, int32_t w, int32_t h) {
    boundedCopy(className, sizeof className, name);
    boundedCopy(fontFace, sizeof fontFace, "Times New Roman");
    fontSize = 10;
    width = w;
    height = h;
}

Graph3D::~Graph3D() {
    // A frame copies the tick lists under the lock and then draws with the
    // colour map and its frame copy, so none of them may go while the
    // render thread can still run one: it is stopped first.
    shutdownWindow();
    // The tick arrays are also taken out under the lock, as every other
    // writer changes them, for whoever may still be copying them (the frames
    // of a headless graph run on its owner's threads).
    double* ticks[3];
    {
        std::lock_guard<GraphLock> guard(lock);
        ticks[0] = xTicks;
        ticks[1] = yTicks;
        ticks[2] = zTicks;
        xTicks = yTicks = zTicks = nullptr;
        xTickCount = yTickCount = zTickCount = 0;
    }
    for (double* t : ticks) delete[] t;
    // The render thread is gone; a headless graph's owner may not have
    // called releaseGl. The copy holds no GL objects, only memory.
    delete frameCopy;
    frameCopy = nullptr;
    if (colorMap) {
        destroyColorMap(colorMap);
        colorMap = nullptr;
    }
}

int32_t Graph3D::setDataLimits(double xMin, double xMax, double yMin, double yMax, double zMin,
                               double zMax) {
    if (!(xMin <= xMax) || !(yMin <= yMax) || !(zMin <= zMax)) return -1;
    xDataMin = xMin;
    xDataMax = xMax;
    yDataMin = yMin;
    yDataMax = yMax;
    zDataMin = zMin;
    zDataMax = zMax;

    if (xLog) {
        xAxisMin = xMin > 1 ? std::log10(xMin) : 1.0;
        xAxisMax = xMax > 1 ? std::log10(xMax) : 1.0;
    } else {
        linearBounds(xMin, xMax, xAxisMin, xAxisMax);
    }
    if (yLog) {
        yAxisMin = yMin > 1 ? std::log10(yMin) : 1.0;
        yAxisMax = yMax > 1 ? std::log10(yMax) : 0.0;
    } else {
        linearBounds(yMin, yMax, yAxisMin, yAxisMax);
    }
    linearBounds(zMin, zMax, zAxisMin, zAxisMax);

    colorTop = static_cast<float>(zAxisMax);
    colorBottom = static_cast<float>(zAxisMin);
    xAxisCenter = (xAxisMax + xAxisMin) * 0.5;
    yAxisCenter = (yAxisMax + yAxisMin) * 0.5;
    zAxisCenter = (zAxisMax + zAxisMin) * 0.5;

    updateBox();
    const double z = zoom.load(std::memory_order_relaxed);
    const double dz = (boxMaxZ - boxMinZ) * z;
    const double dx = (boxMaxX - boxMinX) * z;
    const double dy = (boxMaxY - boxMinY) * z;
    eyeDistance = std::sqrt(dz * dz + dx * dx + dy * dy);

    placeTickAnchors();
    return 0;
}

void Graph3D::setDataLimits(const double limits[6]) {
    setDataLimits(limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]);
}

double Graph3D::boxAspect() const {
    const int32_t w = width.load(std::memory_order_relaxed);
    const int32_t h = height.load(std::memory_order_relaxed);
    // A client area without width (a collapsed or minimised dialog) has no
    // aspect ratio: h / w would be infinite or 0 / 0, and the eye distance
    // and projection built from it would stay unusable after the size came
    // back. Such a window, like one without height, gets a flat box.
    if (w < 1 || h < 1) return 0.0;
    return static_cast<double>(h) / static_cast<double>(w);
}

void Graph3D::updateBox() {
    const double aspect = boxAspect();
    boxMinX = -0.5;
    boxMaxX = 0.5;
    boxMinZ = -0.5;
    boxMaxZ = 0.5;
    boxMinY = -0.5 * aspect;
    boxMaxY = 0.5 * aspect;
}

void Graph3D::placeTickAnchors() {
    const double elev = elevation.load(std::memory_order_relaxed);
    const double az = azimuth.load(std::memory_order_relaxed);
    if (elev == kHalfPi) {
        xTickY = boxMaxY;
        xTickZ = boxMinZ;
        yTickX = boxMaxX;
        yTickY = boxMaxY;
        zTickX = boxMinX;
        zTickZ = boxMinZ;
    } else if (-kHalfPi < az && az <= 0) {
        xTickY = boxMinY;
        xTickZ = boxMinZ;
        yTickX = boxMaxX;
        yTickY = boxMinY;
        zTickX = boxMinX;
        zTickZ = boxMinZ;
    } else if (-kPi <= az && az <= -kHalfPi) {
        xTickY = boxMinY;
        xTickZ = boxMinZ;
        yTickX = boxMinX;
        yTickY = boxMinY;
        zTickX = boxMinX;
        zTickZ = boxMinZ;
    } else if (0 < az && az <= kHalfPi) {
        xTickY = boxMinY;
        xTickZ = boxMaxZ;
        yTickX = boxMaxX;
        yTickY = boxMinY;
        zTickX = boxMinX;
        zTickZ = boxMaxZ;
    } else if (kHalfPi < az && az <= kPi) {
        xTickY = boxMinY;
        xTickZ = boxMaxZ;
        yTickX = boxMinX;
        yTickY = boxMinY;
        zTickX = boxMinX;
        zTickZ = boxMaxZ;
    }
    // Any other azimuth (outside [-pi, pi], NaN): the anchors stay.
}

double* Graph3D::replaceTicks(Axis axis, double* values, int32_t count, const char* format) {
    double** slot = &xTicks;
    int32_t* countSlot = &xTickCount;
    char* formatSlot = xTickFormat;
    if (axis == Axis::Y) {
        slot = &yTicks;
        countSlot = &yTickCount;
        formatSlot = yTickFormat;
    } else if (axis == Axis::Z) {
        slot = &zTicks;
        countSlot = &zTickCount;
        formatSlot = zTickFormat;
    }
    double* old = *slot;
    *slot = values;
    *countSlot = values ? count : 0;
    boundedCopy(formatSlot, 5, format);
    return old;
}

void Graph3D::setUnit(Axis axis, const char* unit) {
    char* dest = axis == Axis::X ? xUnit : axis == Axis::Y ? yUnit : zUnit;
    boundedCopy(dest, 255, unit);
}

#ifndef _WIN32
void Graph3D::shutdownWindow() {}

void debugOutput(const char* text) { std::fputs(text, stderr); }
#endif

}  // namespace tamrisk
