/*
 * Destroys the effect a hundred times in five different states and times each teardown, then
 * toggles start and stop on a single instance. Resource counts taken before and after are compared
 * at the end to find leaks. The first count follows a complete warm-up cycle, and each Fx lives in
 * its own scope, so no instance is in scope when a count is taken. A failed load returns at once,
 * without the comparison.
 */
#include "validator/Groups.h"

namespace host::validate {

void groupLifecycle(const GroupContext& g) {
    Rng rng(g.seed);
    std::vector<double> noise(512);
    fillNoise(rng, noise.data(), noise.size(), 8000.0);
    Feeder feeder(512);

    const auto feedSome = [&](Fx& f, int blocks) {
        for (int b = 0; b < blocks; ++b) feeder.block(f.fx(), noise.data(), 512, true, 512, "lifecycle");
    };

    // One full cycle first: the first effect loads drivers and registers
    // classes that stay for the life of the process.
    {
        Fx f(answersFor(48000, 512));
        if (!f.ok()) return;
        f.show();
        f.fx().start();
        feedSome(f, 20);
        pumpFor(250);
        f.fx().stop();
    }
    const ResourceCounts before = settledCounts(nullptr);

    static const char* modes[5] = {"right after LoadEffect", "after start without blocks",
                                   "in the middle of processing", "while drawing with the timer running",
                                   "never started"};
    // Seconds, indexed like modes. A hundred cycles give each mode 20 teardowns, and only the
    // longest is kept.
    double slowest[5] = {};
    for (int cycle = 0; cycle < 100; ++cycle) {
        const int mode = cycle % 5;
        ++gTally.cases;
        Fx f(answersFor(48000, 512), mode != 0);
        if (!f.ok()) return;
        EffectProxy fx = f.fx();
        switch (mode) {
            case 0:
                break;
            case 1:
                fx.start();
                break;
            case 2: {
                fx.start();
                std::atomic<bool> halt{false};
                // The worker has a Feeder of its own, so the two threads do not share one. The
                // effect is still started when it is destroyed, but the join below has ended the
                // last block by then.
                Worker audio([&] {
                    Feeder own(512);
                    while (!halt) own.block(fx, noise.data(), 512, true, 512, "processing before destroy");
                });
                pumpFor(60);
                // Must come before the join, since the worker loops until it sees this flag.
                halt = true;
                audio.join();
                break;
            }
            case 3:
                f.show();
                fx.start();
                feedSome(f, 40);
                pumpFor(220);
                // Posted messages wait in the queue. The random pump after them lets the teardown
                // come before or after they are handled, with the mouse button never released.
                PostMessageA(f.graph(), kGraphRefresh, 0, 0);
                PostMessageA(f.graph(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
                PostMessageA(f.graph(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(140, 120));
                pumpFor(rng.range(0, 30));
                break;
            default:
                fx.registerParameters();
                setDouble(fx, kParamZMin, -120.0);
                setInt(fx, kParamFftLength, 2048);
                readParams(fx);
                break;
        }
        // Read before the teardown, while the window can still be asked. It serves the failure
        // text only.
        const bool visible = IsWindowVisible(f.dialog()) != FALSE;
        const int64_t t0 = qpcNow();
        f.destroy(true);
        const double took = qpcSeconds(qpcNow() - t0);
        slowest[mode] = std::max(slowest[mode], took);
        check(took < 1.5, "destroyed %s%s: UnLoadEffect took %.0f ms", modes[mode],
              visible ? " with the dialog visible" : "", took * 1e3);
        if (cycle % 10 == 9) say("lifecycle: %d create/destroy cycles (last: %s)", cycle + 1, modes[mode]);
    }
    for (int m = 0; m < 5; ++m) say("lifecycle: slowest UnLoadEffect %s: %.1f ms", modes[m], slowest[m] * 1e3);

    {
        Fx f(answersFor(48000, 512));
        if (!f.ok()) return;
        EffectProxy fx = f.fx();
        ++gTally.cases;
        fx.stop();  // stop without start
        check(!timerArmed(f.dialog()), "stop without start left a timer armed");
        feedSome(f, 10);
        for (int i = 0; i < 20; ++i) {
            ++gTally.cases;
            fx.start();
            feedSome(f, 20);
            // Looked at in cycles 0, 5, 10 and 15, before messages are pumped, so start itself
            // must have armed the timer.
            if (i % 5 == 0) check(timerArmed(f.dialog()), "start cycle %d: no redraw timer armed", i);
            pumpFor(120);
            fx.stop();
            if (i % 5 == 0) check(!timerArmed(f.dialog()), "stop cycle %d: the timer still runs", i);
        }
        ++gTally.cases;
        // Starts must not nest: one stop has to end both.
        fx.start();
        fx.start();
        check(timerArmed(f.dialog()), "start twice: no timer armed");
        pumpFor(150);
        fx.stop();
        check(!timerArmed(f.dialog()), "start twice, stop once: the timer still runs");
        say("lifecycle: 20 start/stop cycles, stop without start, start twice");
    }
    // The last Fx has left its scope here. Counting inside the block would include its live
    // resources.
    const ResourceCounts after = settledCounts(&before);
    compareCounts(before, after, "lifecycle", 0);
}

}  // namespace host::validate
