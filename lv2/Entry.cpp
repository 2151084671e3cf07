// The bundle's entry point: one descriptor per variant, whose functions
// forward to the instance and keep every exception inside the library.
#include <cstring>

#include <lv2/core/lv2.h>

#include "lv2/Instance.h"

namespace tamrisk::lv2 {

namespace {

// Sound only because instantiate returns exactly the Instance pointer that create() made; the host
// hands it back untouched as a void pointer.
Instance* self(LV2_Handle handle) { return static_cast<Instance*>(handle); }

// The channel count is fixed by the template argument, so each descriptor carries its own function
// and its first argument goes unread. A null from create() reaches the host as a failed
// instantiation.
template <int32_t Channels>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    return Instance::create(Channels, rate, features);
}

void connectPort(LV2_Handle h, uint32_t port, void* data) { self(h)->connect(port, data); }
void activate(LV2_Handle h) { self(h)->activate(); }
void run(LV2_Handle h, uint32_t samples) { self(h)->run(samples); }
// Nothing is torn down here: a later activate() sets the autoscale sample count to zero and calls
// the analysis's start() again.
void deactivate(LV2_Handle) {}
// Ends the ownership the host received when create() released its unique_ptr.
void cleanup(LV2_Handle h) { delete self(h); }

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    return self(h)->work(respond, handle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
    return self(h)->workResponse(size, data);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
    return self(h)->save(store, handle);
}
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
    return self(h)->restore(retrieve, handle);
}

const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};
const LV2_State_Interface kState = {save, restore};

// URIs are compared by content, since the host passes its own string. Null tells it that an
// extension is not offered.
const void* extensionData(const char* uri) {
    if (!uri) return nullptr;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
    return nullptr;
}

const LV2_Descriptor kDescriptors[kVariantCount] = {
    {kVariants[0].uri, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kVariants[1].uri, instantiate<2>, connectPort, activate, run, deactivate, cleanup, extensionData},
};
// Swapped rows would pair the stereo URI with mono ports, whose first output is port 1 instead of
// 2.
static_assert(kVariants[0].channels == 1 && kVariants[1].channels == 2, "the descriptors follow the variants");

}  // namespace

}  // namespace tamrisk::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // Hosts count up from 0 until they get null, here at index 2.
    if (index >= static_cast<uint32_t>(tamrisk::lv2::kVariantCount)) return nullptr;
    return &tamrisk::lv2::kDescriptors[index];
}
