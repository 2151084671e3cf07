// A host whose runtime unmasks floating-point exceptions on its threads
// (SSE control 0x1900, x87 control 0x1332: invalid, divide by zero and
// overflow trap) calls every slot, the value-returning ones included, with
// values that overflow or are not numbers (a signalling NaN among them). No call may trap, each must give the host its control
// words back as they were, and axis ranges that are not finite or whose
// span overflows are refused whole, as inverted ones are.
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"

namespace {

using tamrisk::kParamAutoscale;
using tamrisk::kParamAxisRanges;
using tamrisk::kParamFftLength;
using tamrisk::kParamZMax;
using tamrisk::kParamZMin;
using tamrisk::kStepQueryA;
using tamrisk::kStepQueryB;

constexpr unsigned kHostCsr = 0x1900;
constexpr uint16_t kHostX87 = 0x1332;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

uint16_t x87Control() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

// The host's environment for the scope's life; the defaults come back at
// its end whatever the plug-in did.
class HostileEnvironment {
public:
    HostileEnvironment() : csr_(_mm_getcsr()), x87_(x87Control()) {
        __asm__ __volatile__("fnclex");
        _mm_setcsr(kHostCsr);
        const uint16_t cw = kHostX87;
        __asm__ __volatile__("fldcw %0" : : "m"(cw));
        // As the unit reads it back (reserved bits included).
        hostCsr_ = _mm_getcsr();
        hostX87_ = x87Control();
    }
    unsigned hostCsr() const { return hostCsr_; }
    uint16_t hostX87() const { return hostX87_; }
    ~HostileEnvironment() {
        __asm__ __volatile__("fnclex");
        _mm_setcsr(csr_);
        __asm__ __volatile__("fldcw %0" : : "m"(x87_));
    }
    HostileEnvironment(const HostileEnvironment&) = delete;
    HostileEnvironment& operator=(const HostileEnvironment&) = delete;

private:
    unsigned csr_;
    uint16_t x87_;
    unsigned hostCsr_ = 0;
    uint16_t hostX87_ = 0;
};

class FpEnvironmentTest : public itest::EffectTest {
protected:
    void ranges(double out[6]) { fx->getParameter(kParamAxisRanges, out); }

    // Runs a call in the host's environment: it must return (a trap would
    // end this program) and leave the host's control words as they were.
    void inHostEnvironment(const char* what, const std::function<void()>& call) {
        unsigned csrSet = 0, csrAfter = 0;
        uint16_t x87Set = 0, x87After = 0;
        {
            HostileEnvironment host;
            csrSet = host.hostCsr();
            x87Set = host.hostX87();
            call();
            csrAfter = _mm_getcsr();
            x87After = x87Control();
        }
        EXPECT_EQ(kHostCsr, csrSet & ~0x3Fu);
        // The SSE exception flags are the host's business; the controls are not.
        EXPECT_EQ(csrSet & ~0x3Fu, csrAfter & ~0x3Fu) << what << ": the SSE control word was not given back";
        EXPECT_EQ(x87Set, x87After) << what << ": the x87 control word was not given back";
    }
};

TEST_F(FpEnvironmentTest, EverySlotReturnsWithoutATrapAndRangesThatOverflowAreRefused) {
    struct Case {
        const char* what;
        int pair;  // 0 time, 1 frequency, 2 level
        double lo, hi;
    };
    const Case cases[] = {
        {"time -inf ... +inf", 0, -kInf, kInf},
        {"time 0 ... +inf", 0, 0.0, kInf},
        {"time 0 ... 1e308", 0, 0.0, 1e308},
        {"time -1e308 ... 1e308", 0, -1e308, 1e308},
        {"time 0 ... NaN", 0, 0.0, kNaN},
        {"frequency 0 ... 1e308", 1, 0.0, 1e308},
        {"frequency -inf ... 1000", 1, -kInf, 1000.0},
        {"levels -1e300 ... 1e300", 2, -1e300, 1e300},
        {"levels -DBL_MAX ... DBL_MAX", 2, -std::numeric_limits<double>::max(),
         std::numeric_limits<double>::max()},
        {"levels 0 ... the smallest subnormal", 2, 0.0, std::numeric_limits<double>::denorm_min()},
    };
    for (const Case& c : cases) {
        double before[6];
        ranges(before);
        double proposed[6];
        std::memcpy(proposed, before, sizeof proposed);
        proposed[2 * c.pair] = c.lo;
        proposed[2 * c.pair + 1] = c.hi;
        inHostEnvironment(c.what, [&] { fx->setParameter(kParamAxisRanges, proposed); });
        double after[6];
        ranges(after);
        EXPECT_EQ(0, std::memcmp(before, after, sizeof before)) << c.what << " was not refused whole";
    }

    // Ranges that are large but sound are still taken, in the same
    // environment.
    double wide[6];
    ranges(wide);
    wide[0] = -1e6;
    wide[1] = 1e6;
    inHostEnvironment("time -1e6 ... 1e6", [&] { fx->setParameter(kParamAxisRanges, wide); });
    double after[6];
    ranges(after);
    EXPECT_EQ(-1e6, after[0]);
    EXPECT_EQ(1e6, after[1]);

    // Every other slot that computes, with values that overflow or are not
    // numbers.
    HWND dialog = static_cast<HWND>(fx->getWindow());
    ASSERT_NE(nullptr, itest::waitForGraphWindow(dialog, itest::graphOf(effect)));
    // A signalling NaN raises "invalid" at the first comparison or x87 load
    // of it: only the slot's own masking keeps that from trapping. It is
    // made and moved by its bits, since a copy through the x87 unit would
    // quiet it.
    const uint64_t signallingBits = 0x7FF4000000000000ull;
    double signalling;
    std::memcpy(&signalling, &signallingBits, sizeof signalling);
    const double levels[] = {kInf, -kInf, kNaN, signalling, 1e308, -1e308, 5e-324};
    for (const double& level : levels) {
        double v;
        std::memcpy(&v, &level, sizeof v);
        const bool notANumber = v != v;
        inHostEnvironment("Z Min", [&] { fx->setParameter(kParamZMin, &v); });
        inHostEnvironment("Z Max", [&] { fx->setParameter(kParamZMax, &v); });
        // The host's step query (a value-returning slot): the neighbouring
        // level, up or down by the value's sign; a NaN gets no answer.
        for (const int32_t index : {kParamZMin, kParamZMax}) {
            double step;
            std::memcpy(&step, &level, sizeof step);
            int32_t answered = -1;
            inHostEnvironment("stepping a level",
                              [&] { answered = fx->stepParameter(kStepQueryA, kStepQueryB, index, &step); });
            EXPECT_EQ(notANumber ? 0 : 1, answered) << "step query of " << index << " with " << v;
            if (!notANumber) {
                EXPECT_TRUE(std::isfinite(step)) << "step query of " << index << " with " << v;
            }
        }
        // The undisplayed ranges through the step slot, which answers
        // nothing for them.
        double stepped[6];
        for (double& r : stepped) std::memcpy(&r, &level, sizeof r);
        inHostEnvironment("stepping the axis ranges",
                          [&] { fx->stepParameter(kStepQueryA, kStepQueryB, kParamAxisRanges, stepped); });
    }
    // Every value-returning slot, with what it is asked for and with what it
    // does not know.
    for (const int32_t index : {kParamFftLength, kParamAxisRanges, kParamZMin, kParamZMax, kParamAutoscale, 5, -1,
                                INT32_MIN}) {
        double out[6];
        inHostEnvironment("getParameter", [&] { fx->getParameter(index, out); });
    }
    for (const int32_t pin : {0, 1, 2, -1}) {
        uint8_t record[64] = {};
        char name[64] = {};
        inHostEnvironment("getPinInfo", [&] { fx->getPinInfo(pin, record); });
        inHostEnvironment("getPinName", [&] { fx->getPinName(pin, name); });
    }
    char name[64] = {};
    inHostEnvironment("getName", [&] { fx->getName(name); });
    inHostEnvironment("the host's own requests", [&] {
        fx->forwardHost2(0, 0);
        fx->forwardHost3(0, 0);
        fx->requestHost129();
        fx->requestHost130();
    });
    inHostEnvironment("the default slots", [&] {
        fx->slot14(1);
        fx->slot15();
        fx->slot16(1, 2);
        fx->slot17();
        fx->slot18();
        fx->slot21();
        fx->slot22();
        fx->slot23();
    });
    for (const int32_t size : {1, 0, -512, INT32_MAX, 512}) {
        inHostEnvironment("setBlockSize", [&] { fx->setBlockSize(size, 1); });
    }
    const int32_t lengths[] = {1024, 8192, 0, -1, INT32_MAX};
    for (int32_t n : lengths) {
        int32_t value = n;
        inHostEnvironment("FFT len", [&] { fx->setParameter(kParamFftLength, &value); });
    }
    const int32_t rates[] = {1, INT32_MAX, 0, -48000, 44100};
    for (int32_t rate : rates) inHostEnvironment("setSampleRate", [&] { fx->setSampleRate(rate, 1); });
    inHostEnvironment("registerParameters", [&] { fx->registerParameters(); });

    // The dialog's timer with autoscale on, over a history of extreme
    // samples, runs on this thread in the host's environment too.
    int32_t on = 1;
    fx->setParameter(kParamAutoscale, &on);
    inHostEnvironment("start, blocks and timer ticks", [&] {
        fx->start();
        double samples[512];
        double out[512];
        for (int i = 0; i < 512; ++i) samples[i] = i % 2 ? 1e308 : -kInf;
        host::PinBuffer in{samples, {}, 512};
        host::PinBuffer outPin{out, {}, 512};
        host::PinBuffer* inputs[1] = {&in};
        host::PinBuffer* outputs[1] = {&outPin};
        for (int b = 0; b < 40; ++b) {
            fx->processBlock(inputs, outputs);
            host::pumpMessages(10);
        }
        host::pumpMessages(400);
        fx->stop();
    });

    // Made and destroyed in the host's environment.
    inHostEnvironment("LoadEffect and UnLoadEffect", [&] {
        void* another = load();
        EXPECT_NE(nullptr, another);
        if (another) itest::library().unloadEffect(another);
    });
}

}  // namespace
