// One input through the plug-in's analysis kernel, history and graph.
//
// The input is read piece by piece and every analysed frame is reduced to
// its 150 columns at once: into the history (the live view, as the plug-in
// keeps it) or into an overview grid of a fixed number of rows, so memory
// stays flat whatever the input's length.
#include "tools/render/Render.h"

#include <unistd.h>

#include <GL/gl.h>
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "analysis/HostProtocol.h"
#include "analysis/SpectrumKernel.h"
#include "graph3d/DataSet.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "platform/BlockFloatingPoint.h"
#include "platform/OffscreenGl.h"
#include "tools/render/AudioInput.h"
#include "tools/render/HtmlPage.h"
#include "tools/render/Output.h"
#include "tools/render/Spectrogram.h"

namespace render {

std::atomic<bool> gInterrupted{false};

namespace {

using tamrisk::Analyzer;
using tamrisk::DataSet;
using tamrisk::Graph3D;
using tamrisk::GraphLock;

constexpr double kDefaultZoom = 1.4142135623730951;  // the live view's distance
constexpr int32_t kColumns = DataSet::kColumns;
constexpr size_t kChunk = 65536;  // mono samples read at a time

struct NoGl : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Interrupted {};

// Where one tick label of the waterfall is drawn: its ink, in pixels.
struct LabelBox {
    const char* axis = "";
    int index = 0;  // of the axis: 0 time, 1 frequency, 2 level
    double value = 0;
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t ink = 0;  // pixels its glyphs set
};

// The host answers nothing the tool needs: parameter notices go nowhere.
class SilentHost final : public tamrisk::HostLink {
public:
    void parameterChanged(int32_t) override {}
    void setParameterEnabled(int32_t, bool) override {}
    void setOutputPinSize(int32_t) override {}
    void registerParameter(void*) override {}
};

std::string fmt(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The levels of one frame into its 150 columns: the plug-in's reduction
// (the value of largest magnitude of each column's bins, which for levels
// in dB is the quietest), or with --peak the loudest.
class ColumnReducer {
public:
    explicit ColumnReducer(bool peak) : peak_(peak), scratch_("ROW", 1) {}
    void reduce(const double* levels, int32_t n, double* out) {
        if (!peak_) {
            scratch_.decimateRow(levels, n);
            std::copy(scratch_.values, scratch_.values + kColumns, out);
            return;
        }
        const double r = static_cast<double>(n) / kColumns;
        for (int32_t i = 0; i < kColumns; ++i) {
            const int32_t s = std::min(static_cast<int32_t>(r * i + 0.5), n - 1);
            const int32_t e = std::min(static_cast<int32_t>(r * (i + 1) + 0.5), n - 1);
            double best = levels[s];
            for (int32_t j = s; j < e; ++j) best = std::max(best, levels[j]);
            out[i] = best;
        }
    }

private:
    bool peak_;
    DataSet scratch_;
};

// The whole input reduced to at most `target` rows, each the loudest value
// per column of consecutive frames. With a known length every row takes the
// same number of frames; without one, rows double their frames whenever
// 2 x target have been filled, and the rest is evened out at the end.
class OverviewGrid {
public:
    OverviewGrid(int32_t target, int64_t expectedFrames) : target_(std::max(target, 1)) {
        if (expectedFrames > 0) group_ = std::max<int64_t>(1, (expectedFrames + target_ - 1) / target_);
        rows_.reserve(static_cast<size_t>(2 * target_) * kColumns);
        current_.resize(kColumns);
    }
    void add(const double* row, int64_t frame) {
        if (fill_ == 0) {
            std::copy(row, row + kColumns, current_.begin());
            firstOfCurrent_ = frame;
        } else {
            for (int32_t j = 0; j < kColumns; ++j) current_[j] = std::max(current_[j], row[j]);
        }
        ++fill_;
        if (fill_ == group_) push();
    }
    // Rows oldest first; first and last frame of each.
    void finish(std::vector<double>& values, std::vector<int64_t>& firsts, std::vector<int64_t>& lasts) {
        if (fill_ > 0) push();
        const int32_t count = static_cast<int32_t>(lasts_.size());
        const int32_t out = std::min(count, target_);
        values.assign(static_cast<size_t>(out) * kColumns, 0.0);
        firsts.assign(static_cast<size_t>(out), 0);
        lasts.assign(static_cast<size_t>(out), 0);
        for (int32_t i = 0; i < out; ++i) {
            const int32_t from = static_cast<int32_t>(static_cast<int64_t>(i) * count / out);
            const int32_t to = static_cast<int32_t>(static_cast<int64_t>(i + 1) * count / out);
            double* dst = &values[static_cast<size_t>(i) * kColumns];
            std::copy(&rows_[static_cast<size_t>(from) * kColumns], &rows_[static_cast<size_t>(from + 1) * kColumns], dst);
            for (int32_t k = from + 1; k < to; ++k)
                for (int32_t j = 0; j < kColumns; ++j) dst[j] = std::max(dst[j], rows_[static_cast<size_t>(k) * kColumns + j]);
            firsts[i] = firsts_[from];
            lasts[i] = lasts_[to - 1];
        }
    }

private:
    void push() {
        rows_.insert(rows_.end(), current_.begin(), current_.end());
        firsts_.push_back(firstOfCurrent_);
        lasts_.push_back(firstOfCurrent_ + fill_ - 1);
        fill_ = 0;
        if (static_cast<int32_t>(lasts_.size()) < 2 * target_) return;
        for (int32_t i = 0; i < target_; ++i) {
            double* dst = &rows_[static_cast<size_t>(i) * kColumns];
            const double* a = &rows_[static_cast<size_t>(2 * i) * kColumns];
            const double* b = a + kColumns;
            for (int32_t j = 0; j < kColumns; ++j) dst[j] = std::max(a[j], b[j]);
            firsts_[i] = firsts_[2 * i];
            lasts_[i] = lasts_[2 * i + 1];
        }
        rows_.resize(static_cast<size_t>(target_) * kColumns);
        firsts_.resize(static_cast<size_t>(target_));
        lasts_.resize(static_cast<size_t>(target_));
        group_ *= 2;
    }

    int32_t target_;
    int64_t group_ = 1;
    int64_t fill_ = 0;
    int64_t firstOfCurrent_ = 0;
    std::vector<double> current_;
    std::vector<double> rows_;
    std::vector<int64_t> firsts_, lasts_;
};

// --- the waterfall's labels ---

// The pixel size of the graph's label font for a point size: rounded
// points * 96 / 72, as the font lists are built.
int32_t fontPixels(int32_t points) { return (points * 96 + 36) / 72; }

// Ink extent of label text in the graph's face and size, measured with the
// glyphs the graph draws (its "Times New Roman" is Liberation Serif here),
// relative to the raster position: x0 ... x1 across, y0 below the baseline
// ... y1 above it (bottom up, as GL counts).
class LabelMetrics {
public:
    explicit LabelMetrics(int32_t pixels) : pixels_(pixels) {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        for (const char* dir : {"/usr/share/fonts/truetype/liberation/", "/usr/share/fonts/truetype/liberation2/"}) {
            const std::string path = std::string(dir) + "LiberationSerif-Regular.ttf";
            if (FT_New_Face(library_, path.c_str(), 0, &face_) == 0) break;
            face_ = nullptr;
        }
        if (face_ && FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels)) != 0) {
            FT_Done_Face(face_);
            face_ = nullptr;
        }
    }
    ~LabelMetrics() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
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
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

bool intersect(const LabelBox& p, const LabelBox& q, double gap) {
    return !(p.x1 + gap <= q.x0 || q.x1 + gap <= p.x0 || p.y1 + gap <= q.y0 || q.y1 + gap <= p.y0);
}

// The camera and the label positions of the next frame, as the frame will
// set them up. Needs the graph's context current.
struct LabelGeometry {
    double model[16], proj[16];
    GLint viewport[4];
    double anchors[3][3];  // per axis: its labels' raster position but for the tick's own coordinate
    double scale[3], centre[3];
    int32_t log[3];
    double lo[3], hi[3];
    char formats[3][5];
    char units[3][255];
    bool topView = false;
};

LabelGeometry labelGeometry(Graph3D& g) {
    LabelGeometry q;
    std::lock_guard<GraphLock> guard(g.lock);
    g.setDataLimits(g.xDataMin, g.xDataMax, g.yDataMin, g.yDataMax, g.zDataMin, g.zDataMax);
    const int32_t w = g.width.load(), h = g.height.load();
    q.viewport[0] = 0, q.viewport[1] = 0, q.viewport[2] = w, q.viewport[3] = h;
    const double zoom = g.zoom.load();
    g.zScale = (1.0 / (g.zAxisMax - g.zAxisMin)) * h / w;
    g.xScale = g.xDirection / (g.xAxisMax - g.xAxisMin);
    g.yScale = g.yDirection / (g.yAxisMax - g.yAxisMin);
    g.updateBox();
    const double dz = (g.boxMaxZ - g.boxMinZ) * zoom, dx = (g.boxMaxX - g.boxMinX) * zoom,
                 dy = (g.boxMaxY - g.boxMinY) * zoom;
    const double distance = std::sqrt(dz * dz + dx * dx + dy * dy);
    const double el = g.elevation.load(), az = g.azimuth.load();
    const double eye[3] = {distance * std::cos(el) * std::cos(az), distance * std::sin(el),
                           distance * std::cos(el) * std::sin(az)};
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(eye[0], eye[1], eye[2], 0, 0, 0, 0, 1, 0);
    glGetDoublev(GL_MODELVIEW_MATRIX, q.model);
    glPopMatrix();
    // The projection the window's last resize set; the frame keeps it.
    glGetDoublev(GL_PROJECTION_MATRIX, q.proj);

    // Four tick lengths out from the tick line, towards the camera's side
    // of the box, as the frame places them.
    q.topView = el == tamrisk::kHalfPi;
    const double zTick = (g.boxMaxZ - g.boxMinZ) / 30.0, xTick = (g.boxMaxX - g.boxMinX) / 30.0;
    double tx = 0, ty = 0, tz = 0;
    if (q.topView || (-tamrisk::kHalfPi < az && az <= 0)) {
        tx = -zTick, ty = xTick, tz = q.topView ? 0 : -zTick;
    } else if (az <= -tamrisk::kHalfPi) {
        tx = -zTick, ty = -xTick, tz = -zTick;
    } else if (az <= tamrisk::kHalfPi) {
        tx = zTick, ty = xTick, tz = zTick;
    } else {
        tx = zTick, ty = -xTick, tz = zTick;
    }
    q.anchors[0][0] = 0, q.anchors[0][1] = g.xTickY, q.anchors[0][2] = g.xTickZ + 4 * tx;
    q.anchors[1][0] = g.yTickX + 4 * ty, q.anchors[1][1] = g.yTickY, q.anchors[1][2] = 0;
    q.anchors[2][0] = g.zTickX, q.anchors[2][1] = 0, q.anchors[2][2] = g.zTickZ + 4 * tz;
    q.scale[0] = g.xScale, q.scale[1] = g.yScale, q.scale[2] = g.zScale;
    q.centre[0] = g.xAxisCenter, q.centre[1] = g.yAxisCenter, q.centre[2] = g.zAxisCenter;
    q.log[0] = g.xLog, q.log[1] = g.yLog, q.log[2] = 0;
    q.lo[0] = g.xAxisMin, q.hi[0] = g.xAxisMax, q.lo[1] = g.yAxisMin, q.hi[1] = g.yAxisMax;
    q.lo[2] = g.zAxisMin, q.hi[2] = g.zAxisMax;
    std::memcpy(q.formats[0], g.xTickFormat, 5);
    std::memcpy(q.formats[1], g.yTickFormat, 5);
    std::memcpy(q.formats[2], g.zTickFormat, 5);
    std::memcpy(q.units[0], g.xUnit, 255);
    std::memcpy(q.units[1], g.yUnit, 255);
    std::memcpy(q.units[2], g.zUnit, 255);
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
    // Which model coordinate each axis moves along: X along x, Y (columns)
    // along z, Z (levels) along y.
    const int along[3] = {0, 2, 1};
    const double w = q.viewport[2], h = q.viewport[3];
    const double gap = 2.0;
    std::vector<AxisLabels> result(3);
    std::vector<LabelBox> placed;
    for (int a : {2, 1, 0}) {
        AxisLabels& out = result[a];
        if (a == 2 && q.topView) continue;  // the top view draws no levels
        struct Candidate {
            double value, sx, sy;
        };
        std::vector<Candidate> inRange;
        for (double t : full[a]) {
            const double p = q.log[a] ? std::log10(t) : t;
            if (!(p >= q.lo[a] && p <= q.hi[a])) continue;
            double m[3] = {q.anchors[a][0], q.anchors[a][1], q.anchors[a][2]};
            m[along[a]] = (p - q.centre[a]) * q.scale[a];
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
    LabelMetrics metrics(fontPixels(g.fontSize));
    g.zoom = zoom;
    std::vector<AxisLabels> axes = layoutLabels(labelGeometry(g), metrics, full);
    auto named = [&] { return axes[0].named && axes[1].named && axes[2].named; };
    for (int k = 1; mayBackAway && !named() && k <= 10; ++k) {
        g.zoom = zoom * (1.0 + 0.1 * k);
        axes = layoutLabels(labelGeometry(g), metrics, full);
    }
    if (!named()) {
        // Nothing helps: the asked distance, with what has room there.
        g.zoom = zoom;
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
            std::memcpy(format, a == 0 ? g.xTickFormat : a == 1 ? g.yTickFormat : g.zTickFormat, 5);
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

// Paints the waterfall with the labels that have room and that the surface
// leaves in sight: the tick of a label it hides is left out and the labels
// laid out again. Returns where they are drawn.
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
        if (hidden.empty() || pass == 3) break;
        for (const LabelBox* b : hidden) {
            std::vector<double>& t = ticks[b->index];
            t.erase(std::remove(t.begin(), t.end(), b->value), t.end());
        }
    }
    return labels;
}

std::vector<double> levelTicks(double zMin, double zMax) {
    std::vector<double> t;
    const int32_t count = std::clamp(static_cast<int32_t>(std::ceil((zMax - zMin) / 10.0)) + 1, 1,
                                     Analyzer::kMaxLevelTicks);
    for (int32_t i = 0; i < count; ++i) t.push_back(zMin + 10.0 * i);
    return t;
}

// Evenly spaced time ticks for t0 ... t1, at most about `most` of them, and
// a format of at most four characters.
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

void writeCsv(OutputFile& out, const Grid& grid) {
    std::string text = "age_s";
    char cell[40];
    for (int32_t j = 0; j < grid.cols; ++j) {
        std::snprintf(cell, sizeof cell, ",%.17g", grid.freqs[j]);
        text += cell;
    }
    text += '\n';
    out.write(text);
    for (int32_t r = 0; r < grid.rows; ++r) {
        text.clear();
        std::snprintf(cell, sizeof cell, "%.17g", grid.ages[r]);
        text += cell;
        const double* row = &grid.values[static_cast<size_t>(r) * grid.cols];
        for (int32_t j = 0; j < grid.cols; ++j) {
            std::snprintf(cell, sizeof cell, ",%.17g", row[j]);
            text += cell;
        }
        text += '\n';
        out.write(text);
    }
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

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
};

std::string jsonSummary(const Summary& s, const Grid& g) {
    double lo = INFINITY, hi = -INFINITY;
    int32_t at = -1;
    for (int32_t r = 0; r < g.rowsWithData; ++r)
        for (int32_t j = 0; j < g.cols; ++j) {
            const double v = g.values[static_cast<size_t>(r) * g.cols + j];
            lo = std::min(lo, v);
            if (v > hi) {
                hi = v;
                at = r * g.cols + j;
            }
        }
    std::string o = "{\n";
    auto field = [&](const char* name, const std::string& value, bool last = false) {
        o += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
    };
    field("input", jsonString(s.input));
    field("format", jsonString(s.format));
    field("sample_rate_hz", std::to_string(s.rate));
    field("channels", std::to_string(s.channels));
    field("channel", s.channel > 0 ? std::to_string(s.channel) : "\"mix\"");
    field("samples", std::to_string(s.samples));
    field("duration_s", jsonNumber(s.rate > 0 ? static_cast<double>(s.samples) / s.rate : 0.0));
    field("fft_length", std::to_string(s.fft));
    field("frames", std::to_string(s.spectra));
    field("smoothing", jsonNumber(s.peak ? 0.0 : s.smoothing));
    field("peak", s.peak ? "true" : "false");
    field("overview", s.overview ? "true" : "false");
    field("view", jsonString(s.view));
    field("rows", std::to_string(g.rows));
    field("columns", std::to_string(g.cols));
    const int32_t oldest = g.rowsWithData - 1;
    field("time_range_s", g.rowsWithData > 0 ? "[" + jsonNumber(std::max(0.0, g.starts[oldest])) + ", " +
                                                   jsonNumber(g.times[0]) + "]"
                                             : "null");
    field("frequency_range_hz",
          "[" + jsonNumber(g.cols ? g.freqs[0] : 0.0) + ", " + jsonNumber(s.rate * 0.5) + "]");
    field("display_range_dbfs", "[" + jsonNumber(s.zMin) + ", " + jsonNumber(s.zMax) + "]");
    field("level_range_dbfs", at >= 0 ? "[" + jsonNumber(lo) + ", " + jsonNumber(hi) + "]" : "null");
    if (at >= 0) {
        const int32_t r = at / g.cols, j = at % g.cols;
        const double hiFreq = j + 1 < g.cols ? g.freqs[j + 1] : s.rate * 0.5;
        field("loudest", "{\"level_dbfs\": " + jsonNumber(hi) + ", \"time_s\": " +
                             jsonNumber(0.5 * (std::max(0.0, g.starts[r]) + g.times[r])) +
                             ", \"age_s\": " + jsonNumber(g.ages[r]) + ", \"frequency_hz\": " +
                             jsonNumber(0.5 * (g.freqs[j] + hiFreq)) + ", \"row\": " + std::to_string(r) +
                             ", \"column\": " + std::to_string(j) + "}");
    } else {
        field("loudest", "null");
    }
    std::string w = "[";
    for (size_t i = 0; i < s.warnings.size(); ++i) w += (i ? ", " : "") + jsonString(s.warnings[i]);
    field("warnings", w + "]", s.labels.empty());
    if (!s.labels.empty()) {
        // Picture pixels, top left (0, 0): left, top, right, bottom.
        std::string l = "[";
        for (size_t i = 0; i < s.labels.size(); ++i) {
            const LabelBox& b = s.labels[i];
            l += std::string(i ? "," : "") + "\n    {\"axis\": " + jsonString(b.axis) + ", \"text\": " + jsonString(b.text) +
                 ", \"box\": [" + jsonNumber(std::floor(b.x0)) + ", " + jsonNumber(std::floor(b.y0)) + ", " +
                 jsonNumber(std::ceil(b.x1)) + ", " + jsonNumber(std::ceil(b.y1)) + "]}";
        }
        field("labels", l + "\n  ]", true);
    }
    return o + "}\n";
}

// The graph's history as a grid, newest row first.
Grid historyGrid(Graph3D& graph, int32_t fft, int32_t rate, int64_t framesAnalysed, double firstFrameStart) {
    Grid g;
    std::lock_guard<GraphLock> guard(graph.lock);
    const DataSet* d = graph.currentDataSet;
    if (!d) return g;
    g.rows = d->values ? d->rows : 0;
    g.cols = d->cols;
    g.freqs.assign(d->colCoords, d->colCoords + d->cols);
    if (g.rows > 0) g.values.assign(d->values, d->values + static_cast<size_t>(d->rows) * d->cols);
    const double frameSeconds = static_cast<double>(fft) / rate;
    const double newestEnd = firstFrameStart + static_cast<double>(framesAnalysed) * frameSeconds;
    for (int32_t r = 0; r < g.rows; ++r) {
        g.ages.push_back(d->rowCoords[r]);
        g.times.push_back(newestEnd - d->rowCoords[r]);
        g.starts.push_back(newestEnd - d->rowCoords[r] - frameSeconds);
    }
    g.rowsWithData = static_cast<int32_t>(std::min<int64_t>(g.rows, framesAnalysed));
    return g;
}

// Releases what the analysis and the graph hold, in the plug-in's order,
// however the job ends.
struct Teardown {
    Analyzer& analyzer;
    Graph3D& graph;
    bool glReady = false;
    std::unique_ptr<DataSet> own;  // an overview shown in place of the history
    ~Teardown() {
        if (own) {
            std::lock_guard<GraphLock> guard(graph.lock);
            if (graph.currentDataSet == own.get()) graph.currentDataSet = analyzer.dataSet();
        }
        if (glReady) graph.releaseGl();
        analyzer.releaseFft();
        analyzer.detachGraph();
        analyzer.releaseHistory();
    }
};

}  // namespace

void Progress::update(double fraction, double seconds) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (total_ > 1) return;  // batches report per input
    const double shownValue = fraction >= 0 ? std::floor(fraction * 100) : std::floor(seconds);
    if (shownValue == lastShown_) return;
    lastShown_ = shownValue;
    if (fraction >= 0) {
        const int width = 40;
        const int filled = static_cast<int>(fraction * width + 0.5);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled,
                     "", static_cast<int>(fraction * 100 + 0.5));
    } else {
        std::fprintf(stderr, "\r%.0f s analysed", seconds);
    }
    lineOpen_ = true;
}

void Progress::jobStarted(const std::string& name) {
    if (!shown_ || total_ <= 1) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++running_;
    current_ = name;
    drawStatus();
}

void Progress::drawStatus() {
    // One terminal line: the tail of a long name.
    std::string name = current_;
    if (name.size() > 48) name = "..." + name.substr(name.size() - 45);
    std::fprintf(stderr, "\r[%d/%d] %d running: %s\033[K", done_, total_, running_, name.c_str());
    lineOpen_ = true;
}

void Progress::jobDone(const std::string& name, bool ok) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++done_;
    lastShown_ = -1;
    if (total_ <= 1) {
        if (lineOpen_) std::fputc('\n', stderr);
        lineOpen_ = false;
        return;
    }
    --running_;
    std::fprintf(stderr, "\r[%d/%d] %s%s\033[K\n", done_, total_, name.c_str(), ok ? "" : " (failed)");
    lineOpen_ = false;
    if (running_ > 0) drawStatus();
}

void Progress::say(const std::string& lines) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lineOpen_) std::fputs(total_ > 1 ? "\r\033[K" : "\n", stderr);
    lineOpen_ = false;
    std::fputs(lines.c_str(), stderr);
    if (shown_ && total_ > 1 && running_ > 0) drawStatus();
}

void Progress::clear() {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (lineOpen_) std::fputs(total_ > 1 ? "\r\033[K" : "\n", stderr);
    lineOpen_ = false;
}

JobResult runJob(const Options& o, const Job& job, Progress& progress) {
    JobResult result;
    std::vector<std::string>& warnings = result.warnings;
    try {
        AudioInput in(job.input, o.channel);
        const int32_t rate = in.rate();
        const double known = in.declaredFrames() >= 0 ? static_cast<double>(in.declaredFrames()) / rate : -1.0;
        if (o.at >= 0 && known >= 0 && o.at > known + 1e-9)
            throw UsageError("--at " + fmt("%g", o.at) + " lies beyond the end of " + in.name() + " (" +
                             fmt("%.3f", known) + " s)");
        if (o.overview && known >= 0 && o.start >= known)
            throw UsageError("--start " + fmt("%g", o.start) + " lies at or beyond the end of " + in.name() + " (" +
                             fmt("%.3f", known) + " s)");

        // Every output is opened before the work: one that cannot be
        // written is reported now, not after the analysis.
        OutputFile png, csv, json, html;
        FrameSequence frames;
        if (!job.png.empty()) png.open(job.png);
        if (!job.html.empty()) html.open(job.html);
        if (!job.csv.empty()) csv.open(job.csv);
        if (!job.json.empty()) json.open(job.json);
        if (!job.framesDir.empty()) {
            try {
                frames.open(job.framesDir);
            } catch (const FrameSequence::NotADirectory& e) {
                throw UsageError(e.what());
            }
        }

        const bool waterfall = o.view == View::Waterfall;
        const bool glNeeded = waterfall && (png.isOpen() || frames.isOpen());
        std::unique_ptr<tamrisk::OffscreenGl> gl;
        if (glNeeded) {
            gl = std::make_unique<tamrisk::OffscreenGl>(o.width, o.height);
            if (!gl->makeCurrent()) throw NoGl("no offscreen OpenGL context");
        }

        SilentHost host;
        Graph3D graph("GRAPH0", o.width, o.height);
        // An overview can hold hundreds of rows; handed to Mesa's rasteriser
        // in slices its binned scene stays a few MB instead of growing with
        // the rows and the picture's size.
        tamrisk::frameCopyOf(graph).rowsPerFlush = 16;
        // Labels grow with the picture from the dialog's 10 points.
        const int32_t labelPx = labelPixels(o.width, o.height);
        graph.fontSize = std::max(7, static_cast<int32_t>(std::lround(labelPx * 72.0 / 96.0)));
        const int32_t formatAnswer = o.format == 32 ? tamrisk::kSampleFormat32Bit : tamrisk::kSampleFormat16Bit;
        Analyzer analyzer(host, o.block, rate, formatAnswer);
        Teardown teardown{analyzer, graph, false, nullptr};
        analyzer.attachGraph(&graph);
        if (!analyzer.setupFft()) throw std::bad_alloc();
        if (o.fft != tamrisk::kInitialFftLength)
            analyzer.setParameterWithoutWriteBack(tamrisk::kParamFftLength, &o.fft);
        // Z Max first when it rises, Z Min first when it falls, so the pair
        // never crosses on the way.
        if (!std::isnan(o.zMax) && o.zMax > analyzer.zMax())
            analyzer.setParameterWithoutWriteBack(tamrisk::kParamZMax, &o.zMax);
        if (!std::isnan(o.zMin)) analyzer.setParameterWithoutWriteBack(tamrisk::kParamZMin, &o.zMin);
        if (!std::isnan(o.zMax)) analyzer.setParameterWithoutWriteBack(tamrisk::kParamZMax, &o.zMax);
        if (o.autoscale) {
            const int32_t on = 1;
            analyzer.setParameterWithoutWriteBack(tamrisk::kParamAutoscale, &on);
        }
        analyzer.start();
        const int32_t fft = analyzer.fftLength();
        const double frameSeconds = static_cast<double>(fft) / rate;

        if (glNeeded) {
            graph.initGl(o.width, o.height);
            teardown.glReady = true;
            graph.azimuth = o.azimuthDeg * tamrisk::kPi / 180.0;
            double elevation = o.elevationDeg * tamrisk::kPi / 180.0;
            if (o.elevationDeg == 90.0 || elevation > tamrisk::kTopViewSnap) elevation = tamrisk::kHalfPi;
            // Straight from below the camera's up direction would be its
            // line of sight, which leaves the view undefined.
            if (elevation < -tamrisk::kTopViewSnap) elevation = -tamrisk::kTopViewSnap;
            graph.elevation = elevation;
            graph.zoom = kDefaultZoom / o.zoom;
        }

        // The same kernel as the plug-in's block path; only its smoothing
        // weight is the tool's.
        tamrisk::SpectrumKernel kernel(fft, analyzer.inputScale(), o.peak ? 0.0 : o.smoothing, analyzer.zMin());
        ColumnReducer reducer(o.peak);
        std::vector<double> row(kColumns);

        const int64_t startFrame = o.overview ? std::llround(o.start * rate) : 0;
        int64_t endFrame = -1;
        if (o.at >= 0) endFrame = std::llround(o.at * rate);
        if (o.overview && o.end >= 0) endFrame = std::llround(o.end * rate);
        int64_t expected = endFrame >= 0 ? endFrame : in.declaredFrames();
        if (expected >= 0) expected = std::max<int64_t>(0, expected - startFrame);

        int32_t overviewRows = o.rows;
        if (overviewRows <= 0)
            overviewRows = waterfall ? std::clamp(o.width / 3, 50, 400) : spectrogramPlotWidth(o.width, o.height);
        std::unique_ptr<OverviewGrid> overview;
        if (o.overview) overview = std::make_unique<OverviewGrid>(overviewRows, expected >= 0 ? expected / fft : -1);

        if (startFrame > 0 && in.skip(startFrame) < startFrame)
            throw UsageError("--start " + fmt("%g", o.start) + " lies beyond the end of " + in.name());
        const double firstFrameStart = static_cast<double>(startFrame) / rate;

        int64_t analysed = 0;
        DataSet* history = analyzer.dataSet();
        // --peak holds each bin's loudest unsmoothed level since the start.
        std::vector<double> held;
        auto onFrame = [&](const double* levels, int32_t bins) {
            if (o.peak) {
                if (held.empty())
                    held.assign(levels, levels + bins);
                else
                    for (int32_t b = 0; b < bins; ++b) held[b] = std::max(held[b], levels[b]);
                levels = held.data();
            }
            reducer.reduce(levels, bins, row.data());
            if (overview) {
                overview->add(row.data(), analysed);
            } else {
                // The plug-in's hand-off: every row one frame older, the
                // new one in front.
                std::lock_guard<GraphLock> guard(graph.lock);
                if (history && history->rows > 0 && history->values) {
                    std::memmove(history->values + history->cols, history->values,
                                 sizeof(double) * static_cast<size_t>(history->cols) * (history->rows - 1));
                    std::copy(row.begin(), row.end(), history->values);
                }
            }
            ++analysed;
        };

        std::vector<uint8_t> rgb;
        std::vector<LabelBox> labels;
        auto paintWaterfall = [&]() {
            const std::vector<double> full[3] = {
                [&] {
                    std::vector<double> t;
                    for (int i = 0; i < 5; ++i) t.push_back(i);
                    return t;
                }(),
                {50.0, 1000.0, 4000.0, 16000.0},
                levelTicks(analyzer.zMin(), analyzer.zMax())};
            labels = paintWithLabels(graph, *gl, full, "%.0f", kDefaultZoom / o.zoom, !o.zoomSet, rgb);
        };
        SpectrogramStyle style;
        style.width = o.width;
        style.height = o.height;
        style.freqMax = rate * 0.5;
        style.title = job.input.empty() ? "demo signal" : job.input == "-" ? "standard input" : job.input;
        auto paintSpectrogram = [&](const Grid& grid, double t0, double t1) {
            style.levelMin = analyzer.zMin();
            style.levelMax = analyzer.zMax();
            style.timeMin = t0;
            style.timeMax = t1;
            rgb = drawSpectrogram(grid, style);
        };
        auto historySpan = [&](const Grid& grid, double& t0, double& t1) {
            t1 = grid.rows > 0 ? grid.times[0] : 0.0;
            t0 = t1 - Analyzer::historyRowsFor(rate, fft) * frameSeconds;
            if (t0 < 0 && t1 > frameSeconds) {
                t0 = 0;
            } else if (t0 < 0) {
                t0 = 0;
                t1 = 5.0;
            }
        };

        // The stream, block by block as a host delivers it.
        const double scale = analyzer.fullScale();
        const int32_t blockSize = o.block;
        std::vector<double> chunk(kChunk), block(static_cast<size_t>(blockSize));
        size_t blockFill = 0;
        int64_t pos = 0;  // samples analysed since startFrame
        const int64_t tickSamples = rate / 10;  // the dialog's 100 ms timer
        int64_t nextTick = tickSamples;
        int64_t nextFrame = 0;
        tamrisk::BlockFloatingPoint floatingPoint;
        auto processBlock = [&](size_t n) {
            kernel.consume(block.data(), static_cast<int32_t>(n), onFrame);
            pos += static_cast<int64_t>(n);
            if (!overview && o.autoscale) {
                while (pos >= nextTick) {
                    analyzer.autoscaleStep();
                    nextTick += tickSamples;
                }
            }
            if (frames.isOpen() && pos >= nextFrame) {
                if (waterfall) {
                    paintWaterfall();
                } else {
                    const Grid grid = historyGrid(graph, fft, rate, analysed, firstFrameStart);
                    double t0, t1;
                    historySpan(grid, t0, t1);
                    paintSpectrogram(grid, t0, t1);
                }
                frames.add(encodePng(rgb, o.width, o.height));
                nextFrame = std::llround(frames.count() * rate / o.fps);
            }
        };
        progress.update(expected > 0 ? 0.0 : -1.0, 0.0);
        for (;;) {
            if (gInterrupted.load()) throw Interrupted{};
            size_t want = kChunk;
            if (endFrame >= 0) {
                const int64_t left = endFrame - startFrame - pos - static_cast<int64_t>(blockFill);
                if (left <= 0) break;
                want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kChunk)));
            }
            const size_t got = in.read(chunk.data(), want);
            if (got == 0) break;
            for (size_t i = 0; i < got; ++i) {
                block[blockFill++] = chunk[i] * scale;
                if (blockFill == static_cast<size_t>(blockSize)) {
                    processBlock(blockFill);
                    blockFill = 0;
                }
            }
            const double done = static_cast<double>(pos + static_cast<int64_t>(blockFill));
            progress.update(expected > 0 ? std::min(1.0, done / static_cast<double>(expected)) : -1.0, done / rate);
        }
        if (blockFill > 0) processBlock(blockFill);
        progress.update(expected > 0 ? 1.0 : -1.0, static_cast<double>(pos) / rate);
        warnings.insert(warnings.end(), in.warnings().begin(), in.warnings().end());

        const double analysedSeconds = static_cast<double>(pos) / rate;
        if (o.at >= 0 && known < 0 && o.at > firstFrameStart + analysedSeconds + 1e-9)
            throw UsageError("--at " + fmt("%g", o.at) + " lies beyond the end of " + in.name() + " (" +
                             fmt("%.3f", analysedSeconds) + " s)");
        if (analysed == 0 && pos > 0)
            warnings.push_back(in.name() + " holds " + fmt("%.3f", analysedSeconds) + " s (" + std::to_string(pos) +
                               " samples), less than one analysis frame of " + std::to_string(fft) +
                               " samples: no spectrum to show");

        // What the outputs show.
        Grid grid;
        double t0 = 0, t1 = 0;
        if (overview) {
            std::vector<double> values;
            std::vector<int64_t> firsts, lasts;
            overview->finish(values, firsts, lasts);
            const int32_t n = static_cast<int32_t>(lasts.size());
            grid.rows = n;
            grid.cols = kColumns;
            grid.rowsWithData = n;
            {
                std::lock_guard<GraphLock> guard(graph.lock);
                grid.freqs.assign(history->colCoords, history->colCoords + history->cols);
            }
            grid.values.resize(values.size());
            const double newestEnd = n > 0 ? firstFrameStart + (lasts[n - 1] + 1) * frameSeconds : firstFrameStart;
            for (int32_t i = 0; i < n; ++i) {
                // Newest first, like the history.
                const int32_t src = n - 1 - i;
                std::copy(&values[static_cast<size_t>(src) * kColumns], &values[static_cast<size_t>(src + 1) * kColumns],
                          &grid.values[static_cast<size_t>(i) * kColumns]);
                const double end = firstFrameStart + (lasts[src] + 1) * frameSeconds;
                grid.times.push_back(end);
                grid.starts.push_back(firstFrameStart + firsts[src] * frameSeconds);
                grid.ages.push_back(newestEnd - end);
            }
            t0 = firstFrameStart;
            t1 = std::max(newestEnd, firstFrameStart + analysedSeconds);
            if (t1 <= t0) t1 = t0 + frameSeconds;
            if (o.autoscale && n > 0) {
                // The live view widens its range to each newest spectrum;
                // an overview widens it to the whole grid.
                const auto [lo, hi] = std::minmax_element(grid.values.begin(), grid.values.end());
                if (*lo < analyzer.zMin()) analyzer.setParameter(tamrisk::kParamZMin, &*lo);
                if (*hi > analyzer.zMax()) analyzer.setParameter(tamrisk::kParamZMax, &*hi);
            }
        } else {
            grid = historyGrid(graph, fft, rate, analysed, firstFrameStart);
            historySpan(grid, t0, t1);
        }

        if (png.isOpen()) {
            if (!waterfall) {
                paintSpectrogram(grid, t0, t1);
            } else if (overview) {
                // The overview in place of the history: rows in time order,
                // time running the way the live view's ages do.
                teardown.own = std::make_unique<DataSet>("OVERVIEW", grid.rows);
                DataSet& d = *teardown.own;
                for (int32_t r = 0; r < grid.rows; ++r) {
                    const int32_t src = grid.rows - 1 - r;
                    d.rowCoords[r] = grid.times[src];
                    std::copy(&grid.values[static_cast<size_t>(src) * kColumns],
                              &grid.values[static_cast<size_t>(src + 1) * kColumns], &d.values[static_cast<size_t>(r) * kColumns]);
                }
                std::copy(grid.freqs.begin(), grid.freqs.end(), d.colCoords);
                double ranges[6];
                analyzer.getParameter(tamrisk::kParamAxisRanges, ranges);
                ranges[0] = grid.rows > 0 ? d.rowCoords[0] : t0;
                ranges[1] = grid.rows > 0 ? d.rowCoords[grid.rows - 1] : t1;
                if (ranges[1] <= ranges[0]) ranges[1] = ranges[0] + frameSeconds;
                analyzer.setParameter(tamrisk::kParamAxisRanges, ranges);
                {
                    std::lock_guard<GraphLock> guard(graph.lock);
                    graph.currentDataSet = &d;
                    graph.xDirection = 1;
                }
                std::string format;
                const std::vector<double> times = timeTicks(ranges[0], ranges[1], 5, format);
                const std::vector<double> full[3] = {times, {50.0, 1000.0, 4000.0, 16000.0},
                                                     levelTicks(analyzer.zMin(), analyzer.zMax())};
                labels = paintWithLabels(graph, *gl, full, format.c_str(), kDefaultZoom / o.zoom, !o.zoomSet, rgb);
            } else {
                paintWaterfall();
            }
            const std::vector<uint8_t> bytes = encodePng(rgb, o.width, o.height);
            png.write(bytes.data(), bytes.size());
        }
        if (csv.isOpen()) writeCsv(csv, grid);
        if (html.isOpen()) {
            PageInfo page;
            page.name = job.input;
            page.rate = rate;
            page.channels = in.channels();
            // The file's length, also when --at stops the reading early.
            page.seconds = static_cast<double>(in.declaredFrames() >= 0 ? in.declaredFrames() : in.framesRead()) / rate;
            page.fft = fft;
            page.overview = overview != nullptr;
            double ranges[6];
            analyzer.getParameter(tamrisk::kParamAxisRanges, ranges);
            if (overview) {
                ranges[0] = grid.rows > 0 ? grid.times[grid.rows - 1] : t0;
                ranges[1] = grid.rows > 0 ? grid.times[0] : t1;
                if (ranges[1] <= ranges[0]) ranges[1] = ranges[0] + frameSeconds;
            }
            page.timeMin = ranges[0], page.timeMax = ranges[1];
            page.freqMin = ranges[2], page.freqMax = ranges[3];
            page.zMin = analyzer.zMin(), page.zMax = analyzer.zMax();
            page.azimuthDeg = o.azimuthDeg, page.elevationDeg = o.elevationDeg, page.zoom = kDefaultZoom / o.zoom;
            page.spectrogramFirst = !waterfall;
            html.write(htmlPage(grid, page));
        }
        if (json.isOpen()) {
            Summary s;
            s.input = job.input.empty() ? "(demo signal)" : job.input;
            s.format = in.formatName();
            s.rate = rate;
            s.channels = in.channels();
            s.channel = o.channel;
            s.samples = in.framesRead();
            s.fft = fft;
            s.spectra = analysed;
            s.smoothing = o.smoothing;
            s.peak = o.peak;
            s.overview = o.overview;
            s.view = waterfall ? "waterfall" : "spectrogram";
            s.zMin = analyzer.zMin();
            s.zMax = analyzer.zMax();
            s.warnings = warnings;
            if (png.isOpen() && waterfall) s.labels = labels;
            json.write(jsonSummary(s, grid));
        }
        // Everything is written before anything is put in place.
        if (png.isOpen()) png.commit();
        if (csv.isOpen()) csv.commit();
        if (json.isOpen()) json.commit();
        if (html.isOpen()) html.commit();
        if (frames.isOpen()) frames.commit();
    } catch (const UsageError& e) {
        result = {kExitUsage, e.what(), warnings};
    } catch (const InputError& e) {
        result = {kExitInput, e.what(), warnings};
    } catch (const OutputError& e) {
        result = {kExitOutput, e.what(), warnings};
    } catch (const NoGl& e) {
        result = {kExitNoGl, e.what(), warnings};
    } catch (const Interrupted&) {
        result = {kExitInterrupted, "interrupted", warnings};
    } catch (const std::bad_alloc&) {
        result = {kExitInternal, "out of memory", warnings};
    } catch (const std::exception& e) {
        result = {kExitInternal, e.what(), warnings};
    }
    return result;
}

}  // namespace render
