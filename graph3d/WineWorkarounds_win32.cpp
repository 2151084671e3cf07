/*
 * Answers all three behaviour questions from one Wine check, which a process-wide test override
 * can replace.
 */
#include "graph3d/WineWorkarounds_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tamrisk {

namespace {

std::atomic<int32_t> gWinePathsForTesting{-1};  // -1: as the system is

bool underWine() {
    // Looked up once, on the first call; later calls reuse the result.
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    // Read on every call, so an override still works after detection: -1 keeps the detected
    // answer, 0 forces false, 1 true.
    const int32_t forced = gWinePathsForTesting.load(std::memory_order_relaxed);
    return forced < 0 ? wine : forced != 0;
}

}  // namespace

bool wineChildGlMissesScreen() { return underWine(); }

bool wineDriverDeadlocksOnConcurrentContexts() { return underWine(); }

bool wineX11DeadlocksOnParentMove() { return underWine(); }

void setWinePathsForTesting(bool on) { gWinePathsForTesting.store(on ? 1 : 0); }

}  // namespace tamrisk
