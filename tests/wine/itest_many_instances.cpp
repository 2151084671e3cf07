// Many shown instances at a high rate with the shortest FFT: each history
// then holds close to a thousand rows, every one drawn in every frame. The
// process must stay alive, every graph keep reaching the screen, and the
// memory it takes stay bounded while they draw and go back once they are
// unloaded.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"
#include "hostkit/Stats.h"
#include "hostkit/TonePlayer.h"
#include "validator/Crowd.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using tamrisk::Graph3D;

using host::validate::kCrowdAfterUnloadBoundMb;
using host::validate::kCrowdDrawingBoundMb;
using host::validate::kCrowdDrawMs;
using host::validate::kCrowdInstances;

class ManyInstancesTest : public itest::HostTest {};

TEST_F(ManyInstancesTest, SixteenAt192kHzWithTheShortestFftDrawForTenSecondsWithinBoundedMemory) {
    itest::Watchdog dog("16 instances at 192 kHz", 120000);
    itest::PresentCounter counter(itest::library().module());
    ASSERT_TRUE(counter.installed());

    // A first instance made and gone, so that what the first use of the
    // driver keeps for good is not counted.
    host::HostAnswers answers;
    answers.sampleRate = 192000;
    if (void* warm = load(answers)) itest::library().unloadEffect(warm);
    const double startMb = host::privateMegabytes();

    std::vector<void*> effects;
    std::vector<HWND> windows;
    std::vector<int> counters;
    // Every graph has a new spectrum for every frame, as while a host plays.
    std::vector<std::unique_ptr<host::TonePlayer>> playing;
    for (int i = 0; i < kCrowdInstances; ++i) {
        void* effect = load(answers);
        ASSERT_NE(nullptr, effect) << "instance " << i;
        effects.push_back(effect);
        host::EffectProxy fx(effect);
        int32_t n = 1024;
        fx.setParameter(tamrisk::kParamFftLength, &n);
        HWND dialog = static_cast<HWND>(fx.getWindow());
        HWND window = itest::waitForGraphWindow(dialog, itest::graphOf(effect));
        ASSERT_NE(nullptr, window) << "instance " << i;
        windows.push_back(window);
        counters.push_back(counter.watch(window));
        SetWindowPos(dialog, nullptr, 16 * i, 12 * i, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        fx.start();
        playing.push_back(std::make_unique<host::TonePlayer>(effect));
    }

    double peakMb = host::privateMegabytes();
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kCrowdDrawMs) {
        host::pumpMessages(250);
        peakMb = std::max(peakMb, host::privateMegabytes());
    }
    for (int i = 0; i < kCrowdInstances; ++i) {
        DWORD_PTR answer = 0;
        EXPECT_NE(0, SendMessageTimeoutA(windows[i], WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer))
            << "the render thread of instance " << i << " no longer answers";
        // They all share one driver, so a frame each second or so is what
        // each of 16 such graphs can have; none may be left out.
        EXPECT_GE(counter.presents(counters[i]), 1)
            << "instance " << i << " never reached the screen in " << kCrowdDrawMs / 1000 << " s";
    }
    std::printf("16 instances at 192 kHz, N 1024: %.1f MB before, peak %.1f MB while drawing\n",
                startMb, peakMb);
    EXPECT_LT(peakMb - startMb, kCrowdDrawingBoundMb);

    playing.clear();
    for (void* effect : effects) {
        host::EffectProxy(effect).stop();
        itest::library().unloadEffect(effect);
    }
    host::pumpMessages(200);
    const double endMb = host::privateMegabytes();
    std::printf("after unloading them all: %.1f MB\n", endMb);
    EXPECT_LT(endMb - startMb, kCrowdAfterUnloadBoundMb);
}

// One graph with the history of a very high rate (close to four thousand
// rows in every frame): what its frames take is bounded, since the driver
// gets the surface in slices; back at an ordinary rate the figure is
// printed (what stays is the allocators' and the driver's to keep).
TEST_F(ManyInstancesTest, OneHistoryAt768kHzTakesBoundedMemoryWhileItDraws) {
    constexpr double kBoundMb = 90.0;
    itest::Watchdog dog("a history at 768 kHz", 60000);
    host::HostAnswers answers;
    answers.sampleRate = 48000;
    if (void* warm = load(answers)) itest::library().unloadEffect(warm);
    void* effect = load(answers);
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    int32_t n = 1024;
    fx.setParameter(tamrisk::kParamFftLength, &n);
    HWND dialog = static_cast<HWND>(fx.getWindow());
    HWND window = itest::waitForGraphWindow(dialog, itest::graphOf(effect));
    ASSERT_NE(nullptr, window);
    itest::PresentCounter counter(itest::library().module());
    const int watched = counter.watch(window);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    fx.start();
    host::pumpMessages(1500);
    const double smallMb = host::privateMegabytes();

    // Counted from the change on: with nothing played the new history is
    // drawn once, and that frame may come at once.
    const int before = counter.presents(watched);
    fx.setSampleRate(768000, 1);
    host::pumpMessages(200);
    double largeMb = host::privateMegabytes();
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 4000) {
        host::pumpMessages(200);
        largeMb = std::max(largeMb, host::privateMegabytes());
    }
    const int largeFrames = counter.presents(watched) - before;
    fx.setSampleRate(48000, 1);
    host::pumpMessages(2000);
    const double backMb = host::privateMegabytes();
    std::printf("48 kHz: %.1f MB; 768 kHz: peak %.1f MB (%d frames in 4 s); 48 kHz again: %.1f MB\n",
                smallMb, largeMb, largeFrames, backMb);
    EXPECT_GE(largeFrames, 1) << "the large history was never drawn";
    EXPECT_LT(largeMb - smallMb, kBoundMb);
    fx.stop();
    itest::library().unloadEffect(effect);
}

}  // namespace
