#include "frame/DeferredDestruction.h"

#include "frame/LibraryHold.h"

#include <mutex>

namespace tamrisk {

namespace {

// Posted to the dialog: wParam the destructor's flags, lParam the object,
// which must be this dialog's own. (The dialog's other private messages,
// WM_APP + 2 and + 4, are in DisplayDialog.cpp.)
constexpr UINT kMsgDestroy = WM_APP + 3;
// While a call of the object is still under way, the posted destruction
// waits for it on this timer of the dialog (timer 1 is the redraw's).
constexpr UINT_PTR kRetryTimer = 2;
constexpr UINT kRetryMs = 10;

// Longest an UnLoadEffect on another thread waits for the dialog's thread
// to carry out the destruction: the render thread's 2000 ms, and some to
// spare.
constexpr DWORD kWaitMs = 5000;
// What it waits once that thread has let such a wait run out and has not
// carried out a destruction since: a host whose UI thread waits without
// serving its messages, unloading its effects one after another from a
// worker, pays the full wait once, not once per effect.
constexpr DWORD kUnansweringWaitMs = 50;
std::atomic<DWORD> gUnansweringThread{0};

// How often the calling thread is inside a call of an effect that may
// reach the host: an UnLoadEffect made there comes from inside one of the
// effect's requests and must not wait for the destruction it asks for.
thread_local int32_t tCallDepth = 0;

void tellOnce(std::atomic<bool>& told, const char* text) {
    if (!told.exchange(true)) OutputDebugStringA(text);
}
std::atomic<bool> gToldOtherThread{false};
std::atomic<bool> gToldFromInside{false};

// The destructions posted and not yet carried out, for the end of their
// dialog's thread.
std::mutex gPostedMutex;
DeferredDestruction* gPosted = nullptr;

}  // namespace

void DeferredDestruction::listPosted(DWORD dialogThread, uint32_t flags) {
    std::lock_guard<std::mutex> guard(gPostedMutex);
    dialogThread_ = dialogThread;
    postedFlags_ = flags;
    // A host that unloads twice posts twice; the object is listed once.
    if (listed_) return;
    listed_ = true;
    nextPosted_ = gPosted;
    gPosted = this;
}

void DeferredDestruction::unlistPosted() {
    std::lock_guard<std::mutex> guard(gPostedMutex);
    if (!listed_) return;
    listed_ = false;
    for (DeferredDestruction** at = &gPosted; *at; at = &(*at)->nextPosted_) {
        if (*at == this) {
            *at = nextPosted_;
            break;
        }
    }
    nextPosted_ = nullptr;
}

void DeferredDestruction::carryOutForEndingThread() {
    const DWORD self = GetCurrentThreadId();
    for (;;) {
        DeferredDestruction* found = nullptr;
        {
            std::lock_guard<std::mutex> guard(gPostedMutex);
            for (DeferredDestruction* d = gPosted; d; d = d->nextPosted_)
                if (d->dialogThread_ == self && d->calls_.load() == 0) {
                    found = d;
                    break;
                }
        }
        if (!found) return;
        // As the dialog would have: its message is still in this thread's
        // queue and goes with it. A host still waiting for it cannot free
        // the library meanwhile: that needs the loader, which this thread
        // holds while it ends.
        found->pendingFlags_ = found->postedFlags_;
        found->pending_ = true;
        found->carryOut(false);
    }
}

struct DeferredDestruction::Completion {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Completion() {
        if (event) CloseHandle(event);
    }
};

DeferredDestruction::Call::Call(DeferredDestruction& destruction) : destruction_(destruction) {
    destruction_.calls_.fetch_add(1);
    ++tCallDepth;
}

DeferredDestruction::Call::~Call() {
    --tCallDepth;
    destruction_.calls_.fetch_sub(1);
}

bool DeferredDestruction::handOff(HWND dialog, uint32_t flags) {
    const bool here = !dialog || GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId();
    if (here && calls_.load() == 0) return false;
    going_.store(true);
    if (!here)
        tellOnce(gToldOtherThread,
                 "Tamrisk 3D: UnLoadEffect called on a thread other than the one that called "
                 "LoadEffect; the destruction is handed to that thread\n");
    if (tCallDepth > 0)
        tellOnce(gToldFromInside,
                 "Tamrisk 3D: UnLoadEffect called from inside one of the effect's own calls; "
                 "the destruction waits until the call returns\n");
    if (!dialog) {
        // No dialog left to carry a later destruction (the host destroyed
        // it) while one of our calls is under way: the object stays whole,
        // and the host's mistake costs memory, not a crash.
        pinLibrary();
        return true;
    }
    std::shared_ptr<Completion> done;
    if (!here && tCallDepth == 0) {
        try {
            done = std::make_shared<Completion>();
        } catch (...) {
        }
        if (done && !done->event) done.reset();
        completion_ = done;
    }
    const DWORD dialogThread = GetWindowThreadProcessId(dialog, nullptr);
    listPosted(dialogThread, flags);
    if (!PostMessageA(dialog, kMsgDestroy, flags, reinterpret_cast<LPARAM>(object_))) {
        // The dialog's queue takes nothing more: the object stays whole.
        unlistPosted();
        completion_.reset();
        pinLibrary();
        return true;
    }
    // From here on the object may be gone at any moment: only what this
    // call holds itself is used. Without a wait the host may free the
    // library while the destruction is still to come, so it stays loaded.
    if (!done) {
        pinLibrary();
        return true;
    }
    const DWORD waitMs = gUnansweringThread.load() == dialogThread ? kUnansweringWaitMs : kWaitMs;
    if (WaitForSingleObject(done->event, waitMs) == WAIT_OBJECT_0) return true;
    gUnansweringThread.store(dialogThread);
    pinLibrary();
    return true;
}

bool DeferredDestruction::handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgDestroy) {
        // Only this dialog's own object, which then goes with the dialog.
        if (reinterpret_cast<void*>(lParam) != object_) return false;
        pendingFlags_ = static_cast<uint32_t>(wParam);
        pending_ = true;
        attempt(dialog);
        return true;
    }
    if (message == WM_TIMER && wParam == kRetryTimer) {
        attempt(dialog);
        return true;
    }
    return false;
}

void DeferredDestruction::attempt(HWND dialog) {
    KillTimer(dialog, kRetryTimer);
    if (!pending_) return;
    // A call still under way (on another thread, or the one whose request
    // to the host asked for this) is let finish first.
    if (calls_.load() > 0) {
        SetTimer(dialog, kRetryTimer, kRetryMs, nullptr);
        return;
    }
    carryOut(true);
}

void DeferredDestruction::carryOut(bool inDialogProcedure) {
    unlistPosted();
    // Everything needed after the destruction is taken first: it takes
    // this record with the object.
    std::shared_ptr<Completion> done = std::move(completion_);
    const Destroy destroy = destroy_;
    void* const object = object_;
    const uint32_t flags = pendingFlags_;
    // This thread serves its messages again.
    DWORD self = GetCurrentThreadId();
    gUnansweringThread.compare_exchange_strong(self, 0);
    destroy(object, flags);
    if (done) {
        // The waiter's host may free the library as soon as it wakes,
        // while this thread is still on its way out of our code.
        if (inDialogProcedure) holdLibraryUntilTheDialogProcedureReturns();
        SetEvent(done->event);
    }
}

}  // namespace tamrisk
