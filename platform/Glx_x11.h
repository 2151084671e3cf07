// The X11 side of the graph's window (the LV2 UI's, natively): a GL
// window of its own inside a host's window, with a GLX context, and the X
// errors of our own connections kept from the host.
//
// Threads: everything but the error guard belongs to the thread that
// opened the connection it is given (the render thread); Xlib connections
// are never shared between threads here.
#pragma once

#include <cstdint>

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace tamrisk {

// While it lives, X errors on `display` are counted and dropped instead of
// reaching the process's error handler (Xlib's default one ends the
// process): a host may destroy the window we draw into before it tells us,
// and every call on that window then fails. Errors of other connections
// (the host's own) still go to the handler that was installed before.
class X11ErrorGuard {
public:
    explicit X11ErrorGuard(Display* display);
    ~X11ErrorGuard();
    X11ErrorGuard(const X11ErrorGuard&) = delete;
    X11ErrorGuard& operator=(const X11ErrorGuard&) = delete;
    // Errors seen on the display so far (after XSync, all of its calls').
    uint32_t errors() const;
    // False when no slot was free: errors then reach the host's handler.
    bool watching() const { return slot_ >= 0; }

private:
    int32_t slot_ = -1;
};

// A double-buffered RGBA window with a depth buffer, a child of `parent`,
// and a context of its own on it.
struct GlxWindow {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
};

// Makes the window (mapped, at 0,0, selecting `events`) and the context,
// and makes the context current on this thread. False when the display
// offers no such configuration or the context cannot be made; what was
// made is released again.
bool createGlxWindow(Display* display, Window parent, int32_t width, int32_t height, long events, GlxWindow& out);
// The context released (current or not) and the window destroyed.
void destroyGlxWindow(GlxWindow& w);

}  // namespace tamrisk
