// The LV2 face's ports, made from the parameter table: the plug-in reads
// its controls by these indices and the Turtle generator describes them by
// the same entries, so the bundle's description and the code never
// disagree, and neither restates a range or a default of ParamTable.h.
#pragma once

#include <cstdint>

#include "analysis/ParamTable.h"

namespace tamrisk::lv2 {

// The two plug-ins of the bundle: one channel, and two channels passed
// through apart and analysed as their mean (the Havrix host's mono mix).
struct Variant {
    const char* uri;
    const char* name;
    int32_t channels;
};
constexpr Variant kVariants[] = {
    {"urn:tamrisk3d:analyser", "Tamrisk 3D", 1},
    {"urn:tamrisk3d:analyser-stereo", "Tamrisk 3D (stereo)", 2},
};
constexpr int32_t kVariantCount = static_cast<int32_t>(sizeof kVariants / sizeof kVariants[0]);

// Ports: the inputs, then the outputs, then one control per row of
// kParamTable in its order, then the FFT length the analysis runs at (an
// output: a change of "FFT len " takes effect once the worker has made
// the new length's buffers).
constexpr int32_t audioInPort(int32_t channel) { return channel; }
constexpr int32_t audioOutPort(int32_t channels, int32_t channel) { return channels + channel; }
constexpr int32_t controlPort(int32_t channels, int32_t row) { return 2 * channels + row; }
constexpr int32_t analysedLengthPort(int32_t channels) { return 2 * channels + kParamTableSize; }
constexpr int32_t portCount(int32_t channels) { return analysedLengthPort(channels) + 1; }

// The row of kParamTable that describes a parameter, -1 for none.
constexpr int32_t rowOf(int32_t paramIndex) {
    for (int32_t row = 0; row < kParamTableSize; ++row)
        if (kParamTable[row].index == paramIndex) return row;
    return -1;
}

// The analysis sees samples on the 16-bit scale, as from a host answering
// the 16-bit sample format: LV2's full scale 1.0 is 32768, and "Z Min"
// starts at that format's floor.
constexpr int32_t kSampleFormat = kSampleFormat16Bit;
constexpr double kSampleScale = 32768.0;

// What a control port offers, by the parameter's kind.
struct ControlRange {
    double minimum;
    double maximum;
    double initial;
};

constexpr ControlRange controlRange(int32_t paramIndex) {
    switch (paramIndex) {
    case kParamZMin: return {kLevelBottom, kLevelTop, kInitialZMin};
    case kParamZMax: return {kLevelBottom, kLevelTop, kInitialZMax};
    case kParamAutoscale: return {0.0, 1.0, static_cast<double>(kInitialAutoscale)};
    case kParamFftLength:
        return {static_cast<double>(kFftLengthChoices[0]),
                static_cast<double>(kFftLengthChoices[kFftLengthChoiceCount - 1]),
                static_cast<double>(kInitialFftLength)};
    default: return {0.0, 0.0, 0.0};
    }
}

// The port symbol of a parameter: its host name in lower case, every run
// of other characters one underscore, none at either end ("FFT len " ->
// "fft_len"). At most 31 characters.
struct Symbol {
    char text[32];
};
inline Symbol symbolOf(const char* name) {
    Symbol s{};
    int32_t n = 0;
    bool gap = false;
    for (const char* p = name; *p && n < 31; ++p) {
        const char c = *p;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            gap = n > 0;
            continue;
        }
        if (gap && n < 30) s.text[n++] = '_';
        gap = false;
        s.text[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    s.text[n] = '\0';
    return s;
}

// The view the state keeps: the camera the graph starts with (the graph
// sets the same numbers when its window's GL starts).
constexpr double kDefaultAzimuth = -0.7853981633974483;
constexpr double kDefaultElevation = 0.2617993877991494;
constexpr double kDefaultZoom = 1.4142135623730951;

// The UI (ui:X11UI) of both plug-ins: its own library beside the plug-in's.
constexpr const char* kUiUri = "urn:tamrisk3d:ui";

// The graph's size until a UI gives it a window, and the size the UI
// asks its host for at first: about the Havrix dialog's graph.
constexpr int32_t kGraphWidth = 640;
constexpr int32_t kGraphHeight = 420;

// The state's keys.
constexpr const char* kStateAzimuth = "urn:tamrisk3d:state#azimuth";
constexpr const char* kStateElevation = "urn:tamrisk3d:state#elevation";
constexpr const char* kStateZoom = "urn:tamrisk3d:state#zoom";

}  // namespace tamrisk::lv2
