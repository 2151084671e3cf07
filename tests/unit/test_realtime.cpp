// The block path is real-time safe: after its first block, processBlock
// allocates nothing and locks nothing but the graph lock, even while the
// other threads rebuild, set parameters and read the history.
//
// This program is linked with --wrap for the C allocation and mutex
// functions, and replaces the global operator new, so every allocation and
// every mutex operation of our own code is seen here.
#include <pthread.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/unit/AnalyzerRig.h"

namespace {

using namespace tamrisk::protocol;

// Counting happens only on a thread that asks for it (the audio thread).
thread_local bool tCounting = false;
thread_local const void* tAllowedMutex = nullptr;
std::atomic<long> gAllocations{0};
std::atomic<long> gForeignLocks{0};
std::atomic<long> gGraphLocks{0};

void noteAllocation() {
    if (tCounting) ++gAllocations;
}

void noteLock(const void* mutex) {
    if (!tCounting) return;
    if (mutex == tAllowedMutex) {
        ++gGraphLocks;
    } else {
        ++gForeignLocks;
    }
}

}  // namespace

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
int __real_pthread_mutex_lock(pthread_mutex_t*);
int __real_pthread_mutex_trylock(pthread_mutex_t*);

void* __wrap_malloc(size_t n) {
    noteAllocation();
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
    noteAllocation();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
    noteAllocation();
    return __real_realloc(p, n);
}
int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    noteLock(m);
    return __real_pthread_mutex_lock(m);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
    noteLock(m);
    return __real_pthread_mutex_trylock(m);
}
}

void* operator new(size_t n) {
    noteAllocation();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    noteAllocation();
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using tamrisk::test::AnalyzerRig;

// The interposition itself works: without it the test below would pass
// vacuously.
TEST(RealTimeCounters, SeeAllocationsAndLocksOfThisThread) {
    tCounting = true;
    const long before = gAllocations;
    std::vector<double>* v = new std::vector<double>(100);
    std::mutex m;
    m.lock();
    m.unlock();
    tCounting = false;
    delete v;
    EXPECT_GE(gAllocations.exchange(0) - before, 2);
    EXPECT_GE(gForeignLocks.exchange(0), 1);
}

TEST(RealTimeBlockPath, AllocatesNothingAndLocksOnlyTheGraphLock) {
    AnalyzerRig rig(64, 48000);
    gAllocations = 0;
    gForeignLocks = 0;
    gGraphLocks = 0;
    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};

    // The other threads of a host: parameters, rebuilds and a frame reader.
    std::thread control([&] {
        std::mt19937 random(7);
        const int32_t lengths[] = {1024, 2048, 4096, 8192};
        while (running) {
            const int32_t n = lengths[random() % 4];
            rig.analyzer.setParameterWithoutWriteBack(kParamFftLength, &n);
            const double zMin = -10.0 * static_cast<double>(random() % 20);
            rig.analyzer.setParameterWithoutWriteBack(kParamZMin, &zMin);
            rig.analyzer.setSampleRate(random() % 2 ? 44100 : 48000, 1);
            rig.analyzer.start();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread reader([&] {
        while (running) {
            if (rig.graph.lock.try_lock()) {
                rig.graph.lock.unlock();
            }
            std::this_thread::yield();
        }
    });

    std::vector<double> in(9000), out(9000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 20000.0 * std::sin(0.01 * i);
    std::thread audio([&] {
        // The first block may set up what the thread needs once.
        rig.analyzer.processBlock(in.data(), 64, out.data(), 64);
        tAllowedMutex = &rig.graph.lock;
        tCounting = true;
        std::mt19937 random(11);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            const int32_t n = static_cast<int32_t>(random() % 9000);
            rig.analyzer.setBlockSize(n, 1);
            rig.analyzer.processBlock(in.data(), n, out.data(), n);
            ++blocks;
        }
        tCounting = false;
    });
    audio.join();
    running = false;
    control.join();
    reader.join();

    EXPECT_GT(blocks, 100);
    EXPECT_EQ(0, gAllocations) << "allocations on the block path";
    EXPECT_EQ(0, gForeignLocks) << "locks other than the graph lock on the block path";
    EXPECT_GT(gGraphLocks, 10) << "spectra reached the history through the graph lock";
}

// Everything a block needs is chosen while the analyzer is set up (the
// build of the per-frame passes and the peak hold's row among it): even a
// processing thread's very first blocks, frames and hand-offs allocate
// nothing and lock nothing but the graph lock, with the plug-in's options
// and with the render tool's peak hold alike.
TEST(RealTimeBlockPath, FirstBlocksOfAFreshThreadToo) {
    const std::vector<double> in = [] {
        std::vector<double> x(3 * 4096);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 15000.0 * std::sin(0.02 * i);
        return x;
    }();
    struct Case {
        const char* name;
        bool set;
        tamrisk::SpectrumOptions options;
    } cases[] = {{"the plug-in's options", false, {}}, {"a peak hold", true, {0.0, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzerRig rig(4096, 48000);
        if (c.set) {
            rig.analyzer.setSpectrumOptions(c.options);
            rig.analyzer.start();
        }
        std::vector<double> out(4096);
        gAllocations = 0;
        gForeignLocks = 0;
        gGraphLocks = 0;
        std::thread audio([&] {
            tAllowedMutex = &rig.graph.lock;
            tCounting = true;
            for (int b = 0; b < 3; ++b) rig.analyzer.processBlock(in.data() + b * 4096, 4096, out.data(), 4096);
            tCounting = false;
        });
        audio.join();
        EXPECT_EQ(rig.analyzer.framesAnalysed(), 3);
        EXPECT_EQ(0, gAllocations) << "allocations in the first blocks";
        EXPECT_EQ(0, gForeignLocks) << "locks other than the graph lock in the first blocks";
        EXPECT_EQ(3, gGraphLocks) << "one graph lock per hand-off";
    }
}

#if defined(__SSE__)
// The analysis flushes subnormals for its own work only: the host's thread
// gets its floating-point control back exactly as it was, and subnormal
// input costs no more than other input.
TEST(RealTimeBlockPath, LeavesTheCallersFloatingPointControlAlone) {
    AnalyzerRig rig(4096, 48000);
    std::vector<double> tiny(4096, 4.9e-324), out(4096);
    const unsigned before = _mm_getcsr();
    ASSERT_EQ(0u, before & 0x8040u) << "the test expects a thread without flushing";
    rig.analyzer.processBlock(tiny.data(), 4096, out.data(), 4096);
    EXPECT_EQ(before, _mm_getcsr());
    EXPECT_EQ(0, std::memcmp(tiny.data(), out.data(), sizeof(double) * tiny.size()))
        << "the pass-through copies subnormals unchanged";
    for (double level : rig.levels()) EXPECT_GE(level, -200.0);
}
#endif

// --- the hand-off behind a busy graph lock ---

// Holds a graph lock on a thread of its own, as a frame's copy or a render
// thread pre-empted inside its hold would, until released; after 5 s it
// gives up, so that a hand-off that waits for it cannot hang the test.
class LockHolder {
public:
    explicit LockHolder(tamrisk::GraphLock& lock) : lock_(lock), thread_([this] { hold(); }) {
        std::unique_lock<std::mutex> state(mutex_);
        changed_.wait(state, [this] { return held_; });
    }
    ~LockHolder() {
        if (thread_.joinable()) release();
    }
    // True when the lock was still held until now, not given up to the
    // time limit.
    bool release() {
        {
            std::lock_guard<std::mutex> state(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return !gaveUp_;
    }

private:
    void hold() {
        // The graph lock first and given up last: always in that order with
        // the holder's own.
        lock_.lock();
        {
            std::unique_lock<std::mutex> state(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(state, std::chrono::seconds(5), [this] { return released_; });
            gaveUp_ = !released_;
        }
        lock_.unlock();
    }

    tamrisk::GraphLock& lock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    bool gaveUp_ = false;
    std::thread thread_;
};

// Noise whose every FFT frame differs from the others.
std::vector<double> noiseOfRows(int32_t rows, int32_t length) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> sample(-20000.0, 20000.0);
    std::vector<double> x(static_cast<size_t>(rows) * length);
    for (size_t i = 0; i < x.size(); ++i) x[i] = sample(random) * (1.0 + 0.5 * std::sin(0.3 * (i / length)));
    return x;
}

std::vector<double> slice(const std::vector<double>& x, int32_t fromRow, int32_t rows, int32_t length) {
    const auto begin = x.begin() + static_cast<std::ptrdiff_t>(fromRow) * length;
    return std::vector<double>(begin, begin + static_cast<std::ptrdiff_t>(rows) * length);
}

// One sample: no spectrum, but a block that may write queued rows.
void tinyBlock(AnalyzerRig& rig) {
    const double sample = 0.0;
    rig.analyzer.processBlock(&sample, 1, nullptr, 0);
}

// While another thread holds the lock the blocks go on and their rows wait;
// once it is free they reach the history in order before the next ones:
// the history is the one of a run nobody held the lock in. A block is one
// spectrum, so the first one after the lock is free hands off a row of its
// own before the queued ones could be written at the block's end.
TEST(RealTimeHandOff, NeverWaitsForABusyLockAndLosesNoRow) {
    const int32_t length = tamrisk::kInitialFftLength;
    const std::vector<double> x = noiseOfRows(35, length);
    AnalyzerRig calm(length, 48000);
    calm.feed(x);

    AnalyzerRig rig(length, 48000);
    ASSERT_GT(rig.analyzer.historyRows(), 35);
    rig.feed(slice(x, 0, 5, length));
    {
        LockHolder holder(rig.graph.lock);
        rig.feed(slice(x, 5, 20, length));
        EXPECT_TRUE(holder.release()) << "the blocks waited for the lock";
    }
    EXPECT_EQ(20, rig.analyzer.deferredRows());
    rig.feed(slice(x, 25, 10, length));
    EXPECT_EQ(rig.analyzer.framesAnalysed(), 35);
    EXPECT_EQ(0, rig.analyzer.droppedRows());
    const std::vector<double> calmHistory = calm.history();
    const std::vector<double> busyHistory = rig.history();
    EXPECT_EQ(calmHistory, busyHistory);
}

// More rows than the queue holds: it keeps the newest, counts the others,
// and the first block after the lock is free writes them (no spectrum of
// its own needed).
TEST(RealTimeHandOff, AFullQueueKeepsTheNewestRowsAndCountsTheDropped) {
    const int32_t length = tamrisk::kInitialFftLength;
    constexpr int32_t kBefore = 6;
    constexpr int32_t kCapacity = tamrisk::PendingRows::kCapacity;
    constexpr int32_t kDropped = 7;
    const std::vector<double> x = noiseOfRows(kBefore + kCapacity + kDropped, length);
    AnalyzerRig calm(length, 192000);
    calm.feed(x);
    tinyBlock(calm);

    AnalyzerRig rig(length, 192000);
    const int32_t rows = rig.analyzer.historyRows();
    ASSERT_GT(rows, kBefore + kCapacity + kDropped);
    rig.feed(slice(x, 0, kBefore, length));
    {
        LockHolder holder(rig.graph.lock);
        rig.feed(slice(x, kBefore, kCapacity + kDropped, length));
        EXPECT_TRUE(holder.release()) << "the blocks waited for the lock";
    }
    tinyBlock(rig);
    EXPECT_EQ(kDropped, rig.analyzer.droppedRows());
    EXPECT_EQ(kCapacity + kDropped, rig.analyzer.deferredRows());
    // Newest first: the queue's rows, then those before the lock was taken,
    // then the history's first fill.
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t same = r < kCapacity ? r : std::min(r + kDropped, rows - 1);
        const std::vector<double> calmRow = calm.historyRow(same);
        const std::vector<double> busyRow = rig.historyRow(r);
        ASSERT_EQ(calmRow, busyRow) << "row " << r;
    }
}

// A history replaced or filled anew while rows wait for the lock never
// receives them: they were analysed for the history before it.
TEST(RealTimeHandOff, QueuedRowsNeverLandInAHistoryMadeAfterThem) {
    const int32_t length = tamrisk::kInitialFftLength;
    const std::vector<double> x = noiseOfRows(8, length);
    struct Case {
        const char* name;
        void (*rebuild)(AnalyzerRig&);
    } cases[] = {
        {"start", [](AnalyzerRig& r) { r.analyzer.start(); }},
        {"a new sample rate", [](AnalyzerRig& r) { r.analyzer.setSampleRate(44100, 1); }},
        {"a new FFT length",
         [](AnalyzerRig& r) {
             const int32_t n = 1024;
             r.analyzer.setParameterWithoutWriteBack(kParamFftLength, &n);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzerRig rig(512, 48000);
        rig.feed(slice(x, 0, 2, length));
        {
            LockHolder holder(rig.graph.lock);
            rig.feed(slice(x, 2, 6, length));
            EXPECT_TRUE(holder.release());
        }
        ASSERT_EQ(6, rig.analyzer.deferredRows());
        c.rebuild(rig);
        tinyBlock(rig);
        const std::vector<double> history = rig.history();
        const double fill = rig.analyzer.zMin();
        EXPECT_EQ(std::vector<double>(history.size(), fill), history);
    }
}

}  // namespace
