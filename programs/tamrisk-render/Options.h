// What tamrisk-render is asked to do, as its command line sets it: one set
// of options for every input of a call.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ParamTable.h"
#include "platform/Dsp.h"
#include "programs/tamrisk-render/FileAnalysis.h"
#include "programs/tamrisk-render/Spectrogram.h"

namespace render {

enum class View { Waterfall, Spectrogram };

struct Options {
    std::vector<std::string> inputs;  // none: the demo signal
    // One input: the files to write ("-" is standard output).
    std::string png, csv, json, framesDir, html;
    // Several inputs (or --out-dir): what to write for each, into outDir.
    std::string outDir;
    bool wantPng = false, wantCsv = false, wantJson = false, wantFrames = false, wantHtml = false;

    int32_t width = 579, height = 412;
    double azimuthDeg = -45.0, elevationDeg = 15.0;
    double zoom = 1.0;  // magnification over the live view's default distance
    bool zoomSet = false;
    double fps = 10.0;
    double at = -1.0;     // < 0: the end of the input
    double start = 0.0;   // --overview: the part of the input shown
    double end = -1.0;    // < 0: the end of the input
    bool overview = false;
    int32_t rows = 0;     // rows of an overview; 0: as many as fit
    View view = View::Waterfall;
    double smoothing = 0.8;  // the plug-in's weight of the previous level
    bool smoothingSet = false;
    bool peak = false;
    // The file views' analysis (--overview, --view spectrogram).
    WindowShape window = WindowShape::Hann;
    int32_t hop = 0;        // samples; 0: follows the picture
    double range = NAN;     // dB shown below Z Max; NaN: by the input's format
    ColorScheme colors = ColorScheme::Inferno;
    bool logFrequency = true;

    int32_t fft = tamrisk::kInitialFftLength;
    bool fftSet = false;  // else the file views choose by the rate (defaultFileFft)
    double zMin = NAN, zMax = NAN;
    bool autoscale = false;
    int32_t format = 16;
    int32_t block = 512;
    int32_t channel = 0;  // 0: mix-down (or a panel each, below)
    // The whole input's flat spectrogram draws a panel per channel unless
    // asked for the mean; the live view and the waterfalls show the mean,
    // as the plug-in sees what the host mixes.
    bool mixChannels = false;
    int32_t jobs = 0;     // 0: one per core
    // Threads that share one input's frames (set from --jobs and the
    // inputs: a batch keeps a thread per input).
    int32_t analysisThreads = 1;
    // The build of the analysis's per-frame passes; every job's kernels
    // use it.
    tamrisk::dsp::Isa passes = tamrisk::dsp::preferredIsa();
};

}  // namespace render
