#include "graph3d/DriverTurn_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "graph3d/WineWorkarounds_win32.h"

namespace tamrisk {

namespace {

// One waiting graph; it lives on its waiter's stack, linked into the queue
// for as long as it waits.
struct Waiter {
    Waiter* next = nullptr;
    bool granted = false;
};

// The turn: whether a graph holds it, and the queue of those waiting, all
// under one slim lock. The holder hands the turn over directly (busy stays
// set), so a graph that comes late cannot take it before the queue's head.
constexpr DWORD kGiveUpLookMs = 10;

SRWLOCK gTurnLock = SRWLOCK_INIT;
CONDITION_VARIABLE gTurnPassed = CONDITION_VARIABLE_INIT;
bool gBusy = false;
Waiter* gHead = nullptr;
Waiter* gTail = nullptr;

void unlink(Waiter* w) {
    Waiter* before = nullptr;
    for (Waiter* at = gHead; at; before = at, at = at->next) {
        if (at != w) continue;
        (before ? before->next : gHead) = at->next;
        if (gTail == at) gTail = before;
        return;
    }
}

void giveBack() {
    AcquireSRWLockExclusive(&gTurnLock);
    if (Waiter* next = gHead) {
        gHead = next->next;
        if (!gHead) gTail = nullptr;
        next->granted = true;
    } else {
        gBusy = false;
    }
    ReleaseSRWLockExclusive(&gTurnLock);
    WakeAllConditionVariable(&gTurnPassed);
}

uint64_t nowUs() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(count.QuadPart / frequency.QuadPart * 1000000 +
                                 count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

}  // namespace

DriverTurn::DriverTurn(uint32_t waitMs, std::atomic<uint32_t>* longestWaitUs, const std::atomic<bool>* giveUp)
    : longestWaitUs_(longestWaitUs), giveUp_(giveUp), needed_(wineDriverDeadlocksOnConcurrentContexts()) {
    if (needed_) held_ = acquire(waitMs);
}

DriverTurn::~DriverTurn() {
    if (held_) giveBack();
}

bool DriverTurn::othersWaiting() {
    AcquireSRWLockShared(&gTurnLock);
    const bool waiting = gHead != nullptr;
    ReleaseSRWLockShared(&gTurnLock);
    return waiting;
}

uint32_t DriverTurn::heldForUs() const {
    if (!held_) return 0;
    const uint64_t held = nowUs() - heldSinceUs_;
    return held > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(held);
}

bool DriverTurn::passOn(uint32_t waitMs) {
    if (!needed_ || !held_ || !othersWaiting()) return held();
    held_ = false;
    giveBack();
    held_ = acquire(waitMs);
    return held_;
}

bool DriverTurn::acquire(uint32_t waitMs) {
    const uint64_t start = nowUs();
    const DWORD startTick = GetTickCount();
    Waiter me;
    AcquireSRWLockExclusive(&gTurnLock);
    if (!gBusy) {
        // Free means nobody waits either: a holder hands it to the head.
        gBusy = true;
        me.granted = true;
    } else {
        (gTail ? gTail->next : gHead) = &me;
        gTail = &me;
        for (;;) {
            if (me.granted) break;
            const DWORD waited = GetTickCount() - startTick;
            if (waited >= waitMs || (giveUp_ && giveUp_->load())) {
                unlink(&me);
                break;
            }
            // Awake now and then to see whether the waiter gives up.
            const DWORD left = waitMs - waited;
            SleepConditionVariableSRW(&gTurnPassed, &gTurnLock, giveUp_ && left > kGiveUpLookMs ? kGiveUpLookMs : left, 0);
        }
    }
    const bool granted = me.granted;
    ReleaseSRWLockExclusive(&gTurnLock);
    heldSinceUs_ = nowUs();
    if (longestWaitUs_) {
        const uint64_t waited = heldSinceUs_ - start;
        const uint32_t us = waited > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(waited);
        uint32_t seen = longestWaitUs_->load();
        while (us > seen && !longestWaitUs_->compare_exchange_weak(seen, us)) {
        }
    }
    return granted;
}

}  // namespace tamrisk
