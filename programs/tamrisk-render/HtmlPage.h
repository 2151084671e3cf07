// tamrisk-render --html: one self-contained page that draws a grid as the
// plug-in's waterfall, to be turned and zoomed in a browser, with a flat
// spectrogram of the same grid beside it. The page carries everything it
// needs (three.js, its own script, the grid) and loads nothing.
#pragma once

#include <cstdint>
#include <string>

#include "graph3d/Graph3D.h"
#include "graph3d/ViewConstants.h"
#include "programs/tamrisk-render/PagePyramid.h"
#include "programs/tamrisk-render/Grid.h"

namespace render {

// What the page says about its grid and how it starts.
struct PageInfo {
    std::string name;  // the input as the user named it (any bytes)
    int32_t rate = 0;
    int32_t channels = 0;
    double seconds = 0;  // length of the input analysed
    int32_t fft = 0;
    // The graph's data limits: time (file time or age), frequency, level.
    double timeMin = 0, timeMax = 5;
    double freqMin = 20, freqMax = 24000;
    double zMin = -90, zMax = 0;
    // The camera the PNG starts from: degrees, and the distance in box
    // diagonals.
    double azimuthDeg = tamrisk::kInitialAzimuth * 180 / tamrisk::kPi;
    double elevationDeg = tamrisk::kInitialElevation * 180 / tamrisk::kPi;
    double zoom = tamrisk::kInitialZoom;
    bool spectrogramFirst = false;  // open on the flat view
};

// The whole page. Levels go in as tenths of a dB; names are escaped for
// the markup and for the script they appear in. With a pyramid (a file's
// page) both views are drawn from it and the grid is not carried; without
// one (the live view) both draw the grid.
std::string htmlPage(const Grid& grid, const PageInfo& info, const Pyramid* pyramid = nullptr);

// Text made safe for HTML character data and attribute values.
std::string htmlEscape(const std::string& text);
// A JSON string literal that may stand inside a <script> element: <, >, &
// and the line separators as \u escapes, bytes that are not UTF-8 as
// U+FFFD.
std::string scriptJsonString(const std::string& text);

}  // namespace render
