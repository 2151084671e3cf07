#include "graph3d/DataSet.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tamrisk {

namespace {
std::atomic<uint64_t> gNextSerial{1};
}  // namespace

DataSet::DataSet(const char* givenName, int32_t rowCount) : serial(gNextSerial.fetch_add(1)) {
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
    ++rewrites;
}

void DataSet::pushRow(const double* row) {
    if (!ring_) return;
    // The head steps back one ring row; the row it lands on held the oldest
    // row of the history (its copy at head_ + rows - 1 drops out of view).
    // Every other row is one row older by position alone.
    const int32_t newHead = head_ == 0 ? rows - 1 : head_ - 1;
    double* fresh = ring_ + static_cast<size_t>(newHead) * cols;
    const double* source = row ? row : values;
    if (source != fresh) {
        const size_t rowBytes = sizeof(double) * static_cast<size_t>(cols);
        std::memmove(fresh, source, rowBytes);
        std::memmove(fresh + static_cast<size_t>(rows) * cols, source, rowBytes);
    }
    head_ = newHead;
    values = fresh;
    ++pushes;
}

void DataSet::decimateRow(const double* source, int32_t n) {
    const int32_t columns = cols;
    if (!values || !source || n <= columns) return;
    int32_t s = 0;
    for (int32_t i = 0; i < columns; ++i) {
        const int32_t e = windowEnd(i, n, columns);
        // The first value enters with its sign: a negative one gives way at
        // once to its own magnitude, so the earliest of equal magnitudes is
        // kept either way. A NaN compares false: it never replaces, and a
        // NaN first value is never replaced.
        double best = source[s];
        int32_t at = s;
        for (int32_t j = s; j < e; ++j) {
            const double magnitude = std::fabs(source[j]);
            if (magnitude > best) {
                best = magnitude;
                at = j;
            }
        }
        values[i] = source[at];
        s = e;
    }
    // Row 0 is ring row head_ < rows; its second copy lies rows rows on.
    std::memcpy(values + static_cast<size_t>(rows) * cols, values, sizeof(double) * cols);
    ++rewrites;
}

}  // namespace tamrisk
