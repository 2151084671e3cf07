// Keeps the render threads out of the window system while a parent window
// changes its position or size — every graph of the process, not only the
// changing parent's own: under Wine a top-level window's surface is rebuilt
// inside that change with the X display locked, and an X error reaching any
// other thread's GL calls meanwhile deadlocks libX11 (its error path waits
// for the lock the changing thread holds while it waits for a reply).
//
// A render thread announces itself (inside) before it looks for a change;
// a changing parent announces the change before it looks for render
// threads inside. With sequentially consistent atomics one of the two
// always sees the other. A change that never reports its end stops holding
// anything back after kLimitMs.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tamrisk::gate {

constexpr DWORD kLimitMs = 1000;

inline std::atomic<int32_t> gChanges{0};      // parent changes under way
inline std::atomic<uint32_t> gChangeSince{0}; // tick count of the latest
inline std::atomic<int32_t> gInside{0};       // render threads in the window system

inline bool parentChanging() {
    if (gChanges.load() <= 0) return false;
    return GetTickCount() - gChangeSince.load() < kLimitMs;
}

// Render thread: true when it may go on (and is then inside until leave).
inline bool tryEnter() {
    gInside.fetch_add(1);
    if (!parentChanging()) return true;
    gInside.fetch_sub(1);
    return false;
}

inline void leave() { gInside.fetch_sub(1); }

// Dialog thread, at the start of a change: waits (bounded) for the render
// threads inside to leave, answering messages sent to it meanwhile, since
// a render thread may need an answer from it to finish.
inline void beginChange() {
    gChangeSince.store(GetTickCount());
    gChanges.fetch_add(1);
    const DWORD start = GetTickCount();
    while (gInside.load() > 0 && GetTickCount() - start < kLimitMs) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
        MSG sent;
        PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// At its end; false when no change was under way (an unmatched end).
inline bool endChange() {
    int32_t n = gChanges.load();
    while (n > 0 && !gChanges.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

}  // namespace tamrisk::gate
