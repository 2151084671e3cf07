/*
 * Feeds blocks from a time-critical thread at the pace of a 48 kHz device, while the calling
 * thread pumps messages so that drawing competes with it. Wall time is only reported. CPU time
 * decides the result, because preemption can stretch the wall time without the effect doing more
 * work.
 */
#include "validator/Groups.h"

namespace host::validate {

void groupRealtime(const GroupContext& g) {
    const int rate = 48000;
    const int32_t block = 64;
    // 64 samples at 48 kHz leave about 1.33 ms per block, and six seconds make 4500 blocks.
    const double deadline = static_cast<double>(block) / rate;
    const size_t blocks = static_cast<size_t>(6.0 * rate / block);
    Fx f(answersFor(rate, block));
    if (!f.ok()) return;
    EffectProxy fx = f.fx();
    f.show();
    setInt(fx, kParamAutoscale, 1);
    fx.start();
    std::vector<double> wall(blocks), cpu(blocks);
    double resolution = 0.0;
    std::string source;

    Worker audio([&] {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        ThreadCpuClock clock;
        resolution = clock.resolution();
        source = clock.source();
        Rng rng(g.seed);
        std::vector<double> in(static_cast<size_t>(block));
        Feeder feeder(static_cast<size_t>(block));
        const int64_t t0 = qpcNow();
        for (size_t b = 0; b < blocks; ++b) {
            for (;;) {  // paced as a sound card would
                // Due times count from the common start, not from the previous block, so delays do
                // not add up: block 750 is due at 1 s however late block 749 was. A late block
                // goes out at once.
                const double ahead = static_cast<double>(b) * deadline - qpcSeconds(qpcNow() - t0);
                if (ahead <= 0) break;
                Sleep(ahead > 0.002 ? 1 : 0);
            }
            // Done before the clock is read, so making the noise is not charged to the block.
            fillNoise(rng, in.data(), in.size(), 8000.0);
            const double c0 = clock.seconds();
            feeder.block(fx, in.data(), block, true, block, "real time");
            const double c1 = clock.seconds();
            wall[b] = feeder.lastSeconds();
            // A coarse clock can book a whole step on a short block. CPU time cannot really exceed
            // wall time, so the excess is capped at one step: 0.2 ms of wall time with a 1 ms step
            // counts as 1.2 ms at most.
            cpu[b] = std::min(c1 - c0, wall[b] + resolution);
        }
    });
    pumpUntilDone({&audio}, 60000, "realtime");
    // Comes after the worker has been waited for, so that stop does not cut into the measured
    // blocks.
    fx.stop();
    ++gTally.cases;

    const TimingSummary w = summarize(wall, deadline);
    const TimingSummary c = summarize(cpu, deadline);
    say("realtime: %zu blocks of %d at %d Hz, deadline %s, rendering with the timer running", blocks, block,
        rate, formatMicros(deadline).c_str());
    say("realtime: wall time: median %s, 99.9%% %s, max %s, over the deadline %zu",
        formatMicros(w.median).c_str(), formatMicros(w.p999).c_str(), formatMicros(w.max).c_str(),
        w.overDeadline);
    say("realtime: CPU time:  median %s, 99.9%% %s, max %s, over the deadline %zu (clock: %s, step %s)",
        formatMicros(c.median).c_str(), formatMicros(c.p999).c_str(), formatMicros(c.max).c_str(),
        c.overDeadline, source.c_str(), formatMicros(resolution).c_str());
    // Time inside a block off this thread's CPU: waiting for the graph lock
    // (the only wait the block path has) or preempted. A host cannot tell
    // the two apart from outside; the larger of them bounds the lock wait.
    double longestOffCpu = 0.0;
    for (size_t b = 0; b < blocks; ++b) longestOffCpu = std::max(longestOffCpu, wall[b] - cpu[b]);
    say("realtime: longest time off the CPU inside one block (graph-lock wait or preemption): %s",
        formatMicros(std::max(longestOffCpu, 0.0)).c_str());
    if (w.overDeadline) say("realtime: %zu block(s) missed the deadline in wall time only", w.overDeadline);
    // A quarter of the deadline is about 0.33 ms. With a coarser step, a single tick could decide
    // the outcome, so overruns only warn.
    if (resolution > deadline / 4) {
        if (c.overDeadline)
            warn("realtime: %zu block(s) over the deadline by a CPU clock too coarse to judge them",
                 c.overDeadline);
    } else {
        check(c.overDeadline == 0, "realtime: %zu block(s) used more CPU time than their deadline of %s",
              c.overDeadline, formatMicros(deadline).c_str());
    }
}

}  // namespace host::validate
