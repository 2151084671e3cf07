// Sixteen shown instances at 192 kHz with the shortest FFT (close to a
// thousand history rows each, every one drawn in every frame), drawing for
// 10 s: the process stays alive, every graph window answers and paints,
// and the memory they take stays bounded and goes back once they are
// unloaded.
#include "validator/Crowd.h"
#include "validator/Groups.h"

namespace host::validate {

void groupCrowd(const GroupContext&) {
    { Fx warm(answersFor(192000, 512)); }
    const double startMb = host::privateMegabytes();
    double peakMb = startMb;
    {
        std::vector<std::unique_ptr<Fx>> fxs;
        std::vector<std::unique_ptr<PaintCounter>> counters;
        // A new spectrum for every frame of every graph, as while a host plays.
        std::vector<std::unique_ptr<TonePlayer>> playing;
        for (int i = 0; i < kCrowdInstances; ++i) {
            fxs.push_back(std::make_unique<Fx>(answersFor(192000, 512)));
            if (!fxs.back()->ok()) return;
            setInt(fxs.back()->fx(), kParamFftLength, 1024);
            counters.push_back(std::make_unique<PaintCounter>());
            check(counters.back()->attach(fxs.back()->graph()), "crowd: instance %d cannot be watched", i + 1);
            SetWindowPos(fxs.back()->dialog(), nullptr, 16 * i, 12 * i, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            fxs.back()->show();
            fxs.back()->fx().start();
            playing.push_back(std::make_unique<TonePlayer>(fxs.back()->fx().object()));
        }
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kCrowdDrawMs) {
            pumpFor(250);
            peakMb = std::max(peakMb, host::privateMegabytes());
        }
        for (int i = 0; i < kCrowdInstances; ++i) {
            ++gTally.cases;
            check(responsive(fxs[i]->graph()), "crowd: the graph window of instance %d stopped answering", i + 1);
            check(counters[i]->paints() >= 1, "crowd: instance %d never painted in %lu s", i + 1,
                  static_cast<unsigned long>(kCrowdDrawMs / 1000));
        }
        // Every dialog resized while the others draw: the figures are
        // printed, a resize that waits on other graphs' frames fails.
        std::vector<DWORD> resizes;
        for (auto& f : fxs) {
            resizes.push_back(host::resizeBy(f->dialog(), 24, 16));
            pumpFor(20);
        }
        std::sort(resizes.begin(), resizes.end());
        say("crowd: a dialog resize beside %d drawing instances: median %lu ms, longest %lu ms", kCrowdInstances,
            static_cast<unsigned long>(resizes[resizes.size() / 2]), static_cast<unsigned long>(resizes.back()));
        ++gTally.cases;
        check(resizes.back() < 500, "crowd: a dialog resize took %lu ms beside %d drawing instances",
              static_cast<unsigned long>(resizes.back()), kCrowdInstances);
        ++gTally.cases;
        check(peakMb - startMb < kCrowdDrawingBoundMb, "crowd: %d instances at 192 kHz took %.1f MB (allowed %.1f MB)",
              kCrowdInstances, peakMb - startMb, kCrowdDrawingBoundMb);
        playing.clear();
        for (auto& f : fxs) {
            f->fx().stop();
            f->destroy(true);
        }
    }
    pumpFor(300);
    const double endMb = host::privateMegabytes();
    ++gTally.cases;
    check(endMb - startMb < kCrowdAfterUnloadBoundMb, "crowd: %.1f MB still held after unloading them all (allowed %.1f MB)",
          endMb - startMb, kCrowdAfterUnloadBoundMb);
    say("crowd: %d instances at 192 kHz, N 1024, for %lu s: %.1f MB before, peak %.1f MB, %.1f MB after", kCrowdInstances,
        static_cast<unsigned long>(kCrowdDrawMs / 1000), startMb, peakMb, endMb);
}

}  // namespace host::validate
