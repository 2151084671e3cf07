// What the teardown and window tests watch of a live graph from this
// program, in the same process: the plug-in object's graph record (same
// headers, same compiler), the render thread's end, and the graph window's
// messages through a subclass that runs on the render thread.
#pragma once

#include <atomic>
#include <cstring>

#include "frame/PlugIn.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "hostkit/ImportSlots.h"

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
            return window && graph->camera.zoom.load() != 0;
        },
        5000);
    return window && graph->camera.zoom.load() != 0 ? window : nullptr;
}

// The effect's graph window as waitForGraphWindow finds it, with its dialog
// shown (not activated) once there is one, as a host opens an editor.
inline HWND shownGraphWindow(host::EffectProxy& fx, const tamrisk::Graph3D* graph) {
    HWND dialog = static_cast<HWND>(fx.getWindow());
    HWND window = waitForGraphWindow(dialog, graph);
    if (window) ShowWindow(dialog, SW_SHOWNOACTIVATE);
    return window;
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

// Frames that reach the screen, counted per graph window where the DLL
// hands them to the window system: its imports of SetDIBitsToDevice (the
// copy into the window under Wine) and SwapBuffers (the window's own
// context elsewhere) are pointed at counters for as long as this object
// lives. Windows are watched from watch() on; one object at a
// time.
class PresentCounter {
public:
    static constexpr int kMaxWindows = 32;

    explicit PresentCounter(HMODULE dll)
        : slot_(host::importSlot(dll, "gdi32.dll", "SetDIBitsToDevice")),
          swapSlot_(host::importSlot(dll, "gdi32.dll", "SwapBuffers")) {
        self() = this;
        original_ = host::replaceSlot(slot_, reinterpret_cast<void*>(&counted));
        originalSwap_ = host::replaceSlot(swapSlot_, reinterpret_cast<void*>(&countedSwap));
    }
    ~PresentCounter() {
        host::replaceSlot(slot_, original_);
        host::replaceSlot(swapSlot_, originalSwap_);
        self() = nullptr;
    }
    PresentCounter(const PresentCounter&) = delete;
    PresentCounter& operator=(const PresentCounter&) = delete;

    bool installed() const { return slot_ != nullptr && swapSlot_ != nullptr; }

    // Index of the window's counter, or -1 when all are taken.
    int watch(HWND window) {
        const int i = used_.fetch_add(1);
        if (i >= kMaxWindows) return -1;
        windows_[i].store(window);
        return i;
    }
    int presents(int index) const { return index >= 0 ? counts_[index].load() : 0; }

private:
    using SetDIBitsFn = int(WINAPI*)(HDC, int, int, DWORD, DWORD, int, int, UINT, UINT, const void*,
                                     const BITMAPINFO*, UINT);

    static PresentCounter*& self() {
        static PresentCounter* current = nullptr;
        return current;
    }

    using SwapBuffersFn = BOOL(WINAPI*)(HDC);

    void count(HDC dc) {
        HWND window = WindowFromDC(dc);
        const int n = used_.load() < kMaxWindows ? used_.load() : kMaxWindows;
        for (int i = 0; i < n; ++i)
            if (windows_[i].load() == window) ++counts_[i];
    }

    static int WINAPI counted(HDC dc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start,
                              UINT lines, const void* bits, const BITMAPINFO* info, UINT use) {
        PresentCounter* c = self();
        if (c) c->count(dc);
        auto original = reinterpret_cast<SetDIBitsFn>(c ? c->original_ : nullptr);
        return original ? original(dc, x, y, w, h, sx, sy, start, lines, bits, info, use) : 0;
    }

    static BOOL WINAPI countedSwap(HDC dc) {
        PresentCounter* c = self();
        if (c) c->count(dc);
        auto original = reinterpret_cast<SwapBuffersFn>(c ? c->originalSwap_ : nullptr);
        return original ? original(dc) : FALSE;
    }

    void** slot_ = nullptr;
    void** swapSlot_ = nullptr;
    void* original_ = nullptr;
    void* originalSwap_ = nullptr;
    std::atomic<int> used_{0};
    std::atomic<HWND> windows_[kMaxWindows] = {};
    std::atomic<int> counts_[kMaxWindows] = {};
};

}  // namespace itest
