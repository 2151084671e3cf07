// The host's UI thread never waits for a render thread. One render thread
// is held fast inside its frame — at the graph lock, inside the driver's
// calls, inside the copy to the screen — and every call a host makes on its
// UI thread around the dialogs (activation, focus, show, hide, move,
// resize, close, loading and unloading other instances) still returns at
// once. Keyboard focus stays on the dialog, and the pointer still turns
// and zooms the graph through it.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "hostkit/EffectProxy.h"
#include "hostkit/ImportSlots.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using tamrisk::Graph3D;

// The goal is 50 ms; the check leaves room for a loaded 2-core machine.
constexpr double kBoundMs = 200.0;
// Longest a stall lasts when the test does not end it (a call that waits
// for the stalled thread then shows as taking about this long).
constexpr DWORD kStallLimitMs = 3000;

double nowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

enum class StallAt { GraphLock, DriverCalls, ScreenCopy };

// Where a render thread is held: the library's own calls of glFlush (in a
// frame's drawing, inside the driver's turn) and of SetDIBitsToDevice (the
// copy of a frame into its window) are pointed at stand-ins that wait, on
// the armed thread and at the armed place only, until released.
struct Stall {
    std::atomic<DWORD> thread{0};  // the render thread to hold; 0: none
    std::atomic<StallAt> at{StallAt::GraphLock};
    std::atomic<bool> inside{false};
    HANDLE released = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    void holdHere(StallAt here) {
        DWORD armed = GetCurrentThreadId();
        if (at.load() != here || !thread.compare_exchange_strong(armed, 0)) return;
        inside = true;
        WaitForSingleObject(released, kStallLimitMs);
        inside = false;
    }
};
Stall gStall;

using GlFlushFn = void(WINAPI*)();
using SetDIBitsFn = int(WINAPI*)(HDC, int, int, DWORD, DWORD, int, int, UINT, UINT, const void*,
                                 const BITMAPINFO*, UINT);
void* gGlFlush = nullptr;
void* gSetDIBits = nullptr;

void WINAPI heldGlFlush() {
    gStall.holdHere(StallAt::DriverCalls);
    reinterpret_cast<GlFlushFn>(gGlFlush)();
}

int WINAPI heldSetDIBits(HDC dc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start,
                         UINT lines, const void* bits, const BITMAPINFO* info, UINT use) {
    gStall.holdHere(StallAt::ScreenCopy);
    return reinterpret_cast<SetDIBitsFn>(gSetDIBits)(dc, x, y, w, h, sx, sy, start, lines, bits,
                                                     info, use);
}

const char* nameOf(StallAt at) {
    switch (at) {
        case StallAt::GraphLock: return "at the graph lock";
        case StallAt::DriverCalls: return "inside the driver's calls";
        case StallAt::ScreenCopy: return "inside the copy to the screen";
    }
    return "?";
}

// Holds a graph's lock on a thread of its own until released.
class LockHolder {
public:
    explicit LockHolder(Graph3D& graph) : graph_(graph) {
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
        while (thread_ && !holding_.load()) Sleep(1);
    }
    ~LockHolder() {
        SetEvent(release_);
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(release_);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release() { SetEvent(release_); }

private:
    static DWORD WINAPI run(LPVOID p) {
        auto* h = static_cast<LockHolder*>(p);
        h->graph_.lock.lock();
        h->holding_ = true;
        WaitForSingleObject(h->release_, kStallLimitMs);
        h->graph_.lock.unlock();
        return 0;
    }

    Graph3D& graph_;
    HANDLE release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread_ = nullptr;
    std::atomic<bool> holding_{false};
};

struct Shown {
    void* effect = nullptr;
    Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    HWND window = nullptr;
    std::unique_ptr<itest::GraphSpy> spy;
};

// Real pointer input, as the window system delivers a user's: positions in
// screen pixels.
void pointerTo(POINT p) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((p.x * 65536 + w / 2) / w);
    in.mi.dy = static_cast<LONG>((p.y * 65536 + h / 2) / h);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
}

void pointerButton(bool down) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

void wheelNotch(int delta) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.mouseData = static_cast<DWORD>(delta);
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    SendInput(1, &in, sizeof in);
}

void keyStroke(WORD key) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = key;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof in[0]);
}

// Key presses that reach a graph window, counted in front of its procedure
// (one window at a time; the subclass stays for the program's life).
std::atomic<int> gGraphKeys{0};
WNDPROC gBeforeKeyCount = nullptr;

LRESULT CALLBACK keyCountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) ++gGraphKeys;
    return CallWindowProcA(gBeforeKeyCount, window, message, wParam, lParam);
}

// Key presses that reach a dialog (the same way, for one dialog).
std::atomic<int> gDialogKeys{0};
WNDPROC gBeforeDialogKeyCount = nullptr;

LRESULT CALLBACK dialogKeyCountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) ++gDialogKeys;
    return CallWindowProcA(gBeforeDialogKeyCount, window, message, wParam, lParam);
}

POINT graphPoint(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    return p;
}

class HostUiThreadTest : public itest::HostTest {
protected:
    static constexpr size_t kShown = 3;

    void SetUp() override {
        HostTest::SetUp();
        HMODULE dll = itest::library().module();
        flushSlot = host::importSlot(dll, "opengl32.dll", "glFlush");
        dibSlot = host::importSlot(dll, "gdi32.dll", "SetDIBitsToDevice");
        ASSERT_TRUE(flushSlot && dibSlot) << "the DLL imports no glFlush or SetDIBitsToDevice";
        gGlFlush = host::replaceSlot(flushSlot, reinterpret_cast<void*>(&heldGlFlush));
        gSetDIBits = host::replaceSlot(dibSlot, reinterpret_cast<void*>(&heldSetDIBits));
        for (size_t i = 0; i < kShown; ++i) ASSERT_TRUE(show(i));
        host::pumpMessages(100);
        for (Shown& s : shown) ASSERT_TRUE(s.spy->settle());
    }

    void TearDown() override {
        SetEvent(gStall.released);
        gStall.thread = 0;
        for (Shown& s : shown) {
            s.spy.reset();
            if (s.effect) itest::library().unloadEffect(s.effect);
        }
        shown.clear();
        host::replaceSlot(flushSlot, gGlFlush);
        host::replaceSlot(dibSlot, gSetDIBits);
        ResetEvent(gStall.released);
    }

    // Loads instance i (in its place among the shown ones) and shows its
    // dialog.
    bool show(size_t i) {
        Shown s;
        s.effect = load();
        if (!s.effect) return false;
        s.graph = itest::graphOf(s.effect);
        s.dialog = static_cast<HWND>(host::EffectProxy(s.effect).getWindow());
        s.window = itest::waitForGraphWindow(s.dialog, s.graph);
        if (!s.window) return false;
        s.spy = std::make_unique<itest::GraphSpy>(s.window);
        // The first two side by side low on the screen, above every other
        // program's windows (other tests run beside this one on the same
        // display), so that the pointer lands where it is sent.
        const POINT at = i == 0 ? POINT{20, 580} : i == 1 ? POINT{660, 580} : POINT{340, 40};
        SetWindowPos(s.dialog, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        ShowWindow(s.dialog, SW_SHOWNOACTIVATE);
        if (i < shown.size())
            shown[i] = std::move(s);
        else
            shown.push_back(std::move(s));
        return true;
    }

    // A left click into a graph window, as a user makes it
    // (A quarter in from its corner: a drag from the middle right after it
    // is no double click.)
    void clickGraph(const Shown& s) {
        RECT r{};
        GetClientRect(s.window, &r);
        pointerTo(graphPoint(s.window, r.right / 4, r.bottom / 4));
        host::pumpMessages(30);
        pointerButton(true);
        host::pumpMessages(30);
        pointerButton(false);
        host::pumpMessages(60);
    }

    // Holds the graph's render thread at `at` in a frame it is asked for;
    // false when it did not get there.
    bool stall(Shown& s, StallAt at, std::unique_ptr<LockHolder>& lockHolder) {
        if (at == StallAt::GraphLock) {
            lockHolder = std::make_unique<LockHolder>(*s.graph);
        } else {
            gStall.at = at;
            gStall.thread = s.graph->windowSide().threadId;
        }
        const int paints = s.spy->paints.load();
        // A new camera makes a new picture: the frame goes all the way
        // through its drawing and its copy to the screen.
        s.graph->camera.zoom.store(s.graph->camera.zoom.load() + 0.1);
        InvalidateRect(s.window, nullptr, FALSE);
        if (at == StallAt::GraphLock)
            return itest::pumpUntil([&] { return s.spy->paints.load() > paints; }, 3000);
        return itest::pumpUntil([&] { return gStall.inside.load(); }, 3000);
    }

    std::vector<Shown> shown;
    void** flushSlot = nullptr;
    void** dibSlot = nullptr;
};

// One call of the host's, made during a stall; `prepare` sets the scene
// before the stall, `after` tidies up after it.
struct HostCall {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> call;
    std::function<void()> after;
    // Made and given back in the driver's turn (a render thread's set-up
    // and release), which a render thread held inside the driver's calls
    // keeps: the turn's own matter, not the window system's.
    bool takesDriverTurn = false;
    // Shows the held dialog anew: its graph window must be painted again
    // once its thread is free (it cannot be at once).
    bool showsHeldGraph = false;
};

TEST_F(HostUiThreadTest, NoCallOnTheHostsThreadWaitsForAStalledRenderThread) {
    Shown& held = shown[0];
    Shown& other = shown[1];
    const auto resize = [](HWND d, int by) {
        RECT r{};
        GetWindowRect(d, &r);
        SetWindowPos(d, nullptr, 0, 0, r.right - r.left + by, r.bottom - r.top + by,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    const auto move = [](HWND d, int by) {
        RECT r{};
        GetWindowRect(d, &r);
        SetWindowPos(d, nullptr, r.left + by, r.top + by, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    const auto activate = [](HWND d) {
        return [d] {
            ShowWindow(d, SW_SHOW);
            SetActiveWindow(d);
        };
    };
    const auto nothing = [] {};
    void* extra = nullptr;
    const std::vector<HostCall> calls = {
        {"SetActiveWindow to another dialog", activate(held.dialog), [&] { SetActiveWindow(other.dialog); }, nothing},
        {"SetActiveWindow to the held dialog", activate(other.dialog), [&] { SetActiveWindow(held.dialog); }, nothing},
        {"SetFocus to another dialog", activate(held.dialog), [&] { SetFocus(other.dialog); }, nothing},
        {"SetFocus to the held dialog", activate(other.dialog), [&] { SetFocus(held.dialog); }, nothing},
        {"ShowWindow hiding the active held dialog", activate(held.dialog), [&] { ShowWindow(held.dialog, SW_HIDE); },
         nothing},
        {"ShowWindow hiding, then showing the held dialog", activate(held.dialog),
         [&] {
             ShowWindow(held.dialog, SW_HIDE);
             ShowWindow(held.dialog, SW_SHOW);
         },
         nothing, false, true},
        {"SetWindowPos moving the held dialog", activate(held.dialog), [&] { move(held.dialog, 16); }, nothing},
        {"SetWindowPos resizing the held dialog", activate(held.dialog), [&] { resize(held.dialog, 24); }, nothing},
        {"SetWindowPos moving another dialog", activate(held.dialog), [&] { move(other.dialog, 16); }, nothing},
        {"SetWindowPos resizing another dialog", activate(held.dialog), [&] { resize(other.dialog, 24); }, nothing},
        {"ShowWindow hiding, then showing and UpdateWindow of the held dialog", activate(held.dialog),
         [&] {
             ShowWindow(held.dialog, SW_HIDE);
             ShowWindow(held.dialog, SW_SHOW);
             UpdateWindow(held.dialog);
         },
         nothing, false, true},
        {"ShowWindow hiding another dialog", activate(other.dialog), [&] { ShowWindow(other.dialog, SW_HIDE); },
         nothing},
        {"ShowWindow hiding, then showing another dialog", activate(other.dialog),
         [&] {
             ShowWindow(other.dialog, SW_HIDE);
             ShowWindow(other.dialog, SW_SHOW);
         },
         nothing},
        // The dialog has the focus: the keys come to its thread, which the
        // window system delivers them on (the wheel goes to the window under
        // the pointer under Wine, to the focus elsewhere).
        {"a key stroke into the held dialog, served by its thread", activate(held.dialog),
         [&] {
             keyStroke('Q');
             host::pumpMessages(50);
         },
         nothing},
        // Input for the held graph's window (the pointer moving over it)
        // holds back none of the input for the dialog's thread.
        {"a key stroke into the held dialog after the pointer moved over its graph",
         [&] {
             activate(held.dialog)();
             RECT r{};
             GetClientRect(held.window, &r);
             pointerTo(graphPoint(held.window, r.right / 3, r.bottom / 3));
         },
         [&] {
             RECT r{};
             GetClientRect(held.window, &r);
             pointerTo(graphPoint(held.window, r.right / 3 + 20, r.bottom / 3 + 10));
             host::pumpMessages(20);
             const int keys = gDialogKeys.load();
             keyStroke('Q');
             EXPECT_TRUE(itest::pumpUntil([&] { return gDialogKeys.load() > keys; }, 1000))
                 << "the key stroke did not reach the dialog";
         },
         nothing},
        {"a wheel message to the held dialog", activate(held.dialog),
         [&] { SendMessageA(held.dialog, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0); }, nothing},
        {"WM_CLOSE to the held dialog", activate(held.dialog), [&] { SendMessageA(held.dialog, WM_CLOSE, 0, 0); },
         nothing},
        {"SC_CLOSE to the held dialog", activate(held.dialog),
         [&] { SendMessageA(held.dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }, nothing},
        {"UnLoadEffect of another instance", [&] { ASSERT_TRUE(shown[2].effect || show(2)); },
         [&] {
             itest::library().unloadEffect(shown[2].effect);
             shown[2].effect = nullptr;
         },
         nothing, true},
        {"LoadEffect of a new instance", nothing, [&] { extra = load(); },
         [&] {
             EXPECT_NE(nullptr, extra);
             if (extra) itest::library().unloadEffect(extra);
             extra = nullptr;
         },
         true},
    };

    gBeforeDialogKeyCount = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(held.dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&dialogKeyCountingProc)));
    ASSERT_NE(nullptr, gBeforeDialogKeyCount);
    for (StallAt at : {StallAt::GraphLock, StallAt::DriverCalls, StallAt::ScreenCopy}) {
        SCOPED_TRACE(nameOf(at));
        for (const HostCall& c : calls) {
            if (c.takesDriverTurn && at == StallAt::DriverCalls) continue;
            SCOPED_TRACE(c.name);
            itest::Watchdog dog(c.name, 30000);
            c.prepare();
            if (HasFatalFailure()) return;
            host::pumpMessages(30);
            std::unique_ptr<LockHolder> lockHolder;
            ASSERT_TRUE(stall(held, at, lockHolder)) << "the render thread did not reach its stall";
            host::pumpMessages(30);
            const double stallStart = nowMs();
            const double start = nowMs();
            c.call();
            const double took = nowMs() - start;
            std::printf("render thread held %s: %s took %.1f ms\n", nameOf(at), c.name, took);
            EXPECT_LE(took, kBoundMs) << c.name;
            host::pumpMessages(20);
            // Still held: the call was made during the stall.
            EXPECT_LT(nowMs() - stallStart, kStallLimitMs - 500.0);
            EXPECT_NE(GetFocus(), held.window) << "the held graph window has the keyboard focus";
            const int paints = held.spy->paints.load();
            if (lockHolder) lockHolder->release();
            SetEvent(gStall.released);
            lockHolder.reset();
            ASSERT_TRUE(itest::pumpUntil([&] { return !gStall.inside.load(); }, 3000));
            gStall.thread = 0;
            ResetEvent(gStall.released);
            ASSERT_TRUE(held.spy->settle()) << "the held graph did not come back";
            if (c.showsHeldGraph) {
                EXPECT_TRUE(itest::pumpUntil([&] { return held.spy->paints.load() > paints; }, 3000))
                    << "the graph window of the dialog shown again was not painted";
            }
            c.after();
        }
    }
}


// The pointer works on the graph as a user's hand does: a click leaves the
// keyboard focus with the dialog's thread, a drag turns the camera by its
// angle per pixel, and a wheel notch zooms by one step, whether the dialog
// came active by the click or by the host.
TEST_F(HostUiThreadTest, TheDialogKeepsTheFocusAndThePointerStillTurnsAndZooms) {
    Shown& s = shown[0];
    itest::Watchdog dog("the pointer test", 60000);
    const DWORD renderThread = s.graph->windowSide().threadId;
    const auto focusOffTheGraph = [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        const HWND focus = GetFocus();
        EXPECT_NE(s.window, focus) << "the graph window has the keyboard focus";
        if (focus) {
            EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(focus, nullptr));
        }
        if (GetGUIThreadInfo(renderThread, &info)) {
            EXPECT_NE(s.window, info.hwndFocus);
        }
    };

    clickGraph(s);
    EXPECT_EQ(s.dialog, GetActiveWindow()) << "a click into the graph activates its dialog";
    focusOffTheGraph();

    RECT client{};
    GetClientRect(s.window, &client);
    const int w = s.graph->width.load(), h = s.graph->height.load();
    ASSERT_GT(w, 8);
    ASSERT_GT(h, 8);
    // Each from a point of its own: a press where the last one was, soon
    // after it, is a double click.
    struct Drag {
        const char* name;
        int x, y, dx, dy;
    };
    for (const Drag& d : {Drag{"to the right and down", client.right / 2, client.bottom / 2, w / 8, h / 10},
                          Drag{"to the left and up", client.right * 2 / 3, client.bottom * 2 / 3, -w / 6, -h / 12},
                          Drag{"out of the window to the left", client.right / 3, client.bottom / 2, -w / 2, h / 20}}) {
        SCOPED_TRACE(d.name);
        const double azimuth = s.graph->camera.azimuth.load(), elevation = s.graph->camera.elevation.load();
        pointerTo(graphPoint(s.window, d.x, d.y));
        host::pumpMessages(30);
        POINT from{};
        GetCursorPos(&from);
        pointerButton(true);
        host::pumpMessages(30);
        for (int step = 1; step <= 4; ++step) {
            pointerTo(POINT{from.x + d.dx * step / 4, from.y + d.dy * step / 4});
            host::pumpMessages(20);
        }
        POINT to{};
        GetCursorPos(&to);
        pointerButton(false);
        ASSERT_TRUE(s.spy->settle());
        host::pumpMessages(30);
        const double turned = s.graph->camera.azimuth.load() - azimuth;
        const double tilted = s.graph->camera.elevation.load() - elevation;
        // The azimuth is kept within one turn either way.
        EXPECT_NEAR(0.0, std::remainder(turned - (to.x - from.x) * 2.0 * 3.141592653589793 / w,
                                        2.0 * 3.141592653589793), 1e-9);
        EXPECT_NEAR((to.y - from.y) * 3.141592653589793 / h, tilted, 1e-9);
        EXPECT_NE(0.0, turned);
        EXPECT_EQ(0, s.graph->camera.dragButtons) << "the release ended the drag";
        focusOffTheGraph();
    }

    // The wheel, after a click and after the host activated the dialog.
    for (const bool byClick : {true, false}) {
        SCOPED_TRACE(byClick ? "active by a click" : "active by the host");
        if (byClick) {
            clickGraph(s);
        } else {
            SetActiveWindow(shown[1].dialog);
            host::pumpMessages(30);
            SetActiveWindow(s.dialog);
            host::pumpMessages(30);
        }
        pointerTo(graphPoint(s.window, client.right / 2, client.bottom / 2));
        host::pumpMessages(30);
        const double zoom = s.graph->camera.zoom.load();
        wheelNotch(WHEEL_DELTA);
        host::pumpMessages(30);
        ASSERT_TRUE(s.spy->settle());
        EXPECT_NEAR(zoom - 0.1, s.graph->camera.zoom.load(), 1e-12) << "a notch forward comes nearer by one step";
        wheelNotch(-WHEEL_DELTA);
        host::pumpMessages(30);
        ASSERT_TRUE(s.spy->settle());
        EXPECT_NEAR(zoom, s.graph->camera.zoom.load(), 1e-12) << "a notch back goes back";
        focusOffTheGraph();
    }

    // Where the window system gives the wheel to the window with the focus,
    // the dialog: it reaches the graph all the same.
    {
        const double zoom = s.graph->camera.zoom.load();
        SendMessageA(s.dialog, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
        ASSERT_TRUE(s.spy->settle());
        EXPECT_NEAR(zoom - 0.1, s.graph->camera.zoom.load(), 1e-12) << "a wheel notch given to the dialog";
    }

    // Key strokes go to the dialog, which has the focus, and on to the graph.
    gBeforeKeyCount = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(s.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&keyCountingProc)));
    ASSERT_NE(nullptr, gBeforeKeyCount);
    const int keys = gGraphKeys.load();
    keyStroke('Q');
    host::pumpMessages(30);
    ASSERT_TRUE(s.spy->settle());
    EXPECT_EQ(keys + 1, gGraphKeys.load()) << "a key stroke into the dialog reaches its graph window once";
}

}  // namespace
