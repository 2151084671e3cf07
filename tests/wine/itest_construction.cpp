// Construction that runs out of memory: LoadEffect gives null and leaves
// nothing behind, whichever allocation fails. Runs on the plug-in's test
// build whose allocator fails the n-th allocation of this thread, for every
// n until construction gets through without a failure.
#include <gtest/gtest.h>

#include <string>

#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "hostkit/Stats.h"

namespace {

using FailAllocationFn = void(__cdecl*)(long);
using AllocationFailedFn = int(__cdecl*)();
using LiveAllocationsFn = long(__cdecl*)();

struct FailingBuild {
    host::PluginLibrary library;
    FailAllocationFn failAllocation = nullptr;
    AllocationFailedFn allocationFailed = nullptr;
    LiveAllocationsFn liveAllocations = nullptr;

    FailingBuild() {
        if (!library.load(host::programDirectory() + "Tamrisk3D_failing_new.dll")) return;
        HMODULE m = library.module();
        failAllocation = reinterpret_cast<FailAllocationFn>(reinterpret_cast<void*>(GetProcAddress(m, "tamriskFailAllocation")));
        allocationFailed = reinterpret_cast<AllocationFailedFn>(reinterpret_cast<void*>(GetProcAddress(m, "tamriskAllocationFailed")));
        liveAllocations = reinterpret_cast<LiveAllocationsFn>(reinterpret_cast<void*>(GetProcAddress(m, "tamriskLiveAllocations")));
    }
    bool ok() const { return library.loadEffect && failAllocation && allocationFailed && liveAllocations; }
};

void pump(DWORD ms) {
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(5);
    } while (GetTickCount() - start < ms);
}

// The counts once the render thread and windows of what was released have
// gone, or after 5 s.
host::ResourceCounts settled(const host::ResourceCounts& target, long liveTarget, const FailingBuild& build,
                             long& live) {
    host::ResourceCounts c;
    for (int i = 0; i < 50; ++i) {
        pump(100);
        c = host::countResources();
        live = build.liveAllocations();
        if (c.threads <= target.threads && c.windows <= target.windows && live <= liveTarget) break;
    }
    return c;
}

TEST(ConstructionUnderAllocationFailure, EachFailedAllocationGivesNullAndLeavesNothingBehind) {
    FailingBuild build;
    ASSERT_TRUE(build.ok()) << build.library.error();
    host::HostSubstitute hostSide;
    hostSide.setAnswers(host::HostAnswers{});

    // One whole cycle first: what the C++ library keeps for the process
    // (its exception pool, the window class) is made here, not counted.
    void* warm = build.library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
    ASSERT_NE(nullptr, warm);
    build.library.unloadEffect(warm);
    long baselineLive = 0;
    const host::ResourceCounts baseline = settled(host::countResources(), 0, build, baselineLive);
    baselineLive = build.liveAllocations();

    int failures = 0;
    for (long skip = 0; skip < 10000; ++skip) {
        build.failAllocation(skip);
        void* effect = build.library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
        const bool failed = build.allocationFailed() != 0;
        build.failAllocation(-1);
        if (!failed) {
            // Construction made fewer allocations than `skip`: the complete
            // object, with its graph in its dialog.
            ASSERT_NE(nullptr, effect) << "LoadEffect failed without an allocation failing";
            HWND dialog = static_cast<HWND>(host::EffectProxy(effect).getWindow());
            EXPECT_NE(nullptr, FindWindowExA(dialog, nullptr, "GRAPH0", nullptr));
            build.library.unloadEffect(effect);
            break;
        }
        ++failures;
        EXPECT_EQ(nullptr, effect) << "allocation " << skip << " of construction failed, yet LoadEffect "
                                   << "returned an effect";
        if (effect) build.library.unloadEffect(effect);
        long live = 0;
        const host::ResourceCounts after = settled(baseline, baselineLive, build, live);
        EXPECT_EQ(baselineLive, live) << "blocks still held after allocation " << skip << " failed";
        EXPECT_EQ(baseline.threads, after.threads) << "threads after allocation " << skip << " failed";
        EXPECT_EQ(baseline.windows, after.windows) << "windows after allocation " << skip << " failed";
        if (HasFailure()) break;
    }
    // Construction allocates: the history, the tick lists, the FFT buffers.
    EXPECT_GT(failures, 5);
    std::printf("construction survived %d injected allocation failures\n", failures);
}

}  // namespace
