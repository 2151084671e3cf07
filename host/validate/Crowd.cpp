// Sixteen shown instances at 192 kHz with the shortest FFT (close to a
// thousand history rows each, every one drawn in every frame), drawing for
// 10 s: the process stays alive, every graph window answers and paints,
// and the memory they take stays bounded and goes back once they are
// unloaded.
#include "host/validate/Groups.h"

namespace host::validate {

namespace {

constexpr int kInstances = 16;
constexpr DWORD kDrawMs = 10000;
// Histories, frame copies and vertex arrays of a few MB each, and the
// driver's contexts, whose binned slices wait longer for their turn the
// fewer cores there are (about 40 MB a graph on 15 cores, 55 MB on 2); a
// frame's primitives binned whole per context took the process's 4 GB with
// 12 of them. What stays after unloading is the driver's and the
// allocators' (about 200 MB on 15 cores, 400 MB on 2).
constexpr double kDrawingBoundMb = 1200.0;
constexpr double kAfterBoundMb = 600.0;

double privateMb() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) return 0.0;
    return static_cast<double>(memory.PagefileUsage) / 1048576.0;
}

}  // namespace

void groupCrowd(const GroupContext&) {
    { Fx warm(answersFor(192000, 512)); }
    const double startMb = privateMb();
    double peakMb = startMb;
    {
        std::vector<std::unique_ptr<Fx>> fxs;
        std::vector<std::unique_ptr<PaintCounter>> counters;
        // A new spectrum for every frame of every graph, as while a host plays.
        std::vector<std::unique_ptr<TonePlayer>> playing;
        for (int i = 0; i < kInstances; ++i) {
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
        while (GetTickCount() - start < kDrawMs) {
            pumpFor(250);
            peakMb = std::max(peakMb, privateMb());
        }
        for (int i = 0; i < kInstances; ++i) {
            ++gTally.cases;
            check(responsive(fxs[i]->graph()), "crowd: the graph window of instance %d stopped answering", i + 1);
            check(counters[i]->paints() >= 1, "crowd: instance %d never painted in %lu s", i + 1,
                  static_cast<unsigned long>(kDrawMs / 1000));
        }
        // Every dialog resized while the others draw: the figures are
        // printed, a resize that waits on other graphs' frames fails.
        std::vector<DWORD> resizes;
        for (auto& f : fxs) {
            RECT r{};
            GetWindowRect(f->dialog(), &r);
            const DWORD t0 = GetTickCount();
            SetWindowPos(f->dialog(), nullptr, 0, 0, r.right - r.left + 24, r.bottom - r.top + 16,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            resizes.push_back(GetTickCount() - t0);
            pumpFor(20);
        }
        std::sort(resizes.begin(), resizes.end());
        say("crowd: a dialog resize beside %d drawing instances: median %lu ms, longest %lu ms", kInstances,
            static_cast<unsigned long>(resizes[resizes.size() / 2]), static_cast<unsigned long>(resizes.back()));
        ++gTally.cases;
        check(resizes.back() < 500, "crowd: a dialog resize took %lu ms beside %d drawing instances",
              static_cast<unsigned long>(resizes.back()), kInstances);
        ++gTally.cases;
        check(peakMb - startMb < kDrawingBoundMb, "crowd: %d instances at 192 kHz took %.1f MB (allowed %.1f MB)",
              kInstances, peakMb - startMb, kDrawingBoundMb);
        playing.clear();
        for (auto& f : fxs) {
            f->fx().stop();
            f->destroy(true);
        }
    }
    pumpFor(300);
    const double endMb = privateMb();
    ++gTally.cases;
    check(endMb - startMb < kAfterBoundMb, "crowd: %.1f MB still held after unloading them all (allowed %.1f MB)",
          endMb - startMb, kAfterBoundMb);
    say("crowd: %d instances at 192 kHz, N 1024, for %lu s: %.1f MB before, peak %.1f MB, %.1f MB after", kInstances,
        static_cast<unsigned long>(kDrawMs / 1000), startMb, peakMb, endMb);
}

}  // namespace host::validate
