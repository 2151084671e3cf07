// The frame's copy of the graph's model (see FrameSnapshot.h).
#include "graph3d/FrameSnapshot.h"

#include <algorithm>
#include <cstring>

#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"

namespace tamrisk {

namespace {

// Copies n values into a copy kept from an earlier frame, noting whether
// they differ from what it held: one pass over both.
void copyNoting(double* kept, const double* source, size_t n, bool& changed) {
    uint64_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t a, b;
        std::memcpy(&a, kept + i, sizeof a);
        std::memcpy(&b, source + i, sizeof b);
        differ |= a ^ b;
        kept[i] = source[i];
    }
    if (differ != 0) changed = true;
}

// Copies a text up to its end (or the whole buffer when it has none) into
// a copy kept from an earlier frame, noting whether it differs: a unit
// label is a few characters of its 255.
void copyTextNoting(char* kept, const char* source, size_t capacity, bool& changed) {
    for (size_t i = 0; i < capacity; ++i) {
        if (kept[i] != source[i]) changed = true;
        kept[i] = source[i];
        if (source[i] == '\0') break;
    }
}

// The axes' numbers, tick lists and the colour range.
void copyAxes(const Graph3D& g, FrameSnapshot& f) {
    const GraphModel& m = g.model();
    if (std::memcmp(&f.colorBottom, &m.colorBottom, sizeof f.colorBottom) != 0 ||
        std::memcmp(&f.colorTop, &m.colorTop, sizeof f.colorTop) != 0)
        f.changed = true;
    f.colorBottom = m.colorBottom;
    f.colorTop = m.colorTop;
    for (int a = 0; a < 3; ++a) {
        const AxisLayout& layout = m.axes[a];
        const AxisLabels& source = m.labels[a];
        // A plain record of doubles and int32s without padding: its bytes
        // are its values.
        static_assert(sizeof(AxisLayout) == 11 * sizeof(double) + 2 * sizeof(int32_t), "padding");
        if (std::memcmp(&f.axes[a], &layout, sizeof layout) != 0) f.changed = true;
        f.axes[a] = layout;
        TickCopy& t = f.ticks[a];
        const int32_t count = source.ticks && source.tickCount > 0 ? source.tickCount : 0;
        if (count != t.count) f.changed = true;
        t.count = count;
        ensureSize(t.values, static_cast<size_t>(t.count));
        if (t.count > 0) copyNoting(t.values.data(), source.ticks.get(), static_cast<size_t>(t.count), f.changed);
        copyTextNoting(t.format, source.tickFormat, sizeof t.format, f.changed);
        copyTextNoting(t.unit, source.unit, sizeof t.unit, f.changed);
    }
}

// One row of the data set into the frame's ring at ring row r; its second
// copy is made after the lock is released (mirrorRing).
void putRingRow(FrameSnapshot& f, int32_t r, const double* row) {
    std::memcpy(f.ring.data() + static_cast<size_t>(r) * f.dataCols, row,
                sizeof(double) * static_cast<size_t>(f.dataCols));
}

// The current data set into the frame's ring: only the rows pushed since
// the last copy when it is the same set, otherwise all of it. The
// coordinates are copied whole (a few hundred doubles); the grid of values
// is what would hold the lock long.
void copyData(const Graph3D& g, FrameSnapshot& f) {
    const DataSet* ds = g.currentDataSet();
    const bool hasData = ds && ds->rowCoords && ds->colCoords && ds->values && ds->rows > 0 && ds->cols > 0;
    if (hasData != f.hasData) f.changed = true;
    f.hasData = hasData;
    if (!hasData) {
        f.ringValid = false;
        return;
    }
    const bool sameSet = f.ringValid && ds->serial == f.dataSerial && ds->rows == f.dataRows &&
                         ds->cols == f.dataCols && ds->rewrites == f.dataRewrites &&
                         ds->pushes >= f.dataPushes;
    const uint64_t pushed = sameSet ? ds->pushes - f.dataPushes : 0;
    // A copy cut short (no memory for the buffers) is taken whole next time.
    f.ringValid = false;
    if (!sameSet) f.changed = true;
    const size_t full = static_cast<size_t>(ds->rows) * static_cast<size_t>(ds->cols);
    fitSize(f.ring, 2 * full);
    fitSize(f.allRowCoords, static_cast<size_t>(ds->rows));
    fitSize(f.allColCoords, static_cast<size_t>(ds->cols));
    f.dataRows = ds->rows;
    f.dataCols = ds->cols;
    if (sameSet && pushed < static_cast<uint64_t>(ds->rows)) {
        // The rows 0 ... pushed - 1 of the data set are new; the frame's
        // rows move older by as many, as the data set's did.
        const int32_t fresh = static_cast<int32_t>(pushed);
        if (fresh > 0) f.changed = true;
        f.ringHead = ((f.ringHead - fresh) % f.dataRows + f.dataRows) % f.dataRows;
        for (int32_t i = 0; i < fresh; ++i)
            putRingRow(f, (f.ringHead + i) % f.dataRows, ds->values + static_cast<size_t>(i) * ds->cols);
        // They lie just before any rows still unmirrored from an earlier
        // copy.
        if (fresh > 0) {
            f.unmirroredFrom = f.ringHead;
            f.unmirroredRows = std::min(f.dataRows, f.unmirroredRows + fresh);
        }
    } else {
        if (pushed > 0) f.changed = true;
        f.ringHead = 0;
        std::memcpy(f.ring.data(), ds->values, sizeof(double) * full);
        f.unmirroredFrom = 0;
        f.unmirroredRows = f.dataRows;
    }
    copyNoting(f.allRowCoords.data(), ds->rowCoords, static_cast<size_t>(ds->rows), f.changed);
    copyNoting(f.allColCoords.data(), ds->colCoords, static_cast<size_t>(ds->cols), f.changed);
    f.seenSet = ds;
    f.seenRowCoords = ds->rowCoords;
    f.seenColCoords = ds->colCoords;
    f.seenValues = ds->values;
    f.dataSerial = ds->serial;
    f.dataPushes = ds->pushes;
    f.dataRewrites = ds->rewrites;
    f.ringValid = true;
}

}  // namespace

void FrameSnapshot::copyModel(const Graph3D& g) {
    copyAxes(g, *this);
    copyData(g, *this);
}

// The second copies of the rows the last copy put into the ring.
void FrameSnapshot::mirrorRing() {
    const size_t rowValues = static_cast<size_t>(dataCols);
    const size_t half = static_cast<size_t>(dataRows) * rowValues;
    for (int32_t i = 0; i < unmirroredRows; ++i) {
        const int32_t r = (unmirroredFrom + i) % dataRows;
        double* first = ring.data() + static_cast<size_t>(r) * rowValues;
        std::memcpy(first + half, first, sizeof(double) * rowValues);
    }
    unmirroredRows = 0;
}

const double* FrameSnapshot::row(int32_t i) const {
    return ring.data() + static_cast<size_t>(ringHead + i) * static_cast<size_t>(dataCols);
}

}  // namespace tamrisk
