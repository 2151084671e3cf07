#include "analysis/ColumnPeaks.h"

#include <cmath>

#include "graph3d/DataSet.h"

namespace tamrisk {

namespace {

constexpr int32_t kColumns = DataSet::kColumns;

// The kept level of the window [s, e), bin by bin: the first number
// (leading NaNs give way), replaced only by a strictly larger one; an empty
// or all-NaN window yields source[s].
double windowPeakInOrder(const double* source, int32_t s, int32_t e) {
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
// greater than -inf and other than zero, which bin won decides the bits
// (an empty or all-NaN window, -inf, or a tie of 0.0 and -0.0), so the
// window is walked in order instead. Any other value is the same double
// whichever bin of the window held it.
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
    if (best == kNone || best == 0.0) return windowPeakInOrder(source, s, e);
    return best;
}

}  // namespace

bool reduceToColumns(const double* levels, int32_t n, double* row) {
    if (!levels || n <= kColumns) return false;
    // The windows of the history's own reduction (DataSet::windowEnd).
    int32_t s = 0;
    for (int32_t i = 0; i < kColumns; ++i) {
        const int32_t e = DataSet::windowEnd(i, n, kColumns);
        row[i] = windowPeak(levels, s, e);
        s = e;
    }
    return true;
}

int32_t columnFirstBin(int32_t j, int32_t count) {
    const double binsPerColumn = static_cast<double>(count) / kColumns;
    return static_cast<int32_t>(j * binsPerColumn + 0.5);
}

}  // namespace tamrisk
