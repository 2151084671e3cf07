// The driver's turn: where two threads drawing at once, each with its own
// context, can deadlock inside the driver (wineDriverDeadlocksOnConcurrent-
// Contexts), every graph of the process makes its driver calls in turn.
// Elsewhere a turn holds nothing and waits for nothing.
//
// Turns are served first come, first served: a graph that asks is queued
// behind those already waiting, and the turn passes from each holder to
// the oldest waiter, so no graph is passed over however busy the others
// are. A wait is bounded; a waiter whose time runs out leaves the queue and
// the turn passes to the next one.
//
// A turn covers the driver's own work only: a piece of a frame's drawing,
// its read-back, a context's set-up or release. It is never held around a
// window call, a message box or a blocking wait for a lock of ours, so a
// render thread stalled anywhere else holds no other graph back.
#pragma once

#include <atomic>
#include <cstdint>

namespace tamrisk {

// A frame (or a slice of one) that cannot have the turn in this time is
// dropped, as a frame that meets a busy graph lock is. A frame waits behind
// those queued ahead of it, each holding the turn for a piece of its frame:
// sixteen busy graphs on two cores wait up to about 240 ms. Only a graph
// stuck inside the driver holds the others longer.
constexpr uint32_t kFrameTurnWaitMs = 500;
// A context's set-up, made once the window exists, waits this long; the
// graph's paints then try again in their own time.
constexpr uint32_t kSetUpTurnWaitMs = 3000;
// A context released after its render thread has let go of the graph
// waits this long for its turn and then goes on alone: the thread is
// ending and must let go of its context, but nobody waits for it, and
// going alone risks the deadlock the turn avoids.
constexpr uint32_t kReleaseTurnWaitMs = 30000;

class DriverTurn {
public:
    // Waits up to waitMs for the turn, or until giveUp (when given) is set.
    // longestWaitUs, when given, keeps the longest wait it has seen (in
    // microseconds) for whoever watches.
    explicit DriverTurn(uint32_t waitMs, std::atomic<uint32_t>* longestWaitUs = nullptr,
                        const std::atomic<bool>* giveUp = nullptr);
    ~DriverTurn();
    DriverTurn(const DriverTurn&) = delete;
    DriverTurn& operator=(const DriverTurn&) = delete;

    // True where no turn is needed, or while it is held.
    bool held() const { return held_ || !needed_; }
    // Whether another graph waits for the turn.
    static bool othersWaiting();
    // How long the turn has been held since it was last had, in
    // microseconds; 0 where it is not held.
    uint32_t heldForUs() const;
    // Hands the turn to the oldest waiter, if any, and queues again for it,
    // waiting up to waitMs; false when it did not come back in time (it is
    // then not held). The driver's work so far must be finished.
    bool passOn(uint32_t waitMs);

private:
    bool acquire(uint32_t waitMs);

    std::atomic<uint32_t>* longestWaitUs_;
    const std::atomic<bool>* giveUp_;
    uint64_t heldSinceUs_ = 0;
    bool needed_ = false;
    bool held_ = false;
};

}  // namespace tamrisk
