#include "analysis/SpectrumKernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tamrisk {

namespace {

// Power below which a bin counts as silent: 10 log10(1e-20) = -200 dB, the
// level floor, so silence converges onto the floor and never below it.
constexpr double kPowerGuard = 1e-20;

// 10 log10(x) = kDbPerNeper ln(x).
constexpr double kDbPerNeper = 4.34294481903251827651;

// A sample that is not a finite number enters the frame as silence; one
// such value would otherwise turn every bin of the frame into NaN. Written
// with a subtraction (inf - inf and NaN - NaN are NaN) so the copy loop
// vectorises.
inline double finiteOrZero(double x) { return x - x == 0.0 ? x : 0.0; }

// The smoothed level of one bin from its guarded power (squared amplitude
// plus kPowerGuard). dbWeight is (1 - smoothing) x 10 / ln 10: the decibel
// conversion and the weight of the new value in one multiply on the natural
// logarithm. A power that overflowed (inf, or NaN from inf - inf inside the
// transform) has no meaningful level and stores the floor; the previous
// level is always finite, so nothing else can turn out non-finite. The
// logarithm runs on every power and the overflow is only judged at the end:
// a select before the logarithm keeps the compiler from vectorising the
// loop.
inline double smoothedLevel(double power, double previous, double dbWeight, double smoothing) {
    const double level = dsp::logPositive(power) * dbWeight + smoothing * previous;
    const double floored = level < SpectrumKernel::kFloorDb ? SpectrumKernel::kFloorDb : level;
    return power <= DBL_MAX ? floored : SpectrumKernel::kFloorDb;
}

// The loops of the passes, written once and compiled into each build below:
// forced inline, they take on the instruction set of the function they land
// in, where the vectoriser then uses its full width (and, with FMA, fuses
// multiplies and adds). Function-level targets keep every AVX2 instruction
// inside functions that are only called after the CPUID check; a separate
// file built with -mavx2 could leave AVX2 copies of shared inline functions
// for the linker to pick for baseline callers too.
#define TAMRISK_ALWAYS_INLINE inline __attribute__((always_inline))

// The framing copy: sample times window coefficient (the input scale rides
// on the coefficients).
TAMRISK_ALWAYS_INLINE void windowedCopyLoop(const double* samples, const double* window,
                                            double* frame, int32_t n) {
    for (int32_t i = 0; i < n; ++i) frame[i] = finiteOrZero(samples[i]) * window[i];
}

// Guarded power of every bin from the transform's (re, im) pairs, all with
// the gain of the bins between DC and Nyquist; the caller redoes the two
// ends. Kept apart from the logarithm so that each loop is short enough to
// vectorise whole.
TAMRISK_ALWAYS_INLINE void binPowersLoop(const double* spectrum, double* power, int32_t bins,
                                         double gain) {
    for (int32_t k = 0; k < bins; ++k) {
        const double re = spectrum[2 * k];
        const double im = spectrum[2 * k + 1];
        power[k] = (re * re + im * im) * gain + kPowerGuard;
    }
}

TAMRISK_ALWAYS_INLINE void smoothLevelsLoop(const double* power, double* level, int32_t bins,
                                            double dbWeight, double smoothing) {
    for (int32_t k = 0; k < bins; ++k) {
        level[k] = smoothedLevel(power[k], level[k], dbWeight, smoothing);
    }
}

// The baseline build: SSE2 on both targets.
void windowedCopySse2(const double* samples, const double* window, double* frame, int32_t n) {
    windowedCopyLoop(samples, window, frame, n);
}
void binPowersSse2(const double* spectrum, double* power, int32_t bins, double gain) {
    binPowersLoop(spectrum, power, bins, gain);
}
void smoothLevelsSse2(const double* power, double* level, int32_t bins, double dbWeight,
                      double smoothing) {
    smoothLevelsLoop(power, level, bins, dbWeight, smoothing);
}
constexpr SpectrumKernel::Passes kPassesSse2 = {windowedCopySse2, binPowersSse2, smoothLevelsSse2};

#if defined(__i386__) || defined(__x86_64__)
#define TAMRISK_AVX2_FMA __attribute__((target("avx2,fma")))
TAMRISK_AVX2_FMA void windowedCopyAvx2(const double* samples, const double* window, double* frame,
                                       int32_t n) {
    windowedCopyLoop(samples, window, frame, n);
}
TAMRISK_AVX2_FMA void binPowersAvx2(const double* spectrum, double* power, int32_t bins,
                                    double gain) {
    binPowersLoop(spectrum, power, bins, gain);
}
TAMRISK_AVX2_FMA void smoothLevelsAvx2(const double* power, double* level, int32_t bins,
                                       double dbWeight, double smoothing) {
    smoothLevelsLoop(power, level, bins, dbWeight, smoothing);
}
constexpr SpectrumKernel::Passes kPassesAvx2 = {windowedCopyAvx2, binPowersAvx2, smoothLevelsAvx2};
#else
constexpr SpectrumKernel::Passes kPassesAvx2 = kPassesSse2;
#endif

}  // namespace

SpectrumKernel::SpectrumKernel(int32_t fftLength, double inputScale, double smoothing,
                               double initialLevel, dsp::Isa isa)
    : SpectrumKernel(fftLength, inputScale, SpectrumOptions{smoothing, false}, initialLevel, isa) {}

SpectrumKernel::SpectrumKernel(int32_t fftLength, double inputScale, const SpectrumOptions& options,
                               double initialLevel, dsp::Isa isa)
    : isa_(isa == dsp::Isa::Avx2Fma && dsp::cpuHasAvx2Fma() ? dsp::Isa::Avx2Fma : dsp::Isa::Sse2),
      passes_(isa_ == dsp::Isa::Avx2Fma ? &kPassesAvx2 : &kPassesSse2),
      fft_(fftLength),
      window_(new double[static_cast<size_t>(fftLength)]),
      levels_(new double[static_cast<size_t>(fftLength / 2 + 1)]),
      power_(new double[static_cast<size_t>(fftLength / 2 + 1)]),
      held_(options.peakHold ? new double[static_cast<size_t>(fftLength / 2 + 1)] : nullptr),
      smoothing_(options.smoothing) {
    dsp::hammingCoefficients(window_.get(), fftLength);
    double windowSum = 0.0;
    for (int32_t n = 0; n < fftLength; ++n) windowSum += window_[n];
    // The input scale rides on the window: one multiply per sample instead
    // of two passes over the frame.
    dsp::multiplyConst(inputScale, window_.get(), fftLength);
    // Amplitude of a bin in full-scale units: 2|X_k| / sum(w) between DC and
    // Nyquist (half the energy sits in the mirrored bin), |X_k| / sum(w) at
    // the two ends. Kept squared, as gains on |X_k|^2.
    edgeGain_ = 1.0 / (windowSum * windowSum);
    innerGain_ = 4.0 * edgeGain_;
    dsp::fill(initialLevel, levels_.get(), binCount());
    // Below every level a frame can store (the floor is finite), so the
    // first frame's levels become the held ones as they are.
    if (held_) dsp::fill(-HUGE_VAL, held_.get(), binCount());
}

int32_t SpectrumKernel::appendSamples(const double* samples, int32_t n) {
    const int32_t taken = std::min(n, fftLength() - frameFill_);
    passes_->windowedCopy(samples, window_.get() + frameFill_, fft_.input() + frameFill_, taken);
    frameFill_ += taken;
    return taken;
}

void SpectrumKernel::analyseFrame() {
    frameFill_ = 0;
    transform();
    updateLevels();
    if (held_) holdPeaks();
    ++framesAnalysed_;
}

void SpectrumKernel::updateLevels() {
    const double* spectrum = fft_.output();  // (re, im) per bin
    double* power = power_.get();
    const int32_t bins = binCount();
    const int32_t last = bins - 1;
    passes_->binPowers(spectrum, power, bins, innerGain_);
    // DC and Nyquist are real and carry no mirrored half.
    const double dc = spectrum[0];
    const double nyquist = spectrum[2 * last];
    power[0] = dc * dc * edgeGain_ + kPowerGuard;
    power[last] = nyquist * nyquist * edgeGain_ + kPowerGuard;
    const double keep = smoothing_;
    passes_->smoothLevels(power, levels_.get(), bins, (1.0 - keep) * kDbPerNeper, keep);
}

void SpectrumKernel::holdPeaks() {
    const double* level = levels_.get();
    double* held = held_.get();
    const int32_t bins = binCount();
    for (int32_t k = 0; k < bins; ++k) held[k] = std::max(held[k], level[k]);
}

}  // namespace tamrisk
