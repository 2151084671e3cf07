// The analysis engine: construction defaults, the graph's axes, FFT and
// history set-up and rebuilds, and the block path.
//
// Rebuilds never stop the processing thread: the new state is made first,
// published with one atomic exchange, and the old state is freed once the
// processing thread has left every block that could still be using it.
#include "analysis/Analyzer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "analysis/ColumnPeaks.h"
#include "analysis/HostLink.h"
#include "analysis/SpectrumKernel.h"
#include "graph3d/DataSet.h"
#include "platform/Dsp.h"
#include "platform/BlockFloatingPoint.h"

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tamrisk {

namespace {

constexpr double kFullScale16 = 32768.0;
// Not 2^31 - 1: the largest 32-bit value a float sample path reproduces.
constexpr double kFullScale32 = 2147483392.0;
// Seconds of history, independent of the time axis range.
constexpr int64_t kHistorySeconds = 5;
// Marks the processing thread as inside a block for the scope's life. The
// host calls processBlock from one thread at a time; an epoch that is
// already odd on entry means a second call overlaps one still running (a
// host error: two blocks share one kernel's buffers and FFT). Debug builds
// stop there; a release build does not check (its path is unchanged).
class AudioBlockScope {
public:
    explicit AudioBlockScope(std::atomic<uint32_t>& epoch) : epoch_(epoch) {
        const uint32_t before = epoch_.fetch_add(1);
        assert((before & 1u) == 0 && "processBlock entered while another processBlock call runs on this instance");
        (void)before;
    }
    ~AudioBlockScope() { epoch_.fetch_add(1); }
    AudioBlockScope(const AudioBlockScope&) = delete;
    AudioBlockScope& operator=(const AudioBlockScope&) = delete;

private:
    std::atomic<uint32_t>& epoch_;
};

// The processor's time-stamp counter: no system call, a few nanoseconds.
// Zero where there is none (the waits are then not measured).
inline uint64_t timeStamp() {
#if defined(__i386__) || defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

}  // namespace

Analyzer::Analyzer(HostLink& host, int32_t blockSize, int32_t sampleRate, int32_t formatAnswer)
    : host_(host), params_(*this, binding_, host, sampleRate, formatAnswer == kSampleFormat32Bit) {
    blockSize_ = blockSize;
    sampleRate_ = sampleRate;
    fftLength_ = kInitialFftLength;
    binCount_ = kInitialFftLength / 2 + 1;
    fullScale_ = formatAnswer == kSampleFormat32Bit ? kFullScale32 : kFullScale16;
    inputScale_ = 1.0 / fullScale_;
}

Analyzer::~Analyzer() {
    delete kernel_.exchange(nullptr);
    delete dataSet_;
}

GraphLock& Analyzer::historyLock() const { return binding_.lock(); }

double Analyzer::zMinSnapshot() const {
    std::lock_guard<GraphLock> hold(historyLock());
    return params_.zMinLocked();
}

// --- the graph ---

bool Analyzer::attachGraph(Graph3D* graph) {
    if (!graph) return false;
    try {
        // Set-up runs before any other thread uses the analyzer, so the
        // counts cannot change between here and the graph's lock.
        const int32_t timeCount = params_.timeTickCount();
        const int32_t levelCount = params_.levelTickCount();
        std::unique_ptr<double[]> timeCopy(new double[static_cast<size_t>(std::max(timeCount, 1))]);
        std::unique_ptr<double[]> levelCopy(new double[kMaxLevelTicks]);
        {
            std::lock_guard<GraphLock> hold(historyLock());
            params_.copyTicksLocked(timeCopy.get(), levelCopy.get());
        }
        // The ranges unlocked: no other thread runs yet (see above).
        binding_.attach(graph, std::move(timeCopy), timeCount, std::move(levelCopy), levelCount,
                        params_.axisRangesLocked(), dataSet_);
    } catch (const std::bad_alloc&) {
        // Every allocation comes before the graph's lock: the graph is as it
        // was, and the analyzer is not attached to it.
        return false;
    }
    return true;
}

void Analyzer::detachGraph() {
    std::lock_guard<std::mutex> rebuild(rebuildMutex_);
    if (!binding_.detach(dataSet_)) return;
    // A block that picked the graph's lock before the change may still be
    // waiting on it; the graph must outlive that block.
    waitForAudioBlocksBefore();
}

// --- set-up and rebuilds ---

std::unique_ptr<SpectrumKernel> Analyzer::makeKernel(int32_t length) const {
    return std::make_unique<SpectrumKernel>(length, inputScale_, spectrumOptions_, zMinSnapshot());
}

int32_t Analyzer::historyRowsFor(int32_t rate, int32_t length) {
    // 64-bit product: 5 x rate overflows 32 bits above 429 MHz. A rate of 0
    // or below has no meaningful rows.
    if (rate <= 0 || length <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(kHistorySeconds * rate / length, kMaxHistoryRows));
}

std::unique_ptr<DataSet> Analyzer::makeHistory(int32_t rate, int32_t length) const {
    const int32_t rows = historyRowsFor(rate, length);
    char name[16];
    std::snprintf(name, sizeof name, "DATA%d", 0);
    auto history = std::make_unique<DataSet>(name, rows);
    for (int32_t r = 0; r < rows; ++r) {
        history->rowCoords[r] = static_cast<double>(r) * length / rate;
    }
    // Each column sits at the first bin of the range the hand-off reduces
    // into it.
    const int32_t bins = length / 2 + 1;
    for (int32_t j = 0; j < history->cols; ++j) {
        history->colCoords[j] = static_cast<double>(columnFirstBin(j, bins)) * rate / length;
    }
    return history;
}

void Analyzer::waitForAudioBlocksBefore() {
    // Called after a shared pointer was changed. The exchange and this load
    // are sequentially consistent with the epoch increments, so an even
    // epoch here means any later block sees the new pointer; an odd one
    // means the block in progress may hold the old one until it ends.
    const uint32_t seen = audioEpoch_.load();
    if ((seen & 1u) == 0) return;
    while (audioEpoch_.load() == seen) std::this_thread::yield();
}

void Analyzer::installKernel(std::unique_ptr<SpectrumKernel> fresh) {
    std::unique_ptr<SpectrumKernel> old(kernel_.exchange(fresh.release()));
    if (old) waitForAudioBlocksBefore();
}

void Analyzer::fillHistoryLocked() {
    // Rows the processing thread queued before this point belong to the
    // history as it was: they never land after the fill.
    historyGeneration_.fetch_add(1);
    if (dataSet_) dataSet_->fill(params_.zMinLocked());
}

std::unique_ptr<DataSet> Analyzer::swapHistoryLocked(std::unique_ptr<DataSet> fresh) {
    std::unique_ptr<DataSet> old(dataSet_);
    dataSet_ = fresh.release();
    historyRows_ = dataSet_->rows;
    binding_.showHistoryLocked(dataSet_, params_.axisRangesLocked());
    fillHistoryLocked();
    return old;
}

bool Analyzer::setupFft() {
    try {
        std::lock_guard<std::mutex> rebuild(rebuildMutex_);
        const int32_t length = fftLength_;
        auto kernel = makeKernel(length);
        auto history = makeHistory(sampleRate_, length);
        installKernel(std::move(kernel));
        std::unique_ptr<DataSet> old;
        std::lock_guard<GraphLock> hold(historyLock());
        old = swapHistoryLocked(std::move(history));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void Analyzer::releaseFft() {
    std::unique_ptr<double[]> levelTicks;
    std::unique_ptr<double[]> timeTicks;
    {
        std::lock_guard<std::mutex> rebuild(rebuildMutex_);
        installKernel(nullptr);
        std::lock_guard<GraphLock> hold(historyLock());
        params_.releaseTicksLocked(timeTicks, levelTicks);
    }
}

void Analyzer::releaseHistory() {
    std::unique_ptr<DataSet> old;
    std::lock_guard<std::mutex> rebuild(rebuildMutex_);
    std::lock_guard<GraphLock> hold(historyLock());
    binding_.forgetHistoryLocked(dataSet_);
    historyGeneration_.fetch_add(1);
    old.reset(dataSet_);
    dataSet_ = nullptr;
    historyRows_ = 0;
}

void Analyzer::start() {
    try {
        std::lock_guard<std::mutex> rebuild(rebuildMutex_);
        // A fresh kernel is the reset: empty frame, levels at zMin.
        installKernel(makeKernel(fftLength_));
        std::lock_guard<GraphLock> hold(historyLock());
        fillHistoryLocked();
    } catch (const std::bad_alloc&) {
        // The previous state goes on.
    }
}

void Analyzer::setSpectrumOptions(const SpectrumOptions& options) {
    std::lock_guard<std::mutex> rebuild(rebuildMutex_);
    spectrumOptions_ = options;
}

void Analyzer::setSampleRate(int32_t rate, int32_t selector) {
    if (selector != 1) return;
    try {
        std::lock_guard<std::mutex> rebuild(rebuildMutex_);
        if (rate == sampleRate_) return;
        auto history = makeHistory(rate, fftLength_);
        sampleRate_ = rate;
        std::unique_ptr<DataSet> old;
        std::lock_guard<GraphLock> hold(historyLock());
        params_.setFrequencyTopLocked(rate);
        old = swapHistoryLocked(std::move(history));
    } catch (const std::bad_alloc&) {
        // Rate and history stay as they were.
    }
}

void Analyzer::setBlockSize(int32_t size, int32_t selector) {
    if (selector == 1) blockSize_ = size;
}

void Analyzer::changeFftLength(int32_t v) {
    int32_t bins = 0;
    {
        std::lock_guard<std::mutex> rebuild(rebuildMutex_);
        // Compared before clamping: a different request that rounds to the
        // current length still rebuilds.
        if (v == fftLength_) return;
        const int32_t length = fftLengthFor(v);
        auto kernel = makeKernel(length);
        auto history = makeHistory(sampleRate_, length);
        fftLength_ = length;
        binCount_ = length / 2 + 1;
        bins = binCount_;
        // Kernel first: once the new history is up no old-length spectrum
        // can reach it.
        installKernel(std::move(kernel));
        std::unique_ptr<DataSet> old;
        std::lock_guard<GraphLock> hold(historyLock());
        old = swapHistoryLocked(std::move(history));
    }
    host_.parameterChanged(kParamFftLength);
    host_.setOutputPinSize(bins);
}

// --- the block path ---

void Analyzer::processBlock(const double* in, int32_t inCount, double* out, int32_t outCount) {
    const int32_t available = in && inCount > 0 ? inCount : 0;
    if (out && available > 0 && out != in) {
        const int32_t copied = std::min(available, std::max(outCount, 0));
        std::memmove(out, in, sizeof(double) * static_cast<size_t>(copied));
    }

    AudioBlockScope inside(audioEpoch_);
    SpectrumKernel* kernel = kernel_.load();
    if (!kernel) return;
    // The pass-through above is a plain copy; only the analysis runs in its
    // own floating-point environment (no traps, subnormals flushed).
    BlockFloatingPoint floatingPoint;
    // The framing follows the block size the host announced, never reading
    // past what the buffer holds.
    const int32_t count = std::min(available, std::max(blockSize_.load(), 0));
    kernel->consume(in, count, [this](const double* levels, int32_t bins) { handOff(levels, bins); });
    // Rows queued behind a busy lock are written as soon as it is free, not
    // only at the next spectrum (seconds away with long FFTs).
    if (!pending_.empty()) {
        std::unique_lock<GraphLock> hold(historyLock(), std::try_to_lock);
        if (hold.owns_lock()) drainPendingLocked();
    }
}

void Analyzer::handOff(const double* levels, int32_t count) {
    // Reduced to the history's columns, each by its loudest bin, before the
    // lock is taken: the lock is held for writing the row (twice) and any
    // queued before it, whatever the history's size. The row lives on the
    // stack: nothing is allocated.
    double row[DataSet::kColumns];
    const bool reduced = reduceToColumns(levels, count, row);
    const double* newest = reduced ? row : nullptr;
    // Only tried: a busy lock (a frame's copy, a writer, a holder pre-empted
    // by the scheduler) never makes the processing thread wait. The row
    // then waits in the queue instead.
    const uint64_t tried = timeStamp();
    std::unique_lock<GraphLock> hold(historyLock(), std::try_to_lock);
    noteWait(timeStamp() - tried);
    if (!hold.owns_lock()) {
        deferRow(newest);
        return;
    }
    drainPendingLocked();
    DataSet* history = dataSet_;
    if (!history || history->rows <= 0 || !history->values) return;
    // Every row one frame older and the oldest dropped, without moving the
    // history.
    history->pushRow(newest);
}

void Analyzer::deferRow(const double* row) {
    // A rebuild or fill since the queued rows were made leaves them without
    // a history: they go. The generation read here may be one step behind a
    // rebuild holding the lock right now; such a row is dropped at the drain.
    const uint32_t generation = historyGeneration_.load();
    if (pending_.empty() || pendingGeneration_ != generation) {
        pending_.clear();
        pendingGeneration_ = generation;
    }
    pending_.push(row);
    deferredRows_.store(deferredRows_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Analyzer::drainPendingLocked() {
    if (pending_.empty()) return;
    DataSet* history = dataSet_;
    const bool usable = history && history->rows > 0 && history->values;
    if (usable && pendingGeneration_ == historyGeneration_.load()) {
        pending_.drainInto(*history);
    } else {
        pending_.clear();
    }
}

void Analyzer::noteWait(uint64_t ticks) {
    const uint32_t n = handOffs.load(std::memory_order_relaxed);
    handOffWaitTicks[n % kWaitRing].store(static_cast<uint32_t>(std::min<uint64_t>(ticks, UINT32_MAX)),
                                          std::memory_order_relaxed);
    handOffs.store(n + 1, std::memory_order_release);
}

// --- read access ---

int32_t Analyzer::blockSize() const { return blockSize_; }
int32_t Analyzer::sampleRate() const { return sampleRate_; }
int32_t Analyzer::fftLength() const { return fftLength_; }
int32_t Analyzer::binCount() const { return binCount_; }
int32_t Analyzer::historyRows() const { return historyRows_; }
double Analyzer::fullScale() const { return fullScale_; }
double Analyzer::inputScale() const { return inputScale_; }
DataSet* Analyzer::dataSet() const { return dataSet_; }
const int32_t* Analyzer::fftLengthChoices() const { return params_.fftLengthChoices(); }
int32_t Analyzer::autoscale() const { return params_.autoscale(); }

double Analyzer::zMin() const { return params_.zMin(); }
double Analyzer::zMax() const { return params_.zMax(); }

// --- the parameter slots ---

int32_t Analyzer::getParameter(int32_t index, void* out) { return params_.getParameter(index, out); }
void Analyzer::setParameter(int32_t index, void* value) { params_.setParameter(index, value); }
void Analyzer::setParameterWithoutWriteBack(int32_t index, const void* value) {
    params_.setParameterWithoutWriteBack(index, value);
}
int32_t Analyzer::stepParameter(int32_t a, int32_t b, int32_t index, double* value) {
    return params_.stepParameter(a, b, index, value);
}
void Analyzer::registerParameters() { params_.registerParameters(); }
void Analyzer::autoscaleStep() { params_.autoscaleStep(); }

int32_t Analyzer::copyLevels(double* out, int32_t capacity) const {
    const SpectrumKernel* kernel = kernel_.load();
    if (!kernel) return 0;
    const int32_t bins = kernel->binCount();
    std::copy(kernel->levels(), kernel->levels() + std::min(bins, capacity), out);
    return bins;
}

int32_t Analyzer::frameFill() const {
    const SpectrumKernel* kernel = kernel_.load();
    return kernel ? kernel->frameFill() : 0;
}

int32_t Analyzer::blockPos() const {
    const SpectrumKernel* kernel = kernel_.load();
    return kernel ? kernel->blockPos() : 0;
}

int64_t Analyzer::framesAnalysed() const {
    const SpectrumKernel* kernel = kernel_.load();
    return kernel ? kernel->framesAnalysed() : 0;
}

}  // namespace tamrisk
