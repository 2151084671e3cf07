// UnLoadEffect in the orders and states a real host reaches: its windows
// already gone, a full queue of repaints, a render thread that does not
// answer, a call from the wrong thread. Unloading is always prompt and
// bounded, and nothing is freed under a window or a thread that can still
// use it. Each step that could hang runs under a watchdog.
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "hostkit/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using itest::GraphSpy;
using itest::ThreadWatch;
using itest::Watchdog;
using tamrisk::Graph3D;

// UnLoadEffect on this thread, under a watchdog; returns the time it took.
DWORD timedUnload(void* effect, const char* what) {
    Watchdog dog(what, 15000);
    const DWORD start = GetTickCount();
    EXPECT_EQ(1, itest::library().unloadEffect(effect));
    return GetTickCount() - start;
}

HWND makeOwnerWindow() {
    return CreateWindowExA(0, "STATIC", "host main window", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                           nullptr, nullptr, nullptr, nullptr);
}

class TeardownTest : public itest::HostTest {
protected:
    // An effect owned by `owner` (may be null), with its graph window up.
    void loadWithGraph(HWND owner = nullptr) {
        hostSide.setAnswers(host::HostAnswers{});
        effect = itest::library().loadEffect(host::HostSubstitute::callback(), 7, owner);
        ASSERT_NE(nullptr, effect);
        fx = std::make_unique<host::EffectProxy>(effect);
        graph = itest::graphOf(effect);
        ASSERT_NE(nullptr, graph);
        dialog = static_cast<HWND>(fx->getWindow());
        ASSERT_NE(nullptr, dialog);
        graphWindow = itest::waitForGraphWindow(dialog, graph);
        ASSERT_NE(nullptr, graphWindow);
    }

    void* effect = nullptr;
    std::unique_ptr<host::EffectProxy> fx;
    Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    HWND graphWindow = nullptr;
};

// The host takes a window away before it unloads: the owner of the dialog
// (an ordinary shutdown order), the dialog itself, or the graph window (a
// WM_CLOSE sent to it). The render thread notices and ends; UnLoadEffect
// then has nothing to wait for.
TEST_F(TeardownTest, WindowsTakenAwayByTheHostDoNotHoldUpUnload) {
    enum class Gone { Owner, Dialog, GraphClosed };
    struct Case {
        Gone gone;
        const char* name;
    };
    for (const Case& c : {Case{Gone::Owner, "the dialog's owner destroyed"},
                          Case{Gone::Dialog, "the dialog destroyed"},
                          Case{Gone::GraphClosed, "WM_CLOSE sent to the graph window"}}) {
        SCOPED_TRACE(c.name);
        HWND owner = c.gone == Gone::Owner ? makeOwnerWindow() : nullptr;
        if (c.gone == Gone::Owner) {
            ASSERT_NE(nullptr, owner);
        }
        loadWithGraph(owner);
        if (HasFatalFailure()) return;
        if (c.gone == Gone::Owner) {
            ASSERT_EQ(owner, GetWindow(dialog, GW_OWNER));
        }
        ThreadWatch renderThread(graph->windowSide().threadId);
        ASSERT_TRUE(renderThread.valid());
        fx->start();
        host::pumpMessages(150);

        switch (c.gone) {
        case Gone::Owner: EXPECT_TRUE(DestroyWindow(owner)); break;
        case Gone::Dialog: EXPECT_TRUE(DestroyWindow(dialog)); break;
        case Gone::GraphClosed: SendMessageA(graphWindow, WM_CLOSE, 0, 0); break;
        }
        // A child window of another thread is destroyed by a message to
        // that thread, so the graph window is gone once the render thread
        // has taken it; the bound only ends a wait for what never comes.
        EXPECT_TRUE(itest::pumpUntil([&] { return !IsWindow(graphWindow); }, 10000))
            << "the graph window outlived the window that held it";
        // Nothing left to draw on: the render thread ends by itself.
        EXPECT_TRUE(itest::pumpUntil([&] { return renderThread.endsWithin(0); }, 10000));

        // The slots still answer with the windows gone.
        fx->stop();
        const double zMin = -60.0;
        fx->setParameter(2, &zMin);
        host::pumpMessages(50);

        const DWORD took = timedUnload(effect, c.name);
        EXPECT_LT(took, 1000u);
        EXPECT_TRUE(renderThread.endsWithin(0));
        EXPECT_EQ(0u, renderThread.exitCode());
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_EQ(nullptr, FindWindowA("GRAPH0", nullptr));
        effect = nullptr;
        host::pumpMessages(50);
    }
}

// Repaint requests queued ahead of the stop are not worked through one
// frame at a time before the thread ends.
TEST_F(TeardownTest, QueuedRepaintsDoNotHoldUpUnload) {
    loadWithGraph();
    if (HasFatalFailure()) return;
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    host::pumpMessages(200);
    ThreadWatch renderThread(graph->windowSide().threadId);
    int posted = 0;
    for (int i = 0; i < 10000; ++i)
        if (PostMessageA(graphWindow, tamrisk::GRAPH_MSG_REFRESH, 0, 0)) ++posted;
    EXPECT_EQ(10000, posted);
    const DWORD took = timedUnload(effect, "UnLoadEffect behind 10000 repaints");
    std::printf("UnLoadEffect behind %d queued repaints: %lu ms\n", posted, static_cast<unsigned long>(took));
    EXPECT_LT(took, 500u);
    EXPECT_TRUE(renderThread.endsWithin(0));
    EXPECT_EQ(0u, renderThread.exitCode());
}

// A render thread that does not answer the stop (a driver call that does
// not come back) holds UnLoadEffect up for the 2000 ms bound and no longer;
// what the thread still uses is left to it, so when it comes back it ends
// without touching freed memory, and nothing of it stays behind.
TEST_F(TeardownTest, RenderThreadThatDoesNotAnswerIsWaitedForTwoSecondsAtMost) {
    loadWithGraph();
    if (HasFatalFailure()) return;
    ThreadWatch renderThread(graph->windowSide().threadId);
    GraphSpy spy(graphWindow);
    ASSERT_TRUE(spy.installed());
    ASSERT_TRUE(spy.settle());
    PostMessageA(graphWindow, GraphSpy::kStall, 5000, 0);
    Sleep(50);  // the render thread is inside the stall now

    const DWORD took = timedUnload(effect, "UnLoadEffect with the render thread stalled");
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 3500u);
    // The stall ends; the thread finds its stop and ends by it.
    EXPECT_TRUE(itest::pumpUntil([&] { return renderThread.endsWithin(0); }, 8000));
    EXPECT_EQ(0u, renderThread.exitCode());
    EXPECT_FALSE(IsWindow(graphWindow));
    // The dialog it was a child of goes too, once the thread has ended.
    EXPECT_TRUE(itest::pumpUntil([&] { return !IsWindow(dialog); }, 2000));
}

// UnLoadEffect from a thread other than the one that called LoadEffect:
// the dialog belongs to the creator's thread, so the work is done there
// while that thread serves its messages, and nothing is left pointing to
// the freed object.
TEST_F(TeardownTest, UnloadFromAnotherThreadDestroysTheDialogOnItsOwnThread) {
    loadWithGraph();
    if (HasFatalFailure()) return;
    ThreadWatch renderThread(graph->windowSide().threadId);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    fx->start();
    host::pumpMessages(300);

    struct Call {
        void* effect;
        std::atomic<bool> done{false};
        std::atomic<DWORD> threadId{0};
    } call;
    call.effect = effect;
    effect = nullptr;
    Watchdog dog("UnLoadEffect from another thread", 15000);
    std::thread other([&call] {
        call.threadId = GetCurrentThreadId();
        itest::library().unloadEffect(call.effect);
        call.done = true;
    });
    EXPECT_TRUE(itest::pumpUntil([&] { return call.done.load(); }, 10000));
    other.join();

    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(renderThread.endsWithin(0));
    // The timer that ran is gone with the dialog; nothing reaches a freed
    // object while this thread goes on serving messages.
    host::pumpMessages(400);
    EXPECT_EQ(nullptr, FindWindowA("GRAPH0", nullptr));
}

// The same while the creator's thread does not serve messages (it waits for
// the unloading thread): the call returns within its bound instead of
// deadlocking, and the object stays whole until its own thread can take it
// down; nothing crashes when that thread goes on.
TEST_F(TeardownTest, UnloadFromAnotherThreadWhileTheCreatorWaitsReturns) {
    loadWithGraph();
    if (HasFatalFailure()) return;
    fx->start();
    host::pumpMessages(200);

    struct Call {
        void* effect;
        std::atomic<DWORD> took{0};
    } call;
    call.effect = effect;
    effect = nullptr;
    Watchdog dog("UnLoadEffect from another thread while the creator waits", 20000);
    std::atomic<bool> done{false};
    std::thread other([&call, &done] {
        const DWORD start = GetTickCount();
        itest::library().unloadEffect(call.effect);
        call.took = GetTickCount() - start;
        done = true;
    });
    // Not serving messages: this thread only waits (the watchdog bounds it).
    while (!done.load()) Sleep(10);
    other.join();
    std::printf("UnLoadEffect from another thread, creator not serving messages: %lu ms\n",
                static_cast<unsigned long>(call.took.load()));
    EXPECT_LT(call.took.load(), 10000u);
    // This thread goes on: its timer ticks and anything pending reach the
    // dialog, which is either whole or gone, never pointing to freed memory.
    host::pumpMessages(1500);
    if (IsWindow(dialog)) {
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        host::pumpMessages(300);
    }
}

}  // namespace
