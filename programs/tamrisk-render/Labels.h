// The waterfall's tick labels as tamrisk-render lays them out: which ticks
// each axis keeps so that its labels stand apart, inside the picture and
// in sight, and where each label's ink lies in picture pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamrisk {
class Graph3D;
class OffscreenGl;
}  // namespace tamrisk

namespace render {

// Where one tick label of the waterfall is drawn: its ink, in pixels.
struct LabelBox {
    const char* axis = "";
    int index = 0;  // of the axis: 0 time, 1 frequency, 2 level
    double value = 0;
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t ink = 0;  // pixels its glyphs set
};

// Paints the waterfall into the graph's current offscreen context with the
// labels of `full` (per axis: time, frequency, level) that have room and
// stay in sight, and reads the picture back into `rgb`. Returns where the
// labels are drawn.
std::vector<LabelBox> paintWithLabels(tamrisk::Graph3D& g, tamrisk::OffscreenGl& gl, const std::vector<double> (&full)[3],
                                      const char* timeFormat, double zoom, bool mayBackAway, std::vector<uint8_t>& rgb);

// The plug-in's ticks: levels of zMin ... zMax, one per level step from
// zMin; the frequency axis's; the live view's seconds up to the end of its
// time range.
std::vector<double> levelTicks(double zMin, double zMax);
std::vector<double> frequencyTicks();
std::vector<double> liveTimeTicks(double rangeEnd);

// Evenly spaced time ticks for t0 ... t1, at most about `most` of them, and
// a format of at most four characters.
std::vector<double> timeTicks(double t0, double t1, int most, std::string& format);

}  // namespace render
