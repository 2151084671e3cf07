// A failed allocation on the render thread is contained where it happens:
// the frame that cannot get its buffers is dropped, the thread, the graph
// lock and the redraw requests go on as before, and the next frame that can
// get them is drawn. The failure is injected by patching the DLL's import of
// malloc (the one its C++ runtime's operator new calls), failing only on
// the render thread and only while armed.
#include <atomic>
#include <cstring>
#include <memory>

#include "hostkit/EffectProxy.h"
#include "hostkit/ImportSlots.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using itest::GraphSpy;
using itest::ThreadWatch;
using tamrisk::Graph3D;

using MallocFn = void*(__cdecl*)(size_t);
MallocFn gRealMalloc = nullptr;
std::atomic<DWORD> gFailOnThread{0};
std::atomic<int> gFailed{0};

constexpr size_t kLarge = 64 * 1024;

void* __cdecl failingMalloc(size_t size) {
    if (size >= kLarge && gFailOnThread.load() == GetCurrentThreadId()) {
        ++gFailed;
        return nullptr;
    }
    return gRealMalloc(size);
}

// Swaps the DLL's malloc for failingMalloc for the life of the object.
class MallocPatch {
public:
    MallocPatch() : slot_(host::importSlot(itest::library().module(), "msvcrt.dll", "malloc")) {
        if (!slot_) return;
        gRealMalloc = reinterpret_cast<MallocFn>(*slot_);
        write(reinterpret_cast<void*>(failingMalloc));
    }
    ~MallocPatch() {
        gFailOnThread = 0;
        if (slot_) write(reinterpret_cast<void*>(gRealMalloc));
    }
    MallocPatch(const MallocPatch&) = delete;
    MallocPatch& operator=(const MallocPatch&) = delete;
    bool active() const { return slot_ != nullptr; }

private:
    void write(void* fn) { host::replaceSlot(slot_, fn); }
    void** slot_;
};

constexpr double kUnset = 1.0e300;  // no frame writes this eye position

class ContainmentTest : public itest::HostTest {};

TEST_F(ContainmentTest, FrameThatCannotGetItsBuffersIsDroppedAndTheNextIsDrawn) {
    MallocPatch patch;
    ASSERT_TRUE(patch.active()) << "Tamrisk3D.dll imports no malloc from msvcrt.dll";
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    Graph3D* graph = itest::graphOf(effect);
    HWND window = itest::shownGraphWindow(fx, graph);
    ASSERT_NE(nullptr, window);
    ThreadWatch renderThread(graph->windowSide().threadId);
    GraphSpy spy(window);
    ASSERT_TRUE(spy.installed());
    ASSERT_TRUE(spy.settle());

    // A frame draws: the eye position is worked out anew by every frame.
    graph->camera.eye[0] = kUnset;
    PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
    ASSERT_TRUE(spy.settle());
    ASSERT_NE(kUnset, graph->camera.eye[0]) << "no frame drawn before the failure was injected";

    // A longer history: the next frame has to grow its buffers.
    fx.setSampleRate(192000, 1);
    host::pumpMessages(50);
    {
        itest::Watchdog dog("frames with allocation failing", 20000);
        gFailed = 0;
        gFailOnThread = graph->windowSide().threadId;
        for (int i = 0; i < 3; ++i) PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        ASSERT_TRUE(spy.settle());
        gFailOnThread = 0;
    }
    EXPECT_GT(gFailed.load(), 0) << "no allocation was made, so none failed: the case proves nothing";
    // The thread lives on, no frame is left marked as drawing, and the graph
    // lock is free (the analysis and the parameter setters need it).
    EXPECT_FALSE(renderThread.endsWithin(0));
    EXPECT_EQ(0, graph->drawing.load());
    EXPECT_TRUE(graph->lock.try_lock());
    graph->lock.unlock();

    // The dialog's timer goes on asking for frames, and they are drawn.
    graph->camera.eye[0] = kUnset;
    fx.start();
    EXPECT_TRUE(itest::pumpUntil([&] { return graph->camera.eye[0] != kUnset; }, 3000))
        << "no frame drawn after the failure";
    fx.stop();

    {
        itest::Watchdog dog("UnLoadEffect after the contained failure", 15000);
        EXPECT_EQ(1, itest::library().unloadEffect(effect));
    }
    EXPECT_TRUE(renderThread.endsWithin(0));
    EXPECT_EQ(0u, renderThread.exitCode());
}

}  // namespace
