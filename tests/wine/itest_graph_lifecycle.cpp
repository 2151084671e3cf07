// The render thread's lifecycle through the real DLL: every graph's thread
// ends on destruction, whatever state it was in, and nothing of its
// window, context or thread is left behind.
#include <atomic>
#include <cstdio>
#include <vector>

#include "frame/PlugIn.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "hostkit/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"

namespace {

using itest::graphOf;
using itest::pumpUntil;
using tamrisk::Graph3D;

bool windowReady(HWND dialog, const Graph3D* graph) {
    return FindWindowExA(dialog, nullptr, "GRAPH0", nullptr) && graph->camera.zoom.load() != 0;
}

// Notes the moment a thread ends, seen from outside the plug-in.
struct EndWatch {
    HANDLE thread = nullptr;
    std::atomic<DWORD> endTick{0};
    HANDLE watcher = nullptr;

    static DWORD WINAPI run(LPVOID p) {
        auto* w = static_cast<EndWatch*>(p);
        WaitForSingleObject(w->thread, INFINITE);
        w->endTick = GetTickCount();
        return 0;
    }
    explicit EndWatch(DWORD threadId) {
        thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, threadId);
        if (thread) watcher = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~EndWatch() {
        if (watcher) {
            WaitForSingleObject(watcher, INFINITE);
            CloseHandle(watcher);
        }
        if (thread) CloseHandle(thread);
    }
};

enum class Before { Nothing, WindowUp, Started, DrawingShown };

const char* nameOf(Before b) {
    switch (b) {
    case Before::Nothing: return "right after LoadEffect";
    case Before::WindowUp: return "window up, hidden";
    case Before::Started: return "started, never stopped";
    case Before::DrawingShown: return "shown, frames being drawn";
    }
    return "?";
}

class GraphLifecycleTest : public itest::HostTest {
protected:
    // One create/destroy cycle; returns the time from the start of
    // UnLoadEffect to the render thread's end.
    DWORD cycle(Before before);
};

DWORD GraphLifecycleTest::cycle(Before before) {
    SCOPED_TRACE(nameOf(before));
    void* effect = load();
    EXPECT_NE(nullptr, effect);
    if (!effect) return 0;
    host::EffectProxy fx(effect);
    Graph3D* graph = graphOf(effect);
    HWND dialog = static_cast<HWND>(fx.getWindow());
    EndWatch watch(graph->windowSide().threadId);
    EXPECT_NE(nullptr, watch.thread);

    if (before != Before::Nothing) {
        EXPECT_TRUE(pumpUntil([&] { return windowReady(dialog, graph); }, 5000));
    }
    if (before == Before::Started) {
        fx.start();
        host::pumpMessages(120);
    }
    if (before == Before::DrawingShown) {
        ShowWindow(dialog, SW_SHOW);
        fx.start();
        host::pumpMessages(150);
        // A queue full of frames: the stop comes behind them.
        HWND window = FindWindowExA(dialog, nullptr, "GRAPH0", nullptr);
        for (int i = 0; i < 30; ++i) PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        Sleep(5);
    }

    const DWORD unloadTick = GetTickCount();
    EXPECT_EQ(1, itest::library().unloadEffect(effect));
    // Destruction returned: the thread has ended, and ended by the stop.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(watch.thread, 0));
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(watch.thread, &code);
    EXPECT_EQ(0u, code);
    WaitForSingleObject(watch.watcher, INFINITE);
    return watch.endTick.load() - unloadTick;
}

TEST_F(GraphLifecycleTest, HundredCyclesEndEveryRenderThreadAndLeaveNothingBehind) {
    // Warm-up cycles first, so that what stays for the process's life (the
    // window class, the GL driver, font caches, what the first shown
    // windows set up in Wine) is in the baseline; a leak shows as growth
    // over the hundred cycles after it.
    for (Before kind : {Before::Nothing, Before::WindowUp, Before::Started, Before::DrawingShown,
                        Before::DrawingShown})
        cycle(kind);
    host::pumpMessages(100);
    const int threads = itest::threadCount();
    const int windows = itest::windowCount();
    const DWORD handles = itest::handleCount();
    const DWORD gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const DWORD userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    std::printf("baseline: %d threads, %d windows, %lu handles, %lu GDI and %lu USER objects\n",
                threads, windows, static_cast<unsigned long>(handles),
                static_cast<unsigned long>(gdiObjects), static_cast<unsigned long>(userObjects));

    // Showing a dialog costs seconds on a desktop without window manager
    // (Wine waits for the unmap), so few of the cycles draw.
    std::vector<Before> plan;
    for (int i = 0; i < 100; ++i) {
        static const Before kinds[] = {Before::Nothing, Before::WindowUp, Before::Started};
        plan.push_back(i % 10 == 9 ? Before::DrawingShown : kinds[i % 3]);
    }
    DWORD longest[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        const DWORD took = cycle(plan[i]);
        auto& worst = longest[static_cast<int>(plan[i])];
        if (took > worst) worst = took;
        EXPECT_LE(took, 2000u);
        if (HasFatalFailure()) return;
    }
    for (int k = 0; k < 4; ++k)
        std::printf("longest render thread end after UnLoadEffect, %s: %lu ms\n",
                    nameOf(static_cast<Before>(k)), static_cast<unsigned long>(longest[k]));

    host::pumpMessages(100);
    EXPECT_EQ(threads, itest::threadCount());
    EXPECT_EQ(windows, itest::windowCount());
    EXPECT_EQ(nullptr, FindWindowA("GRAPH0", nullptr));
    // Handles are counted by the host's own probe (Wine keeps no count);
    // GUI object counts only where the platform keeps them (not Wine).
    if (handles != 0) {
        EXPECT_EQ(handles, itest::handleCount());
    }
    if (gdiObjects != 0) {
        EXPECT_EQ(gdiObjects, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
    }
    if (userObjects != 0) {
        EXPECT_EQ(userObjects, GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS));
    }
    if (handles == 0 || gdiObjects == 0 || userObjects == 0)
        std::printf("handle or GUI object counts not kept by this platform: not compared\n");
}

// The second graph of the same name finds the class the first registered;
// both get a window with a context, and both stop.
TEST_F(GraphLifecycleTest, TwoGraphsOfOneNameShareTheClass) {
    void* first = load();
    void* second = load();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    Graph3D* g1 = graphOf(first);
    Graph3D* g2 = graphOf(second);
    HWND d1 = static_cast<HWND>(host::EffectProxy(first).getWindow());
    HWND d2 = static_cast<HWND>(host::EffectProxy(second).getWindow());
    EXPECT_TRUE(pumpUntil([&] { return windowReady(d1, g1) && windowReady(d2, g2); }, 5000));
    EXPECT_NE(nullptr, g1->windowSide().glContext);
    EXPECT_NE(nullptr, g2->windowSide().glContext);
    EXPECT_NE(g1->windowHandle(), g2->windowHandle());
    EndWatch w1(g1->windowSide().threadId), w2(g2->windowSide().threadId);
    itest::library().unloadEffect(second);
    // The first keeps running when the second goes.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(w2.thread, 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(w1.thread, 0));
    EXPECT_NE(nullptr, FindWindowExA(d1, nullptr, "GRAPH0", nullptr));
    itest::library().unloadEffect(first);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(w1.thread, 0));
}

}  // namespace
