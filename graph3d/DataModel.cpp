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
#ifdef _WIN32
#include "graph3d/GraphWindow_win32.h"
#endif

namespace tamrisk {

namespace {

// The text may lie inside dest itself (a caller handing back what it read),
// so it is measured and moved before the rest of the field is cleared.
void boundedCopy(char* dest, size_t capacity, const char* text) {
    if (!text) text = "";
    const size_t length = strnlen(text, capacity - 1);
    std::memmove(dest, text, length);
    std::memset(dest + length, 0, capacity - length);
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

bool dataLimitsUsable(double lo, double hi) {
    // Compared, never subtracted, until both are known to be small enough:
    // nothing here may raise an exception a host has unmasked.
    if (!(lo <= hi) || !(lo >= -kLargestDataLimit) || !(hi <= kLargestDataLimit)) return false;
    return lo == hi || hi - lo >= kSmallestDataSpan;
}

double roundHalfUp(double x) {
    const double f = std::floor(x);
    if (x - f - 0.5 < 0) return f;
    return std::ceil(x);
}

Graph3D::Graph3D(const char* name, int32_t w, int32_t h)
#ifdef _WIN32
    : window_(new GraphWindow)
#endif
{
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
    std::unique_ptr<double[]> ticks[3];
    {
        std::lock_guard<GraphLock> guard(lock);
        for (int a = 0; a < 3; ++a) {
            ticks[a] = std::move(model_.labels[a].ticks);
            model_.labels[a].tickCount = 0;
        }
    }
    // The render thread is gone; a headless graph's owner may not have
    // called releaseGl. The copy holds no GL objects, only memory.
    frameCopy.reset();
    if (colorMap) destroyColorMap(colorMap.release());
#ifdef _WIN32
    delete window_;
#endif
}

int32_t Graph3D::setDataLimits(double xMin, double xMax, double yMin, double yMax, double zMin,
                               double zMax) {
    if (!dataLimitsUsable(xMin, xMax) || !dataLimitsUsable(yMin, yMax) || !dataLimitsUsable(zMin, zMax))
        return -1;
    AxisLayout& x = model_.axes[0];
    AxisLayout& y = model_.axes[1];
    AxisLayout& z = model_.axes[2];
    x.dataMin = xMin;
    x.dataMax = xMax;
    y.dataMin = yMin;
    y.dataMax = yMax;
    z.dataMin = zMin;
    z.dataMax = zMax;

    // A log axis spans the logarithms of its limits; a limit of 1 or below
    // has none and takes a fixed bound instead (not the same at the top of
    // X and of Y).
    if (x.log) {
        x.axisMin = xMin > 1 ? std::log10(xMin) : 1.0;
        x.axisMax = xMax > 1 ? std::log10(xMax) : 1.0;
    } else {
        linearBounds(xMin, xMax, x.axisMin, x.axisMax);
    }
    if (y.log) {
        y.axisMin = yMin > 1 ? std::log10(yMin) : 1.0;
        y.axisMax = yMax > 1 ? std::log10(yMax) : 0.0;
    } else {
        linearBounds(yMin, yMax, y.axisMin, y.axisMax);
    }
    linearBounds(zMin, zMax, z.axisMin, z.axisMax);

    model_.colorTop = static_cast<float>(z.axisMax);
    model_.colorBottom = static_cast<float>(z.axisMin);
    for (AxisLayout& a : model_.axes) a.axisCenter = (a.axisMax + a.axisMin) * 0.5;

    updateBox();
    const double zoomed = camera.zoom.load(std::memory_order_relaxed);
    const double dz = (y.boxMax - y.boxMin) * zoomed;
    const double dx = (x.boxMax - x.boxMin) * zoomed;
    const double dy = (z.boxMax - z.boxMin) * zoomed;
    camera.eyeDistance = std::sqrt(dz * dz + dx * dx + dy * dy);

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
    AxisLayout* axes = model_.axes;
    axes[0].boxMin = -0.5;
    axes[0].boxMax = 0.5;
    axes[1].boxMin = -0.5;
    axes[1].boxMax = 0.5;
    axes[2].boxMin = -0.5 * aspect;
    axes[2].boxMax = 0.5 * aspect;
}

ViewSide viewSideOf(double elevation, double azimuth) {
    ViewSide side;
    if (elevation == kHalfPi) {
        side.valid = side.top = true;
        side.zSide = -1;
        side.xSide = 1;
    } else if (-kPi <= azimuth && azimuth <= kPi) {
        side.valid = true;
        side.zSide = azimuth <= 0 ? -1 : 1;
        side.xSide = -kHalfPi < azimuth && azimuth <= kHalfPi ? 1 : -1;
    }
    return side;
}

void Graph3D::placeTickAnchors() {
    const ViewSide side =
        viewSideOf(camera.elevation.load(std::memory_order_relaxed), camera.azimuth.load(std::memory_order_relaxed));
    // Any other azimuth (outside [-pi, pi], NaN): the anchors stay.
    if (!side.valid) return;
    AxisLayout& x = model_.axes[0];  // along model x
    AxisLayout& y = model_.axes[1];  // along model z
    AxisLayout& z = model_.axes[2];  // up model y
    // The X and Y ticks stand on the floor (seen from above, on the lid);
    // the X and Z ticks on the camera's side in z, the Y ticks on its side
    // in x, the Z ticks always at the least x.
    const double level = side.top ? z.boxMax : z.boxMin;
    const double nearZ = side.zSide < 0 ? y.boxMin : y.boxMax;
    x.tickEdge[1] = level;
    x.tickEdge[2] = nearZ;
    y.tickEdge[0] = side.xSide > 0 ? x.boxMax : x.boxMin;
    y.tickEdge[1] = level;
    z.tickEdge[0] = x.boxMin;
    z.tickEdge[2] = nearZ;
}

double* Graph3D::replaceTicks(Axis axis, double* values, int32_t count, const char* format) {
    // Anything but Y or Z counts as X.
    AxisLabels& a = model_.labels[axis == Axis::Y ? 1 : axis == Axis::Z ? 2 : 0];
    double* old = a.ticks.release();
    a.ticks.reset(values);
    a.tickCount = values ? count : 0;
    boundedCopy(a.tickFormat, sizeof a.tickFormat, format);
    return old;
}

void Graph3D::setUnit(Axis axis, const char* unit) {
    // Anything but X or Y counts as Z.
    AxisLabels& a = model_.labels[axis == Axis::X ? 0 : axis == Axis::Y ? 1 : 2];
    boundedCopy(a.unit, sizeof a.unit, unit);
}

void Graph3D::setLogScale(Axis axis, bool logarithmic) {
    // Z is never logarithmic; anything but Y counts as X.
    if (axis == Axis::Z) return;
    model_.axes[axis == Axis::Y ? 1 : 0].log = logarithmic ? 1 : 0;
}

void Graph3D::setDirection(Axis axis, int32_t direction) {
    if (axis == Axis::Z) return;
    model_.axes[axis == Axis::Y ? 1 : 0].direction = direction < 0 ? -1 : 1;
}

void Graph3D::refreshDataLimits() {
    const AxisLayout* a = model_.axes;
    setDataLimits(a[0].dataMin, a[0].dataMax, a[1].dataMin, a[1].dataMax, a[2].dataMin, a[2].dataMax);
}

void Graph3D::layOutScales(int32_t w, int32_t h) {
    AxisLayout& x = model_.axes[0];
    AxisLayout& y = model_.axes[1];
    AxisLayout& z = model_.axes[2];
    // A window without area has a flat box (see boxAspect).
    z.scale = boxAspect() == 0.0 ? 0.0 : (1.0 / (z.axisMax - z.axisMin)) * h / w;
    x.scale = x.direction / (x.axisMax - x.axisMin);
    y.scale = y.direction / (y.axisMax - y.axisMin);
    updateBox();
}

#ifndef _WIN32
void Graph3D::shutdownWindow() {}

void debugOutput(const char* text) { std::fputs(text, stderr); }
#endif

}  // namespace tamrisk
