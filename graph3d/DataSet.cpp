#include "graph3d/DataSet.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace tamrisk {

DataSet::DataSet(const char* givenName, int32_t rowCount) {
    const char* text = givenName ? givenName : "UNNAMED_SET";
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> nameCopy(new char[size]);
    std::memcpy(nameCopy.get(), text, size);

    std::unique_ptr<double[]> rowArray;
    std::unique_ptr<double[]> colArray;
    std::unique_ptr<double[]> valueArray;
    const int32_t colCount = kColumns;
    if (rowCount > 0) {
        rowArray.reset(new double[static_cast<size_t>(rowCount)]);
        for (int32_t i = 0; i < rowCount; ++i) rowArray[i] = i;
    }
    colArray.reset(new double[colCount]);
    for (int32_t j = 0; j < colCount; ++j) colArray[j] = j;
    if (rowCount > 0) {
        const size_t n = static_cast<size_t>(rowCount) * colCount;
        valueArray.reset(new double[n]());
    }

    name = nameCopy.release();
    nameSize = static_cast<int32_t>(size);
    rows = rowCount;
    cols = colCount;
    rowCoords = rowArray.release();
    colCoords = colArray.release();
    values = valueArray.release();
}

DataSet::~DataSet() {
    delete[] name;
    delete[] values;
    delete[] rowCoords;
    delete[] colCoords;
}

void DataSet::decimateRow(const double* source, int32_t n) {
    if (!source || !values || n <= cols) return;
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
    }
}

}  // namespace tamrisk
