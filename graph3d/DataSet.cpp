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
    if (!values || !reduceRow(source, n, values)) return;
    // Row 0 is ring row head_ < rows; its second copy lies rows rows on.
    std::memcpy(values + static_cast<size_t>(rows) * cols, values, sizeof(double) * cols);
    ++rewrites;
}

namespace {

// The kept value of the window [s, e) by the rule itself: the first number
// (leading NaNs give way), replaced only by a strictly larger one, so ties
// keep the earliest index and a NaN never replaces; an empty or all-NaN
// window yields source[s].
double windowPeakByRule(const double* source, int32_t s, int32_t e) {
    int32_t j = s;
    while (j < e && std::isnan(source[j])) ++j;
    double best = j < e ? source[j] : source[s];
    for (; j < e; ++j) {
        const double v = source[j];
        best = v > best ? v : best;
    }
    return best;
}

// The same value, faster: four running maxima side by side (a chain of
// dependent comparisons is what bounds a long window), each seeded with
// -inf, which a NaN never replaces. Where the result is not a number
// greater than -inf and other than zero, which index won decides the bits
// (an empty or all-NaN window, -inf, or a tie of 0.0 and -0.0): the rule
// decides there. Any other value is the same double whichever index of the
// window held it.
double windowPeak(const double* source, int32_t s, int32_t e) {
    constexpr double kNone = -HUGE_VAL;
    double b0 = kNone, b1 = kNone, b2 = kNone, b3 = kNone;
    int32_t j = s;
    for (; j + 4 <= e; j += 4) {
        b0 = source[j] > b0 ? source[j] : b0;
        b1 = source[j + 1] > b1 ? source[j + 1] : b1;
        b2 = source[j + 2] > b2 ? source[j + 2] : b2;
        b3 = source[j + 3] > b3 ? source[j + 3] : b3;
    }
    for (; j < e; ++j) b0 = source[j] > b0 ? source[j] : b0;
    b0 = b1 > b0 ? b1 : b0;
    b2 = b3 > b2 ? b3 : b2;
    const double best = b2 > b0 ? b2 : b0;
    if (best == kNone || best == 0.0) return windowPeakByRule(source, s, e);
    return best;
}

}  // namespace

bool DataSet::reduceRow(const double* source, int32_t n, double* row) {
    const int32_t columns = kColumns;
    if (!source || n <= columns) return false;
    const double r = static_cast<double>(n) / columns;
    const int32_t lastIndex = n - 1;
    // Window i is [trunc(r i + 0.5), trunc(r (i + 1) + 0.5)), both bounds
    // lowered to n - 1: each window starts where the previous one ended.
    int32_t s = 0;
    for (int32_t i = 0; i < columns; ++i) {
        int32_t e = static_cast<int32_t>(r * (i + 1) + 0.5);
        if (e > lastIndex) e = lastIndex;
        // Keep the loudest level of the window: a signed comparison, so a
        // tone above a low floor stays visible.
        row[i] = windowPeak(source, s, e);
        s = e;
    }
    return true;
}

}  // namespace tamrisk
