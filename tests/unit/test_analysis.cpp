// The analysis engine: construction defaults, framing, level calibration,
// an independent reference for the levels, history coordinates, the
// reduction of a spectrum to the history's columns and the rebuilds (start,
// sample rate, FFT length).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "AnalyzerRig.h"
#include "analysis/ColumnPeaks.h"
#include "analysis/SpectrumKernel.h"
#include "graph3d/DataSet.h"
#include "platform/Dsp.h"

using tamrisk::Analyzer;
using tamrisk::DataSet;
using tamrisk::test::AnalyzerRig;
using tamrisk::test::HostCall;
using tamrisk::test::changed;
using tamrisk::test::pinSize;

namespace {

using namespace tamrisk::protocol;

constexpr double kSmoothing = 0.8;

std::vector<double> sine(int32_t count, double amplitude, double cyclesPerSample, double phase = 0.0) {
    std::vector<double> x(static_cast<size_t>(count));
    for (int32_t n = 0; n < count; ++n) {
        x[n] = amplitude * std::sin(2.0 * M_PI * cyclesPerSample * n + phase);
    }
    return x;
}

// The level a bin reached in one frame from `from`, undone from the
// smoothing: new = (stored - s * from) / (1 - s).
double unsmoothed(double stored, double from) {
    return (stored - kSmoothing * from) / (1.0 - kSmoothing);
}

// Independent reference: plain DFT of the scaled, windowed frame, true dBFS
// amplitudes, smoothing and floor, as the engine must compute them.
class ReferenceAnalysis {
public:
    ReferenceAnalysis(int32_t n, double inputScale, double initial, double smoothing = kSmoothing)
        : n_(n), scale_(inputScale), smoothing_(smoothing), levels_(n / 2 + 1, initial), cos_(n), sin_(n) {
        for (int32_t m = 0; m < n; ++m) {
            cos_[m] = std::cos(2.0 * M_PI * m / n);
            sin_[m] = std::sin(2.0 * M_PI * m / n);
        }
    }
    const std::vector<double>& frame(const double* x) {
        std::vector<double> w(n_);
        double windowSum = 0.0;
        for (int32_t t = 0; t < n_; ++t) {
            const double h = 0.54 - 0.46 * std::cos(2.0 * M_PI * t / (n_ - 1));
            windowSum += h;
            w[t] = x[t] * scale_ * h;
        }
        for (int32_t k = 0; k <= n_ / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (int32_t t = 0; t < n_; ++t) {
                const int32_t m = static_cast<int32_t>((static_cast<int64_t>(k) * t) % n_);
                re += w[t] * cos_[m];
                im -= w[t] * sin_[m];
            }
            const double edge = k == 0 || k == n_ / 2;
            const double amplitude = std::sqrt(re * re + im * im) * (edge ? 1.0 : 2.0) / windowSum;
            const double db = 10.0 * std::log10(amplitude * amplitude + 1e-20);
            levels_[k] = std::max(-200.0, (1.0 - smoothing_) * db + smoothing_ * levels_[k]);
        }
        return levels_;
    }

private:
    int32_t n_;
    double scale_;
    double smoothing_;
    std::vector<double> levels_;
    std::vector<double> cos_, sin_;
};

// Each column's loudest bin, worked out bin by bin in the plainest way, for
// the hand-off's fast reduction to be checked against (levels hold no NaN).
std::vector<double> decimateReference(const std::vector<double>& src) {
    const int32_t n = static_cast<int32_t>(src.size());
    std::vector<double> row(150);
    for (int32_t i = 0; i < 150; ++i) {
        const int32_t s = std::min(n - 1, static_cast<int32_t>(n / 150.0 * i + 0.5));
        const int32_t e = std::min(n - 1, static_cast<int32_t>(n / 150.0 * (i + 1) + 0.5));
        double best = src[s];
        for (int32_t j = s + 1; j < e; ++j) best = std::max(best, src[j]);
        row[i] = best;
    }
    return row;
}

bool allEqual(const std::vector<double>& v, double x) {
    for (double e : v) {
        if (e != x) return false;
    }
    return true;
}

}  // namespace

TEST(AnalyzerConstruction, DefaultsFollowTheSampleFormat) {
    struct Case {
        int32_t answer;
        double fullScale, zMin;
        int32_t ticks;
    };
    const Case cases[] = {{2, 2147483392.0, -180.0, 19}, {0, 32768.0, -90.0, 10},
                          {1, 32768.0, -90.0, 10},       {-1, 32768.0, -90.0, 10}};
    for (const Case& c : cases) {
        AnalyzerRig rig(512, 44100, c.answer);
        const Analyzer& a = rig.analyzer;
        EXPECT_EQ(a.fullScale(), c.fullScale);
        EXPECT_EQ(a.inputScale(), 1.0 / c.fullScale);
        EXPECT_EQ(a.zMin(), c.zMin);
        EXPECT_EQ(a.zMax(), 0.0);
        EXPECT_EQ(a.fftLength(), 4096);
        EXPECT_EQ(a.binCount(), 2049);
        EXPECT_EQ(a.autoscale(), 0);
        const double expectedRanges[6] = {0.0, 5.0, 20.0, 22050.0, c.zMin, 0.0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(rig.axisRange(i), expectedRanges[i]) << i;

        const tamrisk::Graph3D& g = rig.graph;
        ASSERT_EQ(g.zTickCount(), c.ticks);
        for (int j = 0; j < c.ticks; ++j) EXPECT_EQ(g.zTicks()[j], c.zMin + 10.0 * j);
        EXPECT_EQ(g.zDataMin(), c.zMin);
        EXPECT_EQ(g.currentDataSet(), a.dataSet());
        EXPECT_TRUE(allEqual(rig.history(), c.zMin));
        EXPECT_EQ(a.historyRows(), 53);
        EXPECT_EQ(rig.levels(), std::vector<double>(2049, c.zMin));
    }
}

TEST(AnalyzerConstruction, GraphAxesUnitsAndTicks) {
    AnalyzerRig rig(512, 48000);
    const tamrisk::Graph3D& g = rig.graph;
    EXPECT_STREQ(g.xUnit(), "s");
    EXPECT_STREQ(g.yUnit(), "Hz");
    EXPECT_STREQ(g.zUnit(), "dBFS");
    ASSERT_EQ(g.xTickCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.xTicks()[i], i);
    ASSERT_EQ(g.yTickCount(), 4);
    EXPECT_EQ(std::vector<double>(g.yTicks(), g.yTicks() + 4),
              (std::vector<double>{50, 1000, 4000, 16000}));
    for (const char* format : {g.xTickFormat(), g.yTickFormat(), g.zTickFormat()}) {
        EXPECT_STREQ(format, "%.0f");
    }
    EXPECT_EQ(g.yLog(), 1);
    EXPECT_EQ(g.xLog(), 0);
    EXPECT_EQ(g.xDirection(), -1);
    EXPECT_EQ(g.yDirection(), -1);
    EXPECT_EQ(g.xDataMax(), 5.0);
    EXPECT_EQ(g.yDataMax(), 24000.0);
    const int32_t* choices = rig.analyzer.fftLengthChoices();
    EXPECT_EQ(std::vector<int32_t>(choices, choices + 4), (std::vector<int32_t>{1024, 2048, 4096, 8192}));
}

TEST(AnalyzerHistory, CoordinatesAt44100) {
    AnalyzerRig rig(512, 44100);
    const DataSet* d = rig.analyzer.dataSet();
    EXPECT_STREQ(d->name, "DATA0");
    ASSERT_EQ(d->rows, 53);
    EXPECT_EQ(d->rowCoords[0], 0.0);
    EXPECT_DOUBLE_EQ(d->rowCoords[1], 0.09287981859410431);
    EXPECT_EQ(d->colCoords[0], 0.0);
    EXPECT_DOUBLE_EQ(d->colCoords[1], 150.732421875);
    EXPECT_DOUBLE_EQ(d->colCoords[2], 290.6982421875);
    EXPECT_DOUBLE_EQ(d->colCoords[148], 21770.068359375);
    EXPECT_DOUBLE_EQ(d->colCoords[149], 21910.0341796875);
}

TEST(AnalyzerHistory, RowsCoverFiveSeconds) {
    const int32_t lengths[] = {1024, 2048, 4096, 8192};
    const int32_t rows44[] = {215, 107, 53, 26};
    const int32_t rows48[] = {234, 117, 58, 29};
    for (int32_t rate : {44100, 48000}) {
        AnalyzerRig rig(512, rate);
        for (int i = 0; i < 4; ++i) {
            rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &lengths[i]);
            EXPECT_EQ(rig.analyzer.historyRows(), rate == 44100 ? rows44[i] : rows48[i]);
            EXPECT_EQ(rig.analyzer.dataSet()->rows, rig.analyzer.historyRows());
        }
    }
    // No rows for rates of 0 and below.
    EXPECT_EQ(Analyzer::historyRowsFor(0, 1024), 0);
    EXPECT_EQ(Analyzer::historyRowsFor(-44100, 1024), 0);
    EXPECT_EQ(Analyzer::historyRowsFor(1000, 8192), 0);
}

// Five seconds up to 768 kHz at every length; above, the rows stop at
// those of 768 kHz with N 1024 (3750) and the history spans less than five
// seconds. The rate is the host's: without the bound 400 MHz would ask for
// 488,281 rows (559 MB).
TEST(AnalyzerHistory, RowsAreBoundedWhateverTheRate) {
    EXPECT_EQ(Analyzer::kMaxHistoryRows, 3750);
    struct Case {
        int32_t rate, length, rows;
    };
    const Case cases[] = {
        {768000, 1024, 3750},     {768000, 8192, 468},      {768001, 1024, 3750},
        {1536000, 1024, 3750},    {1536000, 2048, 3750},    {6144000, 8192, 3750},
        {10000000, 4096, 3750},   {400000000, 1024, 3750},  {500000000, 8192, 3750},
        {2147483647, 1024, 3750}, {2147483647, 8192, 3750},  // 5 x rate beyond 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Analyzer::historyRowsFor(c.rate, c.length), c.rows) << c.rate << " " << c.length;
    }

    AnalyzerRig rig(512, 48000);
    for (int32_t rate : {400000000, 2147483647, 10000000}) {
        rig.analyzer.setSampleRate(rate, 1);
        const DataSet* d = rig.analyzer.dataSet();
        ASSERT_EQ(rig.analyzer.historyRows(), 3750) << rate;
        ASSERT_EQ(d->rows, 3750);
        EXPECT_EQ(rig.graph.currentDataSet(), d);
        // Row coordinates still tell each row's true age.
        EXPECT_DOUBLE_EQ(d->rowCoords[3749], 3749.0 * 4096 / rate);
        EXPECT_LT(d->rowCoords[3749], 5.0);
    }
    // The history still works: a frame reaches row 0 and moves on.
    rig.feed(sine(2 * 4096, 20000.0, 0.01));
    EXPECT_FALSE(allEqual(rig.historyRow(1), -90.0));
    EXPECT_TRUE(allEqual(rig.historyRow(2), -90.0));
    const int32_t shortest = 1024;
    rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &shortest);
    EXPECT_EQ(rig.analyzer.historyRows(), 3750);
    rig.analyzer.setSampleRate(48000, 1);
    EXPECT_EQ(rig.analyzer.historyRows(), 234);
}

TEST(AnalyzerFraming, SmallBlocksMakeOneSpectrumEveryEighthBlock) {
    AnalyzerRig rig(512, 44100);
    const std::vector<double> block(512, 1000.0);
    for (int call = 1; call <= 16; ++call) {
        rig.analyzer.processBlock(block.data(), 512, nullptr, 0);
        EXPECT_EQ(rig.analyzer.blockPos(), 0);
        EXPECT_EQ(rig.analyzer.frameFill(), (call % 8) * 512) << call;
        EXPECT_EQ(rig.analyzer.framesAnalysed(), call / 8) << call;
    }
}

TEST(AnalyzerFraming, LargeBlockMakesTwoSpectraAndCarriesTheRest) {
    AnalyzerRig rig(10000, 44100);
    const std::vector<double> block = sine(10000, 3000.0, 0.01);
    rig.analyzer.processBlock(block.data(), 10000, nullptr, 0);
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 2);
    EXPECT_EQ(rig.analyzer.frameFill(), 1808);
    EXPECT_EQ(rig.analyzer.blockPos(), 0);
    // Two rows were handed over: rows 0 and 1 carry spectra, row 2 is empty.
    EXPECT_FALSE(allEqual(rig.historyRow(0), -90.0));
    EXPECT_FALSE(allEqual(rig.historyRow(1), -90.0));
    EXPECT_TRUE(allEqual(rig.historyRow(2), -90.0));
}

TEST(AnalyzerFraming, BufferCountsAndPointersBoundTheWork) {
    AnalyzerRig rig(512, 44100);
    std::vector<double> in(512);
    for (int i = 0; i < 512; ++i) in[i] = i + 1.0;

    // A short input buffer: only its samples enter the frame.
    rig.analyzer.processBlock(in.data(), 100, nullptr, 0);
    EXPECT_EQ(rig.analyzer.frameFill(), 100);
    EXPECT_EQ(rig.analyzer.blockPos(), 0);

    // A longer buffer than the block size: the block size rules.
    std::vector<double> longer(900, 1.0);
    rig.analyzer.processBlock(longer.data(), 900, nullptr, 0);
    EXPECT_EQ(rig.analyzer.frameFill(), 612);

    // Pass-through copies min(input, output) samples and no more.
    std::vector<double> out(10, -1.0);
    rig.analyzer.processBlock(in.data(), 512, out.data(), 6);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, 5, 6, -1, -1, -1, -1}));
    EXPECT_EQ(rig.analyzer.frameFill(), 1124);
    out.assign(10, -1.0);
    rig.analyzer.processBlock(in.data(), 3, out.data(), 10);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, -1, -1, -1, -1, -1, -1, -1}));

    // No samples: a null input pointer or a negative count.
    const int32_t before = rig.analyzer.frameFill();
    out.assign(10, -1.0);
    rig.analyzer.processBlock(nullptr, 512, out.data(), 10);
    rig.analyzer.processBlock(in.data(), -5, out.data(), 10);
    EXPECT_EQ(rig.analyzer.frameFill(), before);
    EXPECT_TRUE(allEqual(out, -1.0));

    // In place (input and output the same buffer) leaves the samples alone.
    std::vector<double> same = in;
    rig.analyzer.processBlock(same.data(), 512, same.data(), 512);
    EXPECT_EQ(same, in);
}

TEST(AnalyzerFraming, NullOutputIsAnalysedAllTheSame) {
    AnalyzerRig rig(4096, 44100);
    const std::vector<double> x = sine(4096, 10000.0, 0.05);
    rig.analyzer.processBlock(x.data(), 4096, nullptr, 4096);
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 1);
}

TEST(AnalyzerLevels, NonFiniteSamplesEnterAsSilence) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> dirty = sine(4096, 5000.0, 0.1);
    std::vector<double> clean = dirty;
    for (int i : {0, 17, 2000, 4095}) {
        dirty[i] = i % 2 ? inf : nan;
        clean[i] = 0.0;
    }
    dirty[300] = -inf;
    clean[300] = 0.0;

    AnalyzerRig a(4096, 44100), b(4096, 44100);
    std::vector<double> out(4096);
    a.analyzer.processBlock(dirty.data(), 4096, out.data(), 4096);
    b.analyzer.processBlock(clean.data(), 4096, nullptr, 0);
    EXPECT_EQ(a.levels(), b.levels());
    // The pass-through is untouched by that.
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[17], inf);
    EXPECT_EQ(out[300], -inf);
}

TEST(AnalyzerLevels, OverflowingFramesStoreTheFloor) {
    // Finite samples so large that the transform overflows.
    AnalyzerRig rig(4096, 44100);
    std::vector<double> huge(4096);
    for (int i = 0; i < 4096; ++i) huge[i] = (i % 3 ? 1.0 : -1.0) * 1.7e308;
    rig.analyzer.processBlock(huge.data(), 4096, nullptr, 0);
    const std::vector<double> levels = rig.levels();
    for (double v : levels) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, -200.0);
    }
    EXPECT_EQ(levels[0], -200.0);  // the DC sum overflows to infinity
    for (double v : rig.historyRow(0)) ASSERT_TRUE(std::isfinite(v));
}

TEST(AnalyzerLevels, SilenceConvergesToTheFloorFromZMin) {
    AnalyzerRig rig(4096, 44100);
    const std::vector<double> silence(4096, 0.0);
    rig.feed(silence);
    const double first = 0.8 * -90.0 + 0.2 * -200.0;  // -112
    for (double v : rig.levels()) ASSERT_NEAR(v, first, 1e-9);
    EXPECT_TRUE(allEqual(rig.historyRow(0), rig.levels()[0]));
    rig.feed(silence);
    for (double v : rig.levels()) ASSERT_NEAR(v, 0.8 * first + 0.2 * -200.0, 1e-9);
    for (int i = 0; i < 150; ++i) rig.feed(silence);
    for (double v : rig.levels()) {
        ASSERT_GE(v, -200.0);
        ASSERT_NEAR(v, -200.0, 1e-9);
    }
}

// A sine centred on a bin reads its true level in dBFS at every length, at
// both sample scales, from DC up to Nyquist.
TEST(AnalyzerLevels, CalibratedInDbfs) {
    for (int32_t format : {0, 2}) {
        for (int32_t n : {1024, 2048, 4096, 8192}) {
            AnalyzerRig rig(n, 48000, format);
            rig.analyzer.setParameter(kParamFftLength, &n);
            const double fs = rig.analyzer.fullScale();
            const double zMin = rig.analyzer.zMin();
            struct Probe {
                int32_t bin;
                double amplitude;  // relative to full scale
                double expectedDb;
            };
            const Probe probes[] = {{1, 1.0, 0.0},         {n / 8, 1.0, 0.0},  {n / 2 - 1, 1.0, 0.0},
                                    {n / 5 + 3, 1e-3, -60.0}, {n / 3, 0.5, -6.020599913279624}};
            for (const Probe& p : probes) {
                rig.analyzer.start();
                rig.feed(sine(n, p.amplitude * fs, static_cast<double>(p.bin) / n, 0.3));
                const double level = unsmoothed(rig.levels()[p.bin], zMin);
                EXPECT_NEAR(level, p.expectedDb, 0.01) << "N " << n << " bin " << p.bin;
            }
            // DC and Nyquist: a constant and an alternating full-scale signal.
            rig.analyzer.start();
            rig.feed(std::vector<double>(n, fs));
            EXPECT_NEAR(unsmoothed(rig.levels()[0], zMin), 0.0, 0.01) << "N " << n;
            std::vector<double> alternating(n);
            for (int32_t i = 0; i < n; ++i) alternating[i] = i % 2 ? -fs : fs;
            rig.analyzer.start();
            rig.feed(alternating);
            EXPECT_NEAR(unsmoothed(rig.levels()[n / 2], zMin), 0.0, 0.01) << "N " << n;
        }
    }
}

TEST(AnalyzerLevels, MatchTheReferenceAndReachTheHistoryDecimated) {
    AnalyzerRig rig(700, 44100);
    const int32_t n = 1024;
    rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &n);
    // Off-bin tones over a little deterministic noise, three frames long.
    std::vector<double> x(3 * n);
    uint32_t lcg = 12345;
    for (size_t i = 0; i < x.size(); ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(lcg >> 8) / (1 << 24) - 0.5) * 200.0;
        x[i] = 9000.0 * std::sin(0.0731 * i) + 2500.0 * std::sin(1.9 * i + 0.4) + noise;
    }
    ReferenceAnalysis reference(n, rig.analyzer.inputScale(), rig.analyzer.zMin());
    std::vector<std::vector<double>> rows;
    for (int frame = 0; frame < 3; ++frame) {
        const std::vector<double> expected = reference.frame(x.data() + frame * n);
        rows.insert(rows.begin(), decimateReference(expected));
        rig.feed(std::vector<double>(x.begin() + frame * n, x.begin() + (frame + 1) * n));
        const std::vector<double> got = rig.levels();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_NEAR(got[k], expected[k], 1e-9) << "frame " << frame << " bin " << k;
        }
    }
    for (int r = 0; r < 3; ++r) {
        const std::vector<double> row = rig.historyRow(r);
        for (int c = 0; c < 150; ++c) ASSERT_NEAR(row[c], rows[r][c], 1e-9) << r << "," << c;
    }
    EXPECT_TRUE(allEqual(rig.historyRow(3), -90.0));
}

TEST(AnalyzerLevels, SmoothingAndPeakHoldAreOptionsOfTheBlockPath) {
    // Two frames of a loud off-bin tone, then three of a quiet one at
    // another frequency over a little noise: an average forgets the loud
    // frames at its own pace, a peak hold keeps them in every later row.
    const int32_t n = 1024;
    std::vector<double> x(5 * n);
    uint32_t lcg = 777;
    for (size_t i = 0; i < x.size(); ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(lcg >> 8) / (1 << 24) - 0.5) * 20.0;
        x[i] = (i < 2u * n ? 20000.0 * std::sin(0.0731 * i) : 300.0 * std::sin(1.3 * i)) + noise;
    }
    struct Case {
        const char* name;
        bool set;  // false: the analyzer's own defaults
        tamrisk::SpectrumOptions options;
    } cases[] = {
        {"the plug-in's defaults", false, {kSmoothing, false}},
        {"no smoothing", true, {0.0, false}},
        {"half weight", true, {0.5, false}},
        {"peak hold of the unsmoothed levels", true, {0.0, true}},
        {"peak hold of the smoothed levels", true, {0.8, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A block size that splits frames across blocks.
        AnalyzerRig rig(700, 44100);
        if (c.set) rig.analyzer.setSpectrumOptions(c.options);
        // The FFT length's rebuild makes the kernel that takes the options.
        rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &n);
        ReferenceAnalysis reference(n, rig.analyzer.inputScale(), rig.analyzer.zMin(), c.options.smoothing);
        std::vector<double> held(n / 2 + 1, -HUGE_VAL);
        std::vector<std::vector<double>> rows;
        std::vector<double> levels;
        for (int frame = 0; frame < 5; ++frame) {
            levels = reference.frame(x.data() + frame * n);
            for (size_t k = 0; k < held.size(); ++k) held[k] = std::max(held[k], levels[k]);
            rows.insert(rows.begin(), decimateReference(c.options.peakHold ? held : levels));
        }
        rig.feed(x);
        ASSERT_EQ(rig.analyzer.framesAnalysed(), 5);
        // The kernel's own levels stay the averages; only what reaches the
        // history is held.
        const std::vector<double> got = rig.levels();
        ASSERT_EQ(got.size(), levels.size());
        for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], levels[k], 1e-9) << "bin " << k;
        for (int r = 0; r < 5; ++r) {
            const std::vector<double> row = rig.historyRow(r);
            for (int col = 0; col < 150; ++col) ASSERT_NEAR(row[col], rows[r][col], 1e-9) << r << "," << col;
        }
        EXPECT_TRUE(allEqual(rig.historyRow(5), rig.analyzer.zMin()));
        // The options outlive a restart: start makes its kernel with them.
        rig.analyzer.start();
        rig.feed(std::vector<double>(x.begin(), x.begin() + 3 * n));
        const std::vector<double> again = rig.historyRow(0);
        for (int col = 0; col < 150; ++col) ASSERT_NEAR(again[col], rows[2][col], 1e-9) << col;
    }
}

TEST(AnalyzerRebuild, StartResetsFrameLevelsAndHistory) {
    AnalyzerRig rig(512, 44100);
    rig.feed(sine(4096 + 1500, 20000.0, 0.02));
    ASSERT_EQ(rig.analyzer.framesAnalysed(), 1);
    ASSERT_EQ(rig.analyzer.frameFill(), 1500);
    const DataSet* history = rig.analyzer.dataSet();
    rig.analyzer.start();
    EXPECT_EQ(rig.analyzer.frameFill(), 0);
    EXPECT_EQ(rig.levels(), std::vector<double>(2049, -90.0));
    EXPECT_EQ(rig.analyzer.dataSet(), history);
    EXPECT_TRUE(allEqual(rig.history(), -90.0));
    // The carried partial frame is gone: a spectrum needs N new samples.
    rig.feed(std::vector<double>(4095, 1.0));
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 0);
    rig.feed(std::vector<double>(1, 1.0));
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 1);
    EXPECT_TRUE(rig.host.take().empty());
}

TEST(AnalyzerRebuild, SampleRateChangeRebuildsOnlyTheHistory) {
    AnalyzerRig rig(512, 44100);
    rig.feed(sine(4096 + 1024, 20000.0, 0.02));
    const std::vector<double> levels = rig.levels();
    const DataSet* before = rig.analyzer.dataSet();

    rig.analyzer.setSampleRate(48000, 0);  // another selector: nothing
    rig.analyzer.setSampleRate(44100, 1);  // the same rate: nothing
    EXPECT_EQ(rig.analyzer.dataSet(), before);
    EXPECT_EQ(rig.analyzer.sampleRate(), 44100);

    rig.analyzer.setSampleRate(48000, 1);
    EXPECT_EQ(rig.analyzer.sampleRate(), 48000);
    EXPECT_EQ(rig.axisRange(3), 24000.0);
    EXPECT_EQ(rig.graph.yDataMax(), 24000.0);
    EXPECT_EQ(rig.analyzer.historyRows(), 58);
    EXPECT_EQ(rig.graph.currentDataSet(), rig.analyzer.dataSet());
    EXPECT_TRUE(allEqual(rig.history(), -90.0));
    EXPECT_DOUBLE_EQ(rig.analyzer.dataSet()->colCoords[1], 14 * 48000.0 / 4096);
    // Levels, FFT and the partial frame carry on.
    EXPECT_EQ(rig.levels(), levels);
    EXPECT_EQ(rig.analyzer.frameFill(), 1024);
    EXPECT_TRUE(rig.host.take().empty());
}

TEST(AnalyzerRebuild, RateOfZeroLeavesAHistoryWithoutRows) {
    AnalyzerRig rig(512, 44100);
    rig.analyzer.setSampleRate(0, 1);
    EXPECT_EQ(rig.analyzer.historyRows(), 0);
    EXPECT_EQ(rig.analyzer.dataSet()->values, nullptr);
    rig.feed(sine(3 * 4096, 20000.0, 0.02));
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 3);
    const int32_t on = 1;
    rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &on);
    rig.host.take();
    rig.analyzer.autoscaleStep();
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);
    EXPECT_EQ(rig.analyzer.zMax(), -80.0);
    EXPECT_TRUE(rig.host.take().empty());
    rig.analyzer.start();
    rig.analyzer.setSampleRate(-8000, 1);
    EXPECT_EQ(rig.analyzer.historyRows(), 0);
}

TEST(AnalyzerRebuild, FftLengthChoices) {
    struct Case {
        int32_t from, request, length;
    };
    const Case cases[] = {{4096, 100, 1024},   {4096, 1025, 2048}, {2048, 3000, 4096},
                          {4096, 20000, 8192}, {4096, 5000, 8192}, {4096, 3000, 4096},
                          {4096, -7, 1024}};
    for (const Case& c : cases) {
        AnalyzerRig rig(512, 44100);
        if (c.from != 4096) rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &c.from);
        rig.feed(sine(5000, 20000.0, 0.02));
        rig.host.take();
        const DataSet* before = rig.analyzer.dataSet();
        rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &c.request);
        EXPECT_EQ(rig.analyzer.fftLength(), c.length) << c.request;
        EXPECT_EQ(rig.analyzer.binCount(), c.length / 2 + 1);
        int32_t reported = 0;
        rig.analyzer.getParameter(kParamFftLength, &reported);
        EXPECT_EQ(reported, c.length);
        EXPECT_NE(rig.analyzer.dataSet(), before);
        EXPECT_EQ(rig.graph.currentDataSet(), rig.analyzer.dataSet());
        EXPECT_TRUE(allEqual(rig.history(), -90.0));
        EXPECT_EQ(rig.analyzer.frameFill(), 0);
        EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamFftLength), pinSize(c.length / 2 + 1)}));
        EXPECT_EQ(rig.host.callsUnderLock.load(), 0);
        // The first new spectrum needs N new samples.
        rig.feed(std::vector<double>(c.length - 1, 100.0));
        EXPECT_EQ(rig.analyzer.framesAnalysed(), 0);
        rig.feed(std::vector<double>(1, 100.0));
        EXPECT_EQ(rig.analyzer.framesAnalysed(), 1);
    }
    AnalyzerRig rig(512, 44100);
    const DataSet* before = rig.analyzer.dataSet();
    const int32_t same = 4096;
    rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &same);
    EXPECT_EQ(rig.analyzer.dataSet(), before);
    EXPECT_TRUE(rig.host.take().empty());
}

TEST(AnalyzerRebuild, ReleaseLeavesPassThroughOnly) {
    AnalyzerRig rig(512, 44100);
    rig.analyzer.releaseFft();
    std::vector<double> in(512, 3.0), out(512, 0.0);
    rig.analyzer.processBlock(in.data(), 512, out.data(), 512);
    EXPECT_EQ(out, in);
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 0);
}

#ifndef NDEBUG
// Two threads in processBlock at once on one instance is the host's error
// (it would share one kernel's buffers and FFT between them): a debug build
// stops at the first overlap. Without the check, the child returns after
// its 5 s and the death test fails.
void overlappingBlocks() {
    AnalyzerRig rig(16384, 48000);
    const std::vector<double> in(16384, 1000.0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto play = [&] {
        while (std::chrono::steady_clock::now() < until) rig.analyzer.processBlock(in.data(), 16384, nullptr, 0);
    };
    std::thread other(play);
    play();
    other.join();
}

TEST(AnalyzerHostErrors, TwoBlocksAtOnceStopADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(overlappingBlocks(), "another processBlock call");
}
#endif

// Frame after frame, across several wraps of the history's storage and a
// start in between, the history reads as the decimated spectra moved down
// one row per frame: row 0 the newest, the oldest dropped.
TEST(AnalyzerHistory, HandOffMatchesAHistoryMovedRowByRow) {
    const int32_t n = 1024;
    AnalyzerRig rig(n, 48000);
    rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &n);
    const int32_t rows = rig.analyzer.historyRows();
    ASSERT_EQ(rows, 234);
    std::vector<double> moved(static_cast<size_t>(rows) * 150, -90.0);
    uint32_t lcg = 777;
    for (int32_t frame = 0; frame < 2 * rows + 40; ++frame) {
        if (frame == rows + 17) {
            rig.analyzer.start();
            std::fill(moved.begin(), moved.end(), -90.0);
        }
        std::vector<double> x = sine(n, 200.0 + 90.0 * (frame % 50), 0.003 * (1 + frame % 97));
        for (double& v : x) {
            lcg = lcg * 1664525u + 1013904223u;
            v += (static_cast<double>(lcg >> 8) / (1 << 24) - 0.5) * 40.0;
        }
        rig.feed(x);
        std::memmove(moved.data() + 150, moved.data(), sizeof(double) * 150 * (rows - 1));
        const std::vector<double> row = decimateReference(rig.levels());
        std::copy(row.begin(), row.end(), moved.begin());
        ASSERT_EQ(rig.history(), moved) << "after frame " << frame;
    }
}

// A spectrum reaches the history by each column's loudest bin: on levels
// in dB a tone above the floor must stay, where the largest magnitude
// would keep the floor.
TEST(ColumnPeaks, KeepTheLoudestLevelOfEachColumn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // n = 450: column 0 is bins [0, 3), the rest of the source lies far
    // below.
    struct Case {
        std::vector<double> window;
        double kept;
    };
    const Case cases[] = {
        {{-10, -60, -30}, -10},
        {{-60, -30, -10}, -10},
        {{3, -3, -500}, 3},
        {{-5, 4, -500}, 4},
        {{nan, -5, -3}, -3},  // a level replaces a leading NaN
        {{-5, nan, -7}, -5},  // a NaN never replaces a level
        {{-7, nan, -3}, -3},
    };
    for (const Case& c : cases) {
        std::vector<double> levels(450, -500.0);
        std::copy(c.window.begin(), c.window.end(), levels.begin());
        double row[150];
        ASSERT_TRUE(tamrisk::reduceToColumns(levels.data(), 450, row));
        EXPECT_EQ(row[0], c.kept) << c.window[0] << ", " << c.window[1] << ", " << c.window[2];
        for (int i = 1; i < 150; ++i) ASSERT_EQ(row[i], -500.0) << i;
    }
    // Equal levels keep the first: -0.0 and 0.0 compare equal.
    std::vector<double> levels(450, -500.0);
    levels[0] = -0.0;
    levels[1] = 0.0;
    double row[150];
    ASSERT_TRUE(tamrisk::reduceToColumns(levels.data(), 450, row));
    EXPECT_EQ(row[0], 0.0);
    EXPECT_TRUE(std::signbit(row[0]));
}

// The columns are the graph's windows: where the loudest value is also the
// one of largest magnitude (no negative values), the reduction and the
// graph's decimateRow agree bit for bit, so each column's coordinate (its
// first bin) is the same for both. No more levels than columns: nothing to
// reduce, and the row is left alone.
TEST(ColumnPeaks, ReadTheGraphsWindows) {
    for (int32_t n : {151, 513, 1025, 2049, 4097, 8193}) {
        std::vector<double> levels(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) levels[i] = std::fabs(std::sin(0.37 * i) * 50.0) + (i % 7 == 3 ? 0.0 : 1.0);
        DataSet set("D", 1);
        set.decimateRow(levels.data(), n);
        double row[150];
        ASSERT_TRUE(tamrisk::reduceToColumns(levels.data(), n, row));
        EXPECT_EQ(0, std::memcmp(row, set.values, sizeof row)) << n;
        for (int32_t j = 0; j < 150; ++j) {
            // The first bin of column j is where its window starts.
            std::vector<double> marked(static_cast<size_t>(n), 1.0);
            const int32_t k = tamrisk::columnFirstBin(j, n);
            ASSERT_LT(k, n);
            marked[k] = 2.0;
            if (k > 0) marked[k - 1] = 3.0;
            ASSERT_TRUE(tamrisk::reduceToColumns(marked.data(), n, row));
            ASSERT_EQ(row[j], 2.0) << "n " << n << " column " << j;
        }
    }
    double row[150];
    for (double& x : row) x = 7.0;
    const std::vector<double> shortLevels(150, -1.0);
    EXPECT_FALSE(tamrisk::reduceToColumns(shortLevels.data(), 150, row));
    EXPECT_FALSE(tamrisk::reduceToColumns(nullptr, 2049, row));
    for (double x : row) ASSERT_EQ(x, 7.0);
}

// Values where which bin wins decides the bits: signed zeros tied with each
// other, NaNs (leading, inside, filling a window), infinities of both
// signs, runs of equal values. Each column must hold exactly the bits of
// the first number of its window as replaced only by a strictly larger
// one, or of the window's first value when it is empty or all NaN.
TEST(ColumnPeaks, KeepTheFirstLoudestBitsOnAwkwardValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto firstLoudest = [](const std::vector<double>& v, int32_t s, int32_t e) {
        int32_t at = s;
        bool haveNumber = false;
        for (int32_t j = s; j < e; ++j) {
            if (std::isnan(v[j])) continue;
            if (!haveNumber || v[j] > v[at]) at = j;
            haveNumber = true;
        }
        return v[at];
    };
    const double palette[] = {nan, -nan, -inf, inf, 0.0, -0.0, -90.0, -90.0, -3.5, 12.0};
    uint32_t lcg = 2024;
    for (int trial = 0; trial < 400; ++trial) {
        lcg = lcg * 1664525u + 1013904223u;
        const int32_t n = 151 + static_cast<int32_t>((lcg >> 8) % 5000);
        // Some sources draw from a few values only (long ties), some from
        // the whole palette.
        const uint32_t spread = trial % 3 == 0 ? 2 : (trial % 3 == 1 ? 6 : 10);
        std::vector<double> v(static_cast<size_t>(n));
        for (double& x : v) {
            lcg = lcg * 1664525u + 1013904223u;
            x = palette[(lcg >> 8) % spread + (trial % 2 ? 0 : 10 - spread)];
        }
        double row[150];
        ASSERT_TRUE(tamrisk::reduceToColumns(v.data(), n, row));
        const double r = static_cast<double>(n) / 150;
        for (int32_t i = 0; i < 150; ++i) {
            const int32_t s = std::min(n - 1, static_cast<int32_t>(r * i + 0.5));
            const int32_t e = std::min(n - 1, static_cast<int32_t>(r * (i + 1) + 0.5));
            const double expected = firstLoudest(v, s, e);
            ASSERT_EQ(0, std::memcmp(&row[i], &expected, sizeof expected))
                << "trial " << trial << " n " << n << " column " << i << ": " << row[i] << " for "
                << expected;
        }
    }
}

namespace {

using tamrisk::SpectrumKernel;
namespace dsp = tamrisk::dsp;

// The builds of the per-frame passes this processor runs.
std::vector<dsp::Isa> runnableIsas() {
    std::vector<dsp::Isa> isas{dsp::Isa::Sse2};
    if (dsp::cpuHasAvx2Fma()) isas.push_back(dsp::Isa::Avx2Fma);
    return isas;
}

// Tones off the bins over deterministic noise; amplitude relative to full
// scale.
std::vector<double> testFrames(int32_t count, double amplitude, uint32_t seed) {
    std::vector<double> x(static_cast<size_t>(count));
    uint32_t lcg = seed;
    for (size_t i = 0; i < x.size(); ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(lcg >> 8) / (1 << 24) - 0.5) * 0.01;
        x[i] = amplitude * (0.3 * std::sin(0.0731 * i) + 0.05 * std::sin(1.9 * i + 0.4) + noise);
    }
    return x;
}

std::vector<double> kernelLevels(const SpectrumKernel& k) {
    return std::vector<double>(k.levels(), k.levels() + k.binCount());
}

}  // namespace

// Each build of the passes, forced, against the independent reference at
// every length.
TEST(KernelPaths, EachMatchesTheReference) {
    for (dsp::Isa isa : runnableIsas()) {
        for (int32_t n : {1024, 2048, 4096, 8192}) {
            const double scale = 1.0 / 32768.0;
            SpectrumKernel kernel(n, scale, kSmoothing, -90.0, isa);
            ASSERT_EQ(kernel.isa(), isa);
            ReferenceAnalysis reference(n, scale, -90.0);
            const std::vector<double> x = testFrames(3 * n, 32768.0, 4242u + n);
            int32_t frames = 0;
            for (int32_t at = 0; at < 3 * n; at += 500) {
                const int32_t count = std::min(500, 3 * n - at);
                kernel.consume(x.data() + at, count, [&](const double* levels, int32_t bins) {
                    const std::vector<double>& expected = reference.frame(x.data() + frames * n);
                    ASSERT_EQ(bins, n / 2 + 1);
                    for (int32_t k = 0; k < bins; ++k) {
                        ASSERT_NEAR(levels[k], expected[k], 1e-9)
                            << dsp::isaName(isa) << " N " << n << " frame " << frames << " bin " << k;
                    }
                    ++frames;
                });
            }
            EXPECT_EQ(frames, 3) << dsp::isaName(isa);
        }
    }
}

// The AVX2 build agrees with the SSE2 build within a nanodecibel on every
// bin, frame after frame, over quiet, loud, silent, overflowing and
// non-finite input at every length.
TEST(KernelPaths, Avx2AgreesWithSse2) {
    if (!dsp::cpuHasAvx2Fma()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    const double inf = std::numeric_limits<double>::infinity();
    for (int32_t n : {1024, 2048, 4096, 8192}) {
        for (double fullScale : {32768.0, 2147483392.0}) {
            SpectrumKernel sse2(n, 1.0 / fullScale, kSmoothing, -90.0, dsp::Isa::Sse2);
            SpectrumKernel avx2(n, 1.0 / fullScale, kSmoothing, -90.0, dsp::Isa::Avx2Fma);
            ASSERT_EQ(avx2.isa(), dsp::Isa::Avx2Fma);
            const double amplitudes[] = {fullScale, 1e-3 * fullScale, 1e-9 * fullScale, 0.0,
                                         fullScale, 1e300, 4.9e-324, fullScale};
            double worst = 0.0;
            for (int f = 0; f < 8; ++f) {
                std::vector<double> x = testFrames(n, amplitudes[f], 99u + f);
                if (f == 4) {
                    x[7] = inf;
                    x[n / 2] = std::numeric_limits<double>::quiet_NaN();
                }
                // Blocks of an odd size, so the windowed copy starts
                // anywhere in its vectors.
                for (int32_t at = 0; at < n; at += 333) {
                    const int32_t count = std::min(333, n - at);
                    sse2.consume(x.data() + at, count, [](const double*, int32_t) {});
                    avx2.consume(x.data() + at, count, [](const double*, int32_t) {});
                }
                ASSERT_EQ(sse2.framesAnalysed(), f + 1);
                const std::vector<double> a = kernelLevels(sse2);
                const std::vector<double> b = kernelLevels(avx2);
                for (size_t k = 0; k < a.size(); ++k) {
                    ASSERT_TRUE(std::isfinite(b[k]) && b[k] >= -200.0) << "frame " << f << " bin " << k;
                    ASSERT_NEAR(a[k], b[k], 1e-9) << "N " << n << " frame " << f << " bin " << k;
                    worst = std::max(worst, std::fabs(a[k] - b[k]));
                }
            }
            EXPECT_LE(worst, 1e-9);
        }
    }
}

// The analyzer builds its kernels for the preferred set, so that a cap
// set before a rebuild decides the path of every later frame; levels are
// then exactly those of a kernel forced to that set.
TEST(KernelPaths, AnalyzerFollowsThePreferredSet) {
    for (dsp::Isa isa : runnableIsas()) {
        dsp::limitIsa(isa);
        EXPECT_EQ(dsp::preferredIsa(), isa);
        AnalyzerRig rig(512, 48000);
        dsp::limitIsa(dsp::Isa::Avx2Fma);
        SpectrumKernel forced(4096, rig.analyzer.inputScale(), kSmoothing, rig.analyzer.zMin(), isa);
        const std::vector<double> x = testFrames(2 * 4096, 20000.0, 5u);
        rig.feed(x);
        forced.consume(x.data(), static_cast<int32_t>(x.size()), [](const double*, int32_t) {});
        EXPECT_EQ(rig.levels(), kernelLevels(forced)) << dsp::isaName(isa);
    }
    EXPECT_EQ(dsp::preferredIsa(), dsp::cpuHasAvx2Fma() ? dsp::Isa::Avx2Fma : dsp::Isa::Sse2);
}
