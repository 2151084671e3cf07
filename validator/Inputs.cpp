#include "validator/Groups.h"

namespace host::validate {

namespace {

// A host thread's floating-point environment with the invalid, divide-by-
// zero and overflow exceptions unmasked on SSE and x87, as several hosts
// run their audio threads. Pending flags are cleared first: an unmasked
// x87 flag traps at the next x87 instruction.
class UnmaskedExceptions {
public:
    UnmaskedExceptions() {
        savedCsr_ = readCsr();
        __asm__ __volatile__("fnstcw %0" : "=m"(savedControl_) : : "memory");
        __asm__ __volatile__("fnclex" : : : "memory");
        const uint16_t control = savedControl_ & static_cast<uint16_t>(~kX87Unmasked);
        __asm__ __volatile__("fldcw %0" : : "m"(control) : "memory");
        writeCsr((savedCsr_ & ~kSseFlags) & ~kSseUnmasked);
        csr_ = readCsr();
        control_ = control;
    }
    ~UnmaskedExceptions() {
        __asm__ __volatile__("fnclex" : : : "memory");
        __asm__ __volatile__("fldcw %0" : : "m"(savedControl_) : "memory");
        writeCsr(savedCsr_ & ~kSseFlags);
    }
    UnmaskedExceptions(const UnmaskedExceptions&) = delete;
    UnmaskedExceptions& operator=(const UnmaskedExceptions&) = delete;

    // Whether the control words are still the ones set here, with no new
    // exception flag raised.
    bool intact() const {
        uint16_t control, status;
        __asm__ __volatile__("fnstcw %0" : "=m"(control) : : "memory");
        __asm__ __volatile__("fnstsw %0" : "=m"(status) : : "memory");
        return control == control_ && (readCsr() & ~kSseOwnFlags) == (csr_ & ~kSseOwnFlags) &&
               (status & kX87Unmasked) == 0;
    }

private:
    static unsigned readCsr() {
        unsigned csr;
        __asm__ __volatile__("stmxcsr %0" : "=m"(csr) : : "memory");
        return csr;
    }
    static void writeCsr(unsigned csr) { __asm__ __volatile__("ldmxcsr %0" : : "m"(csr) : "memory"); }
    // Invalid, divide by zero, overflow: masks and flags.
    static constexpr uint16_t kX87Unmasked = 0x000D;
    static constexpr unsigned kSseUnmasked = 0x0680;
    static constexpr unsigned kSseFlags = 0x003F;
    // Denormal, underflow and precision flags the validator's own
    // arithmetic between the calls may raise.
    static constexpr unsigned kSseOwnFlags = 0x0032;
    unsigned savedCsr_ = 0, csr_ = 0;
    uint16_t savedControl_ = 0, control_ = 0;
};

}  // namespace

void groupInputs(const GroupContext& g) {
    Rng rng(g.seed);
    const int rate = 48000;
    const int32_t block = 512;
    Fx f(answersFor(rate, block));
    if (!f.ok()) return;
    EffectProxy fx = f.fx();
    f.show();
    fx.start();
    Feeder feeder(block);
    std::vector<double> buf(block);

    // Feeds `seconds` of a generated signal; returns the time spent in
    // processBlock.
    const auto feed = [&](const char* name, double seconds, const std::function<void(double*, size_t)>& gen) {
        const size_t blocks = static_cast<size_t>(seconds * rate / block);
        double spent = 0.0;
        for (size_t b = 0; b < blocks; ++b) {
            gen(buf.data(), b);
            feeder.block(fx, buf.data(), block, true, block, name);
            spent += feeder.lastSeconds();
            if (b % 200 == 199) pumpPending();
        }
        ++gTally.cases;
        return spent;
    };
    const auto noise = [&](double* v, size_t) { fillNoise(rng, v, block, 16000.0); };
    const auto subnormal = [&](double* v, size_t) {
        for (int i = 0; i < block; ++i) {
            // Drawn one by one: a seed gives every compiler the same input.
            const double sign = rng.next() & 1 ? 1.0 : -1.0;
            const double units = static_cast<double>(rng.range(1, 1 << 30));
            v[i] = sign * DBL_TRUE_MIN * units;
        }
    };

    feed("noise", 5.0, noise);
    feed("silence", 20.0, [](double* v, size_t) { std::fill(v, v + block, 0.0); });
    say("inputs: noise and 20 s of silence");

    // Alternating trials, the fastest of each kind: a preempted block must
    // not pass for a slow path.
    double noiseTime = 1e30, subTime = 1e30;
    for (int trial = 0; trial < 5; ++trial) {
        noiseTime = std::min(noiseTime, feed("noise (timed)", 30.0, noise));
        subTime = std::min(subTime, feed("subnormals", 30.0, subnormal));
        ++gTally.faults;
    }
    const double ratio = subTime / noiseTime;
    say("inputs: 30 s of subnormals took %.1f ms in processBlock, noise %.1f ms: ratio %.2f", subTime * 1e3,
        noiseTime * 1e3, ratio);
    check(ratio <= 2.0, "subnormal input is %.2f times slower than noise (allowed 2)", ratio);

    struct Burst {
        const char* name;
        uint64_t bits[3];
    };
    static const Burst bursts[] = {
        {"quiet NaN", {0x7FF8000000000000ull, 0x7FF8000000000000ull, 0x7FF8000000000000ull}},
        {"negative NaN", {0xFFF8000000000000ull, 0xFFF8000000000000ull, 0xFFF8000000000000ull}},
        {"NaN payloads", {0x7FF0000000000001ull, 0x7FF8DEADBEEF0001ull, 0xFFF7FFFFFFFFFFFFull}},
        {"+infinity", {0x7FF0000000000000ull, 0x7FF0000000000000ull, 0x7FF0000000000000ull}},
        {"-infinity", {0xFFF0000000000000ull, 0xFFF0000000000000ull, 0xFFF0000000000000ull}},
        {"NaN, infinities and noise", {0x7FF8000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull}},
    };
    bool stuckReported = false;
    for (const Burst& burst : bursts) {
        ++gTally.faults;
        // A whole block of it, then a block where it is mixed into noise.
        feed(burst.name, static_cast<double>(block) / rate, [&](double* v, size_t) {
            for (int i = 0; i < block; ++i) v[i] = bitsToDouble(burst.bits[i % 3]);
        });
        feed(burst.name, static_cast<double>(block) / rate, [&](double* v, size_t) {
            fillNoise(rng, v, block, 16000.0);
            for (int i = 0; i < block; i += 7) v[i] = bitsToDouble(burst.bits[i % 3]);
        });
        feed("noise after a burst", 2.0, noise);
        pumpFor(120);
        check(responsive(f.graph()), "after %s: the graph window stopped answering", burst.name);
        check(fx.getParameter(kParamFftLength, buf.data()) == 1, "after %s: getParameter stopped answering",
              burst.name);
        if (!analysisAlive(f, feeder, rate, block) && !stuckReported) {
            warn("after a burst of %s the spectrum stays invalid until the next start: the smoothed "
                 "levels keep the NaN/infinity (noise and a loud tone no longer move the autoscale range)",
                 burst.name);
            stuckReported = true;
        }
        // A new run resets the analysis; from there it must work again.
        fx.stop();
        fx.start();
        check(analysisAlive(f, feeder, rate, block), "after %s and a restart: no spectra reach the history",
              burst.name);
        say("inputs: burst of %s", burst.name);
    }

    feed("full-scale square", 5.0, [&](double* v, size_t b) {
        for (int i = 0; i < block; ++i) v[i] = ((b * block + i) / 24) % 2 ? 32767.0 : -32768.0;
    });
    static const double beyond[] = {1e300, -1e300, DBL_MAX, -DBL_MAX, 32768.0 * 1e20, -4294967296.0};
    ++gTally.faults;
    feed("far beyond full scale", 5.0, [&](double* v, size_t b) {
        for (int i = 0; i < block; ++i) v[i] = beyond[(b + i) % 6] * (i % 2 ? 1.0 : -1.0);
    });
    check(responsive(f.graph()), "after samples far beyond full scale: the graph window stopped answering");
    fx.stop();
    fx.start();
    check(analysisAlive(f, feeder, rate, block), "after samples beyond full scale and a restart: no spectra");
    say("inputs: full-scale squares and samples far beyond full scale");

    // The same inputs from a host thread with the exceptions unmasked: an
    // exception that traps ends this process (0xC00002B5 and the like), and
    // the parent reports the group as dead.
    struct Trap {
        const char* name;
        double value;
    };
    static const Trap traps[] = {
        {"+infinity", bitsToDouble(0x7FF0000000000000ull)}, {"-infinity", bitsToDouble(0xFFF0000000000000ull)},
        {"quiet NaN", bitsToDouble(0x7FF8000000000000ull)}, {"signalling NaN", bitsToDouble(0x7FF0000000000001ull)},
        {"1e308", 1e308},                                   {"-1e308", -1e308},
        {"largest double", DBL_MAX},                        {"subnormal", DBL_TRUE_MIN},
    };
    for (const Trap& t : traps) {
        ++gTally.faults;
        char what[96];
        for (const bool mixed : {false, true}) {
            std::snprintf(what, sizeof what, "%s%s with exceptions unmasked", t.name, mixed ? " in noise" : "");
            at(what);
            // Enough blocks for two frames of the 1024-point analysis.
            bool intact = true;
            for (int b = 0; b < 6; ++b) {
                fillNoise(rng, buf.data(), block, 16000.0);
                for (int i = 0; i < block; i += mixed ? 7 : 1) buf[static_cast<size_t>(i)] = t.value;
                UnmaskedExceptions host;
                feeder.block(fx, buf.data(), block, true, block, what);
                intact = intact && host.intact();
            }
            ++gTally.cases;
            check(intact, "%s: processBlock left the thread's floating-point control or flags changed", what);
        }
        pumpPending();
    }
    check(responsive(f.graph()), "after inputs with exceptions unmasked: the graph window stopped answering");
    fx.stop();
    fx.start();
    check(analysisAlive(f, feeder, rate, block), "after inputs with exceptions unmasked and a restart: no spectra");
    say("inputs: infinities, NaNs, 1e308 and subnormals with floating-point exceptions unmasked");
    fx.stop();
}

}  // namespace host::validate
