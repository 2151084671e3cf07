#include "programs/tamrisk-render/PagePyramid.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr double kLogAxisStart = 20.0;  // Hz, as the file views' log axis

}  // namespace

PagePyramid::PagePyramid(int32_t rate, int32_t fft, WindowShape window, double start, double end)
    : rate_(rate), fft_(fft), levels_(pyramidLevels(end > start ? end - start : -1.0, rate, fft)) {
    bands_ = axisBands(kPageRows, std::min(kLogAxisStart, rate * 0.25), rate * 0.5, true);
    FileAnalysisSetup s;
    s.rate = rate;
    s.fft = fft;
    s.window = window;
    s.bands = bands_;
    s.columns = kPageBaseColumns << (levels_ - 1);
    s.firstSample = start;
    s.viewStart = start;
    s.viewEnd = end;
    s.hop = end > start ? hopFor(fft, rate, end - start, s.columns) : std::max(1, fft / 4);
    analysis_ = std::make_unique<FileAnalysis>(s);
}

PagePyramid::~PagePyramid() = default;

void PagePyramid::feed(const double* samples, size_t n) { analysis_->feed(samples, n); }

Pyramid PagePyramid::finish() {
    Pyramid p;
    p.fft = fft_;
    p.hop = analysis_->hop();
    Grid g = analysis_->finish();
    p.start = g.starts.empty() ? 0.0 : g.starts.front();
    p.end = g.times.empty() ? p.start : g.times.back();
    p.edges = g.freqEdges;
    const int32_t rows = g.cols;
    p.levels.resize(static_cast<size_t>(levels_));
    PyramidLevel& finest = p.levels.back();
    finest.columns = g.rows;
    finest.values = std::move(g.values);
    // Levels are pooled in dB: the loudest of two is the same in power.
    for (int32_t k = levels_ - 2; k >= 0; --k) {
        const PyramidLevel& fine = p.levels[static_cast<size_t>(k + 1)];
        PyramidLevel& coarse = p.levels[static_cast<size_t>(k)];
        coarse.columns = fine.columns / 2;
        coarse.values.resize(static_cast<size_t>(coarse.columns) * rows);
        for (int32_t x = 0; x < coarse.columns; ++x) {
            const double* a = &fine.values[static_cast<size_t>(2 * x) * rows];
            const double* b = a + rows;
            double* dst = &coarse.values[static_cast<size_t>(x) * rows];
            for (int32_t r = 0; r < rows; ++r) dst[r] = std::max(a[r], b[r]);
        }
    }
    // A stream's length is known only now: levels finer than its frames
    // (each column a frame or less, the next finer one holding the same
    // frames twice) are left out.
    const double frameStep = static_cast<double>(p.hop) / rate_;
    while (p.levels.size() > 1 && (p.end - p.start) / p.levels[p.levels.size() - 2].columns <= frameStep) p.levels.pop_back();
    return p;
}

}  // namespace render
