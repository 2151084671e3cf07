// The window side of a graph (Windows only): the handles its render thread
// makes and the state of its window, context and driver turns. The graph
// holds one from construction to destruction; the platform-free code never
// sees it.
#pragma once

#include <atomic>
#include <cstdint>

#include "graph3d/Graph3D.h"

namespace tamrisk {

struct GraphWindow {
    // Window system handles, opaque here; only the platform files cast them
    // (HINSTANCE, HWND, HANDLE, HDC, HGLRC).
    void* instance = nullptr;
    // Written once by the render thread when the window is created and
    // cleared when it is gone; other threads read it with an acquire load
    // (Graph3D::windowHandle).
    void* window = nullptr;
    void* parentWindow = nullptr;
    void* thread = nullptr;
    uint32_t threadId = 0;
    void* deviceContext = nullptr;
    void* glContext = nullptr;
    int32_t originX = 0, originY = 0;  // the window's place in its parent

    // Set by the destructor before it posts the stop: a render thread that
    // is still creating its window (and so has nowhere to receive the stop
    // yet) ends as soon as the window exists.
    std::atomic<bool> stopRequested{false};

    // Where the window's own GL never reaches the screen, the offscreen
    // context and the copy into the window (ScreenCopy_win32.h); null where
    // the window has its own context. Render thread only.
    void* screenCopy = nullptr;
    // Where graphs take turns in the driver, a size change reaches the
    // context at the next frame, in that frame's turn, instead of in the
    // size handler. Render thread only.
    bool viewportPending = false;
    // Where graphs take turns in the driver, the context is made in the
    // graph's first frame, in that frame's turn: the window's creation (and
    // the host's LoadEffect behind it) waits for no other graph's frame.
    // Render thread only.
    bool contextPending = false;
    // The longest wait of this graph's driver work for its turn, in
    // microseconds (DriverTurn_win32.h); any thread reads it.
    std::atomic<uint32_t> longestTurnWaitUs{0};
    // Set by the render thread once it no longer touches the graph: what
    // it still releases (a context that waits for its turn in the driver)
    // is its own from then on, and the owner need not wait for it.
    std::atomic<bool> renderThreadLetGo{false};

    // What became of the window: 0 while the render thread is still making
    // it, 1 once it has its context and GL state (or, where graphs take
    // turns in the driver, its pixel format, the context following in the
    // first turn: contextPending), -1 when it cannot have them (no class,
    // no window, no pixel format or context, or too many graphs in the
    // process).
    std::atomic<int32_t> windowState{0};
};

// Inline: the tests that read a graph inside the plug-in's library link
// none of the graph's code.
inline void* Graph3D::windowHandle() const { return __atomic_load_n(&window_->window, __ATOMIC_ACQUIRE); }

}  // namespace tamrisk
