// The signal-processing kit: vector operations, the fast logarithm and the
// real FFT, each against a plain independent computation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "platform/Dsp.h"

namespace dsp = tamrisk::dsp;

namespace {

// Distance in units in the last place between two finite doubles.
double ulpDistance(double a, double b) {
    // Equal values return early, which also covers +0 against -0, so the scale below is never
    // zero.
    if (a == b) return 0.0;
    const double scale = std::max(std::fabs(a), std::fabs(b));
    int exponent = 0;
    std::frexp(scale, &exponent);
    // frexp writes the scale as m * 2^exponent with m in [0.5, 1), so neighbouring doubles there
    // lie 2^(exponent - 53) apart. For a scale of 3.0 the exponent is 2 and one unit is 2^-51.
    return std::fabs(a - b) / std::ldexp(1.0, exponent - 53);
}

// The direct O(n^2) sum, unscaled and with a negative exponent. Bins 0 to n/2 suffice because the
// input is real: the upper bins are conjugates of these.
std::vector<std::complex<double>> naiveDft(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < n; ++t) {
            // Reduce k t modulo n exactly before forming the angle.
            const double angle = -2.0 * M_PI * static_cast<double>((k * t) % n) / n;
            sum += x[t] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// A fixed seed gives the same signal on every run, so a failure can be repeated.
std::vector<double> randomSignal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

}  // namespace

TEST(Log10, MatchesTheLibraryToTwoUlpsOverTheWholeRange) {
    std::mt19937_64 rng(7);
    // Drawing the exponent rather than the value gives every magnitude an equal share. The limits
    // stay inside the normal range, whose lowest power is 2^-1022.
    std::uniform_real_distribution<double> exponent(-1020.0, 1020.0);
    // Near 1 the logarithm passes through zero, so a small absolute error there is many units in
    // the last place of the result.
    std::uniform_real_distribution<double> nearOne(0.5, 2.0);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i) x.push_back(std::exp2(exponent(rng)));
    for (int i = 0; i < 100000; ++i) x.push_back(nearOne(rng));
    // Edges of the reduction: around sqrt(2)/2, sqrt(2), powers of two.
    for (double edge : {M_SQRT1_2, M_SQRT2, 1.0, 2.0, 0.5, 1e-20, 1e20, DBL_MIN, DBL_MAX}) {
        double v = edge;
        // Steps back 50 neighbours, so the next loop's 100 values run from just below the edge to
        // just above it. Below DBL_MIN these are subnormal.
        for (int i = 0; i < 50; ++i) v = std::nextafter(v, 0.0);
        for (int i = 0; i < 100; ++i, v = std::nextafter(v, HUGE_VAL)) {
            // Walking up from DBL_MAX reaches infinity, for which ulpDistance has no meaning.
            if (v <= DBL_MAX) x.push_back(v);
        }
    }
    std::vector<double> y(x.size());
    ASSERT_EQ(dsp::log10Vector(x.data(), y.data(), static_cast<int32_t>(x.size())), dsp::kStatusOk);
    double worst = 0.0;
    double worstAt = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = std::log10(x[i]);
        const double d = ulpDistance(y[i], expected);
        if (d > worst) {
            worst = d;
            worstAt = x[i];
        }
    }
    EXPECT_LE(worst, 2.0) << "at " << worstAt;
}

TEST(Log10, StatusCodesAndSpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> input;
        int32_t status;
    };
    // The second and third cases both hold a zero and a negative value; the one that comes first
    // decides the status. Infinity and subnormals count as ordinary arguments.
    const Case cases[] = {
        {{1.0, 10.0, 1000.0}, dsp::kStatusOk},
        {{1.0, 0.0, -1.0}, dsp::kStatusZeroArgument},
        {{-2.0, 0.0, 5.0}, dsp::kStatusNegativeArgument},
        {{inf, 4.9e-324, 1e-310}, dsp::kStatusOk},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.input.size());
        std::vector<double> out(c.input.size());
        EXPECT_EQ(dsp::log10Vector(c.input.data(), out.data(), n), c.status);
        // Source and destination may be the same array, with the same status and results.
        std::vector<double> inPlace = c.input;
        EXPECT_EQ(dsp::log10Vector(inPlace.data(), inPlace.data(), n), c.status);
        for (size_t i = 0; i < c.input.size(); ++i) {
            // A bad argument doesn't stop the run: {-2, 0, 5} must still give NaN, minus infinity
            // and log10(5).
            const double expected = std::log10(c.input[i]);
            for (double got : {out[i], inPlace[i]}) {
                if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(got)) << c.input[i];
                } else {
                    EXPECT_DOUBLE_EQ(got, expected) << c.input[i];
                }
            }
        }
    }
    double one = 1.0;
    // An empty or negative length is reported by a negative status, and the destination keeps its
    // value.
    EXPECT_LT(dsp::log10Vector(&one, &one, 0), 0);
    EXPECT_LT(dsp::log10Vector(&one, &one, -3), 0);
    EXPECT_EQ(one, 1.0);
}

TEST(VectorOps, HammingWindowAndCoefficients) {
    for (int32_t n : {2, 3, 16, 1025}) {
        // Starting from 2.0 rather than 1.0 shows that hammingWindow multiplies what is there,
        // while hammingCoefficients overwrites its array.
        std::vector<double> ones(n, 2.0);
        std::vector<double> w(n);
        dsp::hammingWindow(ones.data(), n);
        dsp::hammingCoefficients(w.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            const double expected = 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (n - 1));
            EXPECT_NEAR(w[i], expected, 1e-15);
            EXPECT_NEAR(ones[i], 2.0 * expected, 2e-15);
        }
        EXPECT_NEAR(w.front(), 0.08, 1e-15);
        EXPECT_NEAR(w.back(), 0.08, 1e-15);
    }
    // With one point the formula would divide by n - 1 = 0; the value has to stay as it was.
    double single = 3.0;
    dsp::hammingWindow(&single, 1);
    EXPECT_EQ(single, 3.0);
}

TEST(VectorOps, MultiplyThresholdFillMinMax) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> v = {1.0, -250.0, -200.0, 3.5, -199.0};
    dsp::multiplyConst(2.0, v.data(), 5);
    EXPECT_EQ(v, (std::vector<double>{2.0, -500.0, -400.0, 7.0, -398.0}));
    // The steps share one vector, so this works on the doubled values: -500 and -400 rise to the
    // threshold, -398 is above it and stays.
    dsp::thresholdBelow(v.data(), 5, -399.0);
    EXPECT_EQ(v, (std::vector<double>{2.0, -399.0, -399.0, 7.0, -398.0}));

    double lo = 0, hi = 0;
    dsp::minMax(v.data(), 5, &lo, &hi);
    EXPECT_EQ(lo, -399.0);
    EXPECT_EQ(hi, 7.0);
    // NaNs are skipped even in first place, where one could otherwise become the starting minimum
    // and maximum.
    const double withNan[] = {nan, -3.0, nan, 8.0};
    dsp::minMax(withNan, 4, &lo, &hi);
    EXPECT_EQ(lo, -3.0);
    EXPECT_EQ(hi, 8.0);
    // With no elements neither result is written.
    lo = hi = 42.0;
    dsp::minMax(withNan, 0, &lo, &hi);
    EXPECT_EQ(lo, 42.0);
    EXPECT_EQ(hi, 42.0);

    dsp::fill(-90.0, v.data(), 4);
    EXPECT_EQ(v, (std::vector<double>{-90.0, -90.0, -90.0, -90.0, -398.0}));
}

TEST(RealFft, UnscaledDftInBothLayouts) {
    for (int32_t n : {16, 1024}) {
        const std::vector<double> x = randomSignal(n, 11u + n);
        const auto reference = naiveDft(x);
        tamrisk::dsp::RealFft fft(n);
        ASSERT_EQ(fft.binCount(), n / 2 + 1);
        std::copy(x.begin(), x.end(), fft.input());
        fft.execute();
        const double tol = 1e-9 * n;
        for (int32_t k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(fft.output()[2 * k], reference[k].real(), tol) << k;
            EXPECT_NEAR(fft.output()[2 * k + 1], reference[k].imag(), tol) << k;
        }

        // The packed form overwrites n reals with n reals: bin 0, then real and imaginary parts in
        // pairs, then bin n/2. The imaginary parts of those two end bins are zero for real input
        // and are left out. For n = 16, bin 8 is at index 15.
        std::vector<double> packed = x;
        fft.forwardPacked(packed.data());
        EXPECT_NEAR(packed[0], reference[0].real(), tol);
        for (int32_t k = 1; k < n / 2; ++k) {
            EXPECT_NEAR(packed[2 * k - 1], reference[k].real(), tol) << k;
            EXPECT_NEAR(packed[2 * k], reference[k].imag(), tol) << k;
        }
        EXPECT_NEAR(packed[n - 1], reference[n / 2].real(), tol);
    }
}

TEST(RealFft, RejectsLengthsThatAreNotPowersOfTwo) {
    EXPECT_THROW(tamrisk::dsp::RealFft(1000), std::bad_alloc);
    EXPECT_THROW(tamrisk::dsp::RealFft(0), std::bad_alloc);
}

// Plans made and dropped on several threads at once, while others run
// transforms: every transform still gives the right answer.
TEST(RealFft, ConcurrentPlanningAndExecution) {
    const std::vector<double> x = randomSignal(1024, 3);
    tamrisk::dsp::RealFft reference(1024);
    std::copy(x.begin(), x.end(), reference.input());
    reference.execute();
    // 1024 points give 513 complex bins, hence 1026 doubles.
    const std::vector<double> expected(reference.output(), reference.output() + 2 * 513);

    // Threads only count mismatches here; the check itself waits until all have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The lengths cycle through 1024, 2048, 4096 and 8192, shifted by thread number,
                // so plans of different sizes are made at the same time.
                const int32_t length = 1024 << ((t + i) % 4);
                tamrisk::dsp::RealFft fft(length);
                // Other lengths only make and drop a plan. Each thread thus runs 10 transforms in
                // its 40 rounds.
                if (length != 1024) continue;
                std::copy(x.begin(), x.end(), fft.input());
                fft.execute();
                for (size_t j = 0; j < expected.size(); ++j) {
                    // Compared exactly, without a tolerance: the same input and length must give
                    // the same result whichever thread runs it.
                    if (fft.output()[j] != expected[j]) ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// The run-time choice of the passes' instruction set: what the processor
// reports, through the compiler's own probe (which also asks the operating
// system about the 256-bit registers), and the cap for tests and
// benchmarks.
TEST(InstructionSet, DetectionAndCap) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    const bool expected = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(dsp::cpuHasAvx2Fma(), expected);
#endif
    const dsp::Isa best = dsp::cpuHasAvx2Fma() ? dsp::Isa::Avx2Fma : dsp::Isa::Sse2;
    EXPECT_EQ(dsp::preferredIsa(), best);
    // The cap is shared state that outlasts the call, so the test has to lift it again before it
    // ends.
    dsp::limitIsa(dsp::Isa::Sse2);
    EXPECT_EQ(dsp::preferredIsa(), dsp::Isa::Sse2);
    // Lifting the cap permits AVX2 but doesn't force it: a processor without it still gets SSE2.
    dsp::limitIsa(dsp::Isa::Avx2Fma);
    EXPECT_EQ(dsp::preferredIsa(), best);
    EXPECT_STREQ(dsp::isaName(dsp::Isa::Sse2), "SSE2");
    EXPECT_STREQ(dsp::isaName(dsp::Isa::Avx2Fma), "AVX2+FMA");
}
