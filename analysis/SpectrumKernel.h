// The per-length analysis state and the work done on it: framing of the
// incoming samples, window, real FFT and the smoothed dBFS level per bin.
//
// One object per FFT length, built whole on a set-up thread and then used
// by the processing thread alone; a rebuild makes a new object instead of
// touching a live one. Nothing here allocates after construction.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Dsp.h"

namespace tamrisk {

// What a kernel makes of each frame's levels before it hands them on. The
// plug-in runs the defaults; tamrisk-render's live view offers both.
struct SpectrumOptions {
    // Weight of the previous level in the time average of every bin: 0
    // shows each frame's own level.
    double smoothing = 0.8;
    // Hand on, instead of the levels, each bin's loudest level since the
    // kernel was made (a peak hold over the levels as smoothed above).
    bool peakHold = false;
};

class SpectrumKernel {
public:
    static constexpr double kFloorDb = -200.0;

    // fftLength: 1024 ... 8192, a power of two. inputScale brings samples to
    // full scale; smoothing is the weight of the previous level; every level
    // starts at initialLevel. isa picks the build of the per-frame passes
    // once, here (a set the processor lacks falls back to SSE2). Throws
    // std::bad_alloc.
    SpectrumKernel(int32_t fftLength, double inputScale, double smoothing, double initialLevel,
                   dsp::Isa isa = dsp::preferredIsa());
    SpectrumKernel(int32_t fftLength, double inputScale, const SpectrumOptions& options,
                   double initialLevel, dsp::Isa isa = dsp::preferredIsa());

    int32_t fftLength() const { return fft_.length(); }
    int32_t binCount() const { return fft_.binCount(); }
    dsp::Isa isa() const { return isa_; }

    // Feeds count samples; calls onFrame(spectrum(), binCount) after each
    // completed frame. A partial frame is kept for the next call.
    template <class OnFrame>
    void consume(const double* samples, int32_t count, OnFrame&& onFrame);

    // The stages of one frame after the framing (which windows the samples
    // as it copies them), in order; public for the benchmark.
    void transform() { fft_.execute(); }
    void updateLevels();

    const double* levels() const { return levels_.get(); }
    // What each frame hands on: the levels, or under a peak hold the
    // loudest of them so far.
    const double* spectrum() const { return held_ ? held_.get() : levels_.get(); }
    bool peakHold() const { return held_ != nullptr; }
    int32_t frameFill() const { return frameFill_; }
    int32_t blockPos() const { return blockPos_; }
    int64_t framesAnalysed() const { return framesAnalysed_; }
    // The frame being filled: samples already scaled and windowed.
    double* frameBuffer() { return fft_.input(); }

    // The element-wise passes of one frame, built once per instruction set.
    struct Passes {
        // frame[i] = sample i (a non-finite one as 0) x window[i].
        void (*windowedCopy)(const double* samples, const double* window, double* frame,
                             int32_t n);
        // power[k] = (re_k^2 + im_k^2) x gain + guard from (re, im) pairs.
        void (*binPowers)(const double* spectrum, double* power, int32_t bins, double gain);
        // level[k] = max(floor, 10 log10 power[k] x (1 - s) + s x level[k]),
        // the floor for an overflowed power; dbWeight = (1 - s) x 10 / ln 10.
        void (*smoothLevels)(const double* power, double* level, int32_t bins, double dbWeight,
                             double smoothing);
    };

private:
    // Copies up to n samples into the frame; returns how many fitted.
    int32_t appendSamples(const double* samples, int32_t n);
    void analyseFrame();
    void holdPeaks();

    dsp::Isa isa_;
    const Passes* passes_;              // chosen for isa_ at construction
    dsp::RealFft fft_;                  // frameBuffer (its input) and the FFT
    std::unique_ptr<double[]> window_;  // Hamming coefficients x inputScale
    std::unique_ptr<double[]> levels_;  // binCount smoothed levels, dB
    std::unique_ptr<double[]> power_;   // binCount: the level pass's scratch row
    std::unique_ptr<double[]> held_;    // binCount loudest levels; only with a peak hold
    double edgeGain_ = 0.0;             // power -> squared amplitude, bins 0 and N/2
    double innerGain_ = 0.0;            // the same for 0 < k < N/2
    double smoothing_ = 0.0;
    int32_t blockPos_ = 0;
    int32_t frameFill_ = 0;
    int64_t framesAnalysed_ = 0;
};

template <class OnFrame>
void SpectrumKernel::consume(const double* samples, int32_t count, OnFrame&& onFrame) {
    // blockPos is the read position in the current block; frames carry on
    // across blocks without overlap.
    blockPos_ = 0;
    while (blockPos_ < count) {
        blockPos_ += appendSamples(samples + blockPos_, count - blockPos_);
        if (frameFill_ == fftLength()) {
            analyseFrame();
            onFrame(spectrum(), binCount());
        }
    }
    blockPos_ = 0;
}

}  // namespace tamrisk
