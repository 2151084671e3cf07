// What every validator group uses: the report lines and the tally, the
// seeded random numbers, one effect on the calling thread and the feeder
// that checks its pass-through, the message pumps, the parameter checks,
// test signals, resource counts and worker threads. One group runs per
// process (the child the parent starts), so the globals here are that
// group's.
#pragma once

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
#include <string>
#include <thread>
#include <vector>

#include "analysis/ParamTable.h"
#include "hostkit/Host.h"
#include "hostkit/Player.h"
#include "hostkit/Stats.h"
#include "hostkit/TonePlayer.h"

// After windows.h (through Host.h), which it needs.
#include <psapi.h>

namespace host::validate {

using namespace tamrisk::protocol;

// ---------------------------------------------------------------- output

constexpr uint32_t kGraphRefresh = 0x8080;  // the graph window's repaint request
constexpr int kMaxFailureLines = 25;        // per group; every failure is counted

struct Tally {
    std::atomic<uint64_t> cases{0}, blocks{0}, faults{0}, warnings{0}, failures{0};
};
inline Tally gTally;
inline std::mutex gPrint;

inline void vsay(const char* prefix, const char* format, va_list args) {
    std::lock_guard<std::mutex> hold(gPrint);
    std::fputs(prefix, stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A progress line; the parent's watchdog counts any line as progress.
inline void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay("  ", format, args);
    va_end(args);
}

// Where the group's main thread is, for the report of a hang.
inline std::atomic<const char*> gWhere{"starting"};
inline std::atomic<uint64_t> gBeat{0};

inline void at(const char* where) {
    gWhere = where;
    ++gBeat;
}

inline void fail(const char* format, ...) {
    const uint64_t n = ++gTally.failures;
    if (n > kMaxFailureLines) return;
    va_list args;
    va_start(args, format);
    vsay(n == kMaxFailureLines ? "  FAIL (further failures only counted) " : "  FAIL ", format, args);
    va_end(args);
}

inline void warn(const char* format, ...) {
    ++gTally.warnings;
    va_list args;
    va_start(args, format);
    vsay("  WARN ", format, args);
    va_end(args);
}

inline bool check(bool ok, const char* format, ...) {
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

inline PluginLibrary* gLibrary = nullptr;
inline HostSubstitute* gHost = nullptr;

inline HostAnswers answersFor(int32_t rate, int32_t block, int32_t format = tamrisk::kSampleFormat16Bit) {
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

inline void pumpFor(DWORD milliseconds) {
    at("pumping messages");
    pumpMessages(milliseconds);
}

inline void pumpPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

inline bool responsive(HWND window) {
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
inline bool timerArmed(HWND dialog) {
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

inline Params readParams(EffectProxy fx) {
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

inline bool onLevelStep(double v) { return std::isfinite(v) && std::fmod(v, tamrisk::kLevelStep) == 0.0; }
inline bool validZMin(double v) { return v >= kZMinLowest && v <= kZMinHighest && onLevelStep(v); }
inline bool validZMax(double v) { return v >= kZMaxLowest && v <= kZMaxHighest && onLevelStep(v); }

// The documented ranges; `quiet` means no other thread is changing them,
// so that the relation between two reads holds too.
inline bool checkParams(const Params& p, bool quiet, const char* context) {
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

inline void setInt(EffectProxy fx, int32_t index, int32_t v) { fx.setParameter(index, &v); }
inline void setDouble(EffectProxy fx, int32_t index, double v) { fx.setParameter(index, &v); }

// ---------------------------------------------------------------- signals

inline void fillNoise(Rng& rng, double* v, size_t n, double amplitude) {
    for (size_t i = 0; i < n; ++i) v[i] = amplitude * rng.uniform(-1.0, 1.0);
}

inline void fillTone(double* v, size_t n, size_t start, double amplitude, double hz, int rate) {
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(start + i) / rate);
}

inline double bitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Whether the analysis still turns signal into spectra: with Autoscale
// switched on afresh the level range is seeded at -90 ... -80 dB, and the
// timer's autoscale step widens it to the newest spectrum of a loud tone.
inline bool analysisAlive(Fx& f, Feeder& feeder, int rate, int32_t block) {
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
inline ResourceCounts settledCounts(const ResourceCounts* target) {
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

inline void compareCounts(const ResourceCounts& before, const ResourceCounts& after, const char* context,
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
inline void pumpUntilDone(const std::vector<Worker*>& workers, DWORD limitMs, const char* context,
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

// What a group is run with.
struct GroupContext {
    uint32_t seed;
    double soakSeconds;
};

}  // namespace host::validate
