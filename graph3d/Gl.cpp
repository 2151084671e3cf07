// GL set-up and tear-down of the graph's context, label text, paint.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include "graph3d/ColorMap.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"

namespace tamrisk {

void Graph3D::initGl(int32_t w, int32_t h) {
    camera.zoom.store(1.4142135623730951);
    camera.azimuth.store(-0.7853981633974483);
    camera.elevation.store(0.2617993877991494);
    camera.dragButtons = 0;
    surfaceStyle = 1;
    surfaceSubStyle = 1;
    fontListBase = 0;

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glShadeModel(GL_SMOOTH);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    buildFontLists(fontFace, fontSize);

    // A new window gets a new map; one left from an earlier window goes.
    auto map = std::make_unique<ColorMap>();
    map->buildColorMap(64);
    if (colorMap) destroyColorMap(colorMap.release());
    colorMap = std::move(map);
    {
        // The eye distance is the lock's too: other threads' setDataLimits
        // write it, also while this window is being set up. Nothing reads
        // it here before the resize below.
        std::lock_guard<GraphLock> guard(lock);
        camera.eyeDistance = 1.0;
        model_.colorTop = 0.0f;
        model_.colorBottom = 0.0f;
    }

    resizeViewport(w, h);
}

void Graph3D::releaseGl() {
    if (fontListBase != 0) {
        glDeleteLists(fontListBase, 96);
        fontListBase = 0;
    }
    frameCopy.reset();
}

void Graph3D::printText(const char* format, ...) {
    if (!format) return;
    char text[256];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (written <= 0) return;

    // Only the characters 32 ... 127 have font lists; others are left out
    // rather than calling whatever list lies below or above them.
    unsigned char shown[256];
    int length = 0;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c <= 127) shown[length++] = c;
    }
    if (length == 0) return;
    glPushAttrib(GL_LIST_BIT);
    glListBase(fontListBase - 32);
    glCallLists(length, GL_UNSIGNED_BYTE, shown);
    glPopAttrib();
}

void Graph3D::onPaint() {
    // A blocking hold on the render thread like the frame's copy: it counts
    // among the lock holds the frames record (the same thread writes both).
    std::chrono::steady_clock::time_point taken;
    {
        std::lock_guard<GraphLock> guard(lock);
        taken = std::chrono::steady_clock::now();
        refreshDataLimits();
    }
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count();
    const uint32_t n = lockHolds.load();
    lockHoldNs[n % kHoldRing].store(static_cast<uint32_t>(std::min(held * 1e9, 4e9)));
    lockHolds.store(n + 1);
    drawFrame();
}

}  // namespace tamrisk
