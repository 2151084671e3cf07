// Every thread of the plug-in at once: processing with random blocks,
// two host threads hammering parameters, rates and starts, and a reader
// that takes the graph lock the way a frame does. Meant for the sanitizer
// builds (ASan/UBSan, and TSan with the native-tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "AnalyzerRig.h"

using tamrisk::DataSet;
using tamrisk::test::AnalyzerRig;

namespace {

using namespace tamrisk::protocol;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double wildDouble(std::mt19937& rng) {
    const double specials[] = {kNaN, kInf, -kInf, 1e308, -1e308, 0.0, -0.0, 5.0, -95.1, -250.0, 12.0};
    std::uniform_int_distribution<int> pick(0, 14);
    const int i = pick(rng);
    if (i < 11) return specials[i];
    return std::uniform_real_distribution<double>(-300.0, 50.0)(rng);
}

int32_t wildInt(std::mt19937& rng) {
    const int32_t specials[] = {0, 1, 2, -1, 1024, 1025, 3000, 4096, 8192, 20000, 2147483647,
                                -2147483647 - 1};
    return specials[std::uniform_int_distribution<int>(0, 11)(rng)];
}

// One random host-side operation.
void hostOperation(AnalyzerRig& rig, std::mt19937& rng) {
    auto& a = rig.analyzer;
    switch (std::uniform_int_distribution<int>(0, 12)(rng)) {
        case 0: {
            const int32_t v = wildInt(rng);
            a.setParameterWithoutWriteBack(kParamFftLength, &v);
            break;
        }
        case 1: {
            double v[6];
            for (double& x : v) x = wildDouble(rng);
            if (rng() % 2) {  // mostly sensible ranges, so some are accepted
                const double sane[6] = {0.0, 5.0, 20.0, 20000.0, -120.0, 0.0};
                for (int i = 0; i < 6; ++i) v[i] = rng() % 3 ? sane[i] : v[i];
            }
            a.setParameter(kParamAxisRanges, static_cast<void*>(v));
            break;
        }
        case 2:
        case 3: {
            const double v = wildDouble(rng);
            a.setParameterWithoutWriteBack(rng() % 2 ? kParamZMin : kParamZMax, &v);
            break;
        }
        case 4: {
            const int32_t v = static_cast<int32_t>(rng() % 3);
            a.setParameterWithoutWriteBack(kParamAutoscale, &v);
            break;
        }
        case 5: {
            unsigned char out[64];
            a.getParameter(static_cast<int32_t>(rng() % 7), out);
            break;
        }
        case 6: {
            double v = wildDouble(rng);
            a.stepParameter(kStepQueryA, kStepQueryB, rng() % 2 ? kParamZMin : kParamZMax, &v);
            break;
        }
        case 7: {
            const int32_t rates[] = {0, -1, 1000, 8000, 22050, 44100, 48000, 96000, 192000};
            const int32_t rate = rates[rng() % 9];
            const int32_t selector = rng() % 4 ? 1 : 0;
            a.setSampleRate(rate, selector);
            break;
        }
        case 8: a.start(); break;
        case 9: {
            const int32_t sizes[] = {0, -3, 1, 64, 512, 4096, 10000};
            a.setBlockSize(sizes[rng() % 7], 1);
            break;
        }
        case 10: a.autoscaleStep(); break;
        case 11: a.registerParameters(); break;
        default: (void)a.zMin(); (void)a.historyRows(); break;
    }
}

}  // namespace

TEST(Stress, AllThreadsAtOnce) {
    AnalyzerRig rig(512, 48000);
    rig.host.watchedGraph = nullptr;  // other threads hold the lock legitimately
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0}, reads{0}, badValues{0}, badShapes{0}, badPassThrough{0};

    std::thread audio([&] {
        std::mt19937 rng(1);
        const int32_t sizes[] = {0, 1, 37, 512, 4095, 4096, 5000, 10000, 20000};
        std::vector<double> in(20000), out(20000);
        while (!stop) {
            const int32_t count = sizes[rng() % 9];
            for (int32_t i = 0; i < count; ++i) in[i] = std::sin(0.01 * i) * 30000.0;
            if (count > 0 && rng() % 4 == 0) in[rng() % count] = wildDouble(rng);
            const int32_t outCount = static_cast<int32_t>(rng() % 20001);
            double* outPtr = rng() % 5 ? out.data() : nullptr;
            rig.analyzer.processBlock(in.data(), count, outPtr, outCount);
            if (outPtr) {
                const int32_t copied = std::min(count, outCount);
                for (int32_t i = 0; i < copied; i += 97) {
                    const bool same = out[i] == in[i] || (std::isnan(out[i]) && std::isnan(in[i]));
                    if (!same) ++badPassThrough;
                }
            }
            ++blocks;
        }
    });

    std::vector<std::thread> hosts;
    for (unsigned seed : {2u, 3u}) {
        hosts.emplace_back([&, seed] {
            std::mt19937 rng(seed);
            while (!stop) {
                hostOperation(rig, rng);
                std::this_thread::yield();
            }
        });
    }

    std::thread reader([&] {
        while (!stop) {
            if (!rig.graph.lock.try_lock()) {
                std::this_thread::yield();
                continue;
            }
            const DataSet* d = rig.graph.currentDataSet();
            if (d) {
                if (d->cols != 150 || d->rows != rig.analyzer.historyRows() || d->rows < 0 ||
                    (d->rows > 0) != (d->values != nullptr)) {
                    ++badShapes;
                }
                for (int32_t i = 0; d->values && i < d->rows * d->cols; ++i) {
                    if (!std::isfinite(d->values[i]) || d->values[i] < -200.0) ++badValues;
                }
                for (int32_t r = 1; r < d->rows; ++r) {
                    if (!(d->rowCoords[r] > d->rowCoords[r - 1])) ++badShapes;
                }
            }
            for (int32_t i = 0; i < rig.graph.zTickCount(); ++i) {
                if (!std::isfinite(rig.graph.zTicks()[i])) ++badValues;
            }
            // The paint handler's axis update with the stored limits.
            rig.graph.setDataLimits(rig.graph.xDataMin(), rig.graph.xDataMax(), rig.graph.yDataMin(),
                                    rig.graph.yDataMax(), rig.graph.zDataMin(), rig.graph.zDataMax());
            rig.graph.lock.unlock();
            ++reads;
            // A frame comes every few milliseconds at most; a reader that
            // retook the lock at once would starve the writers.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    audio.join();
    for (auto& t : hosts) t.join();
    reader.join();

    RecordProperty("blocks", std::to_string(blocks.load()));
    RecordProperty("reads", std::to_string(reads.load()));
    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(badValues.load(), 0);
    EXPECT_EQ(badShapes.load(), 0);
    EXPECT_EQ(badPassThrough.load(), 0);

    // Whatever happened, the analyzer still works: a clean run from start.
    const int32_t length = 1024;
    rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &length);
    rig.analyzer.setSampleRate(48000, 1);
    rig.analyzer.setBlockSize(1024, 1);
    rig.analyzer.start();
    const std::vector<double> silence(1024, 0.0);
    rig.analyzer.processBlock(silence.data(), 1024, nullptr, 0);
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 1);
    for (double v : rig.levels()) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, -200.0);
    }
}
