// A history of far more rows than the window has pixels along its time axis
// (a high sample rate) reaches the driver merged: about as many rows as
// those pixels, each holding the loudest value of the rows it stands for,
// so that a short loud moment stays on the picture. A history whose rows are
// wider than half a pixel reaches it row for row.
#include <gtest/gtest.h>

#include <cmath>

#include "GraphTestSupport.h"
#include "graph3d/ColorMap.h"
#include "graph3d/Frame.h"

namespace {

using namespace tamrisk;
using namespace tamrisk::test;

constexpr int32_t kWidth = 579, kHeight = 412;  // the dialog's graph

struct Drawn {
    size_t polygons = 0;
    bool loudColour = false;  // a vertex of the loud level's colour
    bool complete = false;    // the feedback buffer held the whole frame
};

// One frame of a history of the last 4.9 s in `rows` rows, with the
// columns of 48 kHz and N 1024, at -80 dBFS, of which `loudRow` (when not
// negative) is at -3 dBFS in every column.
Drawn drawHistory(int32_t rows, int32_t loudRow) {
    Drawn d;
    GraphFixture fx(kWidth, kHeight);
    if (!fx.ready()) return d;
    auto ds = makeHistory(rows, 1024, 48000, -80.0);
    for (int32_t r = 0; r < rows; ++r) ds->rowCoords[r] = r * (4.9 / rows);
    if (loudRow >= 0)
        for (int32_t j = 0; j < ds->cols; ++j) ds->values[static_cast<size_t>(loudRow) * ds->cols + j] = -3.0;
    fx.attach(std::move(ds));
    fx.paint();  // the colour range follows the limits set in the first frame
    const float* loud = fx.graph.levelColor(-3.0);
    bool ended = false;
    const auto prims = captureFeedback(
        [&] {
            fx.graph.forgetPicture();
            fx.paint();
            ended = true;
        },
        8u << 20);
    d.complete = ended && !prims.empty();
    for (const Primitive& p : prims) {
        if (p.kind != Primitive::Polygon) continue;
        ++d.polygons;
        for (const FeedbackVertex& v : p.v)
            if (std::fabs(v.r - loud[0]) < 1e-3f && std::fabs(v.g - loud[1]) < 1e-3f &&
                std::fabs(v.b - loud[2]) < 1e-3f)
                d.loudColour = true;
    }
    return d;
}

TEST(RowMerge, ThousandsOfRowsReachTheDriverAsFewAsThePixelsAndKeepTheirLoudestValue) {
    // 48 kHz with the shortest FFT: 234 rows, 1.35 to a pixel in this
    // window, drawn row for row.
    const Drawn ordinary = drawHistory(234, 117);
    ASSERT_TRUE(ordinary.complete);
    EXPECT_TRUE(ordinary.loudColour);
    // The rows of 768 kHz: 3,750, about 22 to a pixel. The loud row's index is
    // prime, so it starts no group of merged rows: only a merge by the
    // loudest value keeps it.
    const Drawn dense = drawHistory(3750, 1877);
    ASSERT_TRUE(dense.complete) << "the frame did not fit the feedback buffer: its rows were not merged";
    EXPECT_TRUE(dense.loudColour) << "the loud row was lost in the merge";
    // Fewer than twice the pixels the rows cover, which hold fewer rows than
    // the ordinary history has.
    EXPECT_LT(dense.polygons, 2 * ordinary.polygons);
    EXPECT_GT(dense.polygons, ordinary.polygons / 4);
    std::printf("polygons: 234 rows %zu, 3750 rows %zu\n", ordinary.polygons, dense.polygons);
}

}  // namespace
