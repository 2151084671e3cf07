// libFuzzer harness: arbitrary sequences of blocks, parameter writes, steps,
// rate and size changes and restarts driven into one analyzer with a
// headless graph. After every operation the history must keep its shape
// and its bounded size, every level must stay finite and at or above the
// floor, and the axis ranges the host reads must be the graph's.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "analysis/SilentHostLink.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"

namespace {

using namespace tamrisk;

// Reads the fuzzer's bytes in order; zeros once they run out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    template <typename T>
    T take() {
        T v{};
        const size_t n = std::min(sizeof v, static_cast<size_t>(end_ - p_));
        std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void checkHistory(Analyzer& a, Graph3D& g) {
    // The parameter reads take the graph lock themselves.
    double zMin = 0, zMax = 0;
    check(a.getParameter(kParamZMin, &zMin) == 1 && a.getParameter(kParamZMax, &zMax) == 1, "level range reads");
    check(zMin >= -200.0 && zMax <= 10.0 && zMin + 10.0 <= zMax, "level range within bounds");

    double ranges[6];
    check(a.getParameter(kParamAxisRanges, ranges) == 1, "axis range read");
    // Only "Z Min" and "Z Max" may leave a pair out of order (each moves
    // one end of the level range); the graph then refuses the whole set.
    check(ranges[0] <= ranges[1] && ranges[2] <= ranges[3], "time and frequency ranges in order");

    std::lock_guard<GraphLock> hold(g.lock);
    // Every change of the ranges hands them to the graph at once, so a set
    // in order is the one it shows.
    if (ranges[4] <= ranges[5]) {
        const double shown[6] = {g.xDataMin(), g.xDataMax(), g.yDataMin(), g.yDataMax(), g.zDataMin(), g.zDataMax()};
        for (int i = 0; i < 6; ++i) check(shown[i] == ranges[i], "the graph shows the reported ranges");
    }
    DataSet* d = a.dataSet();
    check(d != nullptr, "a history exists");
    check(g.currentDataSet() == d, "the graph shows the history");
    check(d->rows == a.historyRows(), "history rows");
    check(d->rows >= 0 && d->rows <= Analyzer::kMaxHistoryRows, "history rows bounded");
    check(d->cols == 150, "history columns");
    for (int32_t i = 0; i < d->rows * d->cols; ++i)
        check(std::isfinite(d->values[i]) && d->values[i] >= -200.0, "finite level above floor");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    tamrisk::SilentHostLink host;
    const int32_t block = in.take<uint8_t>() * 37;
    // Below 40 Hz half the rate lies under the frequency axis's start.
    static const int32_t kRates[] = {44100, 48000, 0, 39};
    const int32_t rate = kRates[in.take<uint8_t>() % 4];
    const int32_t format = in.take<uint8_t>() % 3;
    Graph3D graph("GRAPH0", 579, 412);
    Analyzer analyzer(host, block, rate, format);
    if (!analyzer.attachGraph(&graph) || !analyzer.setupFft()) return 0;

    std::vector<double> samples(20000), out(20000);
    for (int op = 0; op < 64 && !in.empty(); ++op) {
        switch (in.take<uint8_t>() % 9) {
            case 0: {  // a block of arbitrary doubles (NaN, inf, huge included)
                const int32_t n = in.take<uint16_t>() % 20000;
                for (int32_t i = 0; i < n; ++i) samples[i] = in.take<double>();
                analyzer.processBlock(samples.data(), n, out.data(), in.take<uint16_t>() % 20000);
                break;
            }
            case 1: {  // a loud tone, so levels reach the top of the range
                const int32_t n = in.take<uint16_t>() % 20000;
                const double amp = in.take<uint8_t>() * 1000.0;
                for (int32_t i = 0; i < n; ++i) samples[i] = amp * std::sin(0.05 * i);
                analyzer.processBlock(samples.data(), n, nullptr, 0);
                break;
            }
            case 2: {
                const int32_t v = in.take<int32_t>();
                analyzer.setParameterWithoutWriteBack(in.take<uint8_t>() % 2 ? kParamFftLength : kParamAutoscale, &v);
                break;
            }
            case 3: {
                const double v = in.take<double>();
                analyzer.setParameterWithoutWriteBack(in.take<uint8_t>() % 2 ? kParamZMax : kParamZMin, &v);
                break;
            }
            case 4: {
                double ranges[6];
                for (double& r : ranges) r = in.take<double>();
                analyzer.setParameter(kParamAxisRanges, ranges);
                break;
            }
            case 5: {
                double v = in.take<double>();
                analyzer.stepParameter(in.take<uint8_t>() % 3, in.take<uint8_t>() % 2,
                                       in.take<uint8_t>() % 7, &v);
                break;
            }
            case 6:
                // Any rate: zero, negative and billions included.
                analyzer.setSampleRate(in.take<int32_t>(), in.take<uint8_t>() % 2);
                break;
            case 7:
                analyzer.setBlockSize(in.take<int32_t>() % 30000, in.take<uint8_t>() % 2);
                break;
            case 8:
                if (in.take<uint8_t>() % 2) {
                    analyzer.start();
                } else {
                    analyzer.autoscaleStep();
                }
                break;
        }
        checkHistory(analyzer, graph);
    }
    analyzer.releaseFft();
    analyzer.detachGraph();
    analyzer.releaseHistory();
    return 0;
}
