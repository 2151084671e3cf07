#include "validator/Groups.h"

namespace host::validate {

namespace {

// The top of the frequency axis for a rate: half the rate, but never below
// the axis's start at 20 Hz (below 40 Hz the graph could not show the range).
double frequencyTopFor(int32_t rate) { return std::max(rate * 0.5, 20.0); }

// A host's answers and notices taken as they come: rates from 0 and
// negative to billions, block sizes from 0 to a million, sample-format
// answers other than 1 and 2. Memory stays bounded whatever the rate: the
// history stops at the rows of five seconds at 768 kHz (4.5 MB), the
// frame's copies of it at about 12 MB. The GL driver's share grows with
// the surface too: Mesa's software renderer keeps about 150 MB of its own
// for the 3750 rows. Without the bound 400 MHz asks for 586 MB for the
// history alone.
constexpr double kRateMemorySlackMb = 256.0;
constexpr int32_t kHugeBlock = 1000000;

}  // namespace

void groupRates(const GroupContext& g) {
    Rng rng(g.seed);
    static const int32_t rates[] = {8000,    11025,  22050,   44100,     48000,     88200,     96000,
                                    176400,  192000, 384000,  768000,    1536000,   10000000,  400000000,
                                    INT_MAX, 0,      -48000,  INT_MIN,   1,         39,        41,
                                    1234};
    std::vector<int32_t> sizes = {1, 10, 17, 64, 512, 2027, 4096, 8192, 0, -512, kHugeBlock,
                                  rng.range(1, 9000), rng.range(2, 300)};
    std::vector<double> in(static_cast<size_t>(kHugeBlock) + 100);
    fillNoise(rng, in.data(), in.size(), 20000.0);
    // The feeder checks its whole output buffer after every block; the
    // million-sample one is used for the million-sample blocks only.
    Feeder feeder(9100);
    Feeder hugeFeeder(in.size());
    const auto feederFor = [&](int32_t count) -> Feeder& { return count > 9000 ? hugeFeeder : feeder; };

    {
        Fx f(answersFor(48000, 512));
        if (!f.ok()) return;
        EffectProxy fx = f.fx();
        f.show();
        fx.start();
        pumpFor(250);  // the first frames: drivers and the frame's buffers
        const double baseline = host::privateMegabytes();
        for (int32_t rate : rates) {
            fx.setSampleRate(rate, 1);
            double axis[6] = {};
            fx.getParameter(kParamAxisRanges, axis);
            const double top = frequencyTopFor(rate);
            check(axis[3] == top, "rate %d: frequency axis ends at %g, not %g", rate, axis[3], top);
            fx.setSampleRate(rate == 1234 ? 8000 : 1234, 0);  // another selector: no change
            fx.getParameter(kParamAxisRanges, axis);
            check(axis[3] == top, "rate %d: setSampleRate with selector 0 changed the axis to %g", rate,
                  axis[3]);
            for (int32_t size : sizes) {
                ++gTally.cases;
                fx.setBlockSize(size, 1);
                char what[96];
                // A million samples at a time: two blocks are enough.
                const int blocks = size == kHugeBlock ? 2 : 10;
                for (int b = 0; b < blocks; ++b) {
                    const int variant = size == kHugeBlock ? b * 4 : b % 5;
                    const int32_t count = std::max(size, 0);
                    int32_t inCount = count, outCount = count;
                    bool withOutput = true;
                    if (variant == 1) inCount = count / 2;  // shorter than the block size
                    if (variant == 2) withOutput = false;  // no output buffer
                    if (variant == 3) outCount = count / 3;  // output shorter than the input
                    if (variant == 4) inCount = outCount = count + 37;  // longer than the block size
                    std::snprintf(what, sizeof what, "rate %d, block %d, in %d, out %d%s", rate, size, inCount,
                                  outCount, withOutput ? "" : " (null)");
                    feederFor(count).block(fx, in.data() + rng.range(0, 50), inCount, withOutput, outCount,
                                           what);
                }
                pumpPending();
            }
            // Frames drawn from the history of this rate, then the memory.
            pumpFor(rate > 192000 ? 250 : 20);
            const double grown = host::privateMegabytes() - baseline;
            check(grown <= kRateMemorySlackMb, "rate %d: private memory grew by %.1f MB (allowed %.0f MB)", rate,
                  grown, kRateMemorySlackMb);
            check(responsive(f.graph()), "rate %d: the graph window stopped answering", rate);
            say("rates: %d Hz, %zu block sizes, private memory %+.1f MB", rate, sizes.size(), grown);
        }
        fx.stop();
        check(responsive(f.graph()), "rates: the graph window stopped answering");
    }

    // The same values as the host's answers at construction, with every
    // sample-format answer: 2 selects the 32-bit scale, anything else the
    // 16-bit one.
    struct Answers {
        int32_t rate, block, format;
    };
    static const Answers answers[] = {
        {48000, 512, 0},       {48000, 512, 2},         {48000, 512, 3},       {48000, 512, -1},
        {48000, 512, 32},      {48000, 512, INT_MIN},   {48000, 512, INT_MAX}, {0, 512, 1},
        {-44100, 512, 2},      {39, 512, 1},            {400000000, 512, 2},   {INT_MAX, 4096, 1},
        {48000, 0, 1},         {48000, -512, 1},        {96000, kHugeBlock, 2}, {INT_MIN, INT_MIN, INT_MIN},
    };
    const double baseline = host::privateMegabytes();
    for (const Answers& a : answers) {
        ++gTally.cases;
        char what[112];
        std::snprintf(what, sizeof what, "answers rate %d, block %d, format %d", a.rate, a.block, a.format);
        Fx f(answersFor(a.rate, a.block, a.format));
        if (!f.ok()) return;
        EffectProxy fx = f.fx();
        f.show();
        fx.start();
        const Params p = readParams(fx);
        const double zMin = a.format == kSampleFormat32Bit ? tamrisk::kInitialZMin32Bit : tamrisk::kInitialZMin;
        check(p.zMin == zMin && p.axis[4] == zMin, "%s: Z Min %g, level axis from %g, expected %g", what, p.zMin,
              p.axis[4], zMin);
        check(p.axis[3] == frequencyTopFor(a.rate), "%s: frequency axis ends at %g, not %g", what, p.axis[3],
              frequencyTopFor(a.rate));
        checkParams(p, true, what);
        const int32_t count = a.block > 0 ? a.block : 512;
        for (int b = 0; b < 3; ++b) feederFor(count).block(fx, in.data() + b, count, true, count, what);
        pumpFor(a.rate > 192000 ? 200 : 50);
        const double grown = host::privateMegabytes() - baseline;
        check(grown <= kRateMemorySlackMb, "%s: private memory grew by %.1f MB (allowed %.0f MB)", what, grown,
              kRateMemorySlackMb);
        check(responsive(f.graph()), "%s: the graph window stopped answering", what);
        fx.stop();
    }
    say("rates: %zu sets of construction answers (rates, block sizes, sample formats)",
        sizeof answers / sizeof answers[0]);
}

}  // namespace host::validate
