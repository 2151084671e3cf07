// The analysis's host link where there is no host to tell anything: the
// render tool, the LV2 plug-in (its controls are the host's own ports, and
// it has neither registration nor an output pin to resize), the fuzzer and
// the benchmarks. Parameter notices go nowhere.
#pragma once

#include "analysis/HostLink.h"

namespace tamrisk {

class SilentHostLink final : public HostLink {
public:
    void parameterChanged(int32_t) override {}
    void setParameterEnabled(int32_t, bool) override {}
    void setOutputPinSize(int32_t) override {}
    void registerParameter(void*) override {}
};

}  // namespace tamrisk
