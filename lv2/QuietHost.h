// The analysis's host link in an LV2 host: there is no host to ask. The
// notices of changed parameters are dropped (the controls are the host's
// own, and LV2 has no way to change an input port from the plug-in), and
// there is neither registration nor an output pin to resize.
#pragma once

#include "analysis/HostLink.h"

namespace tamrisk::lv2 {

class QuietHost final : public HostLink {
public:
    void parameterChanged(int32_t) override {}
    void setParameterEnabled(int32_t, bool) override {}
    void setOutputPinSize(int32_t) override {}
    void registerParameter(void*) override {}
};

}  // namespace tamrisk::lv2
