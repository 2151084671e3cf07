#include "validator/Groups.h"

namespace host::validate {

void groupInstances(const GroupContext& g) {
    { Fx warm(answersFor(48000, 512)); }
    const ResourceCounts before = settledCounts(nullptr);
    {
        std::vector<std::unique_ptr<Fx>> fxs;
        // Before the instances: the windows' subclasses point here until the
        // windows are gone.
        std::vector<std::unique_ptr<PaintCounter>> counters;
        for (int i = 0; i < 8; ++i) {
            fxs.push_back(std::make_unique<Fx>(answersFor(48000, 512)));
            if (!fxs.back()->ok()) return;
            counters.push_back(std::make_unique<PaintCounter>());
            check(counters.back()->attach(fxs.back()->graph()), "instance %d: its graph window cannot be watched",
                  i + 1);
            // Staggered, so that every dialog keeps part of its graph in view
            // (a window wholly covered has nothing to paint).
            SetWindowPos(fxs.back()->dialog(), nullptr, 40 * i, 30 * i, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            fxs.back()->show();
            setInt(fxs.back()->fx(), 5, 1);
            fxs.back()->fx().start();
            say("instances: instance %d created, shown and started", i + 1);
        }
        std::vector<int> paintsBefore;
        for (auto& c : counters) paintsBefore.push_back(c->paints());
        std::vector<std::unique_ptr<Worker>> audio;
        for (int i = 0; i < 8; ++i) {
            EffectProxy fx = fxs[static_cast<size_t>(i)]->fx();
            audio.push_back(std::make_unique<Worker>([fx, i, &g] {
                Rng rng(g.seed + static_cast<uint32_t>(i));
                std::vector<double> in(512);
                Feeder feeder(512);
                char what[48];
                std::snprintf(what, sizeof what, "instance %d", i);
                for (int b = 0; b < 1500; ++b) {
                    fillNoise(rng, in.data(), in.size(), 1000.0 * (i + 1));
                    feeder.block(fx, in.data(), 512, true, 512, what);
                }
            }));
        }
        std::vector<Worker*> all;
        for (auto& w : audio) all.push_back(w.get());
        pumpUntilDone(all, 120000, "instances");
        // Every shown instance draws while the others draw too: its timer's
        // frames reach its window. At 10 a second, 5 come within a second;
        // the bound only keeps a render thread that stopped from holding
        // the group up.
        constexpr int kFramesEach = 5;
        const auto drawnSince = [&](size_t i) { return counters[i]->paints() - paintsBefore[i]; };
        const auto allDrew = [&] {
            for (size_t i = 0; i < counters.size(); ++i)
                if (drawnSince(i) < kFramesEach) return false;
            return true;
        };
        const DWORD drawStart = GetTickCount();
        while (!allDrew() && GetTickCount() - drawStart < 10000) {
            at("instances: waiting for every instance to draw");
            pumpMessages(20);
        }
        for (size_t i = 0; i < fxs.size(); ++i) {
            ++gTally.cases;
            check(drawnSince(i) >= kFramesEach, "instance %d drew %d frames while shown and started, not %d",
                  static_cast<int>(i) + 1, drawnSince(i), kFramesEach);
        }
        for (auto& f : fxs) {
            ++gTally.cases;
            f->fx().stop();
            check(responsive(f->graph()), "an instance's graph window stopped answering");
        }
        say("instances: 8 shown instances processed 1500 blocks each on their own threads at once");
        // Unloaded as they are, on screen.
        for (auto& f : fxs) f->destroy(true);
    }
    const ResourceCounts after = settledCounts(&before);
    compareCounts(before, after, "instances", 0);
}

}  // namespace host::validate
