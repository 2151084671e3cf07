#include "platform/Glx_x11.h"

#include <atomic>
#include <mutex>

namespace tamrisk {

namespace {

// The connections whose errors we drop. The handler reads the slots
// without a lock: Xlib calls it from whichever thread met the error, and
// that thread may be one taking the registry's lock below.
constexpr int32_t kSlots = 64;
std::atomic<Display*> gWatched[kSlots] = {};
std::atomic<uint32_t> gErrors[kSlots] = {};

std::mutex gInstallMutex;
int32_t gGuards = 0;                    // guarded by gInstallMutex
// The handler before ours, written under gInstallMutex.
std::atomic<XErrorHandler> gPrevious{nullptr};

int onXError(Display* display, XErrorEvent* event) {
    for (int32_t i = 0; i < kSlots; ++i) {
        if (gWatched[i].load() == display) {
            gErrors[i].fetch_add(1);
            return 0;
        }
    }
    XErrorHandler previous = gPrevious.load();
    return previous ? previous(display, event) : 0;
}

}  // namespace

X11ErrorGuard::X11ErrorGuard(Display* display) {
    if (!display) return;
    std::lock_guard<std::mutex> hold(gInstallMutex);
    for (int32_t i = 0; i < kSlots; ++i) {
        Display* expected = nullptr;
        if (gWatched[i].compare_exchange_strong(expected, display)) {
            gErrors[i].store(0);
            slot_ = i;
            break;
        }
    }
    if (slot_ < 0) return;
    if (gGuards++ == 0) {
        XErrorHandler before = XSetErrorHandler(onXError);
        if (before != onXError) gPrevious.store(before);
    }
}

X11ErrorGuard::~X11ErrorGuard() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> hold(gInstallMutex);
    gWatched[slot_].store(nullptr);
    if (--gGuards == 0) {
        // The host's handler comes back, unless someone installed another
        // over ours meanwhile: that one stays (and keeps calling ours,
        // which passes everything on).
        XErrorHandler current = XSetErrorHandler(gPrevious.load());
        if (current != onXError) XSetErrorHandler(current);
    }
}

uint32_t X11ErrorGuard::errors() const { return slot_ >= 0 ? gErrors[slot_].load() : 0; }

bool createGlxWindow(Display* display, Window parent, int32_t width, int32_t height, long events, GlxWindow& out) {
    out = GlxWindow{};
    out.display = display;
    // The graph's own needs: RGBA with 8 bits a channel, double-buffered,
    // a depth buffer for the surface over the box. Under Xvfb this is
    // Mesa's llvmpipe on a TrueColor visual.
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                              GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER, True, None};
    const int screen = DefaultScreen(display);
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    if (!configs || count < 1) {
        if (configs) XFree(configs);
        return false;
    }
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual) return false;

    out.colormap = XCreateColormap(display, RootWindow(display, screen), visual->visual, AllocNone);
    XSetWindowAttributes set{};
    set.colormap = out.colormap;
    set.background_pixmap = None;  // every frame covers the window: no flash of a background
    set.border_pixel = 0;
    set.event_mask = events;
    out.window = XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(width < 1 ? 1 : width),
                               static_cast<unsigned>(height < 1 ? 1 : height), 0, visual->depth, InputOutput,
                               visual->visual, CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask, &set);
    XFree(visual);
    XMapWindow(display, out.window);
    out.context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (!out.context || !glXMakeContextCurrent(display, out.window, out.window, out.context)) {
        destroyGlxWindow(out);
        return false;
    }
    return true;
}

void destroyGlxWindow(GlxWindow& w) {
    if (!w.display) return;
    if (w.context) {
        if (glXGetCurrentContext() == w.context) glXMakeContextCurrent(w.display, None, None, nullptr);
        glXDestroyContext(w.display, w.context);
    }
    // The window may be gone with a parent the host destroyed: the error
    // that brings is the guard's.
    if (w.window) XDestroyWindow(w.display, w.window);
    if (w.colormap) XFreeColormap(w.display, w.colormap);
    w = GlxWindow{};
}

}  // namespace tamrisk
