// The render threads keep out of the window system while a dialog changes
// its position or size. A position call that changes nothing announces a
// change (WM_WINDOWPOSCHANGING) and never reports its end
// (WM_WINDOWPOSCHANGED); such a call must not leave the graphs held back:
// the next resize is as quick as any, and frames are drawn right after it,
// in this dialog and in every other of the process.
#include <atomic>
#include <cstdio>
#include <memory>

#include "hostkit/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using itest::GraphSpy;
using tamrisk::Graph3D;

constexpr double kUnset = 1.0e300;  // no frame writes this eye position

// Counts the position-change messages a dialog gets (a subclass in front
// of the dialog's own window procedure).
struct ChangeCounter {
    std::atomic<int> changing{0}, changed{0};
};
ChangeCounter* gCounters[2] = {};
WNDPROC gDialogProcs[2] = {};

template <int I>
LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (ChangeCounter* c = gCounters[I]) {
        if (message == WM_WINDOWPOSCHANGING) ++c->changing;
        if (message == WM_WINDOWPOSCHANGED) ++c->changed;
    }
    return CallWindowProcA(gDialogProcs[I], window, message, wParam, lParam);
}

struct Instance {
    void* effect = nullptr;
    std::unique_ptr<host::EffectProxy> fx;
    Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    HWND window = nullptr;
    std::unique_ptr<GraphSpy> spy;
    ChangeCounter counter;
};

class WindowGateTest : public itest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            Instance& in = instances[i];
            in.effect = load();
            ASSERT_NE(nullptr, in.effect);
            in.fx = std::make_unique<host::EffectProxy>(in.effect);
            in.graph = itest::graphOf(in.effect);
            in.dialog = static_cast<HWND>(in.fx->getWindow());
            in.window = itest::waitForGraphWindow(in.dialog, in.graph);
            ASSERT_NE(nullptr, in.window);
            gCounters[i] = &in.counter;
            gDialogProcs[i] = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
                in.dialog, GWLP_WNDPROC,
                reinterpret_cast<LONG_PTR>(i == 0 ? countingProc<0> : countingProc<1>)));
            ASSERT_NE(nullptr, gDialogProcs[i]);
            SetWindowPos(in.dialog, nullptr, 40 + 620 * i, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(in.dialog, SW_SHOWNOACTIVATE);
            in.spy = std::make_unique<GraphSpy>(in.window);
            ASSERT_TRUE(in.spy->installed());
        }
        for (Instance& in : instances) ASSERT_TRUE(in.spy->settle());
    }

    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            Instance& in = instances[i];
            if (!in.effect) continue;
            in.spy.reset();
            itest::library().unloadEffect(in.effect);
            gCounters[i] = nullptr;
        }
    }

    // Whether a refresh now is drawn, not dropped: every drawn frame works
    // out the eye position anew.
    bool frameDrawn(Instance& in) {
        if (!in.spy->settle()) return false;
        in.graph->camera.eye[0] = kUnset;
        PostMessageA(in.window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        return in.spy->settle() && in.graph->camera.eye[0] != kUnset;
    }

    // Resizes the dialog's client area by (dx, dy); returns the time the
    // call took.
    static DWORD timedResize(Instance& in, int dx, int dy) {
        RECT r{};
        GetWindowRect(in.dialog, &r);
        itest::Watchdog dog("SetWindowPos of a dialog resize", 15000);
        const DWORD start = GetTickCount();
        SetWindowPos(in.dialog, nullptr, 0, 0, r.right - r.left + dx, r.bottom - r.top + dy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return GetTickCount() - start;
    }

    Instance instances[2];
};

TEST_F(WindowGateTest, PositionCallsThatChangeNothingLeaveResizesAndFramesUnheld) {
    Instance& a = instances[0];
    Instance& b = instances[1];

    // Each call is made once first, so that it has nothing left to change
    // when it is made again: BringWindowToTop then finds the dialog on top,
    // and a resize to below the dialog's smallest size finds it at that
    // size (the window system clamps the request to no change).
    struct Case {
        const char* name;
        void (*call)(HWND dialog);
    };
    const Case cases[] = {
        {"BringWindowToTop", [](HWND d) { BringWindowToTop(d); }},
        {"SetWindowPos with the same rectangle",
         [](HWND d) {
             RECT r{};
             GetWindowRect(d, &r);
             SetWindowPos(d, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          SWP_NOZORDER | SWP_NOACTIVATE);
         }},
        {"SetWindowPos with no-change flags",
         [](HWND d) {
             SetWindowPos(d, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
         }},
        {"SetWindowPos below the smallest size, at the smallest size",
         [](HWND d) { SetWindowPos(d, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }},
    };
    // The call announces a change and never ends it. Other programs'
    // windows share the desktop, and every window they make or raise comes
    // on top of this dialog, so that a second BringWindowToTop would find
    // something to change after all. In the topmost band none of them can
    // come above it (none of them is topmost); should anything else still
    // change between the two calls, the pair is made again until the second
    // call is a pure announcement.
    SetWindowPos(a.dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_TRUE(a.spy->settle());
    host::pumpMessages(20);
    const auto unmatchedCall = [&](const Case& c) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            c.call(a.dialog);
            ASSERT_TRUE(a.spy->settle());
            host::pumpMessages(20);
            const int changing = a.counter.changing.load();
            const int changed = a.counter.changed.load();
            c.call(a.dialog);
            if (a.counter.changing.load() > changing && a.counter.changed.load() == changed) return;
        }
        FAIL() << "the case no longer leaves a change unended";
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unmatchedCall(c);
        if (HasFatalFailure()) return;
        // Right after it, without serving any message in between: a resize of
        // the same dialog is as quick as any, and its graph follows.
        const DWORD took = timedResize(a, 40, 30);
        std::printf("%s, then a resize: %lu ms\n", c.name, static_cast<unsigned long>(took));
        EXPECT_LT(took, 500u);
        EXPECT_TRUE(frameDrawn(a)) << "a frame after the resize was dropped";
        RECT client{}, graphRect{};
        GetClientRect(a.dialog, &client);
        GetWindowRect(a.window, &graphRect);
        EXPECT_EQ(client.right, graphRect.right - graphRect.left);

        // Again, now with the dialog's thread serving its messages between
        // the call and what follows: no frame of the other dialog is held
        // back and it resizes as quickly (the gate is the process's); then
        // this dialog resizes and draws as well. (At its smallest size the
        // dialog has no client area left to draw in, hence the resize first.)
        unmatchedCall(c);
        if (HasFatalFailure()) return;
        host::pumpMessages(20);
        EXPECT_TRUE(frameDrawn(b)) << "a frame of the other dialog was dropped";
        EXPECT_LT(timedResize(b, 20, 10), 500u);
        EXPECT_TRUE(frameDrawn(b));
        EXPECT_LT(timedResize(a, 300, 200), 500u);
        EXPECT_TRUE(frameDrawn(a));
    }
}

// Many changes in a row, matched and unmatched mixed, leave nothing behind:
// afterwards every resize is quick and every frame is drawn.
TEST_F(WindowGateTest, ManyMixedChangesLeaveTheGateOpen) {
    Instance& a = instances[0];
    for (int i = 0; i < 50; ++i) {
        BringWindowToTop(a.dialog);
        SetWindowPos(a.dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(a.dialog, nullptr, 40 + i % 5, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (i % 10 == 0) host::pumpMessages(5);
    }
    host::pumpMessages(20);
    for (Instance* in : {&instances[0], &instances[1]}) {
        EXPECT_LT(timedResize(*in, 10, 10), 500u);
        EXPECT_TRUE(frameDrawn(*in));
        EXPECT_LT(timedResize(*in, -10, -10), 500u);
    }
}

}  // namespace
