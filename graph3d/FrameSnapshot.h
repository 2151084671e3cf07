// What a frame copies out of the graph under its lock, and how it knows
// what changed since the last copy. It needs no GL: the frame draws from it
// after the lock is released (Frame.h), and the tests drive it on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "graph3d/Graph3D.h"

namespace tamrisk {

// Grows a buffer to at least n elements; never shrinks, so a steady history
// size allocates nothing after the first frame.
template <typename T>
inline void ensureSize(std::vector<T>& buffer, size_t n) {
    if (buffer.size() < n) buffer.resize(n);
}

// The same for the buffers that follow the data set's size, which give the
// memory back once the data set is much smaller than the largest they held
// (a history of a high sample rate replaced by one of a low rate).
template <typename T>
inline void fitSize(std::vector<T>& buffer, size_t n) {
    if (buffer.size() / 4 > n) std::vector<T>().swap(buffer);
    ensureSize(buffer, n);
}

struct TickCopy {
    std::vector<double> values;  // grows only
    int32_t count = 0;
    char format[5] = {};
    char unit[255] = {};
};

struct FrameSnapshot {
    // Whether anything the picture shows differs from what the last copy
    // held. The copy only ever sets it; the frame clears it before its
    // copy (the camera's changes count too).
    bool changed = true;

    // The axes' numbers, X, Y and Z (bounds, centres, box, scales, tick
    // edges, log flags), and their tick lists.
    AxisLayout axes[3];
    TickCopy ticks[3];
    float colorBottom = 0, colorTop = 0;

    // The data set as the frame keeps it: a mirrored ring like the data
    // set's own (row i and row i + rows alike), so that under the lock only
    // the rows pushed since the last copy are copied, and the whole set
    // only after a new set, a rewrite or a copy that did not finish.
    // ringHead is the ring row of row 0.
    bool hasData = false;
    uint64_t dataSerial = 0, dataPushes = 0, dataRewrites = 0;
    bool ringValid = false;
    int32_t dataRows = 0, dataCols = 0, ringHead = 0;
    // Ring rows from unmirroredFrom on (wrapping) whose second copy is
    // still to be made, after the lock.
    int32_t unmirroredFrom = 0, unmirroredRows = 0;
    std::vector<double> ring;
    std::vector<double> allRowCoords, allColCoords;
    // Where the last copy found the data set's record, coordinates and
    // newest row; only prefetched before the next copy, never read.
    const void* seenSet = nullptr;
    const double *seenRowCoords = nullptr, *seenColCoords = nullptr, *seenValues = nullptr;

    // Caller holds the graph's lock: the axes, ticks, units, colour range
    // and data set, of the same set only the rows pushed since the last
    // copy. Allocates only when the set grows; a failed allocation throws
    // and leaves the next copy to take the whole set.
    void copyModel(const Graph3D& graph);
    // After the lock: the second copies of the rows the last copy put into
    // the ring, which row() needs.
    void mirrorRing();
    // Row i (0 newest, i < dataRows) of the data set as last copied, after
    // mirrorRing.
    const double* row(int32_t i) const;
};

}  // namespace tamrisk
