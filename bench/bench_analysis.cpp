// Analysis throughput at 48 kHz for each FFT length: the engine end to end
// (processBlock with the history attached to a graph) on each build of the
// per-frame passes the processor runs, its stages, the graph lock's hold on
// the block path, and a reference kernel computing the same levels with
// FFTW and plain scalar loops (std::log10, one pass per step, the history
// moved row by row). Prints the figures against the analysis's goals.
//
// Build with the native-release preset (or win32, run under Wine); figures
// from a sanitizer build mean nothing. Pin it to one core for steady
// figures: taskset -c 2 bench_analysis.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "analysis/Analyzer.h"
#include "analysis/ColumnPeaks.h"
#include "analysis/HostLink.h"
#include "analysis/SilentHostLink.h"
#include "analysis/SpectrumKernel.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "platform/Dsp.h"

namespace {

namespace dsp = tamrisk::dsp;
using Clock = std::chrono::steady_clock;
constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 512;
constexpr double kFullScale = 32768.0;
constexpr double kSeconds = 60.0;  // of audio per measurement
constexpr int kRuns = 5;
// Frames whose hand-off is timed one by one, for the lock's percentiles.
constexpr int32_t kLockFrames = 20000;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The value below which a fraction q of the sorted samples lie.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    return v[at];
}

struct Stages {
    double framing = 0, fft = 0, levels = 0, handOff = 0;  // seconds per frame
    double total() const { return framing + fft + levels + handOff; }
};

struct StageRun {
    Stages stages;
    std::vector<double> lockHolds;  // seconds, one per frame
};

// The engine's kernel stage by stage, with the hand-off as the block path
// runs it: the reduction to the history's columns, then, under the graph
// lock, the push of that row into a history of the plug-in's size attached
// to a graph. The lock's hold is timed from before the lock is taken to
// after it is released.
StageRun engineStages(int32_t n, dsp::Isa isa, const std::vector<double>& signal, int32_t frames) {
    tamrisk::SpectrumKernel kernel(n, 1.0 / kFullScale, 0.8, -90.0, isa);
    tamrisk::Graph3D graph("GRAPH0", 579, 412);
    tamrisk::DataSet history("DATA0", tamrisk::Analyzer::historyRowsFor(kRate, n));
    history.fill(-90.0);
    graph.showDataSet(&history);
    StageRun run;
    run.lockHolds.reserve(static_cast<size_t>(frames));
    Stages& s = run.stages;
    for (int32_t f = 0; f < frames; ++f) {
        const double* src = signal.data() + static_cast<size_t>(f % 64) * n;
        const auto t0 = Clock::now();
        // Framing (with the window): the whole frame in blocks, but the last
        // sample, so that consume stops short of the analysis timed stage by
        // stage below.
        for (int32_t at = 0; at < n - 1; at += kBlock) {
            kernel.consume(src + at, std::min(kBlock, n - 1 - at), [](const double*, int32_t) {});
        }
        // The last sample as the framing copy would leave it: scaled and
        // windowed (the last Hamming coefficient is 0.08).
        kernel.frameBuffer()[n - 1] = src[n - 1] * (0.08 / kFullScale);
        const auto t1 = Clock::now();
        kernel.transform();
        const auto t2 = Clock::now();
        kernel.updateLevels();
        const auto t3 = Clock::now();
        double row[tamrisk::DataSet::kColumns];
        const bool reduced = tamrisk::reduceToColumns(kernel.levels(), kernel.binCount(), row);
        const auto t4 = Clock::now();
        {
            std::lock_guard<tamrisk::GraphLock> hold(graph.lock);
            tamrisk::DataSet* h = graph.currentDataSet();
            if (h && h->rows > 0 && h->values) h->pushRow(reduced ? row : nullptr);
        }
        const auto t5 = Clock::now();
        s.framing += seconds(t0, t1);
        s.fft += seconds(t1, t2);
        s.levels += seconds(t2, t3);
        s.handOff += seconds(t3, t5);
        run.lockHolds.push_back(seconds(t4, t5));
        // The kernel counts N - 1 samples in its frame; one more (untimed)
        // runs a whole analysis and leaves it empty for the next round.
        kernel.consume(src + n - 1, 1, [](const double*, int32_t) {});
    }
    const double perFrame = 1.0 / frames;
    s.framing *= perFrame;
    s.fft *= perFrame;
    s.levels *= perFrame;
    s.handOff *= perFrame;
    return run;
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
    ReferenceKernel(const ReferenceKernel&) = delete;
    ReferenceKernel& operator=(const ReferenceKernel&) = delete;

    Stages frame(const double* src) {
        Stages s;
        const auto t0 = Clock::now();
        for (int32_t i = 0; i < n_; ++i) frame_[i] = src[i];
        for (int32_t i = 0; i < n_; ++i) frame_[i] *= 1.0 / kFullScale;
        for (int32_t i = 0; i < n_; ++i) frame_[i] *= window_[i];
        for (int32_t i = 0; i < n_; ++i) in_[i] = frame_[i];
        const auto t1 = Clock::now();
        fftw_execute(plan_);
        const auto t2 = Clock::now();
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
        const auto t3 = Clock::now();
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
        const auto t4 = Clock::now();
        s.framing = seconds(t0, t1);
        s.fft = seconds(t1, t2);
        s.levels = seconds(t2, t3);
        s.handOff = seconds(t3, t4);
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
        s.fft += one.fft;
        s.levels += one.levels;
        s.handOff += one.handOff;
    }
    if (ref.checksum() == 12345.678) std::puts("");  // keep the work observable
    const double perFrame = 1.0 / frames;
    s.framing *= perFrame;
    s.fft *= perFrame;
    s.levels *= perFrame;
    s.handOff *= perFrame;
    return s;
}

// Seconds per sample of the whole engine: processBlock, graph attached, its
// kernels built for isa.
double engineEndToEnd(int32_t n, dsp::Isa isa, const std::vector<double>& signal) {
    tamrisk::SilentHostLink host;
    tamrisk::Graph3D graph("GRAPH0", 579, 412);
    // The analyzer builds its kernels for the preferred set of the moment.
    dsp::limitIsa(isa);
    tamrisk::Analyzer analyzer(host, kBlock, kRate, 0);
    analyzer.attachGraph(&graph);
    analyzer.setupFft();
    analyzer.setParameter(tamrisk::kParamFftLength, &n);
    dsp::limitIsa(dsp::Isa::Avx2Fma);
    std::vector<double> out(kBlock);
    const size_t total = static_cast<size_t>(kSeconds * kRate);
    const auto t0 = Clock::now();
    for (size_t at = 0; at + kBlock <= total; at += kBlock) {
        analyzer.processBlock(signal.data() + at % (signal.size() - kBlock), kBlock, out.data(), kBlock);
    }
    const double elapsed = seconds(t0, Clock::now());
    analyzer.releaseFft();
    analyzer.detachGraph();
    analyzer.releaseHistory();
    return elapsed / static_cast<double>(total);
}

void printStages(const char* label, const Stages& s, int32_t n) {
    const double ns = 1e9 / n;  // per-frame seconds -> ns per sample
    std::printf("    %-9s framing+window %5.2f  fft %5.2f  levels %5.2f  hand-off %5.2f  = %5.2f ns/sample\n",
                label, s.framing * ns, s.fft * ns, s.levels * ns, s.handOff * ns, s.total() * ns);
}

struct Goal {
    char text[160];
    bool met;
};

}  // namespace

int main() {
    const std::vector<double> signal = testSignal(64 * 8192 + 8192);
    const bool target32 = sizeof(void*) == 4;
    const dsp::Isa chosen = dsp::preferredIsa();
    std::vector<dsp::Isa> isas{dsp::Isa::Sse2};
    if (dsp::cpuHasAvx2Fma()) isas.push_back(dsp::Isa::Avx2Fma);

    std::printf("Analysis at %d Hz, blocks of %d samples, %.0f s of audio per run, %d runs (min / median)\n",
                kRate, kBlock, kSeconds, kRuns);
    std::printf("Target: %s. Processor: %s. Passes the analyzer runs here: %s%s\n",
                target32 ? "i686 (32-bit)" : "64-bit",
                dsp::cpuHasAvx2Fma() ? "AVX2 and FMA" : "no AVX2+FMA", dsp::isaName(chosen),
                isas.size() > 1 ? " (SSE2 measured too)" : "");

    std::vector<Goal> goals;
    auto addGoal = [&](bool met, const char* format, auto... args) {
        Goal g;
        std::snprintf(g.text, sizeof g.text, format, args...);
        g.met = met;
        goals.push_back(g);
    };

    for (int32_t n : {1024, 2048, 4096, 8192}) {
        const int32_t frames = static_cast<int32_t>(kSeconds * kRate / n);
        std::printf("\nN = %d (%d history rows)\n", n, tamrisk::Analyzer::historyRowsFor(kRate, n));

        // The runs take turns (reference, then each build of the engine,
        // five times over), so that a change in what else the machine is
        // doing falls on all of them alike rather than on one: the ratios
        // then compare like with like.
        std::vector<double> refRuns;
        std::vector<std::vector<double>> engineRuns(isas.size());
        Stages refStages;
        for (int run = 0; run < kRuns; ++run) {
            refStages = referenceStages(n, signal, frames);
            refRuns.push_back(refStages.total() / n);
            for (size_t k = 0; k < isas.size(); ++k) engineRuns[k].push_back(engineEndToEnd(n, isas[k], signal));
        }
        const double refMedian = median(refRuns);
        std::printf("  reference         %6.2f / %6.2f ns/sample\n",
                    *std::min_element(refRuns.begin(), refRuns.end()) * 1e9, refMedian * 1e9);

        for (size_t k = 0; k < isas.size(); ++k) {
            const dsp::Isa isa = isas[k];
            const std::vector<double>& runs = engineRuns[k];
            const double engineMedian = median(runs);
            const double speedUp = refMedian / engineMedian;
            const double realTime = 1.0 / (engineMedian * kRate);
            std::printf("  engine, %-8s  %6.2f / %6.2f ns/sample: %.2fx the reference's speed, %.0fx real time%s\n",
                        dsp::isaName(isa), *std::min_element(runs.begin(), runs.end()) * 1e9,
                        engineMedian * 1e9, speedUp, realTime, isa == chosen ? "  <- runs here" : "");
            if (isa != chosen) continue;
            if (!target32) {
                addGoal(speedUp >= 2.5, "N %d: at least 2.5x the reference's speed: %.2fx", n, speedUp);
                if (n == 4096) addGoal(realTime >= 5000, "N 4096: at least 5000x real time: %.0fx", realTime);
            } else {
                if (n == 4096) addGoal(realTime >= 4000, "N 4096: at least 4000x real time: %.0fx", realTime);
                if (n == 1024) addGoal(realTime >= 3000, "N 1024: at least 3000x real time: %.0fx", realTime);
            }
        }

        std::printf("  stages, per sample (the lock hold over %d frames each):\n", kLockFrames);
        for (dsp::Isa isa : isas) {
            const StageRun run = engineStages(n, isa, signal, std::max(frames, kLockFrames));
            printStages(dsp::isaName(isa), run.stages, n);
            const double holdMedian = median(run.lockHolds) * 1e6;
            const double holdP999 = quantile(run.lockHolds, 0.999) * 1e6;
            const double holdMax = *std::max_element(run.lockHolds.begin(), run.lockHolds.end()) * 1e6;
            std::printf("              graph lock held by the hand-off: median %.3f us, p99.9 %.3f us, max %.1f us\n",
                        holdMedian, holdP999, holdMax);
            if (isa == chosen) {
                addGoal(holdMedian <= 1.0, "N %d: graph lock hold median at most 1 us: %.3f us", n, holdMedian);
                addGoal(holdP999 <= 5.0, "N %d: graph lock hold p99.9 at most 5 us: %.3f us", n, holdP999);
            }
        }
        printStages("reference", refStages, n);
    }

    std::printf("\nGoals for the passes that run here (%s, %s):\n", dsp::isaName(chosen),
                target32 ? "i686" : "native");
    int missed = 0;
    for (const Goal& g : goals) {
        std::printf("  %-7s %s\n", g.met ? "met" : "NOT MET", g.text);
        missed += g.met ? 0 : 1;
    }
    std::printf("%d of %zu goals met\n", static_cast<int>(goals.size()) - missed, goals.size());
    return 0;
}
