// The grid of levels that tamrisk-render shows: what a source produces (the
// live history through the analysis's block path, or the file analysis),
// what a painter draws (the waterfall, the flat spectrogram) and what the
// writers and the page take.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

// What the tool shows. The live view: the history, rows x 150 levels, row
// 0 the newest. A file view (fileTime): a row per time column, oldest
// first, and a column per frequency row, lowest first.
struct Grid {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> values;  // rows x cols, row after row, dBFS
    std::vector<double> ages;    // per row, seconds before row 0 (the CSV's age_s)
    std::vector<double> times;   // per row, the file time at which its newest frame ends, s
    std::vector<double> starts;  // per row, the file time at which its oldest frame begins, s
    std::vector<double> freqs;   // per column, Hz: the first bin it holds, or a file view's row centre
    int32_t rowsWithData = 0;    // rows 0 ... rowsWithData - 1 hold analysed frames
    bool fileTime = false;           // a file view's grid (the CSV's time_s)
    std::vector<double> freqEdges;   // a file view's: cols + 1 row edges, Hz
};

}  // namespace render
