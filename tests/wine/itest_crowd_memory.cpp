// A crowd of shown instances at a high rate, played into, drawn and
// unloaded, again and again: no crowd after the first keeps more than the
// first did.
//
// What the Windows side holds (the DLL, its C runtime, Wine's Windows-side
// libraries: every heap, stack and buffer of ours) is exact and steady, and
// comes back to what the first crowd left to within a little. What lies
// outside it (hostkit/ProcessMemory.h) is the driver's: it allocates from
// the Unix allocator's per-thread arenas (the render threads' and those of
// llvmpipe's rasteriser, one per core), which keep their pages after the
// contexts are gone, so that figure grows for the first few crowds and
// then stays (less with fewer cores), by as much with no code of ours in the
// process (bench_crowds control: threads that only make a context of the
// graph's pixel format, draw and read back, and tear it down). It is
// bounded apart, by what that control measured.
#include <cstdio>
#include <memory>
#include <vector>

#include "hostkit/EffectProxy.h"
#include "hostkit/ProcessMemory.h"
#include "hostkit/TonePlayer.h"
#include "protocol/HostProtocol.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

constexpr int kInstances = 8;
constexpr int kCrowds = 5;
constexpr int32_t kRate = 192000;
constexpr DWORD kDrawMs = 2000;
// What the Windows side may gain after the first crowd: its committed
// pages measured the same from crowd to crowd, and what its heaps hand out
// the same to within a kilobyte. One history left behind per instance is
// over 2 MB of pages; one graph record per instance, 4 KB of heap.
constexpr double kWindowsSideToleranceMb = 4.0;
constexpr double kHeapBusyToleranceMb = 0.064;
// What the driver may keep beyond the first crowd outside the Windows
// side. Control crowds of 8 contexts (bench_crowds control 5 8) gained
// 120 to 145 MB beyond their first in five, the plug-in's crowds 60 to
// 100 MB (their first took more; more on a loaded machine, where the
// rasteriser's slices wait longer); a context of ours left behind costs
// about 17 MB, 140 MB a crowd.
constexpr double kDriverToleranceMb = 200.0;
// How long the last render threads of a crowd may take to end once their
// graphs are gone, on a loaded machine.
constexpr DWORD kThreadsEndMs = 10000;

class CrowdMemoryTest : public itest::HostTest {
protected:
    // One crowd: loaded, shown, played into while it draws, stopped and
    // unloaded, the host's messages served throughout. False when an
    // instance was not made.
    bool runCrowd() {
        if (threadsBefore_ < 0) threadsBefore_ = itest::threadCount();
        host::HostAnswers answers;
        answers.sampleRate = kRate;
        std::vector<void*> effects;
        std::vector<std::unique_ptr<host::TonePlayer>> playing;
        bool made = true;
        for (int i = 0; i < kInstances; ++i) {
            void* effect = load(answers);
            if (!effect) {
                made = false;
                break;
            }
            effects.push_back(effect);
            host::EffectProxy fx(effect);
            int32_t n = 1024;
            fx.setParameter(tamrisk::kParamFftLength, &n);
            HWND dialog = static_cast<HWND>(fx.getWindow());
            SetWindowPos(dialog, nullptr, 16 * i, 12 * i, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(dialog, SW_SHOWNOACTIVATE);
            fx.start();
            playing.push_back(std::make_unique<host::TonePlayer>(effect));
        }
        host::pumpMessages(kDrawMs);
        playing.clear();
        for (void* effect : effects) {
            host::EffectProxy(effect).stop();
            itest::library().unloadEffect(effect);
        }
        host::pumpMessages(300);
        // Measured once every thread a crowd started has ended.
        const DWORD start = GetTickCount();
        while (itest::threadCount() > threadsBefore_ && GetTickCount() - start < kThreadsEndMs)
            host::pumpMessages(50);
        return made;
    }

    int threadsBefore_ = -1;
};

TEST_F(CrowdMemoryTest, EveryCrowdAfterTheFirstKeepsNoMoreThanTheFirst) {
    itest::Watchdog dog("five crowds at 192 kHz", 240000);
    hostSide.setRecording(false);
    // A first instance made and gone: what the first use of the driver
    // keeps for good is no crowd's.
    {
        host::HostAnswers answers;
        answers.sampleRate = kRate;
        if (void* warm = load(answers)) itest::library().unloadEffect(warm);
    }
    const itest::ProcessMemory before = itest::measureProcessMemory();
    std::vector<itest::ProcessMemory> after;
    for (int c = 0; c < kCrowds; ++c) {
        ASSERT_TRUE(runCrowd()) << "crowd " << c + 1 << " could not be made";
        after.push_back(itest::measureProcessMemory());
        const itest::ProcessMemory& m = after.back();
        std::printf("crowd %d of %d at %d Hz: pagefile %.1f MB (%+.1f), Windows side %.1f MB (%+.1f), "
                    "heaps' busy %.3f MB (%+.3f), outside it %.1f MB (%+.1f)\n",
                    c + 1, kInstances, static_cast<int>(kRate), m.pagefileMb, m.pagefileMb - before.pagefileMb,
                    m.windowsSideMb(), m.windowsSideMb() - before.windowsSideMb(), m.heapBusyMb,
                    m.heapBusyMb - before.heapBusyMb, m.outsideMb(),
                    m.outsideMb() - before.outsideMb());
    }
    const itest::ProcessMemory& first = after.front();
    for (int c = 1; c < kCrowds; ++c) {
        SCOPED_TRACE(c + 1);
        const itest::ProcessMemory& m = after[c];
        EXPECT_LE(m.windowsSideMb() - first.windowsSideMb(), kWindowsSideToleranceMb)
            << "the Windows side kept more than after the first crowd";
        EXPECT_LE(m.heapBusyMb - first.heapBusyMb, kHeapBusyToleranceMb)
            << "the heaps hand out more than after the first crowd";
        EXPECT_LE(m.outsideMb() - first.outsideMb(), kDriverToleranceMb)
            << "the driver kept more than its own crowds keep";
        // What every instance made is gone with it: its render thread and
        // its windows (Wine counts no GDI or USER objects).
        EXPECT_EQ(first.counts.threads, m.counts.threads);
        EXPECT_EQ(first.counts.windows, m.counts.windows);
    }
    EXPECT_EQ(before.counts.threads, first.counts.threads);
    EXPECT_EQ(before.counts.windows, first.counts.windows);
}

}  // namespace
