// The graph in an X11 window: a child of a host's window drawn by a render
// thread of its own, as the Win32 graph window is drawn — the same frame,
// camera, mouse (drag turns, wheel zooms), labels and colours.
//
// Threads: the owner (a host's UI thread) constructs, resizes and destroys
// it and never waits for a frame: it has an X connection of its own for
// the outer window, and the render thread another for everything else.
// The render thread is the only one that calls OpenGL and that touches
// the graph's camera and GL state while it runs; it takes the graph lock
// only for the frame's copy and the paint's limits, as on Windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "graph3d/Graph3D.h"

namespace tamrisk {

// Where the camera is kept while no window shows the graph (the plug-in's
// saved view): read when the window opens, written as the mouse turns and
// zooms. All three or none.
struct CameraStore {
    std::atomic<double>* azimuth = nullptr;
    std::atomic<double>* elevation = nullptr;
    std::atomic<double>* zoom = nullptr;
};

class X11GraphWindow {
public:
    // A window of width x height inside `parent` (an X window id on the
    // default display), following the parent's size. With a graph it draws
    // the graph; without one it shows `message` and draws nothing else.
    // Never throws; window() is 0 when it could not be made.
    X11GraphWindow(unsigned long parent, int32_t width, int32_t height, Graph3D* graph, CameraStore camera,
                   const char* message);
    // Stops and joins the render thread (which lets go of the context and
    // its window first), then destroys the outer window. Safe when the
    // host destroyed the parent, and with it our windows, before.
    ~X11GraphWindow();
    X11GraphWindow(const X11GraphWindow&) = delete;
    X11GraphWindow& operator=(const X11GraphWindow&) = delete;

    // The outer window, the UI's widget for the host.
    unsigned long window() const { return outer_; }
    // The host's thread: a new size for the outer window (the render
    // thread follows it).
    void resize(int32_t width, int32_t height);

    // For tests and benchmarks: frames put on the screen, and whether the
    // render thread ended on its own (its window gone or never made).
    uint32_t framesShown() const { return framesShown_.load(); }
    bool renderThreadEnded() const { return ended_.load(); }

private:
    struct Connection;
    void renderThreadMain();
    void runGraph(Connection& c);
    void runMessage(Connection& c);

    Graph3D* graph_;
    CameraStore camera_;
    char message_[256] = {};
    int32_t width_, height_;
    unsigned long parent_;
    unsigned long outer_ = 0;
    void* ownerDisplay_ = nullptr;  // Display* of the owner's connection
    struct Guard;
    std::unique_ptr<Guard> ownerGuard_;
    int wake_ = -1;  // eventfd: the owner's stop
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<uint32_t> framesShown_{0};
    std::thread thread_;
};

}  // namespace tamrisk
