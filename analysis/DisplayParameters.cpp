// The display parameters: get, set, step, registration and autoscale.
//
// zMin, zMax, autoscale and the axis ranges are read and written under the
// history lock (the graph's lock); the host is told about a change only
// after the lock is released.
#include "analysis/DisplayParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "analysis/Analyzer.h"
#include "analysis/GraphBinding.h"
#include "analysis/HostLink.h"
#include "protocol/HostProtocol.h"
#include "analysis/ParamDescriptor.h"
#include "analysis/ParamTable.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "platform/Dsp.h"

namespace tamrisk {

namespace {

constexpr double kFrequencyAxisStart = 20.0;

// The top of the frequency axis for a rate: its Nyquist frequency, but
// never below the axis's start. Below 40 Hz (a rate of 0 or a negative one
// included) half the rate would make a range the graph refuses; the graph
// would keep the range it had while parameter 1 reported the refused one.
double frequencyAxisTop(int32_t rate, double freqMin) { return std::max(rate * 0.5, freqMin); }

template <class T>
T readValue(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

DisplayParameters::LevelTickArrays::LevelTickArrays()
    : own(new double[kMostLevelTicks]), graph(new double[kMostLevelTicks]) {}

DisplayParameters::DisplayParameters(Analyzer& engine, GraphBinding& binding, HostLink& host, int32_t sampleRate,
                                     bool format32)
    : engine_(engine), binding_(binding), host_(host) {
    autoscale_ = kInitialAutoscale;
    zMin_ = format32 ? kInitialZMin32Bit : kInitialZMin;
    zMax_ = kInitialZMax;
    const double ranges[6] = {0.0, 5.0, kFrequencyAxisStart,
                              frequencyAxisTop(sampleRate, kFrequencyAxisStart), zMin_, 0.0};
    std::copy(ranges, ranges + 6, axisRanges_);

    // Time ticks up to, not including, the end of the time range.
    timeTickCount_ = timeTicksFor(axisRanges_[1]);
    timeTicks_.reset(new double[static_cast<size_t>(timeTickCount_)]);
    for (int32_t i = 0; i < timeTickCount_; ++i) timeTicks_[i] = i;

    levelTickCount_ = levelTicksFor(zMin_, zMax_);
    levelTicks_.reset(new double[kMostLevelTicks]);
    for (int32_t j = 0; j < levelTickCount_; ++j) levelTicks_[j] = zMin_ + kLevelStep * j;
}

// --- for the engine ---

void DisplayParameters::setFrequencyTopLocked(int32_t rate) { axisRanges_[3] = frequencyAxisTop(rate, axisRanges_[2]); }

void DisplayParameters::copyTicksLocked(double* time, double* level) const {
    std::copy(timeTicks_.get(), timeTicks_.get() + timeTickCount_, time);
    std::copy(levelTicks_.get(), levelTicks_.get() + levelTickCount_, level);
}

void DisplayParameters::releaseTicksLocked(std::unique_ptr<double[]>& time, std::unique_ptr<double[]>& level) {
    level = std::move(levelTicks_);
    time = std::move(timeTicks_);
    levelTickCount_ = 0;
    timeTickCount_ = 0;
}

const int32_t* DisplayParameters::fftLengthChoices() const { return fftLengthChoices_; }
int32_t DisplayParameters::autoscale() const { return autoscale_; }

double DisplayParameters::zMin() const {
    std::lock_guard<GraphLock> hold(binding_.lock());
    return zMin_;
}

double DisplayParameters::zMax() const {
    std::lock_guard<GraphLock> hold(binding_.lock());
    return zMax_;
}

// --- get, set, step ---

int32_t DisplayParameters::getParameter(int32_t index, void* out) {
    if (!out) return 0;
    if (index == kParamFftLength) {
        const int32_t v = engine_.fftLength();
        std::memcpy(out, &v, sizeof v);
        return 1;
    }
    if (index == kParamAutoscale) {
        const int32_t v = autoscale_;
        std::memcpy(out, &v, sizeof v);
        return 1;
    }
    if (index != kParamAxisRanges && index != kParamZMin && index != kParamZMax) return 0;
    std::lock_guard<GraphLock> hold(binding_.lock());
    if (index == kParamAxisRanges) {
        std::memcpy(out, axisRanges_, sizeof axisRanges_);
    } else {
        const double v = index == kParamZMin ? zMin_ : zMax_;
        std::memcpy(out, &v, sizeof v);
    }
    return 1;
}

void DisplayParameters::setParameterWithoutWriteBack(int32_t index, const void* value) {
    if (!value) return;
    try {
        switch (index) {
            case kParamFftLength: engine_.changeFftLength(readValue<int32_t>(value)); break;
            case kParamAxisRanges: setAxisRanges(static_cast<const double*>(value), nullptr); break;
            case kParamZMin: setZMin(readValue<double>(value)); break;
            case kParamZMax: setZMax(readValue<double>(value)); break;
            case kParamAutoscale: setAutoscale(readValue<int32_t>(value)); break;
            default: break;
        }
    } catch (const std::bad_alloc&) {
        // Every setter makes its new state before it changes anything.
    }
}

void DisplayParameters::setParameter(int32_t index, void* value) {
    if (index == kParamAxisRanges && value) {
        setAxisRanges(static_cast<const double*>(value), static_cast<double*>(value));
        return;
    }
    setParameterWithoutWriteBack(index, value);
}

int32_t DisplayParameters::stepParameter(int32_t a, int32_t b, int32_t index, double* value) {
    if (a != kStepQueryA || b != kStepQueryB || (index != kParamZMin && index != kParamZMax) || !value) return 0;
    const double s = *value;
    if (std::isnan(s)) return 0;
    double current;
    {
        std::lock_guard<GraphLock> hold(binding_.lock());
        current = index == kParamZMin ? zMin_ : zMax_;
    }
    // The answer is the neighbouring value; setZMin/setZMax clamp and round
    // it when the host sets it.
    double result = s > 0 ? current + kLevelStep : s < 0 ? current - kLevelStep : 0.0;
    if (std::fabs(result) < 1e-06) result = 0.0;
    *value = result;
    return 1;
}

// --- the setters ---

void DisplayParameters::setAxisRanges(const double* values, double* writeBack) {
    double proposed[6];
    std::memcpy(proposed, values, sizeof proposed);
    double next[6];
    bool raised[6] = {};
    {
        std::lock_guard<GraphLock> hold(binding_.lock());
        std::copy(axisRanges_, axisRanges_ + 6, next);
        bool changed = false;
        for (int32_t lo = 0; lo < 6; lo += 2) {
            const int32_t hi = lo + 1;
            if (proposed[lo] != next[lo]) {
                next[lo] = proposed[lo];
                changed = true;
            }
            if (proposed[hi] != next[hi]) {
                next[hi] = proposed[hi];
                if (next[hi] < next[lo]) {
                    next[hi] = next[lo];
                    raised[hi] = true;
                }
                changed = true;
            }
        }
        if (!changed) return;
        // Ranges the graph would refuse (a minimum above its maximum, a NaN,
        // an infinite or overflowing range) are refused whole, so the stored
        // ranges always match the graph's.
        for (int32_t lo = 0; lo < 6; lo += 2) {
            if (!dataLimitsUsable(next[lo], next[lo + 1])) return;
        }
        std::copy(next, next + 6, axisRanges_);
        binding_.showLimitsLocked(axisRanges_);
    }
    if (writeBack) {
        for (int32_t i = 0; i < 6; ++i) {
            if (raised[i]) writeBack[i] = next[i];
        }
    }
    host_.parameterChanged(kParamAxisRanges);
}

void DisplayParameters::setZMin(double v) {
    if (std::isnan(v)) return;
    LevelTickArrays ticks;
    {
        std::lock_guard<GraphLock> hold(binding_.lock());
        if (v == zMin_) return;
        if (v > zMax_ - kLevelStep) v = zMax_ - kLevelStep;
        if (v < kLevelBottom) v = kLevelBottom;
        v = roundToLevelStep(v);
        zMin_ = v;
        axisRanges_[4] = v;
        binding_.showLimitsLocked(axisRanges_);
        rebuildLevelTicksLocked(ticks);
    }
    host_.parameterChanged(kParamZMin);
}

void DisplayParameters::setZMax(double v) {
    if (std::isnan(v)) return;
    LevelTickArrays ticks;
    {
        std::lock_guard<GraphLock> hold(binding_.lock());
        if (v == zMax_) return;
        if (v > kLevelTop) v = kLevelTop;
        if (v < zMin_ + kLevelStep) v = zMin_ + kLevelStep;
        v = roundToLevelStep(v);
        zMax_ = v;
        axisRanges_[5] = v;
        binding_.showLimitsLocked(axisRanges_);
        rebuildLevelTicksLocked(ticks);
    }
    host_.parameterChanged(kParamZMax);
}

void DisplayParameters::setAutoscale(int32_t v) {
    {
        std::lock_guard<GraphLock> hold(binding_.lock());
        if (v == autoscale_) return;
        autoscale_ = v;
        if (v != 0) {
            // The seed range the autoscale step widens from; the axes and
            // ticks follow at the first step.
            zMin_ = kAutoscaleSeedZMin;
            zMax_ = kAutoscaleSeedZMax;
        }
    }
    // The level parameters are the user's only while Autoscale is off.
    host_.setParameterEnabled(kParamZMin, v != 1);
    host_.setParameterEnabled(kParamZMax, v != 1);
    host_.parameterChanged(kParamAutoscale);
}

void DisplayParameters::rebuildLevelTicksLocked(LevelTickArrays& arrays) {
    const int32_t count = levelTicksFor(zMin_, zMax_);
    for (int32_t i = 0; i < count; ++i) {
        arrays.own[i] = zMin_ + kLevelStep * i;
        arrays.graph[i] = arrays.own[i];
    }
    arrays.replacedOwn = std::move(levelTicks_);
    levelTicks_ = std::move(arrays.own);
    levelTickCount_ = count;
    arrays.replacedGraph = binding_.replaceLevelTicksLocked(std::move(arrays.graph), count);
}

void DisplayParameters::autoscaleStep() {
    if (autoscale_ == 0) return;
    double lowest = 0.0;
    double highest = 0.0;
    double zMinNow = 0.0;
    {
        std::lock_guard<GraphLock> hold(binding_.lock());
        const DataSet* history = engine_.dataSet();
        if (!history || history->rows <= 0 || !history->values) return;
        // Row 0: the newest spectrum.
        dsp::minMax(history->values, history->cols, &lowest, &highest);
        zMinNow = zMin_;
    }
    try {
        if (lowest < zMinNow) setZMin(lowest);
        if (highest > zMax()) setZMax(highest);
    } catch (const std::bad_alloc&) {
        // The range widens at a later tick.
    }
}

// --- registration ---

void DisplayParameters::registerParameters() {
    // The records only need to live for the registration calls; the list's
    // value cells are this object's own.
    RegistrationRecords records;
    buildRegistrationRecords(records, fftLengthChoices_);
    for (ParamDescriptor& d : records.params) host_.registerParameter(&d);
}

}  // namespace tamrisk
