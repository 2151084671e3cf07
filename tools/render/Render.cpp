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
#include "graph3d/Graph3D.h"
#include "platform/BlockFloatingPoint.h"
#include "platform/OffscreenGl.h"
#include "tools/render/AudioInput.h"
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

// Width of a label in the graph's serif face, generously estimated.
double labelWidth(const std::string& text, int32_t pixels) { return 0.56 * pixels * static_cast<double>(text.size()); }

// Thins each axis's ticks so that neighbouring labels, as projected for the
// camera of the next frame, do not overlap. The first tick (which carries
// the unit) always stays. Needs the graph's context current.
void fitLabels(Graph3D& g, int32_t pixels, const std::vector<double> (&full)[3]) {
    double model[16], proj[16];
    const GLint viewport[4] = {0, 0, g.width.load(), g.height.load()};
    double anchors[3][3];  // per axis: fixed coordinates of its tick line
    double scale[3], centre[3];
    int32_t log[3];
    double lo[3], hi[3];
    char formats[3][5];
    char units[3][255];
    {
        std::lock_guard<GraphLock> guard(g.lock);
        g.setDataLimits(g.xDataMin, g.xDataMax, g.yDataMin, g.yDataMax, g.zDataMin, g.zDataMax);
        // The camera as the frame will set it up.
        const int32_t w = g.width.load(), h = g.height.load();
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
        glGetDoublev(GL_MODELVIEW_MATRIX, model);
        glPopMatrix();
        glGetDoublev(GL_PROJECTION_MATRIX, proj);
        anchors[0][0] = 0, anchors[0][1] = g.xTickY, anchors[0][2] = g.xTickZ;
        anchors[1][0] = g.yTickX, anchors[1][1] = g.yTickY, anchors[1][2] = 0;
        anchors[2][0] = g.zTickX, anchors[2][1] = 0, anchors[2][2] = g.zTickZ;
        scale[0] = g.xScale, scale[1] = g.yScale, scale[2] = g.zScale;
        centre[0] = g.xAxisCenter, centre[1] = g.yAxisCenter, centre[2] = g.zAxisCenter;
        log[0] = g.xLog, log[1] = g.yLog, log[2] = 0;
        lo[0] = g.xAxisMin, hi[0] = g.xAxisMax, lo[1] = g.yAxisMin, hi[1] = g.yAxisMax;
        lo[2] = g.zAxisMin, hi[2] = g.zAxisMax;
        std::memcpy(formats[0], g.xTickFormat, 5);
        std::memcpy(formats[1], g.yTickFormat, 5);
        std::memcpy(formats[2], g.zTickFormat, 5);
        std::memcpy(units[0], g.xUnit, 255);
        std::memcpy(units[1], g.yUnit, 255);
        std::memcpy(units[2], g.zUnit, 255);
    }
    // Which model coordinate each axis moves along: X along x, Y (columns)
    // along z, Z (levels) along y.
    const int along[3] = {0, 2, 1};
    for (int a = 0; a < 3; ++a) {
        struct Box {
            double x0, x1, y0, y1;
        };
        std::vector<Box> boxes;
        std::vector<double> values;
        for (size_t i = 0; i < full[a].size(); ++i) {
            const double t = full[a][i];
            const double p = log[a] ? std::log10(t) : t;
            if (!(p >= lo[a] && p <= hi[a])) continue;
            double m[3] = {anchors[a][0], anchors[a][1], anchors[a][2]};
            m[along[a]] = (p - centre[a]) * scale[a];
            double sx = 0, sy = 0, sz = 0;
            gluProject(m[0], m[1], m[2], model, proj, viewport, &sx, &sy, &sz);
            char label[300];
            std::snprintf(label, sizeof label, formats[a], t);
            std::string text = label;
            if (values.empty()) text += std::string(" ") + units[a];
            const double w = labelWidth(text, pixels);
            boxes.push_back({sx, sx + w, sy - 0.25 * pixels, sy + 0.8 * pixels});
            values.push_back(t);
        }
        if (values.size() < 2) continue;
        size_t step = 1;
        const double gap = 2.0;
        for (; step < values.size(); ++step) {
            bool clear = true;
            for (size_t i = 0; i + step < values.size() && clear; i += step) {
                const Box& p = boxes[i];
                const Box& q = boxes[i + step];
                const bool apart = p.x1 + gap <= q.x0 || q.x1 + gap <= p.x0 || p.y1 + gap <= q.y0 || q.y1 + gap <= p.y0;
                clear = apart;
            }
            if (clear) break;
        }
        if (step == 1 && values.size() == full[a].size()) continue;
        std::vector<double> kept;
        for (size_t i = 0; i < values.size(); i += step) kept.push_back(values[i]);
        double* array = new double[kept.size()];
        std::copy(kept.begin(), kept.end(), array);
        double* replaced = nullptr;
        {
            std::lock_guard<GraphLock> guard(g.lock);
            replaced = g.replaceTicks(static_cast<tamrisk::Axis>(a), array, static_cast<int32_t>(kept.size()), formats[a]);
        }
        delete[] replaced;
    }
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
    field("warnings", w + "]", true);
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

void Progress::jobDone(const std::string& name, bool ok) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++done_;
    if (lineOpen_) std::fputc('\n', stderr);
    lineOpen_ = false;
    lastShown_ = -1;
    if (total_ > 1) std::fprintf(stderr, "[%d/%d] %s%s\n", done_, total_, name.c_str(), ok ? "" : " (failed)");
}

void Progress::clear() {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (lineOpen_) std::fputc('\n', stderr);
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
        OutputFile png, csv, json;
        FrameSequence frames;
        if (!job.png.empty()) png.open(job.png);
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
        auto paintWaterfall = [&]() {
            const std::vector<double> full[3] = {
                [&] {
                    std::vector<double> t;
                    for (int i = 0; i < 5; ++i) t.push_back(i);
                    return t;
                }(),
                {50.0, 1000.0, 4000.0, 16000.0},
                levelTicks(analyzer.zMin(), analyzer.zMax())};
            setTicks(graph, tamrisk::Axis::Z, full[2], "%.0f");
            setTicks(graph, tamrisk::Axis::Y, full[1], "%.0f");
            setTicks(graph, tamrisk::Axis::X, full[0], "%.0f");
            fitLabels(graph, labelPx, full);
            graph.onPaint();
            gl->readRgb(rgb);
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
                setTicks(graph, tamrisk::Axis::Z, full[2], "%.0f");
                setTicks(graph, tamrisk::Axis::Y, full[1], "%.0f");
                setTicks(graph, tamrisk::Axis::X, full[0], format.c_str());
                fitLabels(graph, labelPx, full);
                graph.onPaint();
                gl->readRgb(rgb);
            } else {
                paintWaterfall();
            }
            const std::vector<uint8_t> bytes = encodePng(rgb, o.width, o.height);
            png.write(bytes.data(), bytes.size());
        }
        if (csv.isOpen()) writeCsv(csv, grid);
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
            json.write(jsonSummary(s, grid));
        }
        // Everything is written before anything is put in place.
        if (png.isOpen()) png.commit();
        if (csv.isOpen()) csv.commit();
        if (json.isOpen()) json.commit();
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
