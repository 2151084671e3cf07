// What the teardown and window tests watch of a live graph from this
// program, in the same process: the plug-in object's graph record (same
// headers, same compiler), the render thread's end, and the graph window's
// messages through a subclass that runs on the render thread.
#pragma once

#include <atomic>

#include "frame/PlugIn.h"
#include "graph3d/Graph3D.h"
#include "host/Host.h"

namespace itest {

inline tamrisk::PlugIn* plugInOf(void* effect) {
    return static_cast<tamrisk::PlugIn*>(static_cast<tamrisk::KVEffect*>(effect));
}

inline tamrisk::Graph3D* graphOf(void* effect) { return plugInOf(effect)->graph(); }

// Pumps this thread's messages until done() or the time is up.
template <typename Done>
bool pumpUntil(Done done, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > milliseconds) return false;
        host::pumpMessages(5);
    }
    return true;
}

// The graph window once its context is made (the camera defaults are set
// then), or null after 5 s.
inline HWND waitForGraphWindow(HWND dialog, const tamrisk::Graph3D* graph) {
    HWND window = nullptr;
    pumpUntil(
        [&] {
            window = FindWindowExA(dialog, nullptr, "GRAPH0", nullptr);
            return window && graph->zoom.load() != 0;
        },
        5000);
    return window && graph->zoom.load() != 0 ? window : nullptr;
}

// The render thread seen from outside the plug-in.
class ThreadWatch {
public:
    explicit ThreadWatch(uint32_t threadId)
        : thread_(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, threadId)) {}
    ~ThreadWatch() {
        if (thread_) CloseHandle(thread_);
    }
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    bool valid() const { return thread_ != nullptr; }
    bool endsWithin(DWORD milliseconds) const {
        return thread_ && WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
    }
    DWORD exitCode() const {
        DWORD code = STILL_ACTIVE;
        if (thread_) GetExitCodeThread(thread_, &code);
        return code;
    }

private:
    HANDLE thread_;
};

// A subclass of the graph window. kSentinel marks "everything posted
// before me has been handled"; kStall keeps the render thread busy for
// wParam milliseconds, as a driver call that does not come back would.
class GraphSpy {
public:
    static constexpr UINT kSentinel = WM_APP + 0x77;
    static constexpr UINT kStall = WM_APP + 0x78;

    explicit GraphSpy(HWND window) : window_(window) {
        SetPropA(window, kProperty, this);
        original_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
        // Every graph window has the class's one procedure.
        if (original_) graphProc() = original_;
    }
    ~GraphSpy() {
        // The window may be gone with its thread. The subclass stays (this
        // program's procedure, valid for its life) and finds no spy.
        if (IsWindow(window_)) RemovePropA(window_, kProperty);
    }
    GraphSpy(const GraphSpy&) = delete;
    GraphSpy& operator=(const GraphSpy&) = delete;

    bool installed() const { return original_ != nullptr; }

    // Waits (pumping this thread) until the render thread has handled what
    // was posted to it so far.
    bool settle(DWORD milliseconds = 3000) {
        const int before = sentinels_.load();
        if (!PostMessageA(window_, kSentinel, 0, 0)) return false;
        return pumpUntil([&] { return sentinels_.load() > before; }, milliseconds);
    }

    std::atomic<int> paints{0};

private:
    static constexpr const char* kProperty = "itest.GraphSpy";
    static WNDPROC& graphProc() {
        static WNDPROC original = nullptr;
        return original;
    }

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* spy = static_cast<GraphSpy*>(GetPropA(window, kProperty));
        if (message == kSentinel) {
            if (spy) ++spy->sentinels_;
            return 0;
        }
        if (message == kStall) {
            Sleep(static_cast<DWORD>(wParam));
            return 0;
        }
        if (spy && message == WM_PAINT) ++spy->paints;
        if (message == WM_NCDESTROY) RemovePropA(window, kProperty);
        return CallWindowProcA(graphProc(), window, message, wParam, lParam);
    }

    HWND window_;
    WNDPROC original_ = nullptr;
    std::atomic<int> sentinels_{0};
};

}  // namespace itest
