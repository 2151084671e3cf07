// Analysis throughput at 48 kHz for each FFT length: the engine end to end
// (processBlock with the history attached to a graph), its stages, and a
// reference kernel computing the same levels with FFTW and plain scalar
// loops (std::log10, one pass per step, the history moved row by row).
//
// Build with the native-release preset; figures from a sanitizer build
// mean nothing.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "analysis/SpectrumKernel.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 512;
constexpr double kFullScale = 32768.0;
constexpr double kSeconds = 60.0;  // of audio per measurement

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class SilentHost : public tamrisk::HostLink {
public:
    void parameterChanged(int32_t) override {}
    void setParameterEnabled(int32_t, bool) override {}
    void setOutputPinSize(int32_t) override {}
    void registerParameter(void*) override {}
};

std::vector<double> testSignal(size_t count) {
    std::vector<double> x(count);
    uint32_t lcg = 1;
    for (size_t i = 0; i < count; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(lcg >> 8) / (1 << 24) - 0.5) * 300.0;
        x[i] = 12000.0 * std::sin(0.0123 * static_cast<double>(i)) + noise;
    }
    return x;
}

struct Stages {
    double framing = 0, window = 0, fft = 0, levels = 0, handOff = 0;
    double total() const { return framing + window + fft + levels + handOff; }
};

// Per-frame stage times of the engine's kernel (seconds per frame).
Stages engineStages(int32_t n, const std::vector<double>& signal, int32_t frames) {
    tamrisk::SpectrumKernel kernel(n, 1.0 / kFullScale, 0.8, -90.0);
    tamrisk::DataSet history("DATA0", static_cast<int32_t>(5LL * kRate / n));
    Stages s;
    for (int32_t f = 0; f < frames; ++f) {
        const double* src = signal.data() + static_cast<size_t>(f % 64) * n;
        auto t0 = Clock::now();
        // Framing: all but the last sample of a frame, in blocks, so that
        // consume stops short of the analysis timed stage by stage below.
        for (int32_t at = 0; at < n - 1; at += kBlock) {
            kernel.consume(src + at, std::min(kBlock, n - 1 - at), [](const double*, int32_t) {});
        }
        kernel.frameBuffer()[n - 1] = src[n - 1];
        auto t1 = Clock::now();
        kernel.applyWindow();
        auto t2 = Clock::now();
        kernel.transform();
        auto t3 = Clock::now();
        kernel.updateLevels();
        auto t4 = Clock::now();
        std::memmove(history.values + history.cols, history.values,
                     sizeof(double) * history.cols * (history.rows - 1));
        history.decimateRow(kernel.levels(), kernel.binCount());
        auto t5 = Clock::now();
        s.framing += std::chrono::duration<double>(t1 - t0).count();
        s.window += std::chrono::duration<double>(t2 - t1).count();
        s.fft += std::chrono::duration<double>(t3 - t2).count();
        s.levels += std::chrono::duration<double>(t4 - t3).count();
        s.handOff += std::chrono::duration<double>(t5 - t4).count();
        // The kernel counts N - 1 samples in its frame; one more (untimed)
        // runs a whole analysis and leaves it empty for the next round.
        kernel.consume(src + n - 1, 1, [](const double*, int32_t) {});
    }
    const double perFrame = 1.0 / frames;
    s.framing *= perFrame;
    s.window *= perFrame;
    s.fft *= perFrame;
    s.levels *= perFrame;
    s.handOff *= perFrame;
    return s;
}

// The same math the plain way.
class ReferenceKernel {
public:
    explicit ReferenceKernel(int32_t n)
        : n_(n), frame_(n), window_(n), levels_(n / 2 + 1, -90.0),
          history_(static_cast<size_t>(5LL * kRate / n) * 150, -90.0),
          rows_(static_cast<int32_t>(5LL * kRate / n)) {
        in_ = static_cast<double*>(fftw_malloc(sizeof(double) * n));
        out_ = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
        plan_ = fftw_plan_dft_r2c_1d(n, in_, out_, FFTW_ESTIMATE);
        windowSum_ = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            window_[i] = 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (n - 1));
            windowSum_ += window_[i];
        }
    }
    ~ReferenceKernel() {
        fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }

    Stages frame(const double* src) {
        Stages s;
        auto t0 = Clock::now();
        for (int32_t i = 0; i < n_; ++i) frame_[i] = src[i];
        auto t1 = Clock::now();
        for (int32_t i = 0; i < n_; ++i) frame_[i] *= 1.0 / kFullScale;
        for (int32_t i = 0; i < n_; ++i) frame_[i] *= window_[i];
        for (int32_t i = 0; i < n_; ++i) in_[i] = frame_[i];
        auto t2 = Clock::now();
        fftw_execute(plan_);
        auto t3 = Clock::now();
        const int32_t bins = n_ / 2 + 1;
        for (int32_t k = 0; k < bins; ++k) {
            const double re = out_[k][0], im = out_[k][1];
            const double scale = (k == 0 || k == bins - 1 ? 1.0 : 2.0) / windowSum_;
            const double a2 = (re * re + im * im) * scale * scale;
            const double db = 10.0 * std::log10(a2 + 1e-20);
            levels_[k] = 0.2 * db + 0.8 * levels_[k];
        }
        for (int32_t k = 0; k < bins; ++k) {
            if (levels_[k] < -200.0) levels_[k] = -200.0;
        }
        auto t4 = Clock::now();
        for (int32_t r = rows_ - 1; r > 0; --r) {
            for (int32_t c = 0; c < 150; ++c) history_[r * 150 + c] = history_[(r - 1) * 150 + c];
        }
        const double step = static_cast<double>(bins) / 150;
        for (int32_t i = 0; i < 150; ++i) {
            const int32_t s0 = std::min(bins - 1, static_cast<int32_t>(step * i + 0.5));
            const int32_t e = std::min(bins - 1, static_cast<int32_t>(step * (i + 1) + 0.5));
            double best = levels_[s0];
            for (int32_t j = s0; j < e; ++j) best = std::max(best, levels_[j]);
            history_[i] = best;
        }
        auto t5 = Clock::now();
        s.framing = std::chrono::duration<double>(t1 - t0).count();
        s.window = std::chrono::duration<double>(t2 - t1).count();
        s.fft = std::chrono::duration<double>(t3 - t2).count();
        s.levels = std::chrono::duration<double>(t4 - t3).count();
        s.handOff = std::chrono::duration<double>(t5 - t4).count();
        return s;
    }
    double checksum() const { return levels_[levels_.size() / 3] + history_[75]; }

private:
    int32_t n_;
    std::vector<double> frame_, window_, levels_, history_;
    int32_t rows_;
    double windowSum_;
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
};

Stages referenceStages(int32_t n, const std::vector<double>& signal, int32_t frames) {
    ReferenceKernel ref(n);
    Stages s;
    for (int32_t f = 0; f < frames; ++f) {
        const Stages one = ref.frame(signal.data() + static_cast<size_t>(f % 64) * n);
        s.framing += one.framing;
        s.window += one.window;
        s.fft += one.fft;
        s.levels += one.levels;
        s.handOff += one.handOff;
    }
    if (ref.checksum() == 12345.678) std::puts("");  // keep the work observable
    const double perFrame = 1.0 / frames;
    s.framing *= perFrame;
    s.window *= perFrame;
    s.fft *= perFrame;
    s.levels *= perFrame;
    s.handOff *= perFrame;
    return s;
}

// Seconds per sample of the whole engine: processBlock, graph attached.
double engineEndToEnd(int32_t n, const std::vector<double>& signal) {
    SilentHost host;
    tamrisk::Graph3D graph("GRAPH0", 579, 412);
    tamrisk::Analyzer analyzer(host, kBlock, kRate, 0);
    analyzer.attachGraph(&graph);
    analyzer.setupFft();
    analyzer.setParameter(tamrisk::kParamFftLength, &n);
    std::vector<double> out(kBlock);
    const size_t total = static_cast<size_t>(kSeconds * kRate);
    const auto t0 = Clock::now();
    for (size_t at = 0; at + kBlock <= total; at += kBlock) {
        analyzer.processBlock(signal.data() + at % (signal.size() - kBlock), kBlock, out.data(), kBlock);
    }
    const double elapsed = secondsSince(t0);
    analyzer.releaseFft();
    analyzer.detachGraph();
    analyzer.releaseHistory();
    return elapsed / static_cast<double>(total);
}

void printStages(const char* label, const Stages& s, int32_t n) {
    const double ns = 1e9 / n;  // per-frame seconds -> ns per sample
    std::printf("  %-9s framing %6.2f  window %6.2f  fft %6.2f  levels %6.2f  hand-off %6.2f  = %6.2f ns/sample\n",
                label, s.framing * ns, s.window * ns, s.fft * ns, s.levels * ns, s.handOff * ns,
                s.total() * ns);
}

}  // namespace

int main() {
    const std::vector<double> signal = testSignal(64 * 8192 + 8192);
    std::printf("Analysis at %d Hz, blocks of %d samples, %.0f s of audio per run\n", kRate, kBlock,
                kSeconds);
    for (int32_t n : {1024, 2048, 4096, 8192}) {
        const int32_t frames = static_cast<int32_t>(kSeconds * kRate / n);
        const double perSample = engineEndToEnd(n, signal);
        const Stages ours = engineStages(n, signal, frames);
        const Stages ref = referenceStages(n, signal, frames);
        std::printf("N = %d: engine %.2f ns/sample, real-time factor %.0fx\n", n, perSample * 1e9,
                    1.0 / (perSample * kRate));
        printStages("engine", ours, n);
        printStages("reference", ref, n);
        std::printf("  engine / reference = %.2f  (reference / engine = %.2fx; levels stage %.2fx)\n",
                    ours.total() / ref.total(), ref.total() / ours.total(), ref.levels / ours.levels);
    }
    return 0;
}
