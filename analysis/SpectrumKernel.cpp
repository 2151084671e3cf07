#include "analysis/SpectrumKernel.h"

#include <algorithm>
#include <cfloat>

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

// The smoothed level of one bin from its squared amplitude. dbWeight is
// (1 - smoothing) x 10 / ln 10: the decibel conversion and the weight of
// the new value in one multiply on the natural logarithm. A power that
// overflowed (inf, or NaN from inf - inf inside the transform) has no
// meaningful level and stores the floor; the previous level is always
// finite, so nothing else can turn out non-finite. The logarithm runs on
// every power and the overflow is only judged at the end: a select before
// the logarithm keeps the compiler from vectorising the loop.
inline double smoothedLevel(double squaredAmplitude, double previous, double dbWeight,
                            double smoothing) {
    const double power = squaredAmplitude + kPowerGuard;
    const double level = dsp::logPositive(power) * dbWeight + smoothing * previous;
    const double floored = level < SpectrumKernel::kFloorDb ? SpectrumKernel::kFloorDb : level;
    return power <= DBL_MAX ? floored : SpectrumKernel::kFloorDb;
}

}  // namespace

SpectrumKernel::SpectrumKernel(int32_t fftLength, double inputScale, double smoothing,
                               double initialLevel)
    : fft_(fftLength),
      window_(new double[static_cast<size_t>(fftLength)]),
      levels_(new double[static_cast<size_t>(fftLength / 2 + 1)]),
      smoothing_(smoothing) {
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
}

int32_t SpectrumKernel::appendSamples(const double* samples, int32_t n) {
    const int32_t taken = std::min(n, fftLength() - frameFill_);
    double* frame = fft_.input() + frameFill_;
    for (int32_t i = 0; i < taken; ++i) frame[i] = finiteOrZero(samples[i]);
    frameFill_ += taken;
    return taken;
}

void SpectrumKernel::analyseFrame() {
    frameFill_ = 0;
    applyWindow();
    transform();
    updateLevels();
    ++framesAnalysed_;
}

void SpectrumKernel::applyWindow() {
    double* frame = fft_.input();
    const double* w = window_.get();
    const int32_t n = fftLength();
    for (int32_t i = 0; i < n; ++i) frame[i] *= w[i];
}

void SpectrumKernel::updateLevels() {
    const double* spectrum = fft_.output();  // (re, im) per bin
    double* level = levels_.get();
    const int32_t last = binCount() - 1;
    const double gain = innerGain_;
    const double keep = smoothing_;
    const double dbWeight = (1.0 - keep) * kDbPerNeper;
    // One fused pass: power, logarithm, smoothing and floor per bin.
    for (int32_t k = 1; k < last; ++k) {
        const double re = spectrum[2 * k];
        const double im = spectrum[2 * k + 1];
        level[k] = smoothedLevel((re * re + im * im) * gain, level[k], dbWeight, keep);
    }
    // DC and Nyquist are real and carry no mirrored half.
    const double dc = spectrum[0];
    const double nyquist = spectrum[2 * last];
    level[0] = smoothedLevel(dc * dc * edgeGain_, level[0], dbWeight, keep);
    level[last] = smoothedLevel(nyquist * nyquist * edgeGain_, level[last], dbWeight, keep);
}

}  // namespace tamrisk
