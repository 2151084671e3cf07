// The flat view of tamrisk-render (--view spectrogram): time across, log
// frequency up, level as colour with a colour bar in dBFS, drawn in
// software. Unlike a perspective view seen from the top, every label sits
// exactly at the place it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/tamrisk-render/Grid.h"

namespace render {

// The colour maps of the flat view: one that reads from dark to light in
// print and on screen (the default), and the plug-in's.
enum class ColorScheme { Inferno, PlugIn };

struct SpectrogramStyle {
    int32_t width = 579, height = 412;
    double levelMin = -90.0, levelMax = 0.0;  // the colour range, dBFS
    double freqMin = 20.0, freqMax = 24000.0;
    double timeMin = 0.0, timeMax = 5.0;      // file time shown, s
    bool logFrequency = true;                 // else linear from 0 Hz
    ColorScheme colors = ColorScheme::PlugIn;
    std::string title;
};

// Where the plot lies in a picture of width x height with a title.
struct PlotBox {
    int32_t left = 0, top = 0, width = 1, height = 1;
};
PlotBox spectrogramPlot(int32_t width, int32_t height);

// The frequency rows a plot `height` pixels high shows: one per pixel row,
// or one per two in a tall picture.
int32_t spectrogramRows(int32_t height);

// RGB bytes, top row first. Labels are drawn with the Liberation Sans face;
// without it the picture has no labels but is otherwise complete.
std::vector<uint8_t> drawSpectrogram(const Grid& grid, const SpectrogramStyle& style);

// Writes one line of label text into the top left corner of an RGB
// picture (top row first), as the flat view writes its title.
void drawCaption(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const std::string& text);

// Pixel size of label text for a picture of width x height: grows with the
// picture, never below a readable 9 pixels.
int32_t labelPixels(int32_t width, int32_t height);

}  // namespace render
