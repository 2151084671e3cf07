// Every slot that computes, called in the floating-point environment some
// hosts' runtimes give their threads (SSE 0x1900, x87 0x1332: invalid,
// divide by zero and overflow unmasked) with values that overflow or are
// not numbers: no call traps, each gives the host its control words back,
// and axis ranges that are not finite or would overflow are refused whole.
#include <xmmintrin.h>

#include "validator/Groups.h"

namespace host::validate {

namespace {

uint16_t x87Control() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

// Runs call in the host's environment; false when the plug-in did not give
// the control words back.
bool inHostEnvironment(const std::function<void()>& call) {
    const unsigned csr = _mm_getcsr();
    const uint16_t x87 = x87Control();
    __asm__ __volatile__("fnclex");
    _mm_setcsr(0x1900);
    const uint16_t hostile = 0x1332;
    __asm__ __volatile__("fldcw %0" : : "m"(hostile));
    const unsigned csrSet = _mm_getcsr() & ~0x3Fu;
    const uint16_t x87Set = x87Control();
    call();
    const bool kept = (_mm_getcsr() & ~0x3Fu) == csrSet && x87Control() == x87Set;
    __asm__ __volatile__("fnclex");
    _mm_setcsr(csr);
    __asm__ __volatile__("fldcw %0" : : "m"(x87));
    return kept;
}

}  // namespace

void groupFpEnvironment(const GroupContext&) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Fx f(answersFor(48000, 512));
    if (!f.ok()) return;
    EffectProxy fx = f.fx();

    // The six ranges, one pair at a time set to what cannot be shown.
    const double pairs[][2] = {{-inf, inf}, {0.0, inf}, {0.0, 1e308}, {-1e308, 1e308}, {0.0, nan},
                               {-DBL_MAX, DBL_MAX}, {0.0, std::numeric_limits<double>::denorm_min()}};
    for (int axis = 0; axis < 3; ++axis) {
        for (const auto& pair : pairs) {
            ++gTally.cases;
            double before[6], proposed[6], after[6];
            fx.getParameter(kParamAxisRanges, before);
            std::memcpy(proposed, before, sizeof proposed);
            proposed[2 * axis] = pair[0];
            proposed[2 * axis + 1] = pair[1];
            const bool kept = inHostEnvironment([&] { fx.setParameter(kParamAxisRanges, proposed); });
            fx.getParameter(kParamAxisRanges, after);
            check(kept, "fp: setting range %d to %g ... %g changed the host's control words", axis, pair[0], pair[1]);
            check(std::memcmp(before, after, sizeof before) == 0, "fp: range %d of %g ... %g was not refused", axis,
                  pair[0], pair[1]);
        }
    }

    // The other slots that compute.
    // A signalling NaN raises "invalid" at the first comparison that meets
    // it: a slot that computes outside its own environment traps there.
    const double snan = std::numeric_limits<double>::signaling_NaN();
    const double levels[] = {inf, -inf, nan, snan, 1e308, -1e308, 5e-324};
    for (double v : levels) {
        ++gTally.cases;
        double out[6];
        double step = v;
        const bool kept = inHostEnvironment([&] {
            setDouble(fx, kParamZMin, v);
            setDouble(fx, kParamZMax, v);
            fx.stepParameter(kStepQueryA, kStepQueryB, kParamZMin, &step);
            fx.getParameter(kParamAxisRanges, out);
        });
        check(kept, "fp: the level slots with %g changed the host's control words", v);
    }
    const int32_t rates[] = {1, INT32_MAX, 0, -48000, 48000};
    for (int32_t rate : rates) {
        ++gTally.cases;
        check(inHostEnvironment([&] { fx.setSampleRate(rate, 1); }),
              "fp: setSampleRate(%d) changed the host's control words", rate);
    }
    const int32_t lengths[] = {1024, 8192, 0, INT32_MAX, 4096};
    for (int32_t n : lengths) {
        ++gTally.cases;
        check(inHostEnvironment([&] { setInt(fx, kParamFftLength, n); }),
              "fp: FFT len %d changed the host's control words", n);
    }
    ++gTally.cases;
    check(inHostEnvironment([&] { fx.registerParameters(); }), "fp: registration changed the host's control words");

    // The dialog's timer with autoscale on, over extreme samples, runs on
    // this thread in the host's environment too.
    ++gTally.cases;
    check(inHostEnvironment([&] {
              setInt(fx, kParamAutoscale, 1);
              fx.start();
              std::vector<double> in(512);
              for (size_t i = 0; i < in.size(); ++i) in[i] = i % 2 ? 1e308 : -inf;
              Feeder feeder(512);
              for (int b = 0; b < 40; ++b) {
                  feeder.block(fx, in.data(), 512, false, 512, "fp");
                  pumpMessages(5);
              }
              pumpMessages(300);
              fx.stop();
          }),
          "fp: processing and the timer's autoscale step changed the host's control words");
    ++gTally.cases;
    check(inHostEnvironment([&] { Fx another(answersFor(44100, 256)); }),
          "fp: LoadEffect and UnLoadEffect changed the host's control words");
    say("fp: every slot that computes returned in the host's unmasked environment");
}

}  // namespace host::validate
