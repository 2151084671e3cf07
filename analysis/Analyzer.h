// The spectrum analysis of one plug-in instance, the engine: the block
// path, the kernel swap and the hand-off into the history, and the rebuilds
// that make them anew. It is also the face the plug-in calls: the
// parameter slots go to its DisplayParameters, and every write into the
// graph to its GraphBinding.
//
// Threads:
//   processBlock                      the host's processing thread only (one
//                                     call at a time; debug builds stop at two)
//   start, autoscaleStep, construction and destruction   the dialog thread
//   parameters, setSampleRate, setBlockSize              any host thread
// A rebuild (FFT length, start, sample rate) never overlaps a running
// processBlock, and processBlock never waits for one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "analysis/DisplayParameters.h"
#include "analysis/GraphBinding.h"
#include "analysis/ParamTable.h"
#include "analysis/PendingRows.h"
#include "analysis/SpectrumKernel.h"
#include "platform/Lock.h"

namespace tamrisk {

struct Graph3D;
struct DataSet;
class HostLink;

class Analyzer {
public:
    // The analysis defaults, made from the host's first three answers:
    // smoothing, FFT length and bin count, autoscale off, the full scale and
    // "Z Min" of the sample format, the six axis ranges, and the time and
    // level tick values. formatAnswer is the host's answer to
    // kRequestSampleFormat (2 selects the 32-bit scale). Throws std::bad_alloc; nothing leaks then.
    Analyzer(HostLink& host, int32_t blockSize, int32_t sampleRate, int32_t formatAnswer);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // Once the plug-in's graph exists: units, tick lists, axis flags and
    // ranges of the graph, under its lock. The graph must outlive the
    // analyzer's use of it (detachGraph before the graph is destroyed).
    // False when memory ran out before the graph was touched: a graph
    // without its axes would show nothing, so the plug-in then gives up
    // construction.
    bool attachGraph(Graph3D* graph);
    // The last step of the plug-in's construction: buffers, FFT and
    // history. False when memory ran out (the plug-in then gives up
    // construction).
    bool setupFft();
    // First in the plug-in's destruction, while the graph still runs: FFT
    // state, level and time ticks.
    void releaseFft();
    // After the graph is gone (so nothing draws it any more): the history.
    void releaseHistory();
    void detachGraph();

    // Slot 3 body without the record unpacking. Copies min(inCount, outCount)
    // samples to out (when out is not null) and analyses up to
    // min(inCount, blockSize) samples. Real-time safe.
    void processBlock(const double* in, int32_t inCount, double* out, int32_t outCount);

    void start();  // the analysis reset of start

    // The smoothing weight and peak hold of every kernel made from here on:
    // by the next setupFft, start or FFT length. The plug-in never calls
    // it and runs the defaults; tamrisk-render's live view sets its
    // options before its set-up. Not for the processing thread.
    void setSpectrumOptions(const SpectrumOptions& options);
    void setSampleRate(int32_t rate, int32_t selector);
    void setBlockSize(int32_t size, int32_t selector);

    // Parameter slots, answered by the display parameters.
    int32_t getParameter(int32_t index, void* out);
    // value points to the host's value. A raised axis maximum
    // (kParamAxisRanges) is also written back into the host's array.
    void setParameter(int32_t index, void* value);
    // The same for a value that must not be written to: a raised maximum
    // stays the caller's business.
    void setParameterWithoutWriteBack(int32_t index, const void* value);
    int32_t stepParameter(int32_t a, int32_t b, int32_t index, double* value);
    // Registration records for "Z Min", "Z Max", "Autoscale", "FFT len ".
    // Their pointer fields carry addresses only in a 32-bit process; on a
    // 64-bit build (native tests) they are 0.
    void registerParameters();
    // The timer's widening of the level range to the newest spectrum; does
    // nothing while Autoscale is off.
    void autoscaleStep();
    int32_t autoscale() const;  // read without the lock by the dialog timer

    // Read access for the frame, tools and tests.
    int32_t blockSize() const;
    int32_t sampleRate() const;
    int32_t fftLength() const;
    int32_t historyRows() const;
    double fullScale() const;
    double zMin() const;
    double zMax() const;
    DataSet* dataSet() const;  // guarded by the graph lock
    const int32_t* fftLengthChoices() const;
    int32_t binCount() const;
    double inputScale() const;

    // Probes of the processing state for tests and tools. Only while no
    // other thread uses the analyzer.
    int32_t copyLevels(double* out, int32_t capacity) const;  // returns binCount
    int32_t frameFill() const;
    int32_t blockPos() const;
    int64_t framesAnalysed() const;

    // The hand-off when the graph lock is busy: its row is queued and
    // written, in order, by the next hand-off or block that gets the lock.
    // Rows that went through the queue, and rows a full queue gave up (it
    // keeps the newest), since construction; any thread may read them.
    int64_t deferredRows() const { return deferredRows_.load(std::memory_order_relaxed); }
    int64_t droppedRows() const { return pending_.dropped(); }

    // How long each hand-off waited for the graph lock, in the processor's
    // time-stamp counter ticks (0 where it has none): entry n % kWaitRing
    // of the last kWaitRing hand-offs, handOffs the count so far. Written by
    // the processing thread; read by benchmarks.
    static constexpr uint32_t kWaitRing = 256;
    std::atomic<uint32_t> handOffs{0};
    std::atomic<uint32_t> handOffWaitTicks[kWaitRing] = {};

    // Rows of a five-second history: floor(5 rate / length), 0 for a rate
    // of 0 or below, and never more than kMaxHistoryRows.
    static int32_t historyRowsFor(int32_t rate, int32_t length);

    // The most rows a history has: five seconds at 768 kHz, the highest
    // rate audio interfaces offer, with the shortest FFT. That is 4.5 MB of
    // levels, and about as much again in each copy the frame keeps; the
    // rate itself is the host's and has no bound (a 32-bit process could
    // not hold five seconds at hundreds of MHz). Above 768 kHz the history
    // covers less than five seconds.
    static constexpr int32_t kMaxHistoryRows = 5 * 768000 / 1024;

    // The most level ticks the clamps of "Z Min" and "Z Max" allow.
    static constexpr int32_t kMaxLevelTicks = kMostLevelTicks;

    // The engine's part of a new FFT length: a new kernel and history, then
    // the notice and the output pin's new size to the host. For the
    // parameters' "FFT len ".
    void changeFftLength(int32_t v);

private:
    GraphLock& historyLock() const;
    double zMinSnapshot() const;
    // Rebuild helpers; the caller holds rebuildMutex_.
    std::unique_ptr<SpectrumKernel> makeKernel(int32_t length) const;
    std::unique_ptr<DataSet> makeHistory(int32_t rate, int32_t length) const;
    void installKernel(std::unique_ptr<SpectrumKernel> fresh);
    void waitForAudioBlocksBefore();
    // Caller holds the history lock. Attaches fresh, applies the axis
    // ranges, fills it with zMin; returns the data set it replaces.
    std::unique_ptr<DataSet> swapHistoryLocked(std::unique_ptr<DataSet> fresh);
    void fillHistoryLocked();
    void handOff(const double* levels, int32_t count);
    // The processing thread's side of the queue of rows behind a busy lock.
    void deferRow(const double* row);
    void drainPendingLocked();  // caller holds the history lock
    void noteWait(uint64_t ticks);

    HostLink& host_;

    // --- analysis fields ---
    std::atomic<int32_t> blockSize_{0};
    std::atomic<int32_t> sampleRate_{0};
    std::atomic<int32_t> fftLength_{kInitialFftLength};
    std::atomic<int32_t> binCount_{kInitialFftLength / 2 + 1};
    SpectrumOptions spectrumOptions_;  // guarded by rebuildMutex_
    std::atomic<int32_t> historyRows_{0};
    double fullScale_ = 32768.0;
    double inputScale_ = 1.0 / 32768.0;
    DataSet* dataSet_ = nullptr;  // owned; guarded by the history lock

    // frameBuffer, levels, blockPos, frameFill and the FFT (fftSpec and its
    // work memory fftWork) of the current length, used by processBlock
    // alone. A rebuild publishes a new kernel here and frees the old one
    // once no block that could have seen it is still running.
    std::atomic<SpectrumKernel*> kernel_{nullptr};
    // Odd while processBlock is inside a block.
    std::atomic<uint32_t> audioEpoch_{0};
    // Rows the hand-off could not write, for the history of generation
    // pendingGeneration_; both the processing thread's alone.
    PendingRows pending_;
    uint32_t pendingGeneration_ = 0;
    // Steps under the history lock whenever the history is replaced, filled
    // or released: queued rows of an older generation are never written.
    std::atomic<uint32_t> historyGeneration_{0};
    std::atomic<int64_t> deferredRows_{0};
    // Serialises rebuilds among the non-processing threads; never taken by
    // processBlock.
    std::mutex rebuildMutex_;

    // Every write into the graph goes through it; its lock is the history
    // lock.
    GraphBinding binding_;
    DisplayParameters params_;
};

}  // namespace tamrisk
