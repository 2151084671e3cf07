// The host's protocol by name: the request codes the plug-in sends through
// the host callback, callback(effect, code, a, b), and the indices by which
// the host and the plug-in name the parameters. The numbers are the host's;
// everything else, the plug-in, the host substitute and the tools, uses
// these names for them.
#pragma once

#include <cstdint>

namespace tamrisk {

// Inline: the names are tamrisk's own, and `using namespace
// tamrisk::protocol` brings in these alone.
inline namespace protocol {

// --- request codes ---

// The base bodies of the slots forwardHost2 and forwardHost3: a and b are
// the slot's own arguments, passed on; the result is returned.
constexpr int32_t kRequestForwardHost2 = 2;
constexpr int32_t kRequestForwardHost3 = 3;
// (pin, PinDescriptor*): the host takes the changed description back.
constexpr int32_t kRequestPinDescriptionUpdate = 7;
// (pin, zero-filled PinDescriptor*): the host fills in its description.
constexpr int32_t kRequestPinDescriptionQuery = 9;
// (what, 1): the result is the block size or the sample rate.
constexpr int32_t kRequestStreamQuery = 11;
// (1, 0): a result of 2 selects the 32-bit sample scale, any other result
// the 16-bit one.
constexpr int32_t kRequestSampleFormat = 17;
// (1, ParamDescriptor*): registers one parameter.
constexpr int32_t kRequestParameterRegistration = 27;
// (index, 0): the parameter-changed notice.
constexpr int32_t kRequestParameterChanged = 29;
// (2, ParamDescriptor*): sets the enabled flag of the parameter whose
// index the record holds.
constexpr int32_t kRequestParameterUpdate = 30;
// (0, 0): the base bodies of the slots requestHost129 and requestHost130;
// the result is returned.
constexpr int32_t kRequestHost129 = 129;
constexpr int32_t kRequestHost130 = 130;

// The first argument of kRequestStreamQuery.
constexpr int32_t kStreamBlockSize = 0;
constexpr int32_t kStreamSampleRate = 1;

// The answers to kRequestSampleFormat: samples scaled to 32-bit or to
// 16-bit integers (the host substitute answers the latter unless told).
constexpr int32_t kSampleFormat32Bit = 2;
constexpr int32_t kSampleFormat16Bit = 1;

// The selector arguments (a, b) of the host's step query
// (stepParameter(a, b, index, value)); any other pair is not a step query.
constexpr int32_t kStepQueryA = 2;
constexpr int32_t kStepQueryB = 1;

// --- parameter indices ---

constexpr int32_t kParamFftLength = 0;   // "FFT len ", int32
constexpr int32_t kParamAxisRanges = 1;  // six doubles, not described to the host
// Index 2 is not used.
constexpr int32_t kParamZMin = 3;        // "Z Min", double
constexpr int32_t kParamZMax = 4;        // "Z Max", double
constexpr int32_t kParamAutoscale = 5;   // "Autoscale", int32

}  // namespace protocol
}  // namespace tamrisk
