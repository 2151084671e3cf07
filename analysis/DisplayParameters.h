// The display parameters of one plug-in instance, as the host sees them:
// "Z Min", "Z Max", "Autoscale", "FFT len " and the six axis ranges, with
// the time and level ticks that follow from them. They read the engine's
// FFT length and history and ask it for a new FFT length; they write into
// the graph only through the binding.
//
// zMin, zMax, autoscale, the axis ranges and the ticks are guarded by the
// binding's lock (the history lock); the host is told of a change after it
// is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/ParamTable.h"

namespace tamrisk {

class Analyzer;
class GraphBinding;
class HostLink;

class DisplayParameters {
public:
    // The initial values for the host's sample rate and sample format.
    // Throws std::bad_alloc; nothing leaks then.
    DisplayParameters(Analyzer& engine, GraphBinding& binding, HostLink& host, int32_t sampleRate, bool format32);
    DisplayParameters(const DisplayParameters&) = delete;
    DisplayParameters& operator=(const DisplayParameters&) = delete;

    // The parameter slots (see Analyzer).
    int32_t getParameter(int32_t index, void* out);
    void setParameter(int32_t index, void* value);
    void setParameterWithoutWriteBack(int32_t index, const void* value);
    int32_t stepParameter(int32_t a, int32_t b, int32_t index, double* value);
    void registerParameters();
    void autoscaleStep();

    int32_t autoscale() const;  // read without the lock by the dialog timer
    double zMin() const;
    double zMax() const;
    const int32_t* fftLengthChoices() const;

    // --- for the engine; the caller holds the binding's lock ---
    double zMinLocked() const { return zMin_; }
    const double* axisRangesLocked() const { return axisRanges_; }
    // The frequency axis ends at the Nyquist frequency of a new rate.
    void setFrequencyTopLocked(int32_t rate);
    // Set-up, before other threads run: the tick counts, and copies of the
    // ticks into arrays of at least that many (level: kMostLevelTicks).
    int32_t timeTickCount() const { return timeTickCount_; }
    int32_t levelTickCount() const { return levelTickCount_; }
    void copyTicksLocked(double* time, double* level) const;
    // Destruction: the tick arrays, handed out to be freed after the lock.
    void releaseTicksLocked(std::unique_ptr<double[]>& time, std::unique_ptr<double[]>& level);

private:
    // Level-tick storage made before the lock is taken; the arrays replaced
    // under the lock are freed with this object, after release.
    struct LevelTickArrays {
        LevelTickArrays();
        std::unique_ptr<double[]> own;    // becomes levelTicks
        std::unique_ptr<double[]> graph;  // the graph's copy
        std::unique_ptr<double[]> replacedOwn;
        std::unique_ptr<double[]> replacedGraph;
    };

    void setAxisRanges(const double* values, double* writeBack);
    void setZMin(double v);
    void setZMax(double v);
    void setAutoscale(int32_t v);
    void rebuildLevelTicksLocked(LevelTickArrays& arrays);

    Analyzer& engine_;
    GraphBinding& binding_;
    HostLink& host_;

    // axisRanges: timeMin, timeMax, freqMin, freqMax, levelMin, levelMax.
    double axisRanges_[6] = {};
    double zMin_ = kInitialZMin;
    double zMax_ = kInitialZMax;
    std::unique_ptr<double[]> levelTicks_;
    int32_t levelTickCount_ = 0;
    std::unique_ptr<double[]> timeTicks_;
    int32_t timeTickCount_ = 0;
    // The value cells of the "FFT len " list; the host keeps their
    // addresses, so they live in this object.
    static_assert(kFftLengthChoiceCount == 4, "");
    int32_t fftLengthChoices_[4] = {kFftLengthChoices[0], kFftLengthChoices[1],
                                    kFftLengthChoices[2], kFftLengthChoices[3]};
    std::atomic<int32_t> autoscale_{0};  // written under the lock
};

}  // namespace tamrisk
