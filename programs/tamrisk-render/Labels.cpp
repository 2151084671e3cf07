// The waterfall's labels: measured with the glyphs the graph draws, laid
// out axis by axis, and checked against the picture drawn with them.
#include "programs/tamrisk-render/Labels.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "analysis/Analyzer.h"
#include "analysis/ParamTable.h"
#include "graph3d/FontFace_native.h"
#include "graph3d/Graph3D.h"
#include "graph3d/ViewGeometry.h"
#include "platform/OffscreenGl.h"

namespace render {

namespace {

using tamrisk::Analyzer;
using tamrisk::Graph3D;
using tamrisk::GraphLock;

// The pixel size of the graph's label font for a point size: rounded
// points * 96 / 72, as the font lists are built.
int32_t fontPixels(int32_t points) { return (points * 96 + 36) / 72; }

// Ink extent of label text in the graph's face and size, measured with the
// glyphs the graph draws (the same stand-in face, found the same way),
// relative to the raster position: x0 ... x1 across, y0 below the baseline
// ... y1 above it (bottom up, as GL counts).
class LabelMetrics {
public:
    LabelMetrics(const char* graphFace, int32_t pixels)
        : pixels_(pixels), font_(tamrisk::standInFamily(graphFace), pixels), face_(font_.face()) {}
    LabelMetrics(const LabelMetrics&) = delete;
    LabelMetrics& operator=(const LabelMetrics&) = delete;

    void extent(const std::string& text, double& x0, double& x1, double& y0, double& y1, int32_t& ink) {
        ink = 0;
        if (!face_) {
            // Without the face nothing is drawn; a generous guess keeps
            // the layout sane all the same.
            x0 = 0, x1 = 0.56 * pixels_ * static_cast<double>(text.size()), y0 = -0.25 * pixels_, y1 = 0.8 * pixels_;
            return;
        }
        double pen = 0;
        x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (unsigned char c : text) {
            if (c < 32 || c > 127) continue;
            if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            if (g->bitmap.width > 0 && g->bitmap.rows > 0) {
                x0 = std::min(x0, pen + g->bitmap_left);
                x1 = std::max(x1, pen + g->bitmap_left + static_cast<double>(g->bitmap.width));
                y0 = std::min(y0, static_cast<double>(g->bitmap_top) - static_cast<double>(g->bitmap.rows));
                y1 = std::max(y1, static_cast<double>(g->bitmap_top));
                for (unsigned r = 0; r < g->bitmap.rows; ++r)
                    for (unsigned k = 0; k < g->bitmap.width; ++k)
                        ink += (g->bitmap.buffer[static_cast<ptrdiff_t>(r) * g->bitmap.pitch + k / 8] >> (7 - k % 8)) & 1;
            }
            pen += static_cast<double>(g->advance.x) / 64.0;
        }
        if (!(x1 > x0)) x0 = x1 = y0 = y1 = 0;
    }

private:
    int32_t pixels_;
    tamrisk::FontFace font_;
    FT_Face face_;  // null: nothing is drawn
};

bool intersect(const LabelBox& p, const LabelBox& q, double gap) {
    return !(p.x1 + gap <= q.x0 || q.x1 + gap <= p.x0 || p.y1 + gap <= q.y0 || q.y1 + gap <= p.y0);
}

// The camera and the label positions of the next frame, as the frame will
// set them up (graph3d/ViewGeometry.h). Needs the graph's context current.
struct LabelGeometry {
    double model[16], proj[16];
    GLint viewport[4];
    tamrisk::AxisLayout axes[3];
    tamrisk::TickGeometry ticks;
    char formats[3][5];
    char units[3][255];
};

LabelGeometry labelGeometry(Graph3D& g) {
    LabelGeometry q;
    std::lock_guard<GraphLock> guard(g.lock);
    g.refreshDataLimits();
    const int32_t w = g.width.load(), h = g.height.load();
    q.viewport[0] = 0, q.viewport[1] = 0, q.viewport[2] = w, q.viewport[3] = h;
    g.layOutScales(w, h);
    for (int a = 0; a < 3; ++a) q.axes[a] = g.axis(static_cast<tamrisk::Axis>(a));
    const double el = g.camera.elevation.load(), az = g.camera.azimuth.load();
    const tamrisk::EyePlacement p = tamrisk::placeEye(q.axes[0], q.axes[1], q.axes[2], g.camera.zoom.load(),
                                                      std::cos(az), std::sin(az), std::cos(el), std::sin(el));
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(p.eye[0], p.eye[1], p.eye[2], p.center[0], p.center[1], p.center[2], p.up[0], p.up[1], p.up[2]);
    glGetDoublev(GL_MODELVIEW_MATRIX, q.model);
    glPopMatrix();
    // The projection the window's last resize set; the frame keeps it.
    glGetDoublev(GL_PROJECTION_MATRIX, q.proj);
    q.ticks = tamrisk::tickGeometryOf(q.axes[0], q.axes[1], tamrisk::viewSideOf(el, az));
    std::memcpy(q.formats[0], g.xTickFormat(), 5);
    std::memcpy(q.formats[1], g.yTickFormat(), 5);
    std::memcpy(q.formats[2], g.zTickFormat(), 5);
    std::memcpy(q.units[0], g.xUnit(), 255);
    std::memcpy(q.units[1], g.yUnit(), 255);
    std::memcpy(q.units[2], g.zUnit(), 255);
    return q;
}

struct AxisLabels {
    std::vector<double> kept;
    std::vector<LabelBox> boxes;
    bool named = true;  // two labels or more, or as many as the axis has in view
};

// Which ticks each axis keeps so that no two labels overlap, none crosses
// the picture's edge (a cut "16000" would read as another number) and none
// has its raster position clipped (the frame would leave it out). Axes are
// placed levels first; a label that would overlap one of an axis placed
// before it is left out. Of the ticks with room, each axis keeps every
// step-th, the smallest step whose labels stand apart; the first kept one
// carries the unit.
std::vector<AxisLabels> layoutLabels(const LabelGeometry& q, LabelMetrics& metrics,
                                     const std::vector<double> (&full)[3]) {
    static const char* const kAxisNames[3] = {"time", "frequency", "level"};
    const double w = q.viewport[2], h = q.viewport[3];
    const double gap = 2.0;
    std::vector<AxisLabels> result(3);
    std::vector<LabelBox> placed;
    for (int a : {2, 1, 0}) {
        AxisLabels& out = result[a];
        if (a == 2 && !q.ticks.levels) continue;  // the top view draws no levels
        struct Candidate {
            double value, sx, sy;
        };
        std::vector<Candidate> inRange;
        for (double t : full[a]) {
            const tamrisk::AxisLayout& axis = q.axes[a];
            const double p = a < 2 && axis.log ? std::log10(t) : t;
            if (!(p >= axis.axisMin && p <= axis.axisMax)) continue;
            // Where the frame puts the label's raster position.
            const tamrisk::TickPoints at = tamrisk::tickPointsAt(axis, p, q.ticks.along[a], q.ticks.out[a], q.ticks.length[a]);
            const double* m = at.label;
            double sx = 0, sy = 0, sz = 0;
            if (!gluProject(m[0], m[1], m[2], q.model, q.proj, q.viewport, &sx, &sy, &sz)) continue;
            // Outside the depth range (or behind the eye): no raster position.
            if (!(sz >= 0.0 && sz <= 1.0)) continue;
            inRange.push_back({t, sx, sy});
        }
        auto boxOf = [&](const Candidate& c, bool withUnit) {
            char label[300];
            std::snprintf(label, sizeof label, q.formats[a], c.value);
            LabelBox b;
            b.axis = kAxisNames[a];
            b.index = a;
            b.value = c.value;
            b.text = label;
            if (withUnit) b.text += std::string(" ") + q.units[a];
            double x0, x1, y0, y1;
            metrics.extent(b.text, x0, x1, y0, y1, b.ink);
            b.x0 = c.sx + x0, b.x1 = c.sx + x1, b.y0 = c.sy + y0, b.y1 = c.sy + y1;
            return b;
        };
        auto fits = [&](const LabelBox& b) {
            if (b.x0 < 0 || b.y0 < 0 || b.x1 > w || b.y1 > h) return false;
            for (const LabelBox& p : placed)
                if (intersect(b, p, gap)) return false;
            return true;
        };
        // The ticks that have room, the first with its unit.
        std::vector<Candidate> usable;
        std::vector<LabelBox> usableBoxes;
        for (const Candidate& c : inRange) {
            const LabelBox b = boxOf(c, usable.empty());
            if (!fits(b)) continue;
            usable.push_back(c);
            usableBoxes.push_back(b);
        }
        size_t step = 1;
        for (; step < usable.size(); ++step) {
            bool clear = true;
            for (size_t i = 0; i < usable.size() && clear; i += step)
                for (size_t j = i + step; j < usable.size() && clear; j += step)
                    clear = !intersect(usableBoxes[i], usableBoxes[j], gap);
            if (clear) break;
        }
        for (size_t i = 0; i < usable.size(); i += step) {
            out.kept.push_back(usable[i].value);
            out.boxes.push_back(usableBoxes[i]);
        }
        // One tick alone is drawn without its unit.
        if (out.kept.size() == 1) out.boxes[0] = boxOf(usable[0], false);
        out.named = out.kept.size() >= std::min<size_t>(2, inRange.size());
        placed.insert(placed.end(), out.boxes.begin(), out.boxes.end());
    }
    return result;
}

// Sets each axis's ticks to those with room for their labels and returns
// where the labels go, in picture pixels (rows top down). Unless the
// camera's distance was asked for, the camera backs away (up to twice the
// distance) while an axis would show fewer than two labels, so that a
// small picture still names its axes.
std::vector<LabelBox> fitLabels(Graph3D& g, const std::vector<double> (&full)[3], double zoom, bool mayBackAway) {
    LabelMetrics metrics(g.fontFace, fontPixels(g.fontSize));
    g.camera.zoom = zoom;
    std::vector<AxisLabels> axes = layoutLabels(labelGeometry(g), metrics, full);
    auto named = [&] { return axes[0].named && axes[1].named && axes[2].named; };
    for (int k = 1; mayBackAway && !named() && k <= 10; ++k) {
        g.camera.zoom = zoom * (1.0 + 0.1 * k);
        axes = layoutLabels(labelGeometry(g), metrics, full);
    }
    if (!named()) {
        // Nothing helps: the asked distance, with what has room there.
        g.camera.zoom = zoom;
        axes = layoutLabels(labelGeometry(g), metrics, full);
    }
    std::vector<LabelBox> boxes;
    for (int a = 0; a < 3; ++a) {
        std::vector<double>& kept = axes[a].kept;
        double* array = new double[std::max<size_t>(kept.size(), 1)];
        std::copy(kept.begin(), kept.end(), array);
        double* replaced = nullptr;
        {
            std::lock_guard<GraphLock> guard(g.lock);
            char format[5];
            std::memcpy(format, g.labels(static_cast<tamrisk::Axis>(a)).tickFormat, 5);
            replaced = g.replaceTicks(static_cast<tamrisk::Axis>(a), array, static_cast<int32_t>(kept.size()), format);
        }
        delete[] replaced;
        boxes.insert(boxes.end(), axes[a].boxes.begin(), axes[a].boxes.end());
    }
    const double h = g.height.load();
    for (LabelBox& b : boxes) {
        const double top = h - b.y1, bottom = h - b.y0;
        b.y0 = top, b.y1 = bottom;
    }
    return boxes;
}

// The labels the surface hides, wholly or in part, in a picture drawn with
// them: the depth test leaves some of their glyphs' pixels unset. A label
// is white, and so is anything that lies over it but the surface.
std::vector<const LabelBox*> hiddenLabels(const std::vector<LabelBox>& boxes, const std::vector<uint8_t>& rgb,
                                          int32_t w, int32_t h) {
    std::vector<const LabelBox*> hidden;
    for (const LabelBox& b : boxes) {
        const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(b.x0)) - 1);
        const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(b.y0)) - 1);
        const int32_t x1 = std::min(w, static_cast<int32_t>(std::ceil(b.x1)) + 1);
        const int32_t y1 = std::min(h, static_cast<int32_t>(std::ceil(b.y1)) + 1);
        int32_t lit = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                const uint8_t* c = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                lit += c[0] >= 250 && c[1] >= 250 && c[2] >= 250;
            }
        if (lit < b.ink) hidden.push_back(&b);
    }
    return hidden;
}

// Puts back full tick lists (the fitting works from them each time).
void setTicks(Graph3D& g, tamrisk::Axis axis, const std::vector<double>& values, const char* format) {
    double* array = new double[std::max<size_t>(values.size(), 1)];
    std::copy(values.begin(), values.end(), array);
    double* replaced = nullptr;
    {
        std::lock_guard<GraphLock> guard(g.lock);
        replaced = g.replaceTicks(axis, array, static_cast<int32_t>(values.size()), format);
    }
    delete[] replaced;
}

}  // namespace

// The tick of a label the surface hides is left out and the labels laid
// out again, ten times at most: the unit moves on to the next label, and
// under a steep camera the surface can hide several in turn.
std::vector<LabelBox> paintWithLabels(Graph3D& g, tamrisk::OffscreenGl& gl, const std::vector<double> (&full)[3],
                                      const char* timeFormat, double zoom, bool mayBackAway, std::vector<uint8_t>& rgb) {
    setTicks(g, tamrisk::Axis::Z, full[2], "%.0f");
    setTicks(g, tamrisk::Axis::Y, full[1], "%.0f");
    setTicks(g, tamrisk::Axis::X, full[0], timeFormat);
    std::vector<double> ticks[3] = {full[0], full[1], full[2]};
    std::vector<LabelBox> labels;
    for (int pass = 0;; ++pass) {
        labels = fitLabels(g, ticks, zoom, mayBackAway);
        g.onPaint();
        gl.readRgb(rgb);
        const std::vector<const LabelBox*> hidden = hiddenLabels(labels, rgb, gl.width(), gl.height());
        if (hidden.empty() || pass == 9) break;
        for (const LabelBox* b : hidden) {
            std::vector<double>& t = ticks[b->index];
            t.erase(std::remove(t.begin(), t.end(), b->value), t.end());
        }
    }
    return labels;
}

std::vector<double> levelTicks(double zMin, double zMax) {
    std::vector<double> t;
    const int32_t count = tamrisk::levelTicksFor(zMin, zMax);
    for (int32_t i = 0; i < count; ++i) t.push_back(zMin + tamrisk::kLevelStep * i);
    return t;
}

std::vector<double> frequencyTicks() {
    return std::vector<double>(std::begin(tamrisk::kFrequencyTicks), std::end(tamrisk::kFrequencyTicks));
}

std::vector<double> liveTimeTicks(double rangeEnd) {
    std::vector<double> t;
    for (int32_t i = 0; i < tamrisk::timeTicksFor(rangeEnd); ++i) t.push_back(i);
    return t;
}

std::vector<double> timeTicks(double t0, double t1, int most, std::string& format) {
    const double span = std::max(t1 - t0, 1e-3);
    const double least = span / std::max(most, 1);
    const double decade = std::pow(10.0, std::floor(std::log10(least)));
    double step = 10 * decade;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= least * (1 - 1e-9)) {
            step = m * decade;
            break;
        }
    format = step >= 1 ? "%.0f" : step >= 0.1 ? "%.1f" : "%.2f";
    std::vector<double> t;
    for (double v = std::ceil(t0 / step - 1e-9) * step; v <= t1 + 1e-9 * step; v += step) t.push_back(std::fabs(v) < 1e-12 ? 0.0 : v);
    return t;
}


}  // namespace render
