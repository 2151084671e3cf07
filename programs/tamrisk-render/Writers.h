// What tamrisk-render writes of one input besides its pictures' pixels:
// the grid as CSV, the summary as JSON, and a picture as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/tamrisk-render/FileAnalysis.h"
#include "programs/tamrisk-render/Labels.h"
#include "programs/tamrisk-render/Output.h"
#include "programs/tamrisk-render/Spectrogram.h"

namespace render {

// The CSV of a grid, all with 17 significant digits. The live view's: a
// header 'age_s' and the columns' first bins, then one line per row, newest
// first, its age. A file view's: a header 'time_s' and the frequency rows'
// centres, then one line per time column, oldest first, its start in the
// file.
void writeCsv(OutputFile& out, const Grid& grid);
// A file view's grids of several channels: a first column 'channel' with
// the channel's name, then each grid's lines as above, channel by channel
// (the grids share their rows and columns).
void writeCsv(OutputFile& out, const std::vector<Grid>& grids, const std::vector<std::string>& names);

struct Summary {
    std::string input, format;
    int32_t rate = 0, channels = 0, channel = 0;
    int64_t samples = 0;
    int32_t fft = 0;
    int64_t spectra = 0;
    double smoothing = 0.8;
    bool peak = false, overview = false;
    std::string view;
    double zMin = 0, zMax = 0;
    std::vector<std::string> warnings;
    std::vector<LabelBox> labels;  // a waterfall picture's tick labels
    // A file view's analysis.
    int32_t hop = 0;
    std::string window;
    bool hasLoudestBin = false;
    LoudestBin loudestBin;
    bool hasPlot = false;
    PlotBox plot;  // a flat picture's plot, in pixels
    // A panel per channel: their names and plots, the panel of the grid
    // summarised (the loudest), and the levels found in all of them.
    std::vector<std::string> panels;
    std::vector<PlotBox> panelPlots;
    int32_t panel = 0;
    double levelLow = 0, levelHigh = 0;
};

// The JSON summary of one input and the grid it shows.
std::string jsonSummary(const Summary& s, const Grid& g);

// An RGB picture, top row first, as a PNG file, made on up to `threads`
// threads.
void writePng(OutputFile& out, const std::vector<uint8_t>& rgb, int width, int height, int threads = 1);

}  // namespace render
