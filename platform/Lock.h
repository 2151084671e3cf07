// The graph lock: a critical section on Windows, a mutex elsewhere.
// Lockable (lock / try_lock / unlock) so std::lock_guard and std::unique_lock
// work with it; never taken recursively.
//
// Its holds are a few microseconds, shorter than a wait in the kernel: on
// Windows a contended lock spins first (under Wine a plain critical section
// puts the waiter to sleep at once and it wakes tens to hundreds of
// microseconds after the lock came free).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <mutex>
#endif

namespace tamrisk {

class GraphLock {
public:
#ifdef _WIN32
    static constexpr DWORD kSpinCount = 4000;
    GraphLock() { InitializeCriticalSectionAndSpinCount(&section_, kSpinCount); }
    ~GraphLock() { DeleteCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    bool try_lock() { return TryEnterCriticalSection(&section_) != 0; }
    void unlock() { LeaveCriticalSection(&section_); }
#else
    GraphLock() = default;
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
#endif
    GraphLock(const GraphLock&) = delete;
    GraphLock& operator=(const GraphLock&) = delete;

private:
#ifdef _WIN32
    CRITICAL_SECTION section_;
#else
    std::mutex mutex_;
#endif
};

}  // namespace tamrisk
