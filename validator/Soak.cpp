#include "validator/Groups.h"

namespace host::validate {

// Runs for soakSeconds of wall time, feeding as fast as the effect takes
// blocks, with the FFT length changing every 10 s of audio, Autoscale on
// and the timer drawing. The first fifth (at least 5 s) is warm-up: every
// FFT length has been set up once before the counts are taken.
void groupSoak(const GroupContext& g) {
    const int rate = 48000;
    const int32_t block = 512;
    Fx f(answersFor(rate, block));
    if (!f.ok()) return;
    EffectProxy fx = f.fx();
    f.show();
    setInt(fx, kParamAutoscale, 1);
    fx.start();
    Rng rng(g.seed);
    std::vector<double> in(static_cast<size_t>(block) * 16);
    fillNoise(rng, in.data(), in.size(), 12000.0);
    std::atomic<size_t> done{0};
    std::atomic<bool> halt{false};
    const double warmUp = std::max(5.0, g.soakSeconds / 5.0);
    const double total = g.soakSeconds + warmUp;
    const int64_t t0 = qpcNow();

    Worker audio([&] {
        Feeder feeder(static_cast<size_t>(block));
        static const int32_t lengths[] = {4096, 1024, 8192, 2048};
        const size_t perChange = static_cast<size_t>(10 * rate / block);
        for (size_t b = 0; !halt; ++b) {
            if (b % perChange == perChange - 1) setInt(fx, kParamFftLength, lengths[(b / perChange) % 4]);
            feeder.block(fx, in.data() + (b % 16) * block, block, true, block, "soak");
            done = b + 1;
        }
    });
    ResourceCounts before, after;
    bool measured = false;
    DWORD lastReport = GetTickCount();
    pumpUntilDone({&audio}, static_cast<DWORD>(total * 1000.0) + 60000, "soak", [&] {
        const double elapsed = qpcSeconds(qpcNow() - t0);
        if (!measured && elapsed >= warmUp) {
            before = countResources();
            measured = true;
            say("soak: warm-up done, %s", describe(before).c_str());
        }
        if (GetTickCount() - lastReport >= 5000) {
            lastReport = GetTickCount();
            say("soak: %.0f of %.0f s, %.0f s of audio, pagefile %.1f MB", elapsed, total,
                static_cast<double>(done) * block / rate,
                static_cast<double>(countResources().pagefileBytes) / 1048576.0);
        }
        if (elapsed >= total && !halt) {
            after = countResources();  // with the same threads running as before
            halt = true;
        }
    });
    const double wallSeconds = qpcSeconds(qpcNow() - t0);
    ++gTally.cases;
    const double audioSeconds = static_cast<double>(done) * block / rate;
    say("soak: %.0f s of audio in %.1f s (%.0f times real time), FFT length changed every 10 s of audio, "
        "timer and autoscale running", audioSeconds, wallSeconds, audioSeconds / wallSeconds);
    // The process's private memory moves by up to ten MB either way
    // between two counts as buffers and plans of the four FFT lengths come
    // and go and the heap keeps or returns its pages (-9.2 ... +9.9 MB over
    // a hundred seeds); a leak per change or per frame would be hundreds of
    // MB over this many of them.
    if (measured) compareCounts(before, after, "soak", 16u << 20);
    check(responsive(f.graph()), "soak: the graph window stopped answering");
    checkParams(readParams(fx), true, "after the soak");
    fx.stop();
}

}  // namespace host::validate
