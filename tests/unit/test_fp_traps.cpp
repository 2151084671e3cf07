// A host thread that runs with floating-point exceptions unmasked (several
// Windows hosts do): the block path must neither trap nor change the
// thread's floating-point control. Each case runs in a child process (a
// death test), so a trap shows as a failed case instead of ending the run.
#include <fenv.h>
#include <sys/wait.h>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "AnalyzerRig.h"
#include "platform/BlockFloatingPoint.h"

namespace {

using tamrisk::BlockFloatingPoint;
using tamrisk::test::AnalyzerRig;

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Exit codes of the child besides 0 (nothing trapped, all restored).
constexpr int kControlChanged = 3;
constexpr int kFlagsChanged = 4;
constexpr int kOutputChanged = 5;

uint16_t x87Control() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

uint16_t x87Status() {
    uint16_t sw;
    __asm__ __volatile__("fnstsw %0" : "=m"(sw));
    return sw;
}

struct Words {
    unsigned csr;
    uint16_t cw;
    bool operator==(const Words& o) const { return csr == o.csr && cw == o.cw; }
};

Words controlWords() { return {_mm_getcsr(), x87Control()}; }

// Unmasks the traps the way a host does, with the inexact flag already
// raised (a host's own sticky flag, which must survive the block).
void enterHostEnvironment() {
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(kTraps);
    feraiseexcept(FE_INEXACT);
}

[[noreturn]] void leave(int code) {
    fedisableexcept(FE_ALL_EXCEPT);
    std::_Exit(code);
}

// Feeds the samples as host blocks with the traps unmasked; exits 0 when
// nothing trapped and the thread's control and flags came back unchanged.
[[noreturn]] void feedWithTrapsUnmasked(const std::vector<double>& samples) {
    AnalyzerRig rig(1024, 48000);
    const int32_t n = static_cast<int32_t>(samples.size());
    std::vector<double> out(samples.size());
    enterHostEnvironment();
    const Words before = controlWords();
    for (int32_t at = 0; at < n; at += 1024) {
        rig.analyzer.processBlock(samples.data() + at, std::min(1024, n - at), out.data() + at, 1024);
        if (!(controlWords() == before)) leave(kControlChanged);
        if (fetestexcept(FE_ALL_EXCEPT) != FE_INEXACT) leave(kFlagsChanged);
    }
    fedisableexcept(FE_ALL_EXCEPT);
    if (std::memcmp(out.data(), samples.data(), sizeof(double) * samples.size()) != 0) leave(kOutputChanged);
    for (double level : rig.levels()) {
        if (!(level >= -200.0) || !std::isfinite(level)) leave(kOutputChanged);
    }
    leave(0);
}

class FloatingPointTraps : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FloatingPointTraps, InputThatOverflowsOrIsNotFiniteDoesNotTrapInTheBlock) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double value;
    };
    // +inf and NaN are invalid in the finite test (inf - inf); 1e308 and the
    // largest double overflow in the power of a bin.
    const Case cases[] = {{"+inf", inf},     {"-inf", -inf},        {"NaN", nan},
                          {"1e308", 1e308},  {"-1e308", -1e308},    {"largest", DBL_MAX},
                          {"subnormal", DBL_TRUE_MIN}};
    for (const Case& c : cases) {
        for (const bool mixed : {false, true}) {
            // Four frames: a whole block of the value, or the value every
            // seventh sample of a tone.
            std::vector<double> samples(4 * 1024);
            for (size_t i = 0; i < samples.size(); ++i) {
                const double tone = 12000.0 * std::sin(0.05 * static_cast<double>(i));
                samples[i] = !mixed || i % 7 == 0 ? c.value : tone;
            }
            EXPECT_EXIT(feedWithTrapsUnmasked(samples), ::testing::ExitedWithCode(0), "")
                << c.name << (mixed ? " mixed into a tone" : "");
        }
    }
}

// The scope itself: what raises inside it raises nothing once it ends, on
// SSE and on the x87 unit (long double), and the host's words and sticky
// flags are back.
[[noreturn]] void raiseInsideTheScope(bool x87) {
    enterHostEnvironment();
    const Words before = controlWords();
    const uint16_t statusBefore = x87Status() & 0x80FF;
    {
        BlockFloatingPoint scope;
        if (x87) {
            volatile long double big = LDBL_MAX;
            volatile long double zero = 0.0L;
            big = big * 4.0L;          // overflow
            big = big - big;           // invalid: inf - inf
            big = 1.0L / zero;         // divide by zero
        } else {
            volatile double big = DBL_MAX;
            volatile double zero = 0.0;
            big = big * 4.0;
            big = big - big;
            big = 1.0 / zero;
        }
    }
    // The next x87 and SSE operations would trap on a flag left pending.
    volatile long double a = 1.5L;
    a = a * 3.0L;
    volatile double b = 1.5;
    b = b * 3.0;
    if (!(controlWords() == before)) leave(kControlChanged);
    if ((x87Status() & 0x80FF) != statusBefore) leave(kFlagsChanged);
    if (fetestexcept(FE_ALL_EXCEPT) != FE_INEXACT) leave(kFlagsChanged);
    leave(0);
}

TEST_F(FloatingPointTraps, ScopeMasksAndGivesBackTheHostsWordsAndFlags) {
    EXPECT_EXIT(raiseInsideTheScope(false), ::testing::ExitedWithCode(0), "") << "SSE";
    EXPECT_EXIT(raiseInsideTheScope(true), ::testing::ExitedWithCode(0), "") << "x87";
}

// A trap ends the child by SIGFPE, or through the sanitizer's report of it
// with a non-zero exit.
bool trapped(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// Without the scope the same operations trap: the cases above are live.
TEST_F(FloatingPointTraps, TheHostEnvironmentTraps) {
    EXPECT_EXIT(
        {
            enterHostEnvironment();
            volatile double big = DBL_MAX;
            big = big * 4.0;
            leave(0);
        },
        trapped, "");
    EXPECT_EXIT(
        {
            enterHostEnvironment();
            volatile long double big = LDBL_MAX;
            big = big * 4.0L;
            volatile long double next = 1.5L;
            next = next * 3.0L;
            leave(0);
        },
        trapped, "");
}

}  // namespace
