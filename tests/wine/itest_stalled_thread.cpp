// One render thread stalled in the middle of a frame must stall nothing
// else: the other graphs of the process keep reaching the screen, every
// dialog (the stalled one's own too) resizes at once, and a new instance
// can still be made. The stall is real: the graph's lock is held from
// another thread while its render thread paints, so that thread blocks
// inside its paint handler as behind a slow writer or a stuck driver.
#include <atomic>
#include <memory>
#include <vector>

#include "hostkit/EffectProxy.h"
#include "hostkit/TonePlayer.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using tamrisk::Graph3D;
using tamrisk::GRAPH_MSG_REFRESH;

constexpr int kInstances = 4;
constexpr DWORD kStallMs = 5000;

struct Shown {
    void* effect = nullptr;
    Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    HWND window = nullptr;
    int counter = -1;
};

// Holds a graph's lock on a thread of its own for `ms` milliseconds.
class LockHolder {
public:
    LockHolder(Graph3D& graph, DWORD ms) : graph_(graph), ms_(ms) {
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~LockHolder() {
        if (thread_) {
            WaitForSingleObject(thread_, ms_ + 5000);
            CloseHandle(thread_);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return holding_.load(); }

private:
    static DWORD WINAPI run(LPVOID p) {
        auto* h = static_cast<LockHolder*>(p);
        h->graph_.lock.lock();
        h->holding_ = true;
        Sleep(h->ms_);
        h->holding_ = false;
        h->graph_.lock.unlock();
        return 0;
    }

    Graph3D& graph_;
    DWORD ms_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> holding_{false};
};

class StalledThreadTest : public itest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        counter = std::make_unique<itest::PresentCounter>(itest::library().module());
        ASSERT_TRUE(counter->installed()) << "the DLL imports no SetDIBitsToDevice to watch";
        for (int i = 0; i < kInstances; ++i) {
            Shown s;
            s.effect = load();
            ASSERT_NE(nullptr, s.effect) << "instance " << i;
            shown.push_back(s);
            Shown& in = shown.back();
            in.graph = itest::graphOf(in.effect);
            in.dialog = static_cast<HWND>(host::EffectProxy(in.effect).getWindow());
            in.window = itest::waitForGraphWindow(in.dialog, in.graph);
            ASSERT_NE(nullptr, in.window) << "instance " << i;
            in.counter = counter->watch(in.window);
            SetWindowPos(in.dialog, nullptr, 20 + 300 * (i % 4), 20 + 300 * (i / 4), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(in.dialog, SW_SHOWNOACTIVATE);
            host::EffectProxy(in.effect).start();
            // Each graph has a new picture at every tick; the stalled one's
            // player waits on the held lock as a host's processing thread would.
            playing.push_back(std::make_unique<host::TonePlayer>(in.effect));
        }
        // Every graph reaches the screen before anything is stalled.
        ASSERT_TRUE(itest::pumpUntil(
            [&] {
                for (const Shown& in : shown)
                    if (counter->presents(in.counter) < 2) return false;
                return true;
            },
            10000));
    }

    void TearDown() override {
        playing.clear();
        for (const Shown& in : shown) {
            host::EffectProxy(in.effect).stop();
            itest::library().unloadEffect(in.effect);
        }
        shown.clear();
        counter.reset();
    }

    std::unique_ptr<itest::PresentCounter> counter;
    std::vector<Shown> shown;
    std::vector<std::unique_ptr<host::TonePlayer>> playing;
};

TEST_F(StalledThreadTest, AStalledFrameHoldsNoOtherGraphNoResizeAndNoNewInstance) {
    itest::Watchdog dog("the stalled render thread test", 60000);
    Shown& stalled = shown[0];
    int before[kInstances];
    {
        LockHolder holder(*stalled.graph, kStallMs);
        ASSERT_TRUE(itest::pumpUntil([&] { return holder.holding(); }, 2000));
        // Its render thread now blocks in the paint this asks for.
        PostMessageA(stalled.window, GRAPH_MSG_REFRESH, 0, 0);
        host::pumpMessages(300);
        for (int i = 0; i < kInstances; ++i) before[i] = counter->presents(shown[i].counter);
        const DWORD start = GetTickCount();

        // Every dialog resizes at once, the stalled graph's own among them.
        for (int i = 0; i < kInstances; ++i) {
            const DWORD took = host::resizeBy(shown[i].dialog, 24, 16);
            EXPECT_LT(took, 500u) << "resizing dialog " << i << " during the stall";
            host::pumpMessages(50);
        }
        // A new instance is made and given back during the stall.
        {
            const DWORD loadStart = GetTickCount();
            void* extra = load();
            EXPECT_NE(nullptr, extra) << "LoadEffect during the stall";
            EXPECT_LT(GetTickCount() - loadStart, 3000u) << "LoadEffect during the stall";
            if (extra) itest::library().unloadEffect(extra);
        }
        host::pumpMessages(static_cast<DWORD>(kStallMs - 800 - (GetTickCount() - start)));
        const double seconds = (GetTickCount() - start) / 1000.0;
        ASSERT_TRUE(holder.holding()) << "the stall ended before it was measured";

        // The fixture works: the stalled graph presented nothing meanwhile.
        EXPECT_EQ(before[0], counter->presents(stalled.counter));
        for (int i = 1; i < kInstances; ++i) {
            const int frames = counter->presents(shown[i].counter) - before[i];
            EXPECT_GE(frames / seconds, 5.0)
                << "instance " << i << " presented " << frames << " frames in " << seconds
                << " s beside a stalled render thread";
        }
    }
    // The stalled graph comes back once its lock is free.
    const int after = counter->presents(stalled.counter);
    EXPECT_TRUE(itest::pumpUntil([&] { return counter->presents(stalled.counter) > after; }, 5000))
        << "the stalled graph did not draw again after the stall";
}

}  // namespace
