// A host that loads the library, makes an effect, unloads it and frees the
// library, over and over (as a host scanning its effect folder, or one
// whose user opens and closes the analyser all day): the process must not
// grow with the cycles. This program keeps no copy of the library loaded
// between cycles, so each FreeLibrary really unloads it.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/Host.h"
#include "tests/wine/Watchdog.h"

#include <psapi.h>

namespace {

constexpr int kWarmUpCycles = 30;
constexpr int kCycles = 1000;
// What the cycles may add. Loading and freeing the library alone (no
// effect) costs Wine about 4.5 KB a cycle, and each effect's window,
// thread and GL context leave some more in Wine and the driver; FFTW's
// planner state, 70 KB a cycle, must not stay.
constexpr double kBoundMb = 25.0;

double privateMb() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return static_cast<double>(memory.PagefileUsage) / 1048576.0;
}

// One cycle; false when the library or the effect could not be had.
bool cycle(host::HostSubstitute& hostSide) {
    host::PluginLibrary library;
    if (!library.load(host::programDirectory() + "Tamrisk3D.dll")) return false;
    void* effect = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
    if (!effect) return false;
    library.unloadEffect(effect);
    hostSide.clearRequests();
    return true;
}  // FreeLibrary

TEST(LoadCycles, AThousandLoadAndFreeCyclesKeepNoPlannerStateOrObjectBehind) {
    itest::Watchdog dog("1000 load and free cycles", 600000);
    host::HostSubstitute hostSide;
    hostSide.setRecording(false);
    for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(cycle(hostSide)) << "warm-up cycle " << i;
    host::pumpMessages(50);
    const double startMb = privateMb();
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(cycle(hostSide)) << "cycle " << i;
        if (i % 100 == 99) host::pumpMessages(10);
    }
    host::pumpMessages(50);
    const double endMb = privateMb();
    std::printf("%d load and free cycles: %.2f MB before, %.2f MB after (%.1f KB a cycle)\n", kCycles,
                startMb, endMb, (endMb - startMb) * 1024.0 / kCycles);
    EXPECT_LT(endMb - startMb, kBoundMb);
}

}  // namespace
