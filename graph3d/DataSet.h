// A named grid of rows x 150 doubles over row and column coordinates.
// In the plug-in: one row per spectrum (row 0 newest), columns are
// frequencies, values are levels in dB.
#pragma once

#include <cstdint>

namespace tamrisk {

struct DataSet {
    static constexpr int32_t kColumns = 150;

    char* name = nullptr;
    int32_t nameSize = 0;
    // rows * cols, row after row, row 0 newest: a view into the ring below,
    // always contiguous. Moves (by one row) at every pushRow, so a reader
    // takes it afresh under the graph lock each time.
    double* values = nullptr;
    double* rowCoords = nullptr;  // rows
    double* colCoords = nullptr;  // cols
    int32_t rows = 0;
    int32_t cols = 0;

    // For a reader that keeps a copy of the values and takes only what
    // changed (the frame): `serial` tells this set from any other, also one
    // made later at the same address; `pushes` counts pushRow calls, whose
    // change is the new row 0 alone; `rewrites` counts every other write
    // (fill, decimateRow), after which the whole set must be read again.
    // Written under the graph lock like the values.
    const uint64_t serial;
    uint64_t pushes = 0;
    uint64_t rewrites = 0;

    // Throws std::bad_alloc when memory runs out; nothing is leaked then.
    DataSet(const char* name, int32_t rows);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    // Reduces source to the cols values of row 0: each of cols consecutive
    // windows of the source gives its value of largest magnitude, with its
    // sign (ties keep the earliest; a NaN never replaces). A source of no
    // more than cols values leaves row 0 alone. Caller holds the graph lock
    // when the set is attached to a graph.
    void decimateRow(const double* source, int32_t sourceCount);

    // Where window i of `columns` windows over n > columns source values
    // ends (exclusive): trunc(r (i + 1) + 0.5) for r = n / columns, lowered
    // to n - 1, so that each window starts where the previous one ended and
    // the last source value is reached only through an empty window.
    static int32_t windowEnd(int32_t i, int32_t n, int32_t columns) {
        const double r = static_cast<double>(n) / columns;
        const int32_t e = static_cast<int32_t>(r * (i + 1) + 0.5);
        return e < n - 1 ? e : n - 1;
    }

    // The history's step: every row becomes one row older, the oldest drops
    // out, and row (cols values) becomes row 0; without a row (null) the new
    // row 0 repeats the previous one. Writes two rows, whatever the number
    // of rows: nothing else moves. Caller holds the graph lock when the set
    // is attached.
    void pushRow(const double* row);

    // Every value becomes value.
    void fill(double value);

    // Writers go through decimateRow, pushRow and fill, which keep both
    // copies of a row alike. A value written straight into `values` is
    // seen by readers but lost to later pushes, and a reader that keeps a
    // copy sees it only if it was there before the reader's first look, so
    // only a data set that is filled once before it is shown (a test
    // fixture, a tool's overview) may be written that way.

private:
    // One allocation of 2 * rows * cols: row i of the ring and row i + rows
    // always hold the same values, so the rows from any head row i < rows
    // up to i + rows - 1 are the whole history in order, without a wrap.
    double* ring_ = nullptr;
    int32_t head_ = 0;  // ring row where values starts, 0 ... rows - 1
};

}  // namespace tamrisk
