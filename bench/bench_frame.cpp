// Frame cost offscreen: milliseconds per frame and how long a frame holds
// the graph lock, for the default history (48 kHz, N 4096: 58 rows) and the
// largest (N 1024: 234 rows), with per-primitive and batched submission.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "graph3d/DataSet.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "platform/OffscreenGl.h"

using namespace tamrisk;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[at];
}

std::unique_ptr<DataSet> history(int32_t rows, int32_t n, int32_t rate) {
    auto ds = std::make_unique<DataSet>("DATA0", rows);
    const int32_t bins = n / 2 + 1;
    for (int32_t r = 0; r < rows; ++r) ds->rowCoords[r] = static_cast<double>(r) * n / rate;
    for (int32_t j = 0; j < ds->cols; ++j)
        ds->colCoords[j] = static_cast<int32_t>(j * (static_cast<double>(bins) / 150) + 0.5) *
                           static_cast<double>(rate) / n;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t j = 0; j < ds->cols; ++j)
            ds->values[r * ds->cols + j] = -90.0 + 80.0 * std::exp(-0.002 * (j - 40) * (j - 40)) *
                                                       (0.6 + 0.4 * std::sin(0.3 * r));
    return ds;
}

void setUp(Graph3D& g) {
    std::lock_guard<GraphLock> guard(g.lock);
    delete[] g.replaceTicks(Axis::X, new double[5]{0, 1, 2, 3, 4}, 5, "%.0f");
    delete[] g.replaceTicks(Axis::Y, new double[4]{50, 1000, 4000, 16000}, 4, "%.0f");
    double* z = new double[10];
    for (int i = 0; i < 10; ++i) z[i] = -90.0 + 10 * i;
    delete[] g.replaceTicks(Axis::Z, z, 10, "%.0f");
    g.setUnit(Axis::X, "s");
    g.setUnit(Axis::Y, "Hz");
    g.setUnit(Axis::Z, "dBFS");
    g.yLog = 1;
    g.xDirection = g.yDirection = -1;
    g.setDataLimits(0.0, 5.0, 20.0, 24000.0, -90.0, 0.0);
}

struct Result {
    double frameMedian, frame99, frameMax;
    double holdMedian, hold999, holdMax;
};

Result run(int32_t rows, int32_t n, SurfaceSubmission mode, int frames) {
    const int32_t w = 579, h = 412;
    OffscreenGl gl(w, h);
    if (!gl.makeCurrent()) {
        std::fprintf(stderr, "no offscreen context\n");
        std::exit(1);
    }
    Graph3D g("GRAPH0", w, h);
    setUp(g);
    g.initGl(w, h);
    auto ds = history(rows, n, 48000);
    {
        std::lock_guard<GraphLock> guard(g.lock);
        g.currentDataSet = ds.get();
    }
    frameCopyOf(g).submission = mode;
    for (int i = 0; i < 5; ++i) g.onPaint();  // warm-up: buffers grown, driver ready

    std::vector<double> frameMs, holdUs;
    for (int i = 0; i < frames; ++i) {
        {
            std::lock_guard<GraphLock> guard(g.lock);
            g.setDataLimits(g.xDataMin, g.xDataMax, g.yDataMin, g.yDataMax, g.zDataMin, g.zDataMax);
        }
        const auto t0 = Clock::now();
        g.drawFrame();
        const auto t1 = Clock::now();
        frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        holdUs.push_back(lastFrameLockHoldSeconds() * 1e6);
    }
    g.releaseGl();
    {
        std::lock_guard<GraphLock> guard(g.lock);
        g.currentDataSet = nullptr;
    }
    return {percentile(frameMs, 0.5),  percentile(frameMs, 0.99), percentile(frameMs, 1.0),
            percentile(holdUs, 0.5),   percentile(holdUs, 0.999), percentile(holdUs, 1.0)};
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    std::printf("offscreen 579x412, %d frames per case\n", frames);
    std::printf("%-8s %-14s %10s %10s %10s | %12s %12s %12s\n", "rows", "submission", "ms median",
                "ms p99", "ms max", "lock us med", "lock us p99.9", "lock us max");
    struct Case {
        int32_t rows, n;
    } cases[] = {{58, 4096}, {234, 1024}};
    for (const Case& c : cases) {
        for (SurfaceSubmission mode : {SurfaceSubmission::PerPrimitive, SurfaceSubmission::Batched}) {
            const Result r = run(c.rows, c.n, mode, frames);
            std::printf("%-8d %-14s %10.3f %10.3f %10.3f | %12.1f %12.1f %12.1f\n", c.rows,
                        mode == SurfaceSubmission::Batched ? "batched" : "per-primitive", r.frameMedian,
                        r.frame99, r.frameMax, r.holdMedian, r.hold999, r.holdMax);
        }
    }
    return 0;
}
