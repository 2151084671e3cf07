// One instance of the LV2 plug-in: the ports, the block path, the
// parameter changes through the host's worker and the view the state
// keeps.
//
// Threads (LV2's classes):
//   run, workResponse                  the audio thread
//   work                               the host's worker (or inside run, when the host runs work at once)
//   construction, activate, state      the instantiation class, never during run
// run allocates nothing and makes no system call: every change that needs
// memory (a new FFT length, the level ticks of "Z Min" and "Z Max", the
// autoscale step) is scheduled and carried out by work.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "analysis/Analyzer.h"
#include "analysis/SilentHostLink.h"
#include "graph3d/Graph3D.h"
#include "lv2/PortTable.h"

namespace tamrisk::lv2 {

class Instance {
public:
    // Null when the host's rate is unusable or memory ran out.
    static Instance* create(int32_t channels, double rate, const LV2_Feature* const* features);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void connect(uint32_t port, void* data);
    void activate();
    void run(uint32_t samples);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // For the UI (through instance-access): the analysis, the graph it
    // writes its history into (headless until a UI draws it on its render
    // thread) and the view.
    Analyzer& analyzer() { return *analyzer_; }
    Graph3D& graph() { return *graph_; }
    // One UI draws the graph at a time: the graph's camera and GL state
    // belong to one render thread. A UI claims it and gives it back.
    bool claimGraph() {
        bool expected = false;
        return graphClaimed_.compare_exchange_strong(expected, true);
    }
    void releaseGraph() { graphClaimed_.store(false); }
    std::atomic<double> azimuth{kDefaultAzimuth};
    std::atomic<double> elevation{kDefaultElevation};
    std::atomic<double> zoom{kDefaultZoom};

private:
    Instance(int32_t channels, int32_t rate);

    // A job for the worker: a control's new value, or the autoscale step.
    struct Job {
        int32_t paramIndex;  // kAutoscaleStepJob for the step
        double value;
    };
    static constexpr int32_t kAutoscaleStepJob = -1;

    void apply(int32_t paramIndex, double value);
    void requestChanges();
    void analyse(uint32_t samples);

    // Samples handed to the analysis at a time, converted into scratch_.
    static constexpr int32_t kChunk = 256;

    const int32_t channels_;
    const int32_t rate_;
    SilentHostLink host_;
    // Declared before the analysis, which writes into it: it goes last.
    std::unique_ptr<Graph3D> graph_;
    std::unique_ptr<Analyzer> analyzer_;
    std::atomic<bool> graphClaimed_{false};
    LV2_Worker_Schedule* schedule_ = nullptr;
    LV2_URID_Map* map_ = nullptr;
    LV2_URID doubleType_ = 0;
    LV2_URID keyAzimuth_ = 0;
    LV2_URID keyElevation_ = 0;
    LV2_URID keyZoom_ = 0;

    const float* in_[2] = {nullptr, nullptr};
    float* out_[2] = {nullptr, nullptr};
    const float* controls_[kParamTableSize] = {};
    float* analysedLength_ = nullptr;
    // Per control, the value last carried out or handed to the worker.
    double requested_[kParamTableSize] = {};
    // Samples since the last autoscale step; the step runs every tenth of
    // a second, as the dialog's timer runs it.
    int64_t sinceStep_ = 0;
    double scratch_[kChunk] = {};
};

}  // namespace tamrisk::lv2
