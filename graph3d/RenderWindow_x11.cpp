// The graph's X11 window and its render thread (the LV2 UI's).
#include "graph3d/RenderWindow_x11.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/Glx_x11.h"

namespace tamrisk {

namespace {

// The redraw period of the Win32 dialog's timer: the history's new rows
// reach the picture this often.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
// The signed wheel distance of one notch, as the Win32 wheel message has it.
constexpr int32_t kWheelNotch = 120;

using Clock = std::chrono::steady_clock;

}  // namespace

struct X11GraphWindow::Guard : X11ErrorGuard {
    using X11ErrorGuard::X11ErrorGuard;
};

// The render thread's connection to the X server.
struct X11GraphWindow::Connection {
    Display* display = nullptr;
};

X11GraphWindow::X11GraphWindow(unsigned long parent, int32_t width, int32_t height, Graph3D* graph,
                               CameraStore camera, const char* message)
    : graph_(graph), camera_(camera), width_(width < 1 ? 1 : width), height_(height < 1 ? 1 : height),
      parent_(parent) {
    if (message) std::strncpy(message_, message, sizeof message_ - 1);
    if (!camera_.azimuth || !camera_.elevation || !camera_.zoom) camera_ = CameraStore{};
    if (parent == 0) return;
    try {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        ownerDisplay_ = d;
        ownerGuard_ = std::make_unique<Guard>(d);
        XSetWindowAttributes set{};
        set.background_pixel = BlackPixel(d, DefaultScreen(d));
        const Window outer = XCreateWindow(d, parent, 0, 0, static_cast<unsigned>(width_),
                                           static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWBackPixel, &set);
        // The size the UI would like, for hosts that read it from the
        // window rather than from ui:resize.
        if (XSizeHints* hints = XAllocSizeHints()) {
            hints->flags = PBaseSize | PMinSize;
            hints->base_width = width_;
            hints->base_height = height_;
            hints->min_width = 160;
            hints->min_height = 120;
            XSetWMNormalHints(d, outer, hints);
            XFree(hints);
        }
        XMapWindow(d, outer);
        // The window exists on the server before the host gets its id; a
        // parent that is no window leaves no window of ours.
        XSync(d, False);
        if (ownerGuard_->errors() != 0) {
            XDestroyWindow(d, outer);
            XSync(d, False);
            return;
        }
        outer_ = outer;
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return;
        thread_ = std::thread(&X11GraphWindow::renderThreadMain, this);
    } catch (...) {
        // No thread: the window stays black (or is not there at all).
    }
}

X11GraphWindow::~X11GraphWindow() {
    stop_.store(true);
    if (wake_ >= 0) {
        const uint64_t one = 1;
        // The thread also looks at stop_ every period: a lost wake-up only
        // makes the stop slower.
        (void)!write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
    if (auto* d = static_cast<Display*>(ownerDisplay_)) {
        if (outer_) XDestroyWindow(d, outer_);
        XSync(d, False);
        ownerGuard_.reset();
        XCloseDisplay(d);
    }
}

void X11GraphWindow::resize(int32_t width, int32_t height) {
    auto* d = static_cast<Display*>(ownerDisplay_);
    if (!d || !outer_ || width < 1 || height < 1) return;
    XResizeWindow(d, outer_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(d);
}

void X11GraphWindow::renderThreadMain() {
    // Named for whoever looks at the host's threads (top, the benchmark).
    pthread_setname_np(pthread_self(), "tamrisk-render");
    try {
        Connection c;
        // Xvfb now and then refuses a connection for a moment after many
        // closed: this thread may wait for it.
        for (int tries = 0; !c.display && tries < 10 && !stop_.load(); ++tries) {
            c.display = XOpenDisplay(nullptr);
            if (!c.display) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (c.display) {
            {
                X11ErrorGuard guard(c.display);
                // The parent's size is the window's: a host that resizes
                // its parent (a plug or a frame) resizes the graph with it.
                XSelectInput(c.display, parent_, StructureNotifyMask);
                if (graph_)
                    runGraph(c);
                else
                    runMessage(c);
                // What failed on windows gone meets the guard, not the host.
                XSync(c.display, False);
            }
            XCloseDisplay(c.display);
        }
    } catch (...) {
        // The thread ends; the window keeps its last picture.
    }
    ended_.store(true);
}

namespace {

// The outer window takes the parent's size: the host sizes its parent (a
// plug, a frame) to what it gives the UI, and may have sized our window
// before it did.
void fitToParent(Display* d, Window parent, Window outer, int32_t outerWidth, int32_t outerHeight) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, parent, &root, &x, &y, &w, &h, &border, &depth)) return;
    if (static_cast<int32_t>(w) != outerWidth || static_cast<int32_t>(h) != outerHeight) XResizeWindow(d, outer, w, h);
}

// Waits until the X connection has input, the owner asks to stop, or
// `until` has come.
void waitForInput(Display* d, int wake, Clock::time_point until) {
    if (XPending(d) > 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}};
    poll(fds, 2, left < 0 ? 0 : static_cast<int>(left) + 1);
}

}  // namespace

void X11GraphWindow::runGraph(Connection& c) {
    Display* d = c.display;
    Graph3D& graph = *graph_;
    XWindowAttributes outer{};
    if (!XGetWindowAttributes(d, outer_, &outer)) return;
    XSelectInput(d, outer_, StructureNotifyMask);
    GlxWindow gl;
    const long events = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
    if (!createGlxWindow(d, outer_, outer.width, outer.height, events, gl)) return;

    fitToParent(d, parent_, outer_, outer.width, outer.height);
    int32_t w = outer.width, h = outer.height;
    graph.width.store(w);
    graph.height.store(h);
    graph.initGl(w, h);
    if (camera_.zoom) {
        graph.camera.azimuth.store(camera_.azimuth->load());
        graph.camera.elevation.store(camera_.elevation->load());
        graph.camera.zoom.store(camera_.zoom->load());
        // The projection follows the eye distance of the stored zoom.
        graph.resizeViewport(w, h);
    }

    bool alive = true;
    bool full = true;
    Clock::time_point next = Clock::now();
    while (alive && !stop_.load()) {
        waitForInput(d, wake_, next);
        bool cameraMoved = false;
        while (alive && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            switch (e.type) {
            case ConfigureNotify: {
                const XConfigureEvent& ce = e.xconfigure;
                if (ce.window == parent_ && (ce.width != outer.width || ce.height != outer.height)) {
                    XResizeWindow(d, outer_, static_cast<unsigned>(ce.width), static_cast<unsigned>(ce.height));
                } else if (ce.window == outer_) {
                    outer.width = ce.width;
                    outer.height = ce.height;
                    XResizeWindow(d, gl.window, static_cast<unsigned>(ce.width), static_cast<unsigned>(ce.height));
                    fitToParent(d, parent_, outer_, outer.width, outer.height);
                } else if (ce.window == gl.window && (ce.width != w || ce.height != h)) {
                    w = ce.width;
                    h = ce.height;
                    graph.width.store(w);
                    graph.height.store(h);
                    graph.resizeViewport(w, h);
                    full = true;
                }
                break;
            }
            case Expose:
                if (e.xexpose.count == 0) full = true;
                break;
            case DestroyNotify:
                // The host took the window away (with its parent): nothing
                // is drawn into it any more.
                if (e.xdestroywindow.window == gl.window || e.xdestroywindow.window == outer_ ||
                    e.xdestroywindow.window == parent_)
                    alive = false;
                break;
            case ButtonPress:
                if (e.xbutton.button == Button1) {
                    graph.camera.dragButtons |= 2;
                    graph.camera.mouseX = e.xbutton.x;
                    graph.camera.mouseY = e.xbutton.y;
                } else if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                    // Up is away from the user: closer, as the Win32 wheel.
                    graph.wheelZoom(e.xbutton.button == Button4 ? kWheelNotch : -kWheelNotch);
                    cameraMoved = true;
                }
                break;
            case MotionNotify:
                if (graph.camera.dragButtons != 0) {
                    graph.camera.lastMouseX = graph.camera.mouseX;
                    graph.camera.lastMouseY = graph.camera.mouseY;
                    graph.camera.mouseX = e.xmotion.x;
                    graph.camera.mouseY = e.xmotion.y;
                    graph.dragRotate(graph.camera.lastMouseX, graph.camera.lastMouseY, graph.camera.mouseX,
                                     graph.camera.mouseY);
                    cameraMoved = true;
                }
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1) graph.camera.dragButtons = 0;
                break;
            default:
                break;
            }
        }
        if (!alive || stop_.load()) break;
        if (cameraMoved && camera_.zoom) {
            camera_.azimuth->store(graph.camera.azimuth.load());
            camera_.elevation->store(graph.camera.elevation.load());
            camera_.zoom->store(graph.camera.zoom.load());
        }
        const Clock::time_point now = Clock::now();
        const bool tick = now >= next;
        if (!(tick || full || cameraMoved)) continue;
        if (tick) next = now + kRedrawPeriod;
        // A redraw of our own keeps the picture when nothing on it changed;
        // a window the server exposed or resized needs a frame.
        graph.paintOnlyIfChanged = !full;
        full = false;
        const uint32_t before = graph.framesDrawn.load();
        try {
            graph.onPaint();
        } catch (...) {
            // Out of memory for the frame's copy: dropped like a frame that
            // meets a busy lock; the next one draws.
            graph.forgetPicture();
        }
        graph.paintOnlyIfChanged = false;
        if (graph.framesDrawn.load() != before) {
            glXSwapBuffers(d, gl.window);
            framesShown_.fetch_add(1);
        }
    }
    graph.releaseGl();
    destroyGlxWindow(gl);
}

void X11GraphWindow::runMessage(Connection& c) {
    Display* d = c.display;
    XSelectInput(d, outer_, ExposureMask | StructureNotifyMask);
    XWindowAttributes outer{};
    if (!XGetWindowAttributes(d, outer_, &outer)) return;
    const int screen = DefaultScreen(d);
    GC gc = XCreateGC(d, outer_, 0, nullptr);
    XSetForeground(d, gc, WhitePixel(d, screen));
    auto draw = [&] {
        XClearWindow(d, outer_);
        int32_t y = 28;
        const char* line = message_;
        while (*line) {
            const char* end = std::strchr(line, '\n');
            const int n = end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
            XDrawString(d, outer_, gc, 16, y, line, n);
            y += 18;
            line += n;
            if (*line == '\n') ++line;
        }
        XFlush(d);
        framesShown_.fetch_add(1);
    };
    fitToParent(d, parent_, outer_, outer.width, outer.height);
    // The window was mapped before this connection asked for its exposures.
    draw();
    bool alive = true;
    while (alive && !stop_.load()) {
        waitForInput(d, wake_, Clock::now() + kRedrawPeriod);
        while (alive && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == Expose && e.xexpose.count == 0) {
                draw();
            } else if (e.type == ConfigureNotify && e.xconfigure.window == parent_) {
                XResizeWindow(d, outer_, static_cast<unsigned>(e.xconfigure.width),
                              static_cast<unsigned>(e.xconfigure.height));
            } else if (e.type == ConfigureNotify && e.xconfigure.window == outer_) {
                outer.width = e.xconfigure.width;
                outer.height = e.xconfigure.height;
                fitToParent(d, parent_, outer_, outer.width, outer.height);
            } else if (e.type == DestroyNotify &&
                       (e.xdestroywindow.window == outer_ || e.xdestroywindow.window == parent_)) {
                alive = false;
            }
        }
    }
    XFreeGC(d, gc);
}

}  // namespace tamrisk
