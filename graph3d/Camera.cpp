// Camera: projection on resize, drag rotation, wheel zoom (render thread).
#include <cmath>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include "graph3d/Graph3D.h"
#ifdef _WIN32
#include "graph3d/GraphWindow_win32.h"
#endif

namespace tamrisk {

void Graph3D::resizeViewport(int32_t w, int32_t h) {
    // Without height there is no aspect ratio; without width the frustum
    // would have no breadth (a GL error). Either way the window shows
    // nothing, and the next real size sets everything up again.
    if (w < 1 || h < 1) return;
    // The projection follows the eye distance as it was before this resize;
    // it is read under the lock because other threads' setDataLimits write
    // it, and the GL calls stay outside the lock. A windowed graph only
    // tries the lock: where graphs take turns in the driver this runs in a
    // frame's turn, which never waits for a lock; a busy lock leaves the
    // size pending for the next frame. A headless graph's caller draws in
    // its own time and waits.
    double previousEyeDistance;
    {
        std::unique_lock<GraphLock> guard(lock, std::defer_lock);
#ifdef _WIN32
        if (windowSide().thread && !guard.try_lock()) {
            windowSide().viewportPending = true;
            return;
        }
#endif
        if (!guard.owns_lock()) guard.lock();
        previousEyeDistance = camera.eyeDistance;
        refreshDataLimits();
    }
    glViewport(0, 0, w, h);
    const double aspect = static_cast<double>(w) / static_cast<double>(h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double nearPlane = previousEyeDistance * 0.1;
    const double f = nearPlane * std::tan(0.39269908169872414);
    glFrustum(-f * aspect, f * aspect, -f, f, nearPlane, previousEyeDistance * 10.0);
    glMatrixMode(GL_MODELVIEW);
}

void Graph3D::dragRotate(int32_t lastX, int32_t lastY, int32_t x, int32_t y) {
    const int32_t w = width.load();
    const int32_t h = height.load();
    // A window without area has no angle per pixel.
    if (w == 0 || h == 0) return;

    double az = camera.azimuth.load() - static_cast<double>(lastX - x) * kTwoPi / w;
    if (az > kPi)
        az -= kTwoPi;
    else if (az < -kPi)
        az += kTwoPi;

    double el = camera.elevation.load() - static_cast<double>(lastY - y) * kPi / h;
    if (el > kHalfPi)
        el = kHalfPi;
    else if (el < -kHalfPi)
        el = -kHalfPi;
    if (el > kTopViewSnap) el = kHalfPi;

    camera.azimuth.store(az);
    camera.elevation.store(el);
}

void Graph3D::wheelZoom(int32_t delta) {
    double z = camera.zoom.load();
    if (delta > 0)
        z -= 0.1;
    else if (delta < 0)
        z += 0.1;
    if (z < 0.001) z = 0.001;
    if (z > 5.0) z = 5.0;
    camera.zoom.store(z);
    requestRedraw();
}

}  // namespace tamrisk
