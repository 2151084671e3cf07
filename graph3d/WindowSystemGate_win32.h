// Keeps the render threads out of the window system while a parent window
// changes its position or size — every graph of the process, not only the
// changing parent's own: under Wine a top-level window's surface is rebuilt
// inside that change with the X display locked, and an X error reaching any
// other thread's GL calls meanwhile deadlocks libX11 (its error path waits
// for the lock the changing thread holds while it waits for a reply).
//
// Each parent has its own entry while its change is under way: set when
// the change is announced (WM_WINDOWPOSCHANGING), renewed by the next
// announcement, removed when the change reports its end
// (WM_WINDOWPOSCHANGED). The window system announces changes that it then
// finds change nothing and never ends; such an entry is replaced by the
// parent's next change, removed when the parent's thread is back in its
// message loop (the dialog posts itself a note), and in any case counts
// for nothing after kLimitMs. Nothing is counted up and down across
// parents, so nothing can drift.
//
// A render thread announces itself (inside) before it looks for a change;
// a changing parent records its entry before it looks for render threads
// inside. The table's lock orders the two: one always sees the other.
//
// A changing parent waits for a render thread inside only while that thread
// has been inside for less than kChangeWaitMs: a frame's window-system work
// takes a few milliseconds, and one that has taken longer is stalled (in
// the driver, in a GDI call) and is not waited for by this change or any
// later one. So no change of any parent waits longer than kChangeWaitMs in
// all, however many render threads are inside and for however long.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tamrisk::gate {

constexpr DWORD kLimitMs = 1000;
// How long after a render thread went inside a changing parent still waits
// for it to leave. The parent's thread is the host's, whose every call must
// return within 50 ms.
constexpr DWORD kChangeWaitMs = 25;
constexpr int kMaxChanges = 64;  // parents changing at one time

struct Change {
    const void* parent = nullptr;  // null: a free entry
    DWORD since = 0;               // tick count of the announcement
};

inline SRWLOCK gTableLock = SRWLOCK_INIT;
inline Change gTable[kMaxChanges];
// The render threads in the window system: each holds one entry, the tick
// count at which it went inside (0: a free entry), from its outermost entry
// to its last leave. More render threads than entries (the process allows
// fewer graphs) are counted in gUntracked, and waited for as if each had
// just gone inside.
constexpr int kMaxInside = 160;
inline std::atomic<DWORD> gInsideSince[kMaxInside] = {};
inline std::atomic<int32_t> gUntracked{0};
// How often this thread is inside; lets a contained exception leave what
// the code it interrupted had entered.
inline thread_local int32_t tInside = 0;
inline thread_local int32_t tEntry = -1;  // this thread's entry, -1: none

// The entry of a thread going inside for the first time: stamped with the
// tick count (never 0, which marks a free entry).
inline void announceInside() {
    if (tInside++ > 0) return;
    DWORD stamp = GetTickCount();
    if (stamp == 0) stamp = 1;
    for (int i = 0; i < kMaxInside; ++i) {
        DWORD free = 0;
        if (gInsideSince[i].compare_exchange_strong(free, stamp)) {
            tEntry = i;
            return;
        }
    }
    gUntracked.fetch_add(1);
}

inline void withdrawInside() {
    if (--tInside > 0) return;
    if (tEntry >= 0)
        gInsideSince[tEntry].store(0);
    else
        gUntracked.fetch_sub(1);
    tEntry = -1;
}

// Whether a render thread went inside less than kChangeWaitMs before `now`.
inline bool recentlyInside(DWORD now) {
    if (gUntracked.load() > 0) return true;
    for (const auto& entry : gInsideSince) {
        const DWORD since = entry.load();
        if (since != 0 && now - since < kChangeWaitMs) return true;
    }
    return false;
}

inline bool current(const Change& c, DWORD now) { return c.parent && now - c.since < kLimitMs; }

inline bool parentChanging() {
    const DWORD now = GetTickCount();
    bool changing = false;
    AcquireSRWLockShared(&gTableLock);
    for (const Change& c : gTable) changing = changing || current(c, now);
    ReleaseSRWLockShared(&gTableLock);
    return changing;
}

// Render thread: true when it may go on (and is then inside until leave).
inline bool tryEnter() {
    announceInside();
    if (!parentChanging()) return true;
    withdrawInside();
    return false;
}

// Render thread: inside whatever the parents do (after a bounded wait).
inline void enter() { announceInside(); }

inline void leave() { withdrawInside(); }

// Render thread: inside for the scope when no parent is changing (tryEnter).
class Inside {
public:
    Inside() : entered_(tryEnter()) {}
    ~Inside() {
        if (entered_) leave();
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    explicit operator bool() const { return entered_; }

private:
    bool entered_;
};

inline int32_t insideHere() { return tInside; }

// Leaves what this thread entered beyond `depth` (after an exception).
inline void leaveTo(int32_t depth) {
    while (tInside > depth) leave();
}

// Dialog thread, when `parent` announces a change: records it, then waits
// for the render threads that went inside lately to leave (those inside
// for longer are stalled and not waited for), answering messages sent to
// it meanwhile, since a render thread may need an answer from it to
// finish.
inline void beginChange(const void* parent) {
    const DWORD now = GetTickCount();
    AcquireSRWLockExclusive(&gTableLock);
    Change* entry = nullptr;
    for (Change& c : gTable)
        if (c.parent == parent) entry = &c;
    for (Change& c : gTable)
        if (!entry && !current(c, now)) entry = &c;
    if (!entry) {
        // Full of current changes (not met in practice): the oldest goes.
        entry = &gTable[0];
        for (Change& c : gTable)
            if (now - c.since > now - entry->since) entry = &c;
    }
    entry->parent = parent;
    entry->since = now;
    ReleaseSRWLockExclusive(&gTableLock);

    while (recentlyInside(GetTickCount()) && GetTickCount() - now < kChangeWaitMs) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
        MSG sent;
        PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// When `parent`'s change has ended (or is known to be over); false when it
// had no change under way.
inline bool endChange(const void* parent) {
    bool found = false;
    AcquireSRWLockExclusive(&gTableLock);
    for (Change& c : gTable) {
        if (c.parent != parent) continue;
        c.parent = nullptr;
        found = true;
    }
    ReleaseSRWLockExclusive(&gTableLock);
    return found;
}

}  // namespace tamrisk::gate
