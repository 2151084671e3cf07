/*
 * Writes random, boundary, stepped, extreme and unknown parameter values to one effect and reads
 * them back, feeding audio in between so that new values also reach the processing. The same
 * instance serves the whole group, so a phase either starts from what the previous one left or
 * sets its own range first. The local autoscale mirrors the last value written to that parameter.
 * It has to change together with each such write, because verify compares the two.
 */
#include "validator/Groups.h"

namespace host::validate {

void groupParameters(const GroupContext& g) {
    Rng rng(g.seed);
    Fx f(answersFor(48000, 512));
    if (!f.ok()) return;
    EffectProxy fx = f.fx();
    fx.registerParameters();
    fx.start();
    Feeder feeder(512);
    std::vector<double> noise(512);
    fillNoise(rng, noise.data(), noise.size(), 8000.0);
    int32_t autoscale = 0;
    char context[128];

    // Autoscale is expected back exactly as written, so -7 must read as -7 and not as 1. The
    // values are returned for callers that expect particular results.
    const auto verify = [&](const char* what) {
        const Params p = readParams(fx);
        checkParams(p, true, what);
        check(p.autoscale == autoscale, "%s: Autoscale reads %d, %d was set", what, p.autoscale, autoscale);
        return p;
    };

    static const int32_t oddLengths[] = {100, 1023, 1025, 3000, 5000, 20000, 0, -4096, INT_MAX, INT_MIN};
    for (int set = 0; set < 50; ++set) {
        ++gTally.cases;
        // Half the draws are a power of two from 1024 to 8192 (1024 shifted by 0 to 3), the rest
        // one of the ten odd lengths.
        const int32_t fft = rng.next() & 1 ? (1024 << rng.range(0, 3)) : oddLengths[rng.range(0, 9)];
        setInt(fx, kParamFftLength, fft);
        // Both limits are drawn independently and from beyond the valid range, so they may arrive
        // out of bounds, too close together or in reverse order.
        setDouble(fx, kParamZMax, rng.uniform(-300.0, 100.0));
        setDouble(fx, kParamZMin, rng.uniform(-300.0, 100.0));
        if (rng.range(0, 3) == 0) {
            static const int32_t values[] = {0, 1, 2, -7};
            autoscale = values[rng.range(0, 3)];
            setInt(fx, kParamAutoscale, autoscale);
        }
        double axis[6];
        for (int i = 0; i < 6; i += 2) {
            axis[i] = rng.uniform(-1e5, 1e5);
            // Entries come in pairs of start and end. A draw of 0 puts the end 1 to 1000 below the
            // start, giving a reversed axis; 1 to 4 put it at or above.
            axis[i + 1] = rng.range(0, 4) ? axis[i] + rng.uniform(0.0, 1e5) : axis[i] - rng.uniform(1.0, 1e3);
        }
        fx.setParameter(kParamAxisRanges, axis);
        std::snprintf(context, sizeof context, "random set %d (FFT len %d)", set, fft);
        verify(context);
        for (int b = 0; b < 5; ++b) feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    say("parameters: 50 random sets");

    // Bounds and a step beyond, with what the plug-in must make of them.
    // The random sets may leave any valid pair, "Z Min" 0 and "Z Max" 10
    // or "Z Min" -200 and "Z Max" -190 included; the first two rows bring
    // every such pair to -200 ... 0 (-200 always lies 10 below "Z Max",
    // and 0 then always 10 above "Z Min"), so that the rows after them
    // start from one known range.
    autoscale = 0;
    setInt(fx, kParamAutoscale, 0);
    struct Bound {
        int32_t index;
        double value;
        double zMin, zMax;  // expected afterwards; NaN: not checked
        int32_t fft;        // expected; 0: not checked
    };
    // Zero is a real expected value for both limits, so it cannot mark an unchecked one. NaN can,
    // and is recognised with isnan because it never compares equal.
    const double any = std::numeric_limits<double>::quiet_NaN();
    // Each row starts from the range the row before it left, so the order matters. With the range
    // at -200 to 0, setting "Z Min" to 0 gives -10, because the limits stay 10 apart. With it at 0
    // to 10, setting "Z Max" to -190 leaves 10 for the same reason.
    static const Bound bounds[] = {
        {kParamZMin, -200.0, -200.0, any, 0},
        {kParamZMax, 0.0, -200.0, 0.0, 0},
        {kParamZMin, -90.0, -90.0, 0.0, 0},
        {kParamZMin, -200.0, -200.0, 0.0, 0},
        {kParamZMin, -210.0, -200.0, 0.0, 0},
        {kParamZMin, 0.0, -10.0, 0.0, 0},
        {kParamZMax, 10.0, -10.0, 10.0, 0},
        {kParamZMax, 20.0, -10.0, 10.0, 0},
        {kParamZMin, 0.0, 0.0, 10.0, 0},
        {kParamZMin, 10.0, 0.0, 10.0, 0},
        {kParamZMax, -190.0, 0.0, 10.0, 0},
        {kParamZMin, -200.0, -200.0, 10.0, 0},
        {kParamZMax, -190.0, -200.0, -190.0, 0},
        {kParamZMax, -200.0, -200.0, -190.0, 0},
        {kParamZMin, -210.0, -200.0, -190.0, 0},
        {kParamFftLength, 1024, any, any, 1024},
        {kParamFftLength, 1023, any, any, 1024},
        {kParamFftLength, 512, any, any, 1024},
        {kParamFftLength, 8192, any, any, 8192},
        {kParamFftLength, 8193, any, any, 8192},
        {kParamFftLength, 16384, any, any, 8192},
        {kParamFftLength, 4096, any, any, 4096},
    };
    for (const Bound& b : bounds) {
        ++gTally.cases;
        if (b.index == kParamFftLength)
            setInt(fx, kParamFftLength, static_cast<int32_t>(b.value));
        else
            setDouble(fx, b.index, b.value);
        std::snprintf(context, sizeof context, "parameter %d set to %g", b.index, b.value);
        const Params p = verify(context);
        // Exact comparison is fine here: the expected limits are whole numbers, which a double
        // holds without rounding.
        if (!std::isnan(b.zMin)) check(p.zMin == b.zMin, "%s: Z Min %g, expected %g", context, p.zMin, b.zMin);
        if (!std::isnan(b.zMax)) check(p.zMax == b.zMax, "%s: Z Max %g, expected %g", context, p.zMax, b.zMax);
        if (b.fft) check(p.fftLength == b.fft, "%s: FFT len %d, expected %d", context, p.fftLength, b.fft);
        feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    say("parameters: every bound and one step beyond");

    // The step query at both ends: the answer is not clamped, setting it is.
    setDouble(fx, kParamZMax, 0.0);
    setDouble(fx, kParamZMin, kZMinLowest);
    setDouble(fx, kParamZMax, kZMaxHighest);
    struct Step {
        int32_t a, b, index;
        double in;
        int32_t result;
        double out;
    };
    // Only the sign of the input counts, and a step is 10. From "Z Max" 10, an input of -0.5 gives
    // 0, not 5; from "Z Min" -200, an input of -1 gives -210. Zero is accepted and stays zero. A
    // wrong selector or a parameter other than the two limits returns 0 and leaves the value as it
    // was.
    static const Step steps[] = {
        {kStepQueryA, kStepQueryB, kParamZMin, -1.0, 1, -210.0},
        {kStepQueryA, kStepQueryB, kParamZMin, 1.0, 1, -190.0},
        {kStepQueryA, kStepQueryB, kParamZMax, 1.0, 1, 20.0},
        {kStepQueryA, kStepQueryB, kParamZMax, -0.5, 1, 0.0},
        {kStepQueryA, kStepQueryB, kParamZMin, 0.0, 1, 0.0},
        {1, kStepQueryB, kParamZMin, 1.0, 0, 1.0},
        {kStepQueryA, 0, kParamZMax, 1.0, 0, 1.0},
        {kStepQueryA, kStepQueryB, kParamAutoscale, 1.0, 0, 1.0},
        {kStepQueryA, kStepQueryB, kParamFftLength, 1.0, 0, 1.0},
    };
    for (const Step& s : steps) {
        ++gTally.cases;
        // The call overwrites its argument with the answer, so it gets a copy and the message can
        // still show the input.
        double v = s.in;
        const int32_t r = fx.stepParameter(s.a, s.b, s.index, &v);
        check(r == s.result && v == s.out, "stepParameter(%d, %d, %d, %g) gave %d and %g, expected %d and %g",
              s.a, s.b, s.index, s.in, r, v, s.result, s.out);
    }
    // The query turns -1 into -210, and setting that must end at the lowest limit again. The upper
    // end works alike, with 20 falling back to 10.
    double below = -1.0;
    fx.stepParameter(kStepQueryA, kStepQueryB, kParamZMin, &below);
    setDouble(fx, kParamZMin, below);
    double above = 1.0;
    fx.stepParameter(kStepQueryA, kStepQueryB, kParamZMax, &above);
    setDouble(fx, kParamZMax, above);
    const Params ends = verify("stepped beyond both ends and set");
    check(ends.zMin == kZMinLowest && ends.zMax == kZMaxHighest, "stepped beyond both ends: Z Min %g, Z Max %g",
          ends.zMin, ends.zMax);
    say("parameters: stepParameter at each end");

    // Values no host control produces.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double wild[] = {nan, -nan, inf, -inf, 1e308, -1e308, DBL_TRUE_MIN, -1e-300, -5.0};
    for (int32_t index : {kParamZMin, kParamZMax}) {
        for (double v : wild) {
            ++gTally.cases;
            ++gTally.faults;
            // The range is put back before each value, so that what one extreme value left behind
            // cannot shape the result of the next.
            setDouble(fx, kParamZMax, 0.0);
            setDouble(fx, kParamZMin, -90.0);
            setDouble(fx, index, v);
            std::snprintf(context, sizeof context, "%s set to %g", index == kParamZMin ? "Z Min" : "Z Max", v);
            // No particular result is expected for these values, only that the general parameter
            // checks still hold.
            verify(context);
            feeder.block(fx, noise.data(), 512, true, 512, context);
        }
    }
    for (int32_t v : {INT_MIN, -1, 0, 1, INT_MAX}) {
        ++gTally.cases;
        ++gTally.faults;
        setInt(fx, kParamFftLength, v);
        std::snprintf(context, sizeof context, "FFT len set to %d", v);
        verify(context);
        // Changed only after the length has been verified, since until then the effect still holds
        // the previous Autoscale value.
        autoscale = v;
        setInt(fx, kParamAutoscale, v);
        std::snprintf(context, sizeof context, "Autoscale set to %d", v);
        verify(context);
        feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    autoscale = 0;
    setInt(fx, kParamAutoscale, 0);
    for (double v : {nan, inf, -inf, 1e308}) {
        ++gTally.cases;
        ++gTally.faults;
        // With the same value at both ends, even the finite 1e308 describes an axis without width.
        const double axis[6] = {v, v, v, v, v, v};
        fx.setParameter(kParamAxisRanges, axis);
        std::snprintf(context, sizeof context, "axis ranges all set to %g", v);
        verify(context);
        const double sane[6] = {0.0, 5.0, 20.0, 24000.0, -90.0, 0.0};
        // Ordinary axes return before the block is fed, so the extreme ones are only stored and
        // read back here.
        fx.setParameter(kParamAxisRanges, sane);
        feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    say("parameters: NaN, infinities, huge and negative values");

    // Indices the plug-in does not have: nothing written, nothing changed.
    setDouble(fx, kParamZMax, 0.0);
    setDouble(fx, kParamZMin, -90.0);
    // Autoscale is off and the loop below pumps no messages, so a later difference from this
    // snapshot points to the setParameter call.
    const Params reference = verify("before unused indices");
    for (int32_t index : {2, 6, 7, 25, 100, -1, INT_MAX, INT_MIN}) {
        ++gTally.cases;
        uint8_t out[64];
        // A fill other than zero makes written zeros visible too. The 64 bytes exceed the 48 of
        // the six axis doubles.
        std::memset(out, 0xEE, sizeof out);
        const int32_t r = fx.getParameter(index, out);
        bool untouched = true;
        for (uint8_t b : out) untouched = untouched && b == 0xEE;
        check(r == 0 && untouched, "getParameter(%d) returned %d and %s", index, r,
              untouched ? "wrote nothing" : "wrote into the buffer");
        // Six doubles, so an index mistaken for the axis ranges still reads inside the array. The
        // first is a valid level different from both limits, so storing it would show instead of
        // being clamped away.
        double value[6] = {-150.0, 7.0, 1.0, 2.0, 3.0, 4.0};
        fx.setParameter(index, value);
        const Params p = readParams(fx);
        check(std::memcmp(&p, &reference, sizeof p) == 0, "setParameter(%d) changed a parameter", index);
    }
    say("parameters: unused indices");

    // Autoscale with the timer: the range only widens, within its bounds.
    autoscale = 1;
    setInt(fx, kParamAutoscale, 1);
    // 51,200 samples, just over a second at 48 kHz, go in before the pump, so the timer ticks
    // handled there have signal to scale to.
    for (int b = 0; b < 100; ++b) feeder.block(fx, noise.data(), 512, true, 512, "autoscale");
    pumpFor(350);
    verify("after autoscale ticks");
    fx.stop();
}

}  // namespace host::validate
