// What a process holds, split by who can see it: the figures the crowd
// memory test bounds and the crowd benchmark prints.
//
// Under Wine the pagefile figure is the Unix process's anonymous resident
// memory. The Windows side's own view of it (VirtualQuery's committed
// private and mapped regions: every heap, stack and buffer the DLL, the C
// runtime and Wine's Windows-side libraries hold) is exact and steady; the
// rest is what the driver, the X libraries and their allocator hold, which
// no Windows call sees and which does not go back to the system at once.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>

#include "hostkit/Stats.h"

namespace itest {

struct ProcessMemory {
    double pagefileMb = 0, workingSetMb = 0;
    // Committed by kind, as the Windows side sees its address space.
    double privateMb = 0, mappedMb = 0, imageMb = 0;
    // Every heap of the process, walked: what its regions commit and what
    // of that is handed out.
    double heapCommittedMb = 0, heapBusyMb = 0;
    int heaps = 0;
    host::ResourceCounts counts;

    double windowsSideMb() const { return privateMb + mappedMb; }
    double outsideMb() const { return pagefileMb - windowsSideMb(); }
};

inline ProcessMemory measureProcessMemory() {
    constexpr double kMb = 1048576.0;
    ProcessMemory f;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        f.pagefileMb = static_cast<double>(memory.PagefileUsage) / kMb;
        f.workingSetMb = static_cast<double>(memory.WorkingSetSize) / kMb;
    }
    MEMORY_BASIC_INFORMATION region;
    for (uintptr_t at = 0x10000; at < 0xFFFF0000u;) {
        if (!VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region)) break;
        const double size = static_cast<double>(region.RegionSize) / kMb;
        if (region.State == MEM_COMMIT) {
            if (region.Type == MEM_PRIVATE) f.privateMb += size;
            else if (region.Type == MEM_MAPPED) f.mappedMb += size;
            else if (region.Type == MEM_IMAGE) f.imageMb += size;
        }
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    HANDLE heaps[256];
    const DWORD n = std::min<DWORD>(GetProcessHeaps(256, heaps), 256);
    f.heaps = static_cast<int>(n);
    for (DWORD i = 0; i < n; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_REGION)
                f.heapCommittedMb += static_cast<double>(entry.Region.dwCommittedSize) / kMb;
            else if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                f.heapBusyMb += static_cast<double>(entry.cbData) / kMb;
        }
        HeapUnlock(heaps[i]);
    }
    f.counts = host::countResources();
    return f;
}

}  // namespace itest
