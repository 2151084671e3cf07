// Frame cost offscreen: milliseconds per frame and how long a frame holds
// the graph lock, for the default history (48 kHz, N 4096: 58 rows) and the
// largest (N 1024: 234 rows), with per-primitive, batched and strip
// submission, and where a frame's time goes: the same frame with no row
// visible (clear, box, ticks, labels, the copy out) against the full one.
//
// The second table draws the analysis' own history while an audio thread
// feeds it in real time (48 kHz, 64-sample blocks) and times every
// processBlock call: the worst of them, against the same audio run with no
// frames drawn, is what the frames' lock holds cost the audio thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "analysis/SilentHostLink.h"
#include "graph3d/DataSet.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#ifdef _WIN32
#include "graph3d/GraphWindow_win32.h"
#endif
#include "platform/OffscreenGl.h"
#include "tests/unit/ReferenceSubmission.h"

using namespace tamrisk;
using tamrisk::test::SurfaceSubmission;
using tamrisk::test::useSubmission;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kAudioRate = 48000;
// At 48 kHz a block of 64 samples is due every 1.33 ms. The block must divide the rate exactly,
// because feedInRealTime reads whole blocks from a one-second signal: 48000 / 64 = 750 blocks,
// then back to its start.
constexpr int32_t kAudioBlock = 64;

// Nearest rank over a sorted private copy, so the caller's order is kept. v must not be empty:
// size() - 1 would wrap, so callers test first. With 300 values, p 0.99 gives 0.99 * 299 + 0.5 =
// 296.51, index 296, the fourth largest; p 0.999 gives index 299, which is already the maximum.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[at];
}

// Builds a synthetic data set whose shape depends only on the arguments, so that every submission
// mode draws the same surface. The caller owns it and must keep it alive while a graph shows it.
std::unique_ptr<DataSet> history(int32_t rows, int32_t n, int32_t rate) {
    auto ds = std::make_unique<DataSet>("DATA0", rows);
    const int32_t bins = n / 2 + 1;
    // Rows are one transform length apart in time. The last of 58 rows at N 4096 falls at 57 *
    // 4096 / 48000 = 4.86 s, and the last of 234 at N 1024 at 4.97 s, both inside the 0 to 5 s
    // axis of setUp.
    for (int32_t r = 0; r < rows; ++r) ds->rowCoords[r] = static_cast<double>(r) * n / rate;
    // Each column is rounded to a whole bin before it becomes a frequency. For N 4096 there are
    // 2049 bins, 13.66 per column, so column 1 takes bin 14, which is 14 * 48000 / 4096 = 164 Hz.
    for (int32_t j = 0; j < ds->cols; ++j)
        ds->colCoords[j] = static_cast<int32_t>(j * (static_cast<double>(bins) / 150) + 0.5) *
                           static_cast<double>(rate) / n;
    // A ridge centred on column 40 whose height ripples from row to row. The ripple factor runs
    // from 0.2 to 1.0, so the crest moves between -74 and -10, and no value leaves the -90 to 0
    // range of the Z axis.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t j = 0; j < ds->cols; ++j)
            ds->values[r * ds->cols + j] = -90.0 + 80.0 * std::exp(-0.002 * (j - 40) * (j - 40)) *
                                                       (0.6 + 0.4 * std::sin(0.3 * r));
    return ds;
}

// Gives the graph fixed axes under a single hold of its lock. The arrays that replaceTicks returns
// are freed here, while the new ones are left with the graph and must not be deleted by this
// function.
void setUp(Graph3D& g) {
    std::lock_guard<GraphLock> guard(g.lock);
    delete[] g.replaceTicks(Axis::X, new double[5]{0, 1, 2, 3, 4}, 5, "%.0f");
    delete[] g.replaceTicks(Axis::Y, new double[4]{50, 1000, 4000, 16000}, 4, "%.0f");
    double* z = new double[10];
    for (int i = 0; i < 10; ++i) z[i] = -90.0 + 10 * i;
    delete[] g.replaceTicks(Axis::Z, z, 10, "%.0f");
    g.setUnit(Axis::X, "s");
    g.setUnit(Axis::Y, "Hz");
    g.setUnit(Axis::Z, "dBFS");
    g.setLogScale(Axis::Y, true);
    g.setDirection(Axis::X, -1);
    g.setDirection(Axis::Y, -1);
    // The time range covers either history length, and 24000 Hz is half the 48 kHz rate. The
    // frequency axis is logarithmic, so its lower limit has to stay above zero, although column 0
    // lies at 0 Hz.
    g.setDataLimits(0.0, 5.0, 20.0, 24000.0, -90.0, 0.0);
}

// Frame times are in milliseconds, lock holds in microseconds. timeFrames fills the fields by
// position, so their order here must match its return statement.
struct Result {
    double frameMedian, frame99, frameMax;
    double holdMedian, hold999, holdMax;
};

// Paints as the paint handler does: the axis update under the lock, then
// the frame, which only tries the lock. Times each frame and its lock hold.
Result timeFrames(Graph3D& g, int frames) {
    std::vector<double> frameMs, holdUs;
    for (int i = 0; i < frames; ++i) {
        {
            // The inner scope releases the lock before drawFrame, which only tries it and would
            // otherwise find it held by this very thread. It also keeps the axis update out of the
            // measured time.
            std::lock_guard<GraphLock> guard(g.lock);
            g.refreshDataLimits();
        }
        const auto t0 = Clock::now();
        g.drawFrame();
        const auto t1 = Clock::now();
        frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // The call names no graph, so it has to be read straight after drawFrame, before another
        // frame is drawn.
        holdUs.push_back(lastFrameLockHoldSeconds() * 1e6);
    }
    // With no frames requested, as in the audio-only run, the result is all zeros; percentile
    // cannot take an empty vector.
    if (frameMs.empty()) return Result{};
    return {percentile(frameMs, 0.5),  percentile(frameMs, 0.99), percentile(frameMs, 1.0),
            percentile(holdUs, 0.5),   percentile(holdUs, 0.999), percentile(holdUs, 1.0)};
}

const char* nameOf(SurfaceSubmission mode) {
    switch (mode) {
        case SurfaceSubmission::PerPrimitive:
            return "per-primitive";
        case SurfaceSubmission::Batched:
            return "batched";
        case SurfaceSubmission::Strips:
            return "strips";
    }
    return "?";
}

// hideRows: every row lies beyond the time axis, so that only the clear,
// the axes and the labels are drawn.
Result run(int32_t rows, int32_t n, SurfaceSubmission mode, int frames, bool hideRows = false) {
    // Each case gets a context and graph of its own, so buffers grown by one mode do not help the
    // next. The context is declared before the graph and therefore outlives it.
    const int32_t w = 579, h = 412;
    OffscreenGl gl(w, h);
    if (!gl.makeCurrent()) {
        std::fprintf(stderr, "no offscreen context\n");
        std::exit(1);
    }
    Graph3D g("GRAPH0", w, h);
#ifdef _WIN32
    g.windowSide().deviceContext = gl.deviceContext();  // fonts and swaps
#endif
    setUp(g);
    g.initGl(w, h);
    auto ds = history(rows, n, 48000);
    // Moves the rows to 100 s and later, far past the axis end at 5 s, while the data set keeps
    // its full size.
    if (hideRows)
        for (int32_t r = 0; r < rows; ++r) ds->rowCoords[r] += 100.0;
    {
        std::lock_guard<GraphLock> guard(g.lock);
        g.showDataSet(ds.get());
    }
    // Chosen before the warm-up, so that the untimed paints already run the submission path about
    // to be measured.
    useSubmission(frameCopyOf(g), mode);
    for (int i = 0; i < 5; ++i) g.onPaint();  // warm-up: buffers grown, driver ready

    const Result r = timeFrames(g, frames);
    g.releaseGl();
    {
        std::lock_guard<GraphLock> guard(g.lock);
        // The graph holds a plain pointer to the data set, which is destroyed when this function
        // returns, so the pointer is cleared first, under the lock.
        g.showDataSet(nullptr);
    }
    return r;
}


struct AudioTimes {
    double blockMax = 0, block999 = 0;    // every processBlock call, us
    double handOffMax = 0;                // calls that completed a frame, us
    double lateMax = 0;                   // worst start after its deadline, us
    size_t blocks = 0;
};

// Calls processBlock with kAudioBlock samples every kAudioBlock / kAudioRate
// seconds until stop is set, timing each call.
AudioTimes feedInRealTime(Analyzer& analyzer, const std::atomic<bool>& stop) {
    std::vector<double> signal(static_cast<size_t>(kAudioRate));
    // A fixed seed makes the signal identical in every run. The shift leaves 24 bits, so the
    // division gives a value from 0 up to but not including 1, and the noise lies between -150 and
    // 150.
    uint32_t lcg = 7;
    for (size_t i = 0; i < signal.size(); ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(lcg >> 8) / (1 << 24) - 0.5) * 300.0;
        signal[i] = 12000.0 * std::sin(0.0123 * static_cast<double>(i)) + noise;
    }
    std::vector<double> out(kAudioBlock);
    std::vector<double> callUs, handOffUs;
    // Reserved so that growing the vectors does not delay a later block. At 750 calls per second,
    // 1 << 20 entries last about 23 minutes.
    callUs.reserve(1 << 20);
    handOffUs.reserve(1 << 16);
    AudioTimes t;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kAudioBlock) / kAudioRate));
    auto deadline = Clock::now();
    size_t at = 0;
    while (!stop.load()) {
        std::this_thread::sleep_until(deadline);
        // A change in this count across the call is what marks it as one that completed a frame,
        // and its time is then recorded in both lists.
        const int64_t framesBefore = analyzer.framesAnalysed();
        const auto t0 = Clock::now();
        analyzer.processBlock(signal.data() + at, kAudioBlock, out.data(), kAudioBlock);
        const auto t1 = Clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        callUs.push_back(us);
        if (analyzer.framesAnalysed() != framesBefore) handOffUs.push_back(us);
        t.lateMax = std::max(t.lateMax, std::chrono::duration<double, std::micro>(t0 - deadline).count());
        at = (at + kAudioBlock) % signal.size();
        // Advances from the previous deadline, not from the present time. After a late block the
        // following sleeps are shorter or absent until the feeder has caught up, so the average
        // rate holds.
        deadline += period;
    }
    t.blocks = callUs.size();
    if (!callUs.empty()) {
        t.blockMax = percentile(callUs, 1.0);
        t.block999 = percentile(callUs, 0.999);
    }
    if (!handOffUs.empty()) t.handOffMax = percentile(handOffUs, 1.0);
    return t;
}

struct AudioResult {
    Result frames;
    AudioTimes audio;
};

// frames == 0: the audio thread alone for about as long as the frames take.
AudioResult runWithAudio(int32_t n, SurfaceSubmission mode, int frames, double quietSeconds) {
    const int32_t w = 579, h = 412;
    OffscreenGl gl(w, h);
    if (!gl.makeCurrent()) {
        std::fprintf(stderr, "no offscreen context\n");
        std::exit(1);
    }
    tamrisk::SilentHostLink host;
    Graph3D g("GRAPH0", w, h);
#ifdef _WIN32
    g.windowSide().deviceContext = gl.deviceContext();
#endif
    Analyzer analyzer(host, kAudioBlock, kAudioRate, 0);
    analyzer.attachGraph(&g);
    if (!analyzer.setupFft()) std::exit(1);
    analyzer.setParameter(tamrisk::kParamFftLength, &n);  // "FFT len ": the history's row count follows
    g.initGl(w, h);
    useSubmission(frameCopyOf(g), mode);
    for (int i = 0; i < 5; ++i) g.onPaint();

    std::atomic<bool> stop{false};
    AudioTimes audio;
    // The feeder assigns audio once, when it ends, so audio may be read only after the join.
    std::thread feeder([&] { audio = feedInRealTime(analyzer, stop); });
    if (frames == 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(quietSeconds));
    }
    // When frames is 0 this returns zeros at once, which is what the "no frames" row prints in its
    // frame and lock columns.
    const Result frameTimes = timeFrames(g, frames);
    stop.store(true);
    // The join must precede the teardown below, because processBlock may still be using the
    // analyzer, its history and the graph until the feeder has ended.
    feeder.join();
    g.releaseGl();
    analyzer.releaseFft();
    analyzer.detachGraph();
    analyzer.releaseHistory();
    AudioResult r{};
    r.audio = audio;
    r.frames = frameTimes;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const SurfaceSubmission modes[] = {SurfaceSubmission::PerPrimitive, SurfaceSubmission::Batched,
                                       SurfaceSubmission::Strips};
    std::printf("offscreen 579x412, %d frames per case\n", frames);
    std::printf("%-8s %-14s %10s %10s %10s | %12s %12s %12s\n", "rows", "submission", "ms median",
                "ms p99", "ms max", "lock us med", "lock us p99.9", "lock us max");
    // The row counts are the whole transforms that fit in five seconds: 240000 / 4096 = 58.6 gives
    // 58, and 240000 / 1024 = 234.4 gives 234.
    struct Case {
        int32_t rows, n;
    } cases[] = {{58, 4096}, {234, 1024}};
    // Indexed like cases, 0 for 58 rows and 1 for 234. The next table and the goals read these
    // medians again.
    double stripsMs[2] = {0, 0}, batchedMs[2] = {0, 0};
    for (int ci = 0; ci < 2; ++ci) {
        const Case& c = cases[ci];
        for (SurfaceSubmission mode : modes) {
            const Result r = run(c.rows, c.n, mode, frames);
            if (mode == SurfaceSubmission::Strips) stripsMs[ci] = r.frameMedian;
            if (mode == SurfaceSubmission::Batched) batchedMs[ci] = r.frameMedian;
            std::printf("%-8d %-14s %10.3f %10.3f %10.3f | %12.2f %12.2f %12.2f\n", c.rows, nameOf(mode),
                        r.frameMedian, r.frame99, r.frameMax, r.holdMedian, r.hold999, r.holdMax);
        }
    }

    std::printf("\nwhere a frame goes (strips, ms median): no row visible = clear, axes, labels, copy out\n");
    std::printf("%-8s %12s %12s %12s\n", "rows", "no rows", "full frame", "surface");
    for (int ci = 0; ci < 2; ++ci) {
        // The surface column is a difference between medians of two separate runs, so it carries
        // the noise of both.
        const Result bare = run(cases[ci].rows, cases[ci].n, SurfaceSubmission::Strips, frames, true);
        std::printf("%-8d %12.3f %12.3f %12.3f\n", cases[ci].rows, bare.frameMedian, stripsMs[ci],
                    stripsMs[ci] - bare.frameMedian);
    }

    std::printf("\nwith an audio thread: processBlock every %d samples at %d Hz, real-time paced\n",
                kAudioBlock, kAudioRate);
    std::printf("%-8s %-14s %10s %10s | %12s %12s %12s | %10s %10s %10s %10s %8s\n", "rows", "submission",
                "ms median", "ms max", "lock us med", "lock p99.9", "lock us max", "pb us max", "pb p99.9",
                "handoff max", "late max", "blocks");
    // Here n comes before rows, the reverse of Case above. The rows figure is only printed, since
    // the analyzer sets its own row count from n.
    const struct {
        int32_t n, rows;
    } lengths[] = {{4096, 58}, {1024, 234}};
    double worstHold999 = 0;
    for (const auto& c : lengths) {
        // Reference: the audio thread alone, as long as a frame run takes.
        const auto q0 = Clock::now();
        const AudioResult busy = runWithAudio(c.n, SurfaceSubmission::Strips, frames, 0);
        // Includes creating the context, the warm-up and the teardown, so the quiet run feeds
        // audio somewhat longer than the frames alone took. The busy run has to come first to
        // supply this length.
        const double busySeconds = std::chrono::duration<double>(Clock::now() - q0).count();
        const AudioResult quiet = runWithAudio(c.n, SurfaceSubmission::Strips, 0, busySeconds);
        const AudioResult perPrimitive = runWithAudio(c.n, SurfaceSubmission::PerPrimitive, frames, 0);
        struct Row {
            const char* name;
            const AudioResult* r;
        } rowsOut[] = {{"no frames", &quiet}, {"per-primitive", &perPrimitive}, {"strips", &busy}};
        for (const Row& row : rowsOut) {
            const Result& f = row.r->frames;
            const AudioTimes& a = row.r->audio;
            std::printf("%-8d %-14s %10.3f %10.3f | %12.2f %12.2f %12.2f | %10.1f %10.1f %10.1f %10.1f %8zu\n",
                        c.rows, row.name, f.frameMedian, f.frameMax, f.holdMedian, f.hold999, f.holdMax,
                        a.blockMax, a.block999, a.handOffMax, a.lateMax, a.blocks);
        }
        // Only the strips runs count towards the goal; the per-primitive ones are printed for
        // comparison.
        worstHold999 = std::max(worstHold999, busy.frames.hold999);
    }

    std::printf("\ngoals\n");
    // The comparison uses the unrounded value, so 5.004 prints as 5.00 and is still NOT MET. The
    // exit code stays 0 whatever the goals say.
    auto goal = [](const char* what, double value, double limit, const char* unit) {
        std::printf("  %-58s %9.2f %-3s (goal <= %g) %s\n", what, value, unit, limit,
                    value <= limit ? "met" : "NOT MET");
    };
    goal("frame's lock hold p99.9 with the history filling", worstHold999, 5.0, "us");
    goal("strips against batched, 58 rows (ratio of medians)", stripsMs[0] / batchedMs[0], 1.0, "");
    goal("strips against batched, 234 rows (ratio of medians)", stripsMs[1] / batchedMs[1], 1.0, "");
    return 0;
}
