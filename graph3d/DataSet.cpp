#include "graph3d/DataSet.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tamrisk {

DataSet::DataSet(const char* givenName, int32_t rowCount) {
    const char* text = givenName ? givenName : "UNNAMED_SET";
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> nameCopy(new char[size]);
    std::memcpy(nameCopy.get(), text, size);

    std::unique_ptr<double[]> rowArray;
    std::unique_ptr<double[]> colArray;
    std::unique_ptr<double[]> ringArray;
    const int32_t colCount = kColumns;
    if (rowCount > 0) {
        rowArray.reset(new double[static_cast<size_t>(rowCount)]);
        for (int32_t i = 0; i < rowCount; ++i) rowArray[i] = i;
    }
    colArray.reset(new double[colCount]);
    for (int32_t j = 0; j < colCount; ++j) colArray[j] = j;
    if (rowCount > 0) {
        // Twice the rows: each row is kept at i and at i + rows (see ring_).
        const size_t rowsHeld = 2 * static_cast<size_t>(rowCount);
        if (rowsHeld > SIZE_MAX / sizeof(double) / colCount) throw std::bad_alloc();
        ringArray.reset(new double[rowsHeld * colCount]());
    }

    name = nameCopy.release();
    nameSize = static_cast<int32_t>(size);
    rows = rowCount;
    cols = colCount;
    rowCoords = rowArray.release();
    colCoords = colArray.release();
    ring_ = ringArray.release();
    head_ = 0;
    values = ring_;
}

DataSet::~DataSet() {
    delete[] name;
    delete[] ring_;
    delete[] rowCoords;
    delete[] colCoords;
}

void DataSet::fill(double value) {
    if (!ring_) return;
    const size_t count = 2 * static_cast<size_t>(rows) * static_cast<size_t>(cols);
    for (size_t i = 0; i < count; ++i) ring_[i] = value;
}

void DataSet::pushRow(const double* source, int32_t n) {
    if (!ring_) return;
    // The head steps back one ring row; the row it lands on held the oldest
    // row of the history (its copy at head_ + rows - 1 drops out of view).
    // Nothing else moves: every other row is one row older by position.
    const int32_t newHead = head_ == 0 ? rows - 1 : head_ - 1;
    double* fresh = ring_ + static_cast<size_t>(newHead) * cols;
    const size_t ringStride = static_cast<size_t>(rows) * cols;
    if ((!source || n <= cols) && fresh != values) {
        // Nothing to decimate: row 0 stays as it was, so the new row 0 is a
        // copy of the previous one (as a move of all rows would leave it).
        std::memcpy(fresh, values, sizeof(double) * cols);
        std::memcpy(fresh + ringStride, values, sizeof(double) * cols);
    }
    head_ = newHead;
    values = fresh;
    decimateRow(source, n);
}

void DataSet::decimateRow(const double* source, int32_t n) {
    if (!source || !values || n <= cols) return;
    // Row 0 is ring row head_ < rows; its second copy lies rows rows on.
    double* mirror = values + static_cast<size_t>(rows) * cols;
    const double r = static_cast<double>(n) / cols;
    const int32_t lastIndex = n - 1;
    for (int32_t i = 0; i < cols; ++i) {
        int32_t s = static_cast<int32_t>(r * i + 0.5);
        int32_t e = static_cast<int32_t>(r * (i + 1) + 0.5);
        if (s > lastIndex) s = lastIndex;
        if (e > lastIndex) e = lastIndex;
        // Keep the loudest level of the window: a signed comparison, so a
        // tone above a low floor stays visible. Ties keep the earliest
        // index and a NaN never replaces a number (every comparison with
        // NaN is false). Leading NaNs give way to the window's first number;
        // after that the loop is a plain running maximum, which compiles to
        // branch-free max instructions.
        int32_t j = s;
        while (j < e && std::isnan(source[j])) ++j;
        double best = j < e ? source[j] : source[s];
        for (; j < e; ++j) {
            const double v = source[j];
            best = v > best ? v : best;
        }
        values[i] = best;
        mirror[i] = best;
    }
}

}  // namespace tamrisk
