// A host that loads the library, makes an effect, unloads it and frees the
// library, over and over (as a host scanning its effect folder, or one
// whose user opens and closes the analyser all day): the process must not
// grow with the cycles. This program keeps no copy of the library loaded
// between cycles, so each FreeLibrary really unloads it. It runs more
// cycles than a process has thread-local-storage indexes (1,088), so a
// library that kept one per load would run the process out of them.
#include <gtest/gtest.h>

#include <cstdio>

#include "hostkit/Host.h"
#include "hostkit/Stats.h"
#include "tests/wine/Watchdog.h"

namespace {

constexpr int kWarmUpCycles = 30;
constexpr int kCycles = 1100;
// What the cycles may add. A library that does nothing costs Wine nothing
// a cycle; this one about 1 KB (Wine's and the driver's part of an
// effect's window, thread and GL context). What the library itself keeps
// must not stay: FFTW's planner state (70 KB a cycle), the C++ runtime's
// exception pool (4 KB a cycle, more once it has thrown) and the thread
// library's TLS index.
constexpr double kBoundMb = 5.0;

// The lowest free thread-local-storage index: the same before and after
// the cycles when no load keeps one.
DWORD lowestFreeTlsIndex() {
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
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

TEST(LoadCycles, MoreLoadAndFreeCyclesThanTlsIndexesKeepNoIndexPlannerStateOrObjectBehind) {
    itest::Watchdog dog("1100 load and free cycles", 600000);
    host::HostSubstitute hostSide;
    hostSide.setRecording(false);
    for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(cycle(hostSide)) << "warm-up cycle " << i;
    host::pumpMessages(50);
    const double startMb = host::privateMegabytes();
    const DWORD startTls = lowestFreeTlsIndex();
    ASSERT_NE(startTls, TLS_OUT_OF_INDEXES);
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(cycle(hostSide)) << "cycle " << i;
        if (i % 100 == 99) host::pumpMessages(10);
    }
    host::pumpMessages(50);
    const double endMb = host::privateMegabytes();
    std::printf("%d load and free cycles: %.2f MB before, %.2f MB after (%.1f KB a cycle)\n", kCycles,
                startMb, endMb, (endMb - startMb) * 1024.0 / kCycles);
    EXPECT_LT(endMb - startMb, kBoundMb);
    EXPECT_EQ(lowestFreeTlsIndex(), startTls) << "a load kept a thread-local-storage index";
}

}  // namespace
