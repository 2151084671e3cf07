// Several plug-in instances of one process drawing at once, their dialogs
// shown, as a host with several analysers open runs them. Under Wine's
// software rasteriser two render threads inside the driver together could
// deadlock; every render thread must keep answering and painting.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame/PlugIn.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "hostkit/EffectProxy.h"
#include "tests/wine/HostFixture.h"

namespace {

using tamrisk::Graph3D;
using tamrisk::GRAPH_MSG_REFRESH;

constexpr int kInstances = 8;
constexpr char kSpyIndex[] = "TamriskTestSpyIndex";

struct Spy {
    WNDPROC original = nullptr;
    std::atomic<int> paints{0};
};

Spy gSpies[kInstances];

LRESULT CALLBACK spyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Spy& spy = gSpies[reinterpret_cast<INT_PTR>(GetPropA(window, kSpyIndex)) - 1];
    if (message == WM_PAINT) ++spy.paints;
    return CallWindowProcA(spy.original, window, message, wParam, lParam);
}

tamrisk::PlugIn* plugInOf(void* effect) {
    return static_cast<tamrisk::PlugIn*>(static_cast<tamrisk::KVEffect*>(effect));
}

// A render thread that no longer answers cannot be unloaded either: report
// and end the process rather than hang the test run.
void failHung(int instance) {
    std::fprintf(stderr, "render thread of instance %d does not answer within 5 s (deadlocked)\n",
                 instance);
    std::fflush(stderr);
    std::_Exit(3);
}

class InstancesDrawTest : public itest::HostTest {};

TEST_F(InstancesDrawTest, EightVisibleInstancesDrawingAtOnceKeepAnsweringAndPainting) {
    std::vector<void*> effects;
    std::vector<HWND> graphs;
    for (int i = 0; i < kInstances; ++i) {
        void* effect = load();
        ASSERT_NE(nullptr, effect);
        effects.push_back(effect);
    }
    for (int i = 0; i < kInstances; ++i) {
        Graph3D* graph = plugInOf(effects[i])->graph();
        ASSERT_NE(nullptr, graph);
        const DWORD start = GetTickCount();
        while (!graph->windowHandle() || graph->camera.zoom.load() == 0) {
            ASSERT_LT(GetTickCount() - start, 10000u) << "instance " << i << " has no graph window";
            host::pumpMessages(5);
        }
        HWND window = static_cast<HWND>(graph->windowHandle());
        SetPropA(window, kSpyIndex, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(i + 1)));
        gSpies[i].original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(spyProc)));
        graphs.push_back(window);
        HWND dialog = static_cast<HWND>(host::EffectProxy(effects[i]).getWindow());
        SetWindowPos(dialog, nullptr, 30 * i, 20 * i, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        host::EffectProxy(effects[i]).start();
    }

    int before[kInstances];
    for (int i = 0; i < kInstances; ++i) before[i] = gSpies[i].paints.load();
    // A second refresh per timer tick, as mouse input adds them, for 4 s on
    // top of the dialogs' own timers.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 4000) {
        for (HWND w : graphs) PostMessageA(w, GRAPH_MSG_REFRESH, 0, 0);
        host::pumpMessages(100);
    }
    for (int i = 0; i < kInstances; ++i) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutA(graphs[i], WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer)) failHung(i);
    }
    // Drain what is queued, then every instance must have drawn.
    host::pumpMessages(500);
    for (int i = 0; i < kInstances; ++i)
        EXPECT_GE(gSpies[i].paints.load() - before[i], 5) << "instance " << i << " hardly painted";

    for (void* effect : effects) {
        host::EffectProxy(effect).stop();
        itest::library().unloadEffect(effect);
    }
}

}  // namespace

namespace {

// Every plug-in handed out has its graph window and context; past the
// process's limit of graphs LoadEffect says no at once, instead of handing
// out a plug-in that can never show anything or letting the window system
// end the process, and a freed place can be taken again.
TEST_F(InstancesDrawTest, PastTheProcessLimitOfGraphsLoadEffectReturnsNull) {
    constexpr int kLimit = 128;
    std::vector<void*> effects;
    for (int i = 0; i < kLimit; ++i) {
        void* effect = load();
        ASSERT_NE(nullptr, effect) << "instance " << i << " of " << kLimit;
        Graph3D* graph = plugInOf(effect)->graph();
        ASSERT_NE(nullptr, graph->windowHandle()) << "instance " << i << " was handed out without its window";
        ASSERT_EQ(1, graph->windowSide().windowState.load());
        effects.push_back(effect);
    }
    const int threads = itest::threadCount();
    EXPECT_EQ(nullptr, load()) << "one graph more than the limit";
    EXPECT_EQ(threads, itest::threadCount()) << "the refused instance left a thread behind";

    itest::library().unloadEffect(effects.back());
    effects.pop_back();
    void* again = load();
    EXPECT_NE(nullptr, again) << "the freed place could not be taken again";
    if (again) effects.push_back(again);
    for (void* effect : effects) itest::library().unloadEffect(effect);
}

}  // namespace
