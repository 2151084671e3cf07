// What the plug-in's dialogs cost in a host process, through the real
// Tamrisk3D.dll (run under Wine, where the software rasteriser draws): 1, 4
// and 8 dialogs shown while audio plays through each instance, and one
// dialog shown with no audio (its picture never changes).
//
// For each case: frames drawn per second per instance (and the redraw
// requests that kept the picture), the time of each graph-window paint
// (median, 99th percentile), how long the render thread held the graph lock
// in each frame's copy and each paint's setDataLimits (median, 99.9th
// percentile), and the process's CPU time per dialog from GetProcessTimes,
// in per cent of one core. Then what the host's processing thread felt:
// how long each hand-off waited for the graph lock (median, 99.9th
// percentile, largest, count), the rows it queued behind a busy lock and
// the rows lost, and whether every instance's history equals that of an
// instance fed the same blocks without a dialog. A last case plays into 4
// dialogs while a thread that holds a graph's lock is suspended for 5 ms
// inside its hold, every 20 ms (a render thread pre-empted by the
// scheduler in its hold, as the audio thread sees it). It ends with the
// goals, each met or NOT MET. Figures, not a test: run it on a quiet
// machine.
//
//   bench_dialogs.exe [seconds per case, default 8]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <x86intrin.h>

#include "frame/PlugIn.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "demo/DemoSignal.h"

namespace {

using tamrisk::Graph3D;

constexpr int kMaxInstances = 8;
constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 512;
constexpr size_t kMaxPaints = 4096;
constexpr char kSpyIndex[] = "TamriskBenchSpyIndex";

double qpcSeconds() {
    static const double perSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perSecond;
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    auto seconds = [](const FILETIME& t) {
        return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// The graph window's paints, timed on the render thread by a subclass.
struct PaintSpy {
    WNDPROC original = nullptr;
    std::atomic<bool> recording{false};
    std::atomic<size_t> count{0};
    double ms[kMaxPaints] = {};
};
PaintSpy gSpies[kMaxInstances];

LRESULT CALLBACK spyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PaintSpy& spy = gSpies[reinterpret_cast<INT_PTR>(GetPropA(window, kSpyIndex)) - 1];
    if (message != WM_PAINT || !spy.recording.load()) return CallWindowProcA(spy.original, window, message, wParam, lParam);
    const double t0 = qpcSeconds();
    const LRESULT r = CallWindowProcA(spy.original, window, message, wParam, lParam);
    const size_t n = spy.count.load();
    if (n < kMaxPaints) {
        spy.ms[n] = (qpcSeconds() - t0) * 1e3;
        spy.count.store(n + 1);
    }
    return r;
}

Graph3D* graphOf(void* effect) {
    return static_cast<tamrisk::PlugIn*>(static_cast<tamrisk::KVEffect*>(effect))->graph();
}

tamrisk::Analyzer& analyzerOf(void* effect) {
    return static_cast<tamrisk::PlugIn*>(static_cast<tamrisk::KVEffect*>(effect))->analyzer();
}

// The time-stamp counter's ticks per microsecond, against the performance
// counter.
double ticksPerMicrosecond() {
    const double q0 = qpcSeconds();
    const uint64_t t0 = __rdtsc();
    Sleep(200);
    const double q1 = qpcSeconds();
    const uint64_t t1 = __rdtsc();
    return static_cast<double>(t1 - t0) / ((q1 - q0) * 1e6);
}

// The hand-off waits an analyzer recorded since `seen` (its ring keeps the
// last 256); `missed` counts those the ring no longer held.
void collectWaits(const tamrisk::Analyzer& a, uint32_t& seen, double ticksPerUs, std::vector<double>& us,
                  size_t& missed) {
    const uint32_t now = a.handOffs.load();
    if (now - seen > tamrisk::Analyzer::kWaitRing) {
        missed += now - seen - tamrisk::Analyzer::kWaitRing;
        seen = now - tamrisk::Analyzer::kWaitRing;
    }
    for (; seen != now; ++seen)
        us.push_back(a.handOffWaitTicks[seen % tamrisk::Analyzer::kWaitRing].load() / ticksPerUs);
}

// The history shown, copied under the graph's lock.
std::vector<double> historyOf(Graph3D& g) {
    std::lock_guard<tamrisk::GraphLock> hold(g.lock);
    const tamrisk::DataSet* d = g.currentDataSet();
    if (!d || !d->values) return {};
    return std::vector<double>(d->values, d->values + static_cast<size_t>(d->rows) * d->cols);
}

// A thread that takes a graph's lock and is suspended inside its hold for
// 5 ms, every 20 ms, going round the graphs given.
class PreemptedHolder {
public:
    explicit PreemptedHolder(std::vector<Graph3D*> graphs) : graphs_(std::move(graphs)) {
        holder_ = std::thread([this] { hold(); });
        while (!handle_.load()) Sleep(1);
        suspender_ = std::thread([this] { suspend(); });
    }
    ~PreemptedHolder() {
        stop_.store(true);
        suspender_.join();
        holder_.join();
        CloseHandle(handle_.load());
    }
    size_t suspensions() const { return suspensions_.load(); }

private:
    void hold() {
        handle_.store(OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId()));
        for (size_t k = 0; !stop_.load(); ++k) {
            Graph3D& g = *graphs_[k % graphs_.size()];
            g.lock.lock();
            state_.store(kHolding);
            // Busy inside the hold, as a frame's copy is, until the
            // suspender has had it off the processor for 5 ms.
            while (state_.load() != kResumed && !stop_.load()) YieldProcessor();
            g.lock.unlock();
            state_.store(kFree);
            Sleep(15);
        }
    }
    void suspend() {
        while (!stop_.load()) {
            if (state_.load() != kHolding) {
                Sleep(1);
                continue;
            }
            SuspendThread(handle_.load());
            const double t0 = qpcSeconds();
            while (qpcSeconds() - t0 < 0.005) Sleep(1);
            ResumeThread(handle_.load());
            suspensions_.fetch_add(1);
            state_.store(kResumed);
        }
    }

    static constexpr int kFree = 0, kHolding = 1, kResumed = 2;
    std::vector<Graph3D*> graphs_;
    std::atomic<HANDLE> handle_{nullptr};
    std::atomic<int> state_{kFree};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> suspensions_{0};
    std::thread holder_, suspender_;
};

// The lock holds a graph recorded since `seen` (its ring keeps the last 256).
void collectHolds(const Graph3D& g, uint32_t& seen, std::vector<double>& us) {
    const uint32_t now = g.lockHolds.load();
    if (now - seen > Graph3D::kHoldRing) seen = now - Graph3D::kHoldRing;
    for (; seen != now; ++seen) us.push_back(g.lockHoldNs[seen % Graph3D::kHoldRing].load() * 1e-3);
}

struct CaseResult {
    int instances = 0;
    bool playing = false;
    bool preempted = false;
    double seconds = 0;
    double minFps = 0, meanFps = 0, keptPerSecond = 0;
    double paintMedian = 0, paint99 = 0;
    double holdMedian = 0, hold999 = 0;
    double cpuPerDialog = 0;  // per cent of one core
    std::vector<double> holdsUs;
    // The hand-off on the processing thread.
    std::vector<double> waitsUs;
    size_t waitsMissed = 0;
    int64_t deferred = 0, dropped = 0, referenceDeferred = 0;
    bool historiesEqual = true;
    size_t suspensions = 0;
};

CaseResult runCase(host::PluginLibrary& library, int instances, bool playing, bool preempted, double seconds,
                   const std::vector<double>& signal, double ticksPerUs) {
    CaseResult result;
    result.instances = instances;
    result.playing = playing;
    result.preempted = preempted;
    std::vector<void*> effects;
    for (int i = 0; i < instances; ++i) {
        void* effect = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
        if (!effect) {
            std::fprintf(stderr, "LoadEffect failed for instance %d\n", i);
            std::exit(1);
        }
        effects.push_back(effect);
    }
    std::vector<HWND> windows;
    for (int i = 0; i < instances; ++i) {
        Graph3D* g = graphOf(effects[i]);
        const double start = qpcSeconds();
        while (!g->windowHandle() || g->camera.zoom.load() == 0) {
            if (qpcSeconds() - start > 10) {
                std::fprintf(stderr, "instance %d has no graph window\n", i);
                std::exit(1);
            }
            host::pumpMessages(5);
        }
        HWND window = static_cast<HWND>(g->windowHandle());
        SetPropA(window, kSpyIndex, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(i + 1)));
        gSpies[i].count.store(0);
        gSpies[i].original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(spyProc)));
        windows.push_back(window);
        HWND dialog = static_cast<HWND>(host::EffectProxy(effects[i]).getWindow());
        // Side by side where the screen has room, as a user would place them.
        SetWindowPos(dialog, nullptr, 20 + 40 * i, 20 + 30 * i, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        host::EffectProxy(effects[i]).start();
    }
    // The same blocks into an instance whose dialog is never shown: the
    // history the others must have.
    void* reference = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
    if (!reference) {
        std::fprintf(stderr, "LoadEffect failed for the reference instance\n");
        std::exit(1);
    }
    host::EffectProxy(reference).start();
    std::vector<void*> fed = effects;
    fed.push_back(reference);

    // The host's processing thread: one block per instance every block's
    // time, as a host runs a chain.
    std::atomic<bool> stop{false};
    std::thread audio;
    if (playing) {
        audio = std::thread([&] {
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            std::vector<double> in(kBlock), out(kBlock);
            host::PinBuffer input{}, output{};
            host::PinBuffer* ins[1] = {&input};
            host::PinBuffer* outs[1] = {&output};
            const double t0 = qpcSeconds();
            size_t at = 0;
            for (size_t b = 0; !stop.load(); ++b) {
                const double due = static_cast<double>(b) * kBlock / kRate;
                // Asleep until the block is due (a millisecond late at
                // most): a host's processing thread does not spin, and a
                // spinning feeder would count as the dialogs' CPU.
                const double ahead = due - (qpcSeconds() - t0);
                if (ahead > 0) Sleep(static_cast<DWORD>(std::ceil(ahead * 1000)));
                for (int32_t i = 0; i < kBlock; ++i) in[i] = signal[(at + i) % signal.size()] * 32768.0;
                at = (at + kBlock) % signal.size();
                input.samples = in.data();
                input.count = kBlock;
                output.samples = out.data();
                output.count = kBlock;
                for (void* e : fed) host::EffectProxy(e).processBlock(ins, outs);
            }
            // One sample more: rows still queued behind a busy lock are
            // written at a block's end.
            input.count = 1;
            output.count = 1;
            for (void* e : fed) host::EffectProxy(e).processBlock(ins, outs);
        });
    }

    // Settle: windows shown, first frames drawn, the history filling.
    host::pumpMessages(2000);

    std::vector<uint32_t> drawnBefore(instances), keptBefore(instances), holdSeen(instances), waitSeen(instances);
    for (int i = 0; i < instances; ++i) {
        const Graph3D& g = *graphOf(effects[i]);
        drawnBefore[i] = g.framesDrawn.load();
        keptBefore[i] = g.framesKept.load();
        holdSeen[i] = g.lockHolds.load();
        waitSeen[i] = analyzerOf(effects[i]).handOffs.load();
        gSpies[i].count.store(0);
        gSpies[i].recording.store(true);
    }
    std::vector<double> holdsUs, waitsUs;
    std::unique_ptr<PreemptedHolder> preemption;
    if (preempted) {
        std::vector<Graph3D*> graphs;
        for (void* e : effects) graphs.push_back(graphOf(e));
        preemption = std::make_unique<PreemptedHolder>(graphs);
    }
    const double cpu0 = processCpuSeconds();
    const double wall0 = qpcSeconds();
    while (qpcSeconds() - wall0 < seconds) {
        host::pumpMessages(50);
        for (int i = 0; i < instances; ++i) {
            collectHolds(*graphOf(effects[i]), holdSeen[i], holdsUs);
            collectWaits(analyzerOf(effects[i]), waitSeen[i], ticksPerUs, waitsUs, result.waitsMissed);
        }
    }
    const double wall = qpcSeconds() - wall0;
    const double cpu = processCpuSeconds() - cpu0;
    if (preemption) {
        result.suspensions = preemption->suspensions();
        preemption.reset();
    }
    std::vector<double> paints;
    double minFps = 1e9, sumFps = 0, kept = 0;
    for (int i = 0; i < instances; ++i) {
        gSpies[i].recording.store(false);
        const Graph3D& g = *graphOf(effects[i]);
        const double fps = (g.framesDrawn.load() - drawnBefore[i]) / wall;
        minFps = std::min(minFps, fps);
        sumFps += fps;
        kept += (g.framesKept.load() - keptBefore[i]) / wall;
        const size_t n = std::min(gSpies[i].count.load(), kMaxPaints);
        paints.insert(paints.end(), gSpies[i].ms, gSpies[i].ms + n);
    }
    stop.store(true);
    if (audio.joinable()) audio.join();
    for (int i = 0; i < instances; ++i)
        collectWaits(analyzerOf(effects[i]), waitSeen[i], ticksPerUs, waitsUs, result.waitsMissed);
    const std::vector<double> expected = historyOf(*graphOf(reference));
    for (void* e : effects) {
        result.deferred += analyzerOf(e).deferredRows();
        result.dropped += analyzerOf(e).droppedRows();
        if (historyOf(*graphOf(e)) != expected) result.historiesEqual = false;
    }
    result.referenceDeferred = analyzerOf(reference).deferredRows();
    host::EffectProxy(reference).stop();
    library.unloadEffect(reference);
    for (void* e : effects) host::EffectProxy(e).stop();
    for (int i = 0; i < instances; ++i)
        SetWindowLongPtrA(windows[i], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gSpies[i].original));
    for (void* e : effects) library.unloadEffect(e);
    host::pumpMessages(200);

    result.seconds = wall;
    result.minFps = minFps;
    result.meanFps = sumFps / instances;
    result.keptPerSecond = kept / instances;
    result.paintMedian = percentile(paints, 0.5);
    result.paint99 = percentile(paints, 0.99);
    result.holdMedian = percentile(holdsUs, 0.5);
    result.hold999 = percentile(holdsUs, 0.999);
    result.holdsUs = std::move(holdsUs);
    result.waitsUs = std::move(waitsUs);
    result.cpuPerDialog = 100.0 * cpu / wall / instances;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    host::HostSubstitute hostSide;
    hostSide.setRecording(false);
    host::PluginLibrary library;
    if (!library.load(host::programDirectory() + "Tamrisk3D.dll")) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    const std::vector<double> signal = demo::demoSignal(kRate);
    const double ticksPerUs = ticksPerMicrosecond();

    std::printf("Tamrisk3D.dll, dialogs at their default size, %.0f s per case, %d Hz, blocks of %d\n", seconds,
                kRate, kBlock);
    std::printf("%-10s %-8s | %9s %9s %9s | %9s %9s | %9s %9s %7s | %9s\n", "dialogs", "audio", "fps min",
                "fps mean", "kept/s", "paint med", "paint p99", "lock med", "lock 99.9", "holds", "CPU/dialog");
    std::printf("%-10s %-8s | %9s %9s %9s | %9s %9s | %9s %9s %7s | %9s\n", "", "", "", "", "", "ms", "ms", "us",
                "us", "", "% core");
    struct Case {
        int instances;
        bool playing;
        bool preempted;
    } cases[] = {{1, true, false}, {4, true, false}, {8, true, false}, {1, false, false}, {4, true, true}};
    std::vector<CaseResult> results;
    for (const Case& c : cases) {
        const CaseResult r = runCase(library, c.instances, c.playing, c.preempted, seconds, signal, ticksPerUs);
        results.push_back(r);
        std::printf("%-10d %-8s | %9.2f %9.2f %9.2f | %9.2f %9.2f | %9.2f %9.2f %7zu | %9.1f\n", r.instances,
                    r.preempted ? "preempt" : r.playing ? "playing" : "none", r.minFps, r.meanFps, r.keptPerSecond,
                    r.paintMedian, r.paint99, r.holdMedian, r.hold999, r.holdsUs.size(), r.cpuPerDialog);
        std::fflush(stdout);
    }

    // The processing thread's side: the hand-off's wait for the lock.
    std::printf("\nthe hand-off on the processing thread (time-stamp counter, %.0f ticks per us)\n", ticksPerUs);
    std::printf("%-10s %-8s | %9s %9s %9s %7s | %8s %8s %9s | %s\n", "dialogs", "audio", "wait med", "wait 99.9",
                "wait max", "waits", "queued", "lost", "suspended", "history = no dialog");
    std::printf("%-10s %-8s | %9s %9s %9s %7s | %8s %8s %9s |\n", "", "", "us", "us", "us", "", "rows", "rows", "");
    std::vector<double> allWaits;
    int64_t lost = 0;
    bool allEqual = true;
    for (const CaseResult& r : results) {
        if (!r.playing) continue;
        allWaits.insert(allWaits.end(), r.waitsUs.begin(), r.waitsUs.end());
        lost += r.dropped;
        allEqual = allEqual && r.historiesEqual;
        std::printf("%-10d %-8s | %9.3f %9.3f %9.3f %7zu | %8lld %8lld %9zu | %s%s\n", r.instances,
                    r.preempted ? "preempt" : "playing", percentile(r.waitsUs, 0.5), percentile(r.waitsUs, 0.999),
                    percentile(r.waitsUs, 1.0), r.waitsUs.size(), static_cast<long long>(r.deferred),
                    static_cast<long long>(r.dropped), r.suspensions, r.historiesEqual ? "yes" : "NO",
                    r.referenceDeferred ? " (the reference queued rows too)" : "");
        if (r.waitsMissed) std::printf("           (%zu waits overwritten before they were read)\n", r.waitsMissed);
    }
    const double wait999 = percentile(allWaits, 0.999);
    std::printf("hand-off waits of the playing cases together: %zu, median %.3f us, p99.9 %.3f us, largest %.3f us\n",
                allWaits.size(), percentile(allWaits, 0.5), wait999, percentile(allWaits, 1.0));

    // A 99.9th percentile of fewer than a thousand holds is only their
    // largest; the goal takes the holds of all playing cases together
    // (run longer cases for more of them).
    std::vector<double> playingHolds;
    for (const CaseResult& r : results)
        if (r.playing) playingHolds.insert(playingHolds.end(), r.holdsUs.begin(), r.holdsUs.end());
    const double pooled999 = percentile(playingHolds, 0.999);
    std::printf("\nlock holds of the playing cases together: %zu, median %.2f us, p99.9 %.2f us, largest %.2f us\n",
                playingHolds.size(), percentile(playingHolds, 0.5), pooled999, percentile(playingHolds, 1.0));
    std::printf("\ngoals\n");
    auto below = [](const char* what, double value, double limit, const char* unit) {
        std::printf("  %-44s %8.2f %-7s (goal <= %g) %s\n", what, value, unit, limit, value <= limit ? "met" : "NOT MET");
    };
    auto above = [](const char* what, double value, double limit, const char* unit) {
        std::printf("  %-44s %8.2f %-7s (goal >= %g) %s\n", what, value, unit, limit, value >= limit ? "met" : "NOT MET");
    };
    below("idle dialog, CPU", results[3].cpuPerDialog, 1.0, "% core");
    below("one dialog playing, CPU", results[0].cpuPerDialog, 15.0, "% core");
    above("eight dialogs playing, slowest dialog's frames", results[2].minFps, 9.5, "per s");
    // The holds are a figure, not a goal: the hand-off only tries the lock
    // and queues its row behind a hold, so what a host feels is the wait
    // below, whatever a hold's length.
    if (allWaits.size() >= 1000)
        below("hand-off's wait for the lock p99.9, playing", wait999, 5.0, "us");
    else
        std::printf("  %-44s %8zu waits: too few for a 99.9th percentile (run longer cases)\n",
                    "hand-off's wait for the lock p99.9, playing", allWaits.size());
    std::printf("  %-44s %8lld %-7s (goal 0, histories as without dialogs) %s\n", "rows lost by the hand-off",
                static_cast<long long>(lost), "rows", lost == 0 && allEqual ? "met" : "NOT MET");
    return 0;
}
