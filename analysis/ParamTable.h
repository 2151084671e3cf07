// The facts of the host-visible parameters, kept in one place: registration
// describes the parameters to the host from this table, and the setters
// clamp, round and make the level ticks by the same numbers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "protocol/HostProtocol.h"

namespace tamrisk {

// How the host shows a parameter (the control kind of its record).
constexpr int32_t kControlList = 4;
constexpr int32_t kControlNumeric = 7;
constexpr int32_t kControlSwitch = 9;

struct ParamInfo {
    int32_t index;
    const char* name;  // the text the host shows
    int32_t controlKind;
    int32_t valueSize;  // bytes of the value: 8 for a double, 4 for an int32
};

// Every described parameter, in registration order. The axis ranges
// (kParamAxisRanges) are not described to the host.
constexpr ParamInfo kParamTable[] = {
    {kParamZMin, "Z Min", kControlNumeric, 8},
    {kParamZMax, "Z Max", kControlNumeric, 8},
    {kParamAutoscale, "Autoscale", kControlSwitch, 4},
    {kParamFftLength, "FFT len ", kControlList, 4},
};
constexpr int32_t kParamTableSize = static_cast<int32_t>(sizeof kParamTable / sizeof kParamTable[0]);

// "Z Min" and "Z Max" share one range of levels in dB, described to the
// host as the numeric range of both. Values are multiples of the step, and
// "Z Min" stays at least one step below "Z Max".
constexpr double kLevelBottom = -200.0;
constexpr double kLevelTop = 10.0;
constexpr double kLevelStep = 10.0;
// One level tick per step, from "Z Min" up; labelled without decimals.
constexpr const char* kLevelTickFormat = "%.0f";
// The most level ticks the range allows: 22, from -200 to 10 dB.
constexpr int32_t kMostLevelTicks = static_cast<int32_t>((kLevelTop - kLevelBottom) / kLevelStep) + 1;

// To a multiple of the step, halves upwards.
inline double roundToLevelStep(double v) { return kLevelStep * std::floor(v / kLevelStep + 0.5); }

// Ticks from zMin to zMax, one every step: trunc(ceil((zMax - zMin) /
// step)) + 1, kept within what the range allows.
inline int32_t levelTicksFor(double zMin, double zMax) {
    const int32_t count = static_cast<int32_t>(std::ceil((zMax - zMin) / kLevelStep)) + 1;
    return std::clamp(count, 1, kMostLevelTicks);
}

// The frequency axis's ticks, in Hz.
constexpr double kFrequencyTicks[] = {50.0, 1000.0, 4000.0, 16000.0};
constexpr int32_t kFrequencyTickCount = static_cast<int32_t>(sizeof kFrequencyTicks / sizeof kFrequencyTicks[0]);

// Time ticks every second from 0 up to, not including, the end of the time
// range: their count.
inline int32_t timeTicksFor(double rangeEnd) { return static_cast<int32_t>(std::ceil(rangeEnd)); }

// "Autoscale": the switch's texts for 1 and 0.
constexpr const char* kSwitchOnText = "ON";
constexpr const char* kSwitchOffText = "OFF";

// "FFT len ": the lengths the list offers, shortest first (the host shows
// them longest first).
constexpr int32_t kFftLengthChoiceCount = 4;
constexpr int32_t kFftLengthChoices[kFftLengthChoiceCount] = {1024, 2048, 4096, 8192};

// Whether n is one of the lengths the list offers.
constexpr bool isFftLengthChoice(int32_t n) {
    for (int32_t choice : kFftLengthChoices)
        if (n == choice) return true;
    return false;
}

// What a requested length becomes: kept within the shortest and the longest
// choice, then up to the next power of two (every choice is one).
constexpr int32_t fftLengthFor(int32_t requested) {
    const int32_t clamped = std::clamp(requested, kFftLengthChoices[0], kFftLengthChoices[kFftLengthChoiceCount - 1]);
    int32_t length = kFftLengthChoices[0];
    while (length < clamped) length *= 2;
    return length;
}

// --- initial values ---

constexpr int32_t kInitialFftLength = 4096;
constexpr int32_t kInitialAutoscale = 0;
// The level range at construction: -90 ... 0 dB, with the 32-bit sample
// scale -180 ... 0 dB (its quieter floor is worth seeing).
constexpr double kInitialZMin = -90.0;
constexpr double kInitialZMin32Bit = -180.0;
constexpr double kInitialZMax = 0.0;
// Switching "Autoscale" on seeds the level range here; the autoscale step
// widens it to the data.
constexpr double kAutoscaleSeedZMin = -90.0;
constexpr double kAutoscaleSeedZMax = -80.0;

}  // namespace tamrisk
