// The state the host saves beside the control ports: the view (azimuth,
// elevation, zoom), each a double of its own key, so that a session
// reopens with the waterfall turned as it was left.
#include <cmath>
#include <cstring>

#include <lv2/atom/atom.h>

#include "graph3d/Graph3D.h"
#include "lv2/Instance.h"

namespace tamrisk::lv2 {

namespace {

// A restored angle or zoom the graph can show; anything else (another
// type, NaN, beyond what dragging and the wheel reach) leaves the view as
// it is.
bool retrieveDouble(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, LV2_URID key, LV2_URID type,
                    double low, double high, double* out) {
    size_t size = 0;
    uint32_t got = 0;
    uint32_t flags = 0;
    const void* value = retrieve(handle, key, &size, &got, &flags);
    if (!value || got != type || size != sizeof(double)) return false;
    double v = 0.0;
    std::memcpy(&v, value, sizeof v);
    if (!(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

}  // namespace

LV2_State_Status Instance::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (!map_) return LV2_STATE_ERR_NO_FEATURE;
    if (!store) return LV2_STATE_ERR_UNKNOWN;
    const double view[3] = {azimuth.load(), elevation.load(), zoom.load()};
    const LV2_URID keys[3] = {keyAzimuth_, keyElevation_, keyZoom_};
    for (int i = 0; i < 3; ++i) {
        const LV2_State_Status status = store(handle, keys[i], &view[i], sizeof(double), doubleType_,
                                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS) return status;
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Instance::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    if (!map_) return LV2_STATE_ERR_NO_FEATURE;
    if (!retrieve) return LV2_STATE_ERR_UNKNOWN;
    double v = 0.0;
    if (retrieveDouble(retrieve, handle, keyAzimuth_, doubleType_, -kPi, kPi, &v)) azimuth.store(v);
    if (retrieveDouble(retrieve, handle, keyElevation_, doubleType_, -kHalfPi, kHalfPi, &v)) elevation.store(v);
    if (retrieveDouble(retrieve, handle, keyZoom_, doubleType_, 0.001, 5.0, &v)) zoom.store(v);
    return LV2_STATE_SUCCESS;
}

}  // namespace tamrisk::lv2
