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
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace tamrisk::gate {

constexpr DWORD kLimitMs = 1000;
// Longest a changing parent waits for the render threads inside to leave.
// They are inside only for a frame's driver calls and its copy to the
// screen, a few milliseconds; one that stays (stalled in the driver or the
// window system) must not hold the dialog's thread, the host's, for long.
constexpr DWORD kChangeWaitMs = 250;
constexpr int kMaxChanges = 64;  // parents changing at one time

struct Change {
    const void* parent = nullptr;  // null: a free entry
    DWORD since = 0;               // tick count of the announcement
};

inline SRWLOCK gTableLock = SRWLOCK_INIT;
inline Change gTable[kMaxChanges];
inline std::atomic<int32_t> gInside{0};  // render threads in the window system
// How often this thread is inside; lets a contained exception leave what
// the code it interrupted had entered.
inline thread_local int32_t tInside = 0;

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
    gInside.fetch_add(1);
    if (!parentChanging()) {
        ++tInside;
        return true;
    }
    gInside.fetch_sub(1);
    return false;
}

// Render thread: inside whatever the parents do (after a bounded wait).
inline void enter() {
    gInside.fetch_add(1);
    ++tInside;
}

inline void leave() {
    --tInside;
    gInside.fetch_sub(1);
}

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
// (bounded) for the render threads inside to leave, answering messages
// sent to it meanwhile, since a render thread may need an answer from it
// to finish.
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

    while (gInside.load() > 0 && GetTickCount() - now < kChangeWaitMs) {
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
