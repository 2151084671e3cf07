#include "host/Validate.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/ParamTable.h"
#include "host/ChildProcess.h"
#include "host/Host.h"
#include "host/Player.h"
#include "host/Stats.h"

// After windows.h (through Host.h), which it needs.
#include <psapi.h>

namespace host {

namespace {

using namespace tamrisk::protocol;

// ---------------------------------------------------------------- output

constexpr uint32_t kGraphRefresh = 0x8080;  // the graph window's repaint request
constexpr int kMaxFailureLines = 25;        // per group; every failure is counted

struct Tally {
    std::atomic<uint64_t> cases{0}, blocks{0}, faults{0}, warnings{0}, failures{0};
};
Tally gTally;
std::mutex gPrint;

void vsay(const char* prefix, const char* format, va_list args) {
    std::lock_guard<std::mutex> hold(gPrint);
    std::fputs(prefix, stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A progress line; the parent's watchdog counts any line as progress.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay("  ", format, args);
    va_end(args);
}

// Where the group's main thread is, for the report of a hang.
std::atomic<const char*> gWhere{"starting"};
std::atomic<uint64_t> gBeat{0};

void at(const char* where) {
    gWhere = where;
    ++gBeat;
}

void fail(const char* format, ...) {
    const uint64_t n = ++gTally.failures;
    if (n > kMaxFailureLines) return;
    va_list args;
    va_start(args, format);
    vsay(n == kMaxFailureLines ? "  FAIL (further failures only counted) " : "  FAIL ", format, args);
    va_end(args);
}

void warn(const char* format, ...) {
    ++gTally.warnings;
    va_list args;
    va_start(args, format);
    vsay("  WARN ", format, args);
    va_end(args);
}

bool check(bool ok, const char* format, ...) {
    if (ok) return true;
    const uint64_t n = ++gTally.failures;
    if (n <= kMaxFailureLines) {
        va_list args;
        va_start(args, format);
        vsay("  FAIL ", format, args);
        va_end(args);
    }
    return false;
}

// ---------------------------------------------------------------- random

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint32_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return static_cast<uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int32_t range(int32_t lo, int32_t hi) {  // inclusive
        return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 4294967296.0); }

private:
    uint64_t s_;
};

// ---------------------------------------------------------------- effect

PluginLibrary* gLibrary = nullptr;
HostSubstitute* gHost = nullptr;

HostAnswers answersFor(int32_t rate, int32_t block, int32_t format = tamrisk::kSampleFormat16Bit) {
    HostAnswers a;
    a.sampleRate = rate;
    a.blockSize = block;
    a.sampleFormat = format;
    return a;
}

// One effect object, created and destroyed on the calling thread.
class Fx {
public:
    // The render thread makes the graph window after LoadEffect returns;
    // making a child of the dialog talks to the dialog's thread, so this
    // thread pumps while it waits.
    explicit Fx(const HostAnswers& answers, bool waitForGraph = true) {
        gHost->setAnswers(answers);
        at("LoadEffect");
        object_ = gLibrary->loadEffect(HostSubstitute::callback(), 0, nullptr);
        at("after LoadEffect");
        if (!object_) {
            fail("LoadEffect returned no effect");
            return;
        }
        dialog_ = static_cast<HWND>(EffectProxy(object_).getWindow());
        if (!check(dialog_ != nullptr, "the effect has no dialog")) return;
        if (!waitForGraph) return;
        const DWORD start = GetTickCount();
        while (!(graph_ = FindWindowExA(dialog_, nullptr, "GRAPH0", nullptr)) && GetTickCount() - start < 5000)
            pumpMessages(5);
        check(graph_ != nullptr, "no GRAPH0 child window in the dialog 5 s after LoadEffect");
    }
    ~Fx() { destroy(); }
    Fx(const Fx&) = delete;
    Fx& operator=(const Fx&) = delete;

    // Hidden first unless `visible`: UnLoadEffect with the dialog on screen
    // is a case of its own (the lifecycle group), and slow.
    void destroy(bool visible = false) {
        if (object_ && dialog_ && !visible) ShowWindow(dialog_, SW_HIDE);
        at("UnLoadEffect");
        if (object_) gLibrary->unloadEffect(object_);
        at("after UnLoadEffect");
        object_ = nullptr;
    }
    bool ok() const { return object_ && dialog_; }
    EffectProxy fx() const { return EffectProxy(object_); }
    HWND dialog() const { return dialog_; }
    HWND graph() const { return graph_; }
    void show() const {
        if (dialog_) ShowWindow(dialog_, SW_SHOWNOACTIVATE);
    }

private:
    void* object_ = nullptr;
    HWND dialog_ = nullptr;
    HWND graph_ = nullptr;
};

// A block through processBlock, its pass-through checked: the output holds
// the input bit for bit over min(input count, output count) and nothing
// beyond. Buffers come from the caller; nothing is allocated here.
class Feeder {
public:
    explicit Feeder(size_t capacity) : out_(capacity + kGuard) {}

    bool block(EffectProxy fx, const double* in, int32_t inCount, bool withOutput, int32_t outCount,
               const char* what) {
        const size_t capacity = out_.size();
        std::memset(out_.data(), kGuardByte, capacity * sizeof(double));
        PinBuffer inPin{}, outPin{};
        inPin.samples = const_cast<double*>(in);
        inPin.count = inCount;
        outPin.samples = withOutput ? out_.data() : nullptr;
        outPin.count = outCount;
        PinBuffer* ins[1] = {&inPin};
        PinBuffer* outs[1] = {&outPin};
        const int64_t t0 = qpcNow();
        const int32_t result = fx.processBlock(ins, outs);
        last_ = qpcSeconds(qpcNow() - t0);
        ++gTally.blocks;
        bool good = check(result == 1, "%s: processBlock returned %d, not 1", what, result);
        if (!withOutput || !in) return good;
        const size_t n = static_cast<size_t>(std::max(0, std::min(inCount, outCount)));
        if (std::memcmp(out_.data(), in, n * sizeof(double)) != 0) {
            size_t at = 0;
            while (at < n && std::memcmp(out_.data() + at, in + at, sizeof(double)) == 0) ++at;
            good = check(false, "%s: output differs from input at sample %zu of %zu", what, at, n);
        }
        const auto* tail = reinterpret_cast<const uint8_t*>(out_.data() + n);
        for (size_t i = 0; i < (capacity - n) * sizeof(double); ++i) {
            if (tail[i] != kGuardByte) {
                good = check(false, "%s: wrote past the %zu samples it may write (in %d, out %d)",
                             what, n, inCount, outCount);
                break;
            }
        }
        return good;
    }
    double lastSeconds() const { return last_; }

private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;
    std::vector<double> out_;
    double last_ = 0.0;
};

void pumpFor(DWORD milliseconds) {
    at("pumping messages");
    pumpMessages(milliseconds);
}

void pumpPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool responsive(HWND window) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &result) != 0;
}

// Counts the frames a graph window paints: a subclass in front of its own
// procedure, which runs on the render thread. The counter outlives the
// window; the subclass lets go of it when the window is destroyed.
class PaintCounter {
public:
    PaintCounter() = default;
    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;

    // The window's procedure is known before the subclass can be called:
    // the render thread may pass it a message at once.
    bool attach(HWND window) {
        if (!window) return false;
        original_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
        if (!original_ || !SetPropA(window, kProperty, this)) return false;
        if (SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc))) return true;
        RemovePropA(window, kProperty);
        return false;
    }
    int paints() const { return paints_.load(); }

private:
    static constexpr const char* kProperty = "TamriskValidatePaints";
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = static_cast<PaintCounter*>(GetPropA(window, kProperty));
        if (!self) return DefWindowProcA(window, message, wParam, lParam);
        if (message == WM_PAINT) ++self->paints_;
        const WNDPROC original = self->original_;
        if (message == WM_NCDESTROY) RemovePropA(window, kProperty);
        return CallWindowProcA(original, window, message, wParam, lParam);
    }

    WNDPROC original_ = nullptr;
    std::atomic<int> paints_{0};
};

// Whether the dialog's timer is armed: a due timer shows as a WM_TIMER
// message when the queue is looked at.
bool timerArmed(HWND dialog) {
    Sleep(250);
    MSG msg;
    return PeekMessageA(&msg, dialog, WM_TIMER, WM_TIMER, PM_NOREMOVE) != 0;
}

// ---------------------------------------------------------------- parameters

struct Params {
    int32_t fftLength = 0;
    double axis[6] = {};
    double zMin = 0.0, zMax = 0.0;
    int32_t autoscale = 0;
};

Params readParams(EffectProxy fx) {
    Params p;
    check(fx.getParameter(kParamFftLength, &p.fftLength) == 1, "getParameter(%d) did not answer", kParamFftLength);
    check(fx.getParameter(kParamAxisRanges, p.axis) == 1, "getParameter(%d) did not answer", kParamAxisRanges);
    check(fx.getParameter(kParamZMin, &p.zMin) == 1, "getParameter(%d) did not answer", kParamZMin);
    check(fx.getParameter(kParamZMax, &p.zMax) == 1, "getParameter(%d) did not answer", kParamZMax);
    check(fx.getParameter(kParamAutoscale, &p.autoscale) == 1, "getParameter(%d) did not answer", kParamAutoscale);
    return p;
}

// The ranges the parameter table gives: "Z Min" from the bottom of the
// level range to one step below its top, "Z Max" from one step above the
// bottom to the top, both on the step.
constexpr double kZMinLowest = tamrisk::kLevelBottom;
constexpr double kZMinHighest = tamrisk::kLevelTop - tamrisk::kLevelStep;
constexpr double kZMaxLowest = tamrisk::kLevelBottom + tamrisk::kLevelStep;
constexpr double kZMaxHighest = tamrisk::kLevelTop;

bool onLevelStep(double v) { return std::isfinite(v) && std::fmod(v, tamrisk::kLevelStep) == 0.0; }
bool validZMin(double v) { return v >= kZMinLowest && v <= kZMinHighest && onLevelStep(v); }
bool validZMax(double v) { return v >= kZMaxLowest && v <= kZMaxHighest && onLevelStep(v); }

// The documented ranges; `quiet` means no other thread is changing them,
// so that the relation between two reads holds too.
bool checkParams(const Params& p, bool quiet, const char* context) {
    const double step = tamrisk::kLevelStep;
    bool good = check(tamrisk::isFftLengthChoice(p.fftLength), "%s: FFT len %d", context, p.fftLength);
    good &= check(validZMin(p.zMin), "%s: Z Min %g outside %g ... %g in steps of %g", context, p.zMin, kZMinLowest,
                  kZMinHighest, step);
    good &= check(validZMax(p.zMax), "%s: Z Max %g outside %g ... %g in steps of %g", context, p.zMax, kZMaxLowest,
                  kZMaxHighest, step);
    if (!quiet) return good;
    good &= check(p.zMax >= p.zMin + step, "%s: Z Max %g not %g above Z Min %g", context, p.zMax, step, p.zMin);
    static const char* names[2] = {"time", "frequency"};
    for (int i = 0; i < 2; ++i)
        good &= check(p.axis[2 * i] <= p.axis[2 * i + 1], "%s: %s axis range %g ... %g", context,
                      names[i], p.axis[2 * i], p.axis[2 * i + 1]);
    // "Z Min" and "Z Max" each move only their own end of the level axis,
    // so a level range set through parameter 1 can be left inverted by a
    // later change of the other end; the graph then refuses the limits and
    // keeps the ones it had. Reported, not failed: that is how it is built.
    static std::atomic<bool> reported{false};
    if (!(p.axis[4] <= p.axis[5]) && !reported.exchange(true))
        warn("%s: level axis range %g ... %g is inverted (a level range set through parameter 1, then "
             "one end moved by Z Min or Z Max)", context, p.axis[4], p.axis[5]);
    return good;
}

void setInt(EffectProxy fx, int32_t index, int32_t v) { fx.setParameter(index, &v); }
void setDouble(EffectProxy fx, int32_t index, double v) { fx.setParameter(index, &v); }

// ---------------------------------------------------------------- signals

void fillNoise(Rng& rng, double* v, size_t n, double amplitude) {
    for (size_t i = 0; i < n; ++i) v[i] = amplitude * rng.uniform(-1.0, 1.0);
}

void fillTone(double* v, size_t n, size_t start, double amplitude, double hz, int rate) {
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(start + i) / rate);
}

double bitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Whether the analysis still turns signal into spectra: with Autoscale
// switched on afresh the level range is seeded at -90 ... -80 dB, and the
// timer's autoscale step widens it to the newest spectrum of a loud tone.
bool analysisAlive(Fx& f, Feeder& feeder, int rate, int32_t block) {
    EffectProxy fx = f.fx();
    setInt(fx, kParamAutoscale, 0);
    setInt(fx, kParamAutoscale, 1);
    std::vector<double> tone(static_cast<size_t>(block));
    const size_t blocks = static_cast<size_t>(rate) / static_cast<size_t>(block) + 1;
    for (size_t b = 0; b < blocks; ++b) {
        fillTone(tone.data(), tone.size(), b * tone.size(), 16000.0, 1000.0, rate);
        feeder.block(fx, tone.data(), block, true, block, "loud tone");
    }
    pumpFor(350);
    double zMax = 0.0;
    fx.getParameter(kParamZMax, &zMax);
    setInt(fx, kParamAutoscale, 0);
    return zMax > -80.0;
}

// ---------------------------------------------------------------- resources

// Threads and windows of a destroyed effect go away shortly after it.
// Counts once the process has settled: back at `target`'s threads and
// windows, or, without a target, the same threads and windows three polls
// running. Each poll walks Wine's handle table through its server, which
// takes the better part of a second on a loaded machine, so a fixed number
// of polls could outlast the group's progress watchdog; a long wait (a
// thread or window that does not go) reports itself to it.
ResourceCounts settledCounts(const ResourceCounts* target) {
    ResourceCounts c;
    int steady = 0;
    for (int i = 0; i < 30; ++i) {
        pumpFor(100);
        const ResourceCounts previous = c;
        c = countResources();
        if (target) {
            if (c.threads <= target->threads && c.windows <= target->windows) break;
        } else {
            steady = (i > 0 && c.threads == previous.threads && c.windows == previous.windows) ? steady + 1 : 0;
            if (steady == 2) break;
        }
        if (i % 8 == 7) say("waiting for threads and windows to settle: %s", describe(c).c_str());
    }
    return c;
}

void compareCounts(const ResourceCounts& before, const ResourceCounts& after, const char* context,
                   size_t memorySlackBytes) {
    say("%s: before: %s", context, describe(before).c_str());
    say("%s: after:  %s", context, describe(after).c_str());
    check(after.threads == before.threads, "%s: %d threads, %d before", context, after.threads,
          before.threads);
    check(after.windows == before.windows, "%s: %d windows, %d before", context, after.windows,
          before.windows);
    check(after.handles <= before.handles + 8, "%s: %lu handles, %lu before", context,
          static_cast<unsigned long>(after.handles), static_cast<unsigned long>(before.handles));
    check(after.gdiObjects <= before.gdiObjects + 8, "%s: %lu GDI objects, %lu before", context,
          static_cast<unsigned long>(after.gdiObjects), static_cast<unsigned long>(before.gdiObjects));
    check(after.userObjects <= before.userObjects + 8, "%s: %lu USER objects, %lu before", context,
          static_cast<unsigned long>(after.userObjects), static_cast<unsigned long>(before.userObjects));
    if (memorySlackBytes)
        check(after.pagefileBytes <= before.pagefileBytes + memorySlackBytes,
              "%s: private memory grew by %.2f MB (allowed %.2f MB)", context,
              (static_cast<double>(after.pagefileBytes) - static_cast<double>(before.pagefileBytes)) / 1048576.0,
              static_cast<double>(memorySlackBytes) / 1048576.0);
    if (before.gdiObjects == 0 && after.gdiObjects == 0)
        say("%s: this platform reports no GDI/USER object counts (GetGuiResources gives 0)", context);
}

// A thread that runs `body` and reports when it has finished.
class Worker {
public:
    explicit Worker(std::function<void()> body)
        : thread_([this, body] {
              body();
              done_ = true;
          }) {}
    ~Worker() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    void join() { thread_.join(); }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Pumps the dialog thread's messages until every worker is done; a stuck
// worker means the effect hangs, and nothing further can be trusted.
void pumpUntilDone(const std::vector<Worker*>& workers, DWORD limitMs, const char* context,
                   const std::function<void()>& onTick = {}) {
    const DWORD start = GetTickCount();
    DWORD lastMove = start;
    uint64_t lastBlocks = gTally.blocks;
    for (;;) {
        bool all = true;
        std::string running;
        for (size_t i = 0; i < workers.size(); ++i) {
            all = all && workers[i]->done();
            if (!workers[i]->done()) running += " " + std::to_string(i);
        }
        if (all) return;
        const DWORD now = GetTickCount();
        if (gTally.blocks != lastBlocks) {
            lastBlocks = gTally.blocks;
            lastMove = now;
        }
        if (now - start > limitMs || now - lastMove > 20000) {
            fail("%s: no block processed for %lu ms, %lu ms in all; threads still running:%s (0 is the "
                 "audio thread): the plug-in hangs", context, static_cast<unsigned long>(now - lastMove),
                 static_cast<unsigned long>(now - start), running.c_str());
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), kExitFailed);
        }
        at(context);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        at("dispatching the dialog thread's messages");
        pumpPending();
        at(context);
        if (onTick) onTick();
    }
}

// ---------------------------------------------------------------- groups

struct GroupContext {
    uint32_t seed;
    double soakSeconds;
};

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
                Worker audio([&] {
                    Feeder own(512);
                    while (!halt) own.block(fx, noise.data(), 512, true, 512, "processing before destroy");
                });
                pumpFor(60);
                halt = true;
                audio.join();
                break;
            }
            case 3:
                f.show();
                fx.start();
                feedSome(f, 40);
                pumpFor(220);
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
            if (i % 5 == 0) check(timerArmed(f.dialog()), "start cycle %d: no redraw timer armed", i);
            pumpFor(120);
            fx.stop();
            if (i % 5 == 0) check(!timerArmed(f.dialog()), "stop cycle %d: the timer still runs", i);
        }
        ++gTally.cases;
        fx.start();
        fx.start();
        check(timerArmed(f.dialog()), "start twice: no timer armed");
        pumpFor(150);
        fx.stop();
        check(!timerArmed(f.dialog()), "start twice, stop once: the timer still runs");
        say("lifecycle: 20 start/stop cycles, stop without start, start twice");
    }
    const ResourceCounts after = settledCounts(&before);
    compareCounts(before, after, "lifecycle", 0);
}

// Private memory of the process now, in MB (what countResources reports
// as pagefile, without its slow walk of the handle table).
double privateMegabytes() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) return 0.0;
    return static_cast<double>(memory.PagefileUsage) / 1048576.0;
}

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
        const double baseline = privateMegabytes();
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
            const double grown = privateMegabytes() - baseline;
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
    const double baseline = privateMegabytes();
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
        const double grown = privateMegabytes() - baseline;
        check(grown <= kRateMemorySlackMb, "%s: private memory grew by %.1f MB (allowed %.0f MB)", what, grown,
              kRateMemorySlackMb);
        check(responsive(f.graph()), "%s: the graph window stopped answering", what);
        fx.stop();
    }
    say("rates: %zu sets of construction answers (rates, block sizes, sample formats)",
        sizeof answers / sizeof answers[0]);
}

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
        for (int i = 0; i < block; ++i)
            v[i] = (rng.next() & 1 ? 1.0 : -1.0) * DBL_TRUE_MIN * static_cast<double>(rng.range(1, 1 << 30));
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

void groupParameters(const GroupContext& g) {
    Rng rng(g.seed);
    Fx f(answersFor(48000, 512));
    if (!f.ok()) return;
    EffectProxy fx = f.fx();
    fx.registerParameters();
    fx.start();
    Feeder feeder(512);
    std::vector<double> noise(512);
    fillNoise(rng, noise.data(), noise.size(), 8000.0);
    int32_t autoscale = 0;
    char context[128];

    const auto verify = [&](const char* what) {
        const Params p = readParams(fx);
        checkParams(p, true, what);
        check(p.autoscale == autoscale, "%s: Autoscale reads %d, %d was set", what, p.autoscale, autoscale);
        return p;
    };

    static const int32_t oddLengths[] = {100, 1023, 1025, 3000, 5000, 20000, 0, -4096, INT_MAX, INT_MIN};
    for (int set = 0; set < 50; ++set) {
        ++gTally.cases;
        const int32_t fft = rng.next() & 1 ? (1024 << rng.range(0, 3)) : oddLengths[rng.range(0, 9)];
        setInt(fx, kParamFftLength, fft);
        setDouble(fx, kParamZMax, rng.uniform(-300.0, 100.0));
        setDouble(fx, kParamZMin, rng.uniform(-300.0, 100.0));
        if (rng.range(0, 3) == 0) {
            static const int32_t values[] = {0, 1, 2, -7};
            autoscale = values[rng.range(0, 3)];
            setInt(fx, kParamAutoscale, autoscale);
        }
        double axis[6];
        for (int i = 0; i < 6; i += 2) {
            axis[i] = rng.uniform(-1e5, 1e5);
            axis[i + 1] = rng.range(0, 4) ? axis[i] + rng.uniform(0.0, 1e5) : axis[i] - rng.uniform(1.0, 1e3);
        }
        fx.setParameter(kParamAxisRanges, axis);
        std::snprintf(context, sizeof context, "random set %d (FFT len %d)", set, fft);
        verify(context);
        for (int b = 0; b < 5; ++b) feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    say("parameters: 50 random sets");

    // Bounds and a step beyond, with what the plug-in must make of them.
    // The random sets may leave any valid pair, "Z Min" 0 and "Z Max" 10
    // or "Z Min" -200 and "Z Max" -190 included; the first two rows bring
    // every such pair to -200 ... 0 (-200 always lies 10 below "Z Max",
    // and 0 then always 10 above "Z Min"), so that the rows after them
    // start from one known range.
    autoscale = 0;
    setInt(fx, kParamAutoscale, 0);
    struct Bound {
        int32_t index;
        double value;
        double zMin, zMax;  // expected afterwards; NaN: not checked
        int32_t fft;        // expected; 0: not checked
    };
    const double any = std::numeric_limits<double>::quiet_NaN();
    static const Bound bounds[] = {
        {kParamZMin, -200.0, -200.0, any, 0},
        {kParamZMax, 0.0, -200.0, 0.0, 0},
        {kParamZMin, -90.0, -90.0, 0.0, 0},
        {kParamZMin, -200.0, -200.0, 0.0, 0},
        {kParamZMin, -210.0, -200.0, 0.0, 0},
        {kParamZMin, 0.0, -10.0, 0.0, 0},
        {kParamZMax, 10.0, -10.0, 10.0, 0},
        {kParamZMax, 20.0, -10.0, 10.0, 0},
        {kParamZMin, 0.0, 0.0, 10.0, 0},
        {kParamZMin, 10.0, 0.0, 10.0, 0},
        {kParamZMax, -190.0, 0.0, 10.0, 0},
        {kParamZMin, -200.0, -200.0, 10.0, 0},
        {kParamZMax, -190.0, -200.0, -190.0, 0},
        {kParamZMax, -200.0, -200.0, -190.0, 0},
        {kParamZMin, -210.0, -200.0, -190.0, 0},
        {kParamFftLength, 1024, any, any, 1024},
        {kParamFftLength, 1023, any, any, 1024},
        {kParamFftLength, 512, any, any, 1024},
        {kParamFftLength, 8192, any, any, 8192},
        {kParamFftLength, 8193, any, any, 8192},
        {kParamFftLength, 16384, any, any, 8192},
        {kParamFftLength, 4096, any, any, 4096},
    };
    for (const Bound& b : bounds) {
        ++gTally.cases;
        if (b.index == kParamFftLength)
            setInt(fx, kParamFftLength, static_cast<int32_t>(b.value));
        else
            setDouble(fx, b.index, b.value);
        std::snprintf(context, sizeof context, "parameter %d set to %g", b.index, b.value);
        const Params p = verify(context);
        if (!std::isnan(b.zMin)) check(p.zMin == b.zMin, "%s: Z Min %g, expected %g", context, p.zMin, b.zMin);
        if (!std::isnan(b.zMax)) check(p.zMax == b.zMax, "%s: Z Max %g, expected %g", context, p.zMax, b.zMax);
        if (b.fft) check(p.fftLength == b.fft, "%s: FFT len %d, expected %d", context, p.fftLength, b.fft);
        feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    say("parameters: every bound and one step beyond");

    // The step query at both ends: the answer is not clamped, setting it is.
    setDouble(fx, kParamZMax, 0.0);
    setDouble(fx, kParamZMin, kZMinLowest);
    setDouble(fx, kParamZMax, kZMaxHighest);
    struct Step {
        int32_t a, b, index;
        double in;
        int32_t result;
        double out;
    };
    static const Step steps[] = {
        {kStepQueryA, kStepQueryB, kParamZMin, -1.0, 1, -210.0},
        {kStepQueryA, kStepQueryB, kParamZMin, 1.0, 1, -190.0},
        {kStepQueryA, kStepQueryB, kParamZMax, 1.0, 1, 20.0},
        {kStepQueryA, kStepQueryB, kParamZMax, -0.5, 1, 0.0},
        {kStepQueryA, kStepQueryB, kParamZMin, 0.0, 1, 0.0},
        {1, kStepQueryB, kParamZMin, 1.0, 0, 1.0},
        {kStepQueryA, 0, kParamZMax, 1.0, 0, 1.0},
        {kStepQueryA, kStepQueryB, kParamAutoscale, 1.0, 0, 1.0},
        {kStepQueryA, kStepQueryB, kParamFftLength, 1.0, 0, 1.0},
    };
    for (const Step& s : steps) {
        ++gTally.cases;
        double v = s.in;
        const int32_t r = fx.stepParameter(s.a, s.b, s.index, &v);
        check(r == s.result && v == s.out, "stepParameter(%d, %d, %d, %g) gave %d and %g, expected %d and %g",
              s.a, s.b, s.index, s.in, r, v, s.result, s.out);
    }
    double below = -1.0;
    fx.stepParameter(kStepQueryA, kStepQueryB, kParamZMin, &below);
    setDouble(fx, kParamZMin, below);
    double above = 1.0;
    fx.stepParameter(kStepQueryA, kStepQueryB, kParamZMax, &above);
    setDouble(fx, kParamZMax, above);
    const Params ends = verify("stepped beyond both ends and set");
    check(ends.zMin == kZMinLowest && ends.zMax == kZMaxHighest, "stepped beyond both ends: Z Min %g, Z Max %g",
          ends.zMin, ends.zMax);
    say("parameters: stepParameter at each end");

    // Values no host control produces.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double wild[] = {nan, -nan, inf, -inf, 1e308, -1e308, DBL_TRUE_MIN, -1e-300, -5.0};
    for (int32_t index : {kParamZMin, kParamZMax}) {
        for (double v : wild) {
            ++gTally.cases;
            ++gTally.faults;
            setDouble(fx, kParamZMax, 0.0);
            setDouble(fx, kParamZMin, -90.0);
            setDouble(fx, index, v);
            std::snprintf(context, sizeof context, "%s set to %g", index == kParamZMin ? "Z Min" : "Z Max", v);
            verify(context);
            feeder.block(fx, noise.data(), 512, true, 512, context);
        }
    }
    for (int32_t v : {INT_MIN, -1, 0, 1, INT_MAX}) {
        ++gTally.cases;
        ++gTally.faults;
        setInt(fx, kParamFftLength, v);
        std::snprintf(context, sizeof context, "FFT len set to %d", v);
        verify(context);
        autoscale = v;
        setInt(fx, kParamAutoscale, v);
        std::snprintf(context, sizeof context, "Autoscale set to %d", v);
        verify(context);
        feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    autoscale = 0;
    setInt(fx, kParamAutoscale, 0);
    for (double v : {nan, inf, -inf, 1e308}) {
        ++gTally.cases;
        ++gTally.faults;
        const double axis[6] = {v, v, v, v, v, v};
        fx.setParameter(kParamAxisRanges, axis);
        std::snprintf(context, sizeof context, "axis ranges all set to %g", v);
        verify(context);
        const double sane[6] = {0.0, 5.0, 20.0, 24000.0, -90.0, 0.0};
        fx.setParameter(kParamAxisRanges, sane);
        feeder.block(fx, noise.data(), 512, true, 512, context);
    }
    say("parameters: NaN, infinities, huge and negative values");

    // Indices the plug-in does not have: nothing written, nothing changed.
    setDouble(fx, kParamZMax, 0.0);
    setDouble(fx, kParamZMin, -90.0);
    const Params reference = verify("before unused indices");
    for (int32_t index : {2, 6, 7, 25, 100, -1, INT_MAX, INT_MIN}) {
        ++gTally.cases;
        uint8_t out[64];
        std::memset(out, 0xEE, sizeof out);
        const int32_t r = fx.getParameter(index, out);
        bool untouched = true;
        for (uint8_t b : out) untouched = untouched && b == 0xEE;
        check(r == 0 && untouched, "getParameter(%d) returned %d and %s", index, r,
              untouched ? "wrote nothing" : "wrote into the buffer");
        double value[6] = {-150.0, 7.0, 1.0, 2.0, 3.0, 4.0};
        fx.setParameter(index, value);
        const Params p = readParams(fx);
        check(std::memcmp(&p, &reference, sizeof p) == 0, "setParameter(%d) changed a parameter", index);
    }
    say("parameters: unused indices");

    // Autoscale with the timer: the range only widens, within its bounds.
    autoscale = 1;
    setInt(fx, kParamAutoscale, 1);
    for (int b = 0; b < 100; ++b) feeder.block(fx, noise.data(), 512, true, 512, "autoscale");
    pumpFor(350);
    verify("after autoscale ticks");
    fx.stop();
}

void groupConcurrency(const GroupContext& g) {
    static const int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 1234};
    for (int round = 0; round < 10; ++round) {
        ++gTally.cases;
        const uint32_t seed = g.seed * 31u + static_cast<uint32_t>(round);
        Fx f(answersFor(48000, 512));
        if (!f.ok()) return;
        EffectProxy fx = f.fx();
        f.show();
        setInt(fx, kParamAutoscale, 1);
        fx.start();
        std::atomic<int32_t> hostBlock{512};
        std::atomic<bool> audioDone{false};

        Worker audio([&] {
            Rng rng(seed);
            std::vector<double> in(8192 + 64);
            fillNoise(rng, in.data(), in.size(), 16000.0);
            Feeder feeder(8192);
            for (int b = 0; b < 500; ++b) {
                const int32_t n = hostBlock.load();
                feeder.block(fx, in.data() + (b % 64), n, true, n, "concurrent processing");
                Sleep(b % 2);
            }
            audioDone = true;
        });
        const auto parameterThread = [&](uint32_t s) {
            Rng rng(s);
            while (!audioDone) {
                switch (rng.range(0, 6)) {
                    case 0:
                        setInt(fx, kParamFftLength, rng.range(0, 3) ? 1024 << rng.range(0, 3) : rng.range(-100, 20000));
                        break;
                    case 1:
                        setDouble(fx, kParamZMin, rng.uniform(-250.0, 20.0));
                        break;
                    case 2:
                        setDouble(fx, kParamZMax, rng.uniform(-250.0, 20.0));
                        break;
                    case 3:
                        setInt(fx, kParamAutoscale, rng.range(0, 3) ? 1 : 0);
                        break;
                    case 4: {
                        double axis[6] = {0.0, 5.0, 20.0, rng.uniform(100.0, 30000.0), -120.0, 0.0};
                        fx.setParameter(kParamAxisRanges, axis);
                        break;
                    }
                    case 5: {
                        double v = rng.uniform(-1.0, 1.0);
                        fx.stepParameter(kStepQueryA, kStepQueryB, rng.range(0, 1) ? kParamZMax : kParamZMin, &v);
                        break;
                    }
                    default:
                        checkParams(readParams(fx), false, "read during concurrent changes");
                }
                if (rng.range(0, 7) == 0) Sleep(1);
            }
        };
        Worker params1([&] { parameterThread(seed ^ 0x1111u); });
        Worker params2([&] { parameterThread(seed ^ 0x2222u); });
        Worker formats([&] {
            Rng rng(seed ^ 0x3333u);
            while (!audioDone) {
                fx.setSampleRate(rates[rng.range(0, 6)], 1);
                const int32_t n = rng.range(1, 4096);
                fx.setBlockSize(n, 1);
                hostBlock = n;
                Sleep(2);
            }
        });

        Rng ui(seed ^ 0x4444u);
        int tick = 0;
        pumpUntilDone({&audio, &params1, &params2, &formats}, 60000, "concurrency", [&] {
            HWND graph = f.graph();
            switch (tick++ % 4) {
                case 0: {
                    const int x = ui.range(10, 400), y = ui.range(10, 300);
                    PostMessageA(graph, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
                    for (int i = 1; i <= 3; ++i)
                        PostMessageA(graph, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 15 * i, y + 7 * i));
                    PostMessageA(graph, WM_LBUTTONUP, 0, MAKELPARAM(x + 45, y + 21));
                    break;
                }
                case 1:
                    PostMessageA(graph, WM_MOUSEWHEEL, MAKEWPARAM(0, (ui.range(0, 1) ? 120 : -120)),
                                 MAKELPARAM(200, 200));
                    break;
                case 2:
                    at("SetWindowPos on the dialog (it resizes the graph window)");
                    SetWindowPos(f.dialog(), nullptr, 0, 0, ui.range(200, 900), ui.range(150, 700),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                    break;
                default:
                    break;
            }
        });
        at("stop after concurrent changes");
        fx.stop();
        pumpFor(50);
        checkParams(readParams(fx), true, "after concurrent changes");
        at("UnLoadEffect after concurrent changes");
        check(responsive(f.graph()), "concurrency round %d: the graph window stopped answering", round);
        f.destroy();
        say("concurrency: round %d of 10 (500 blocks, 2 parameter threads, rate/block thread, mouse, "
            "wheel, resizes)", round + 1);
    }
}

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

void groupRealtime(const GroupContext& g) {
    const int rate = 48000;
    const int32_t block = 64;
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
                const double ahead = static_cast<double>(b) * deadline - qpcSeconds(qpcNow() - t0);
                if (ahead <= 0) break;
                Sleep(ahead > 0.002 ? 1 : 0);
            }
            fillNoise(rng, in.data(), in.size(), 8000.0);
            const double c0 = clock.seconds();
            feeder.block(fx, in.data(), block, true, block, "real time");
            const double c1 = clock.seconds();
            wall[b] = feeder.lastSeconds();
            cpu[b] = std::min(c1 - c0, wall[b] + resolution);
        }
    });
    pumpUntilDone({&audio}, 60000, "realtime");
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
    if (resolution > deadline / 4) {
        if (c.overDeadline)
            warn("realtime: %zu block(s) over the deadline by a CPU clock too coarse to judge them",
                 c.overDeadline);
    } else {
        check(c.overDeadline == 0, "realtime: %zu block(s) used more CPU time than their deadline of %s",
              c.overDeadline, formatMicros(deadline).c_str());
    }
}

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

struct Group {
    const char* name;
    void (*run)(const GroupContext&);
};

const Group kGroups[] = {
    {"lifecycle", groupLifecycle},     {"rates", groupRates},       {"inputs", groupInputs},
    {"parameters", groupParameters},   {"concurrency", groupConcurrency},
    {"instances", groupInstances},     {"realtime", groupRealtime}, {"soak", groupSoak},
};

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    std::printf("  FAIL crashed: exception 0x%08lx at %p (%s)\n",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                info->ExceptionRecord->ExceptionAddress, gWhere.load());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 99);
    return EXCEPTION_EXECUTE_HANDLER;
}

// ---------------------------------------------------------------- parent

struct GroupResult {
    std::string name;
    int runs = 0;
    uint64_t cases = 0, blocks = 0, faults = 0, warnings = 0, failures = 0;
    double seconds = 0.0;
    std::string status = "ok";
};

std::string quoteArg(const std::string& s) { return "\"" + s + "\""; }

// The command line is made of paths in the system's code page.
std::wstring fromAnsi(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// Runs one group in a child process; false when it could not be started.
void runChild(const ValidatorOptions& options, const std::string& group, uint32_t seed, GroupResult& result) {
    char soak[32];
    std::snprintf(soak, sizeof soak, "%g", options.soakSeconds);
    std::string command = quoteArg(options.programPath) + " --validate-group " + group + " --seed " +
                          std::to_string(seed) + " --soak-seconds " + soak + " --plugin " +
                          quoteArg(options.pluginPath);
    ChildProcess child;
    if (!child.start(fromAnsi(command), ChildProcess::Pipes())) {
        ++result.failures;
        if (child.pipesFailed()) {
            result.status = "no pipe";
            return;
        }
        result.status = "could not start";
        std::printf("  FAIL cannot start %s (error %lu)\n", command.c_str(), child.startError());
        return;
    }

    const int64_t t0 = qpcNow();
    DWORD lastOutput = GetTickCount();
    std::string pending;
    bool sawResult = false, killed = false;
    for (;;) {
        const size_t before = pending.size();
        const bool open = child.readAvailable(pending);
        if (pending.size() != before) {
            lastOutput = GetTickCount();
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string text = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                unsigned long long c, b, f, w, x;
                if (std::sscanf(text.c_str(), "result cases %llu blocks %llu faults %llu warnings %llu failures %llu",
                                &c, &b, &f, &w, &x) == 5) {
                    result.cases += c;
                    result.blocks += b;
                    result.faults += f;
                    result.warnings += w;
                    result.failures += x;
                    sawResult = true;
                } else {
                    std::printf("[%s] %s\n", group.c_str(), text.c_str());
                    std::fflush(stdout);
                }
            }
            continue;
        }
        if (!open) break;  // the child has gone and the pipe is drained
        if (GetTickCount() - lastOutput > 30000) {
            child.terminate(98);
            killed = true;
            break;
        }
        Sleep(50);
    }
    const DWORD code = child.wait(10000);
    result.seconds += qpcSeconds(qpcNow() - t0);
    ++result.runs;
    if (killed) {
        ++result.failures;
        result.status = "no progress for 30 s: killed";
        std::printf("[%s] FAIL no progress for 30 s: the group was killed (seed %u)\n", group.c_str(), seed);
    } else if (!sawResult) {
        ++result.failures;
        result.status = "died, exit code " + std::to_string(code);
        std::printf("[%s] FAIL the group ended without a result (exit code %lu, seed %u)\n", group.c_str(),
                    static_cast<unsigned long>(code), seed);
    } else if (code != 0 && result.failures == 0) {
        ++result.failures;
        result.status = "exit code " + std::to_string(code);
    } else if (result.failures) {
        result.status = "FAILED";
    }
    std::fflush(stdout);
}

}  // namespace

std::vector<std::string> validatorGroups() {
    std::vector<std::string> names;
    for (const Group& g : kGroups) names.push_back(g.name);
    return names;
}

int runValidatorGroup(const std::string& name, const ValidatorOptions& options) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(onCrash);
    const Group* group = nullptr;
    for (const Group& g : kGroups)
        if (name == g.name) group = &g;
    if (!group) {
        std::fprintf(stderr, "tamrisk-host: no validator group named '%s'\n", name.c_str());
        return kExitUsage;
    }
    PluginLibrary library;
    if (!library.load(options.pluginPath)) {
        std::printf("  FAIL %s\n", library.error().c_str());
        std::printf("result cases 0 blocks 0 faults 0 warnings 0 failures 1\n");
        return kExitPlugin;
    }
    HostSubstitute hostSide;
    // Thousands of parameter changes would otherwise pile up as records.
    hostSide.setRecording(false);
    gLibrary = &library;
    gHost = &hostSide;
    say("%s: seed %u", name.c_str(), options.seed);
    // A hang is reported from here, before the parent's watchdog ends the
    // process, with the place where the main thread stands.
    std::thread([] {
        uint64_t beat = gBeat, blocks = gTally.blocks;
        int still = 0;
        for (;;) {
            Sleep(1000);
            if (gBeat != beat || gTally.blocks != blocks) {
                beat = gBeat;
                blocks = gTally.blocks;
                still = 0;
            } else if (++still == 25) {
                fail("hang: nothing moved for 25 s; the main thread is in: %s", gWhere.load());
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), kExitFailed);
            }
        }
    }).detach();
    group->run(GroupContext{options.seed, options.soakSeconds});
    std::printf("result cases %llu blocks %llu faults %llu warnings %llu failures %llu\n",
                static_cast<unsigned long long>(gTally.cases.load()),
                static_cast<unsigned long long>(gTally.blocks.load()),
                static_cast<unsigned long long>(gTally.faults.load()),
                static_cast<unsigned long long>(gTally.warnings.load()),
                static_cast<unsigned long long>(gTally.failures.load()));
    std::fflush(stdout);
    gLibrary = nullptr;
    gHost = nullptr;
    return gTally.failures ? kExitFailed : kExitOk;
}

int runValidator(const ValidatorOptions& given) {
    ValidatorOptions options = given;
    if (!options.seedGiven) options.seed = (GetTickCount() ^ (GetCurrentProcessId() << 16)) & 0x7FFFFFFF;
    if (GetFileAttributesA(options.pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "tamrisk-host: no plug-in at '%s'\n", options.pluginPath.c_str());
        return kExitPlugin;
    }
    std::printf("validating %s\nseed %u (replay with --seed %u), %d run(s) per group, soak %g s\n",
                options.pluginPath.c_str(), options.seed, options.seed, options.repeat, options.soakSeconds);
    std::fflush(stdout);

    std::vector<GroupResult> results;
    for (const Group& g : kGroups) {
        if (!options.groups.empty() &&
            std::find(options.groups.begin(), options.groups.end(), g.name) == options.groups.end())
            continue;
        GroupResult r;
        r.name = g.name;
        for (int k = 0; k < options.repeat; ++k) runChild(options, g.name, options.seed + static_cast<uint32_t>(k), r);
        results.push_back(r);
    }

    std::printf("\n%-12s %5s %7s %10s %7s %8s %8s %8s  %s\n", "group", "runs", "cases", "blocks", "faults",
                "warnings", "failures", "seconds", "status");
    GroupResult total;
    for (const GroupResult& r : results) {
        std::printf("%-12s %5d %7llu %10llu %7llu %8llu %8llu %8.1f  %s\n", r.name.c_str(), r.runs,
                    static_cast<unsigned long long>(r.cases), static_cast<unsigned long long>(r.blocks),
                    static_cast<unsigned long long>(r.faults), static_cast<unsigned long long>(r.warnings),
                    static_cast<unsigned long long>(r.failures), r.seconds, r.status.c_str());
        total.cases += r.cases;
        total.blocks += r.blocks;
        total.faults += r.faults;
        total.warnings += r.warnings;
        total.failures += r.failures;
        total.seconds += r.seconds;
        total.runs += r.runs;
    }
    std::printf("%-12s %5d %7llu %10llu %7llu %8llu %8llu %8.1f  %s\n", "total", total.runs,
                static_cast<unsigned long long>(total.cases), static_cast<unsigned long long>(total.blocks),
                static_cast<unsigned long long>(total.faults), static_cast<unsigned long long>(total.warnings),
                static_cast<unsigned long long>(total.failures), total.seconds,
                total.failures ? "FAILED" : "passed");
    std::printf("seed %u\n", options.seed);
    return total.failures ? kExitFailed : kExitOk;
}

}  // namespace host
