// Plays into an effect from a thread of its own, as a host's processing
// thread does while the transport runs. A graph redraws only what changed,
// so a check that watches graphs keep drawing (beside a stalled one, a
// message box, a parent window's change, a crowd of others) must give them
// something new to draw: here a tone that glides, so every frame's
// spectrum differs.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "hostkit/EffectProxy.h"

namespace host {

class TonePlayer {
public:
    // Blocks of 512 samples every 5 ms: about twice the pace of 48 kHz, so
    // that each graph has a new row for every tick of its dialog's timer.
    explicit TonePlayer(void* effect) : thread_([this, effect] { run(effect); }) {}
    ~TonePlayer() {
        stop_ = true;
        thread_.join();
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    long blocks() const { return blocks_.load(); }

private:
    void run(void* effect) {
        EffectProxy fx(effect);
        std::vector<double> in(512), out(512);
        PinBuffer input{in.data(), {}, static_cast<int32_t>(in.size())};
        PinBuffer output{out.data(), {}, static_cast<int32_t>(out.size())};
        PinBuffer* ins[1] = {&input};
        PinBuffer* outs[1] = {&output};
        double phase = 0.0;
        for (long b = 0; !stop_.load(); ++b) {
            const double hz = 200.0 + 50.0 * static_cast<double>(b % 200);
            for (double& s : in) {
                s = 8000.0 * std::sin(phase);
                phase = std::fmod(phase + 2.0 * 3.141592653589793 * hz / 48000.0, 2.0 * 3.141592653589793);
            }
            fx.processBlock(ins, outs);
            blocks_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> blocks_{0};
    std::thread thread_;
};

}  // namespace host
