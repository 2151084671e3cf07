// The --html page's flat view: the file analysis at the finest time
// columns a page can carry, pooled pairwise into coarser levels, so that
// the page shows the whole file at a picture's resolution and grows
// sharper as it zooms in. Every level spans the same time on the same log
// frequency rows; a level's column holds the loudest of the two below it,
// as a column of the file views holds the loudest of its frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "programs/tamrisk-render/FileAnalysis.h"

namespace render {

// What a page may carry, whatever the file's length: a base of
// kPageBaseColumns, and each finer level twice the one before, as long as
// all of them together hold at most kPageBudgetCells levels. At two bytes
// a level, in base64, that is 6.9 MB; three.js adds 0.85 MB.
constexpr int32_t kPageBaseColumns = 1024;
constexpr int32_t kPageRows = 360;
constexpr int64_t kPageBudgetCells = int64_t{7 * kPageBaseColumns} * kPageRows;

struct PyramidLevel {
    int32_t columns = 0;
    std::vector<double> values;  // columns x rows, column after column, dBFS
};

struct Pyramid {
    double start = 0, end = 0;    // file time spanned, s
    std::vector<double> edges;    // rows + 1 frequency edges, Hz, lowest first
    int32_t fft = 0, hop = 0;     // the finest level's analysis, samples
    std::vector<PyramidLevel> levels;  // coarsest first
    int32_t rows() const { return edges.empty() ? 0 : static_cast<int32_t>(edges.size()) - 1; }
};

// How many levels a span of `seconds` gets: finer ones only while the one
// before is coarser than a quarter frame (the finest hop the file views
// take) and the budget holds. An unknown length (< 0) gets them all.
inline int32_t pyramidLevels(double seconds, int32_t rate, int32_t fft) {
    // Columns of a quarter frame: finer ones would show the same frames
    // again, each smeared over four columns by its own length.
    const double finest = seconds > 0 ? seconds * rate / (fft / 4 > 1 ? fft / 4 : 1) : 1e300;
    const auto cellsUpTo = [](int32_t levels) {
        int64_t cells = 0;
        for (int32_t k = 0; k < levels; ++k) cells += (int64_t{kPageBaseColumns} << k) * kPageRows;
        return cells;
    };
    int32_t levels = 1;
    while (cellsUpTo(levels + 1) <= kPageBudgetCells && (int64_t{kPageBaseColumns} << (levels - 1)) < finest) ++levels;
    return levels;
}

class PagePyramid {
public:
    // The frames as the file views take them (FFT length, window), over
    // start ... end (end < 0: wherever the input ends).
    PagePyramid(int32_t rate, int32_t fft, WindowShape window, double start, double end);
    ~PagePyramid();

    // Samples relative to full scale, in file order.
    void feed(const double* samples, size_t n);
    // Called once, last.
    Pyramid finish();

private:
    int32_t rate_, fft_, levels_;
    std::vector<Band> bands_;
    std::unique_ptr<FileAnalysis> analysis_;
};

}  // namespace render
