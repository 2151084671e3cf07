// One spectrum reduced to the history's 150 columns by the loudest level of
// each column's bins.
//
// Levels in dB are all negative, so the graph's own reduction (the value of
// largest magnitude) would keep the quietest bin of each column: a tone
// standing above a low floor would vanish into the floor in every column
// wider than one bin. The analysis therefore reduces each spectrum itself,
// before it takes the graph lock, and hands the history whole rows.
#pragma once

#include <cstdint>

namespace tamrisk {

// Writes the 150 columns (DataSet::kColumns) of one spectrum to row.
// Column i holds bins [trunc(r i + 0.5), trunc(r (i + 1) + 0.5)) with
// r = count / 150, both bounds lowered to count - 1, as the graph's windows
// are; an empty window yields its first bin. Within a window the first
// level that is a number is kept, replaced only by a strictly louder one:
// ties keep the earliest bin and a NaN never replaces. Returns true; false,
// with row left alone, when there is nothing to reduce (no levels, or no
// more than 150 of them).
bool reduceToColumns(const double* levels, int32_t count, double* row);

// The first bin of column j for a spectrum of count bins: where the column
// sits on the frequency axis.
int32_t columnFirstBin(int32_t j, int32_t count);

}  // namespace tamrisk
