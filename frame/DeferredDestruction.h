// How an effect goes when the host asks for it where it cannot go at once.
//
// The dialog, its timer and the graph's window belong to the thread that
// called LoadEffect, so only that thread can destroy them. An UnLoadEffect
// made there, outside the effect's own calls, destroys at once. One made on
// another thread, or from inside one of the effect's requests to the host
// (whose caller still uses the object when the request returns), is handed
// to the dialog's thread as a posted message; that thread carries it out
// once no call of the effect is under way, and from the request on the
// effect calls the host no more. An UnLoadEffect on another thread waits
// for it, within a bound: a host that unloads from a worker while its UI
// thread serves messages finds the object gone on return; one whose UI
// thread is busy gets its answer in bounded time and the object goes later.
//
// A host that calls UnLoadEffect so is told once on the debug output, as a
// misbehaving host is by well-kept plug-in frameworks.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tamrisk {

class DeferredDestruction {
public:
    // The destruction itself: flags as the host's slot 0 gives them.
    using Destroy = void (*)(void* object, uint32_t flags);

    DeferredDestruction(void* object, Destroy destroy) : object_(object), destroy_(destroy) {}
    DeferredDestruction(const DeferredDestruction&) = delete;
    DeferredDestruction& operator=(const DeferredDestruction&) = delete;

    // A call of the effect that may reach the host (a slot, the dialog's
    // timer tick) is under way for the scope's life.
    class Call {
    public:
        explicit Call(DeferredDestruction& destruction);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        DeferredDestruction& destruction_;
    };

    // The host has asked for the destruction: the effect calls it no more.
    bool going() const { return going_.load(); }

    // UnLoadEffect, any thread. False: the caller destroys the object now,
    // on this thread. True: the destruction is the dialog's thread's (or,
    // where nothing can carry it, the object stays whole for good); the
    // object may already be gone when this returns.
    bool handOff(HWND dialog, uint32_t flags);

    // The dialog procedure, for every message: true when the message was
    // the destruction's own (its result is TRUE). The object may be gone
    // when this returns true.
    bool handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    // The entry point, at the end of a thread: the destructions posted to
    // the thread's dialogs that it never served (a host's UI thread that
    // ends while its worker unloads) are carried out now, since its windows
    // go with it and nothing would carry them out later.
    static void carryOutForEndingThread();

private:
    struct Completion;

    // Dialog thread: carries out a pending destruction unless a call is
    // still under way, when it tries again shortly.
    void attempt(HWND dialog);

    void* const object_;
    const Destroy destroy_;
    std::atomic<int32_t> calls_{0};
    std::atomic<bool> going_{false};
    // Dialog thread only: the flags of the destruction posted, and whether
    // one is.
    uint32_t pendingFlags_ = 0;
    bool pending_ = false;
    // Set once the destruction is done, for an UnLoadEffect on another
    // thread that waits for it (shared: the waiter may give up first).
    std::shared_ptr<Completion> completion_;
    // In the process's list of posted destructions: the thread to carry it
    // out, and the next in the list (guarded by the list's mutex).
    DWORD dialogThread_ = 0;
    DeferredDestruction* nextPosted_ = nullptr;
    bool listed_ = false;

    uint32_t postedFlags_ = 0;

    void listPosted(DWORD dialogThread, uint32_t flags);
    void unlistPosted();
    // The destruction and the waiter's signal. Inside the dialog procedure
    // the library is held across the signal until the procedure has
    // returned; at a thread's end the loader keeps it.
    void carryOut(bool inDialogProcedure);
};

}  // namespace tamrisk
