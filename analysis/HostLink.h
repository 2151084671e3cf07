// What the analysis and the display parameters tell the host. The plug-in
// frame implements it with host requests; tests implement it with fakes.
// Never called with the graph lock held.
#pragma once

#include <cstdint>

namespace tamrisk {

class HostLink {
public:
    // kRequestParameterChanged (index, 0): a parameter changed.
    virtual void parameterChanged(int32_t index) = 0;
    // kRequestParameterUpdate (2, descriptor): the enabled flag of
    // parameter `index`.
    virtual void setParameterEnabled(int32_t index, bool enabled) = 0;
    // kRequestPinDescriptionQuery, then kRequestPinDescriptionUpdate, on
    // pin 1: the output pin now carries `size` values.
    virtual void setOutputPinSize(int32_t size) = 0;
    // kRequestParameterRegistration (1, descriptor): registers one
    // parameter. The descriptor is the 300-byte record; it lives only for
    // the call.
    virtual void registerParameter(void* descriptor) = 0;

protected:
    ~HostLink() = default;
};

}  // namespace tamrisk
