// The LV2 instance: set-up, the block path and the worker's jobs.
#include "lv2/Instance.h"

#include <cmath>
#include <cstring>
#include <new>

#include <lv2/atom/atom.h>

namespace tamrisk::lv2 {

namespace {

const void* feature(const LV2_Feature* const* features, const char* uri) {
    if (!features) return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f) {
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    }
    return nullptr;
}

}  // namespace

Instance::Instance(int32_t channels, int32_t rate) : channels_(channels), rate_(rate) {
    graph_ = std::make_unique<Graph3D>("Tamrisk3D", kGraphWidth, kGraphHeight);
    analyzer_ = std::make_unique<Analyzer>(host_, kChunk, rate, kSampleFormat);
    for (int32_t row = 0; row < kParamTableSize; ++row) requested_[row] = controlRange(kParamTable[row].index).initial;
}

Instance::~Instance() {
    if (!analyzer_) return;
    analyzer_->releaseFft();
    // The host closed the UI before this (instance-access asks it to): no
    // render thread draws the graph any more.
    analyzer_->detachGraph();
    analyzer_->releaseHistory();
}

Instance* Instance::create(int32_t channels, double rate, const LV2_Feature* const* features) {
    // The analysis counts in whole samples per second; rates beyond what
    // an int holds are not audio.
    if (!(rate >= 1.0 && rate <= 2147483647.0)) return nullptr;
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    if (map && !map->map) map = nullptr;
    try {
        std::unique_ptr<Instance> self(new Instance(channels, static_cast<int32_t>(std::lround(rate))));
        // Attached before the audio starts, as the Havrix plug-in attaches
        // its window's graph: the analysis's lock is the graph's from the
        // first block on, and a UI opened later only draws it.
        if (!self->analyzer_->attachGraph(self->graph_.get()) || !self->analyzer_->setupFft()) return nullptr;
        self->schedule_ = static_cast<LV2_Worker_Schedule*>(const_cast<void*>(feature(features, LV2_WORKER__schedule)));
        if (self->schedule_ && !self->schedule_->schedule_work) self->schedule_ = nullptr;
        // Without URIDs (lv2apply gives none) there is no state to keep.
        if (map) {
            self->map_ = map;
            self->doubleType_ = map->map(map->handle, LV2_ATOM__Double);
            self->keyAzimuth_ = map->map(map->handle, kStateAzimuth);
            self->keyElevation_ = map->map(map->handle, kStateElevation);
            self->keyZoom_ = map->map(map->handle, kStateZoom);
        }
        return self.release();
    } catch (...) {
        return nullptr;
    }
}

void Instance::connect(uint32_t port, void* data) {
    const auto p = static_cast<int32_t>(port);
    for (int32_t c = 0; c < channels_; ++c) {
        if (p == audioInPort(c)) in_[c] = static_cast<const float*>(data);
        if (p == audioOutPort(channels_, c)) out_[c] = static_cast<float*>(data);
    }
    for (int32_t row = 0; row < kParamTableSize; ++row) {
        if (p == controlPort(channels_, row)) controls_[row] = static_cast<const float*>(data);
    }
    if (p == analysedLengthPort(channels_)) analysedLength_ = static_cast<float*>(data);
}

void Instance::apply(int32_t paramIndex, double value) {
    if (paramIndex == kAutoscaleStepJob) {
        analyzer_->autoscaleStep();
        return;
    }
    // The values the parameters take, of the parameter's own type; the
    // analysis clamps and rounds them as it does the Havrix host's.
    if (paramIndex == kParamFftLength || paramIndex == kParamAutoscale) {
        int32_t v = 0;
        if (paramIndex == kParamFftLength) {
            v = fftLengthFor(static_cast<int32_t>(std::fmin(std::fmax(value, 0.0), 1e9)));
        } else {
            v = value >= 0.5 ? 1 : 0;
        }
        analyzer_->setParameterWithoutWriteBack(paramIndex, &v);
    } else {
        analyzer_->setParameterWithoutWriteBack(paramIndex, &value);
    }
}

void Instance::activate() {
    // A host without the worker gets the controls' values here, before
    // the audio starts, and keeps them.
    try {
        for (int32_t row = 0; row < kParamTableSize; ++row) {
            if (!controls_[row]) continue;
            const double v = *controls_[row];
            if (std::isnan(v) || v == requested_[row]) continue;
            apply(kParamTable[row].index, v);
            requested_[row] = v;
        }
        analyzer_->start();
    } catch (...) {
        // The analysis goes on as it was.
    }
    sinceStep_ = 0;
}

void Instance::requestChanges() {
    if (!schedule_) return;
    for (int32_t row = 0; row < kParamTableSize; ++row) {
        if (!controls_[row]) continue;
        const double v = *controls_[row];
        if (std::isnan(v) || v == requested_[row]) continue;
        const Job job{kParamTable[row].index, v};
        // A full queue leaves the change for the next cycle.
        if (schedule_->schedule_work(schedule_->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) requested_[row] = v;
    }
}

void Instance::analyse(uint32_t samples) {
    const float* left = in_[0];
    const float* right = channels_ > 1 ? in_[1] : nullptr;
    if (!left || (channels_ > 1 && !right)) return;
    uint32_t done = 0;
    while (done < samples) {
        const auto n = static_cast<int32_t>(std::min<uint32_t>(samples - done, kChunk));
        if (right) {
            for (int32_t i = 0; i < n; ++i)
                scratch_[i] = (static_cast<double>(left[done + i]) + right[done + i]) / 2.0 * kSampleScale;
        } else {
            for (int32_t i = 0; i < n; ++i) scratch_[i] = static_cast<double>(left[done + i]) * kSampleScale;
        }
        analyzer_->processBlock(scratch_, n, nullptr, 0);
        done += static_cast<uint32_t>(n);
    }
}

void Instance::run(uint32_t samples) {
    // The pass-through first, exactly: a float copy (or nothing, in place).
    for (int32_t c = 0; c < channels_; ++c) {
        if (in_[c] && out_[c] && in_[c] != out_[c]) std::memmove(out_[c], in_[c], sizeof(float) * samples);
    }
    requestChanges();
    analyse(samples);
    if (analysedLength_) *analysedLength_ = static_cast<float>(analyzer_->fftLength());
    if (schedule_ && requested_[rowOf(kParamAutoscale)] != 0.0) {
        sinceStep_ += samples;
        if (sinceStep_ * 10 >= rate_) {
            const Job job{kAutoscaleStepJob, 0.0};
            if (schedule_->schedule_work(schedule_->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) sinceStep_ = 0;
        }
    }
}

LV2_Worker_Status Instance::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                 uint32_t size, const void* data) {
    if (size != sizeof(Job) || !data) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    try {
        apply(job.paramIndex, job.value);
    } catch (...) {
        // Out of memory: the analysis keeps its state; the control's next
        // change tries again.
    }
    if (respond) respond(handle, sizeof job, &job);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Instance::workResponse(uint32_t size, const void*) {
    // The analysis already runs with the change: the worker published it
    // with one exchange, and the blocks before it analysed as before.
    return size == sizeof(Job) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_UNKNOWN;
}

}  // namespace tamrisk::lv2
