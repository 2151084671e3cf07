// A frame says it is being drawn: `drawing` is 1 from the moment the frame
// holds its copy of the graph until it has presented, so that the dialog's
// timer and the mouse handlers request no redraw in between, and 0 again
// once the frame is over, complete or abandoned.
//
// Seen from inside the frame: this program is linked with the frame's
// clear, flush and finish routed through the wrappers below (see
// CMakeLists.txt), which note the flag of the graph being drawn each time
// the frame calls one of them.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <atomic>
#include <vector>

#include "GraphTestSupport.h"

using namespace tamrisk;
using namespace tamrisk::test;

namespace {

std::atomic<const Graph3D*> gWatched{nullptr};
std::vector<int32_t> gSeen;  // the flag at each routed call, watched graph only

void note() {
    if (const Graph3D* g = gWatched.load()) gSeen.push_back(g->drawing.load());
}

}  // namespace

extern "C" {
void __real_glClear(GLbitfield mask);
void __real_glFlush();
void __real_glFinish();
void __wrap_glClear(GLbitfield mask) {
    note();
    __real_glClear(mask);
}
void __wrap_glFlush() {
    note();
    __real_glFlush();
}
void __wrap_glFinish() {
    note();
    __real_glFinish();
}
}

TEST(FrameDrawingFlag, SetWhileTheFrameDrawsAndClearedAfter) {
    struct Case {
        const char* name;
        int32_t rows;
        double rowShift;  // rows moved beyond the time axis: only the axes show
        bool drawn;       // false: abandoned, no data set
    };
    const Case cases[] = {{"surface and axes", 58, 0.0, true},
                          {"one row", 1, 0.0, true},
                          {"axes only", 8, 100.0, true},
                          {"no data set", 0, 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphFixture fx(400, 300);
        ASSERT_TRUE(fx.ready());
        if (c.drawn) {
            auto ds = makeHistory(c.rows, 4096, 48000, -45.0);
            for (int32_t r = 0; r < ds->rows; ++r) ds->rowCoords[r] += c.rowShift;
            fx.attach(std::move(ds));
        }
        ASSERT_EQ(0, fx.graph.drawing.load());
        gSeen.clear();
        gWatched = &fx.graph;
        fx.paint();
        gWatched = nullptr;
        EXPECT_EQ(0, fx.graph.drawing.load()) << "the flag outlives the frame";
        if (!c.drawn) {
            // Abandoned before it drew anything.
            EXPECT_TRUE(gSeen.empty());
            continue;
        }
        ASSERT_FALSE(gSeen.empty()) << "the frame made none of the calls watched";
        for (size_t i = 0; i < gSeen.size(); ++i) EXPECT_EQ(1, gSeen[i]) << "call " << i << " of the frame";
    }
}
