// The allocator of the plug-in's allocation-failure build: the plug-in's own
// code and the C++ library inside the DLL allocate through it. A test arms
// it to fail the n-th allocation made on its own thread (other threads, the
// render thread among them, allocate normally) and counts the blocks still
// held, so that what a failed construction leaves behind shows.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<DWORD> gArmedThread{0};
std::atomic<long> gCountdown{-1};
std::atomic<bool> gFailed{false};
std::atomic<long> gLive{0};

bool failHere() {
    if (gArmedThread.load() != GetCurrentThreadId()) return false;
    if (gCountdown.load() < 0) return false;
    if (gCountdown.fetch_sub(1) != 0) return false;
    gFailed = true;
    return true;
}

void* allocate(size_t n) noexcept {
    if (failHere()) return nullptr;
    void* p = std::malloc(n ? n : 1);
    if (p) ++gLive;
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    --gLive;
    std::free(p);
}

}  // namespace

// Fails the allocation after `skip` more on the calling thread; -1 disarms.
// Only that one allocation fails, so that cleaning up can allocate again.
extern "C" __declspec(dllexport) void __cdecl tamriskFailAllocation(long skip) {
    gFailed = false;
    gCountdown = skip;
    gArmedThread = GetCurrentThreadId();
}

extern "C" __declspec(dllexport) int __cdecl tamriskAllocationFailed() { return gFailed ? 1 : 0; }

extern "C" __declspec(dllexport) long __cdecl tamriskLiveAllocations() { return gLive; }

void* operator new(size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
