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
    double* values = nullptr;     // rows * cols, row after row
    double* rowCoords = nullptr;  // rows
    double* colCoords = nullptr;  // cols
    int32_t rows = 0;
    int32_t cols = 0;

    // Throws std::bad_alloc when memory runs out; nothing is leaked then.
    DataSet(const char* name, int32_t rows);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    // Keeps the largest value of each of `cols` windows of source into row 0.
    // Caller holds the graph lock when the set is attached to a graph.
    void decimateRow(const double* source, int32_t sourceCount);
};

}  // namespace tamrisk
