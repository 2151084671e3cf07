// The spectrum analysis and the display parameters of one plug-in instance.
//
// Threads:
//   processBlock                      the host's processing thread only
//   start, autoscaleStep, construction and destruction   the dialog thread
//   parameters, setSampleRate, setBlockSize              any host thread
// A rebuild (FFT length, start, sample rate) never overlaps a running
// processBlock, and processBlock never waits for one.
#pragma once

#include <cstdint>

namespace tamrisk {

struct Graph3D;
struct DataSet;
class HostLink;

class Analyzer {
public:
    // Construction steps 4-6 and 9-10 of the plug-in: defaults from the
    // host's answers. formatAnswer is the result of request 17 (2 selects
    // the 32-bit scale). Throws std::bad_alloc; nothing leaks then.
    Analyzer(HostLink& host, int32_t blockSize, int32_t sampleRate, int32_t formatAnswer);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // Construction step 12: units, tick lists, axis flags and ranges of the
    // graph, under its lock. The graph must outlive the analyzer's use of it
    // (detachGraph before the graph is destroyed).
    void attachGraph(Graph3D* graph);
    // Construction step 13: buffers, FFT and history. False when memory ran
    // out (the plug-in then gives up construction).
    bool setupFft();
    // Destruction steps 1 and 2: FFT state, level and time ticks.
    void releaseFft();
    // Destruction step 4, after the graph is gone: the history.
    void releaseHistory();
    void detachGraph();

    // Slot 3 body without the record unpacking. Copies min(inCount, outCount)
    // samples to out (when out is not null) and analyses up to
    // min(inCount, blockSize) samples. Real-time safe.
    void processBlock(const double* in, int32_t inCount, double* out, int32_t outCount);

    void start();  // the analysis reset of start
    void setSampleRate(int32_t rate, int32_t selector);
    void setBlockSize(int32_t size, int32_t selector);

    // Parameter slots.
    int32_t getParameter(int32_t index, void* out);
    void setParameter(int32_t index, const void* value);
    int32_t stepParameter(int32_t a, int32_t b, int32_t index, double* value);
    void registerParameters();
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

private:
    // The fields of the analysis (block size ... data set), the FFT state
    // and the fftLengthChoices cells live here, inside the plug-in object
    // that holds the Analyzer as a member.
};

}  // namespace tamrisk
