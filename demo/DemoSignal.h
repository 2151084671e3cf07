// The built-in demonstration signal shared by the players: header-only,
// no platform calls, the same samples on every machine and every run.
//
//   length     10 s at the requested rate (48000 Hz is the reference)
//   0 s - 10 s a steady 1 kHz sine at -20 dBFS (amplitude 0.1)
//   5 s - 10 s plus a logarithmic sweep from 50 Hz to 16 kHz at -10 dBFS
//              (amplitude 0.316...), phase-continuous, starting at phase 0
//   0 s - 10 s plus white noise at -70 dBFS RMS from a fixed-seed PRNG
//              (xorshift32, seed 0x7A3D1C5B; uniform, so peak = RMS * sqrt 3)
//
// Samples are doubles in [-1, 1] relative to full scale; the peak of the
// sum stays below 0.43. A player scales them to its sample format.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace demo {

constexpr double kDemoSeconds = 10.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneDbfs = -20.0;
constexpr double kSweepStartHz = 50.0;
constexpr double kSweepEndHz = 16000.0;
constexpr double kSweepStartSeconds = 5.0;
constexpr double kSweepDbfs = -10.0;
constexpr double kNoiseDbfs = -70.0;
constexpr uint32_t kNoiseSeed = 0x7A3D1C5Bu;

inline double dbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

// Uniform in [-1, 1); the same sequence everywhere.
class DemoNoise {
public:
    explicit DemoNoise(uint32_t seed = kNoiseSeed) : state_(seed ? seed : 1u) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_;
};

inline std::vector<double> demoSignal(int sampleRate) {
    std::vector<double> out;
    if (sampleRate <= 0) return out;
    const double pi = 3.14159265358979323846;
    const auto total = static_cast<size_t>(kDemoSeconds * sampleRate);
    const auto sweepStart = static_cast<size_t>(kSweepStartSeconds * sampleRate);
    const double sweepSeconds = kDemoSeconds - kSweepStartSeconds;
    const double toneAmp = dbToAmplitude(kToneDbfs);
    const double sweepAmp = dbToAmplitude(kSweepDbfs);
    // RMS of a uniform variable on [-a, a] is a / sqrt 3.
    const double noiseAmp = dbToAmplitude(kNoiseDbfs) * std::sqrt(3.0);
    // Above Nyquist the sweep would alias; it stops rising there.
    const double sweepEnd = std::fmin(kSweepEndHz, 0.45 * sampleRate);
    const double k = std::log(sweepEnd / kSweepStartHz) / sweepSeconds;

    DemoNoise noise;
    out.resize(total);
    for (size_t n = 0; n < total; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        double v = toneAmp * std::sin(2.0 * pi * kToneHz * t);
        if (n >= sweepStart) {
            // Phase of an exponential chirp f(t) = f0 e^(k t), integrated.
            const double ts = static_cast<double>(n - sweepStart) / sampleRate;
            const double phase = 2.0 * pi * kSweepStartHz * (std::exp(k * ts) - 1.0) / k;
            v += sweepAmp * std::sin(phase);
        }
        v += noiseAmp * noise.next();
        out[n] = v;
    }
    return out;
}

}  // namespace demo
