// One input through the plug-in's block path, history and graph, or
// through the tool's file analysis for the file views.
//
// The input is read piece by piece and every analysed frame is reduced at
// once: into the history (the live view, as the plug-in keeps it) or into
// the file view's grid of a fixed size, so memory stays flat whatever the
// input's length.
#include "analysis/SilentHostLink.h"
#include "programs/tamrisk-render/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "protocol/HostProtocol.h"
#include "graph3d/DataSet.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "platform/BlockFloatingPoint.h"
#include "platform/OffscreenGl.h"
#include "programs/tamrisk-render/AudioInput.h"
#include "programs/tamrisk-render/FileView.h"
#include "programs/tamrisk-render/HtmlPage.h"
#include "programs/tamrisk-render/PagePyramid.h"
#include "programs/tamrisk-render/GlLibraries.h"
#include "programs/tamrisk-render/Labels.h"
#include "programs/tamrisk-render/Output.h"
#include "programs/tamrisk-render/Spectrogram.h"
#include "programs/tamrisk-render/Writers.h"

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
// The least height of a channel's panel: room for its title, its
// frequency labels and a plot that shows them apart.
constexpr int32_t kPanelLeast = 160;

struct NoGl : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Interrupted {};

// Each stage of a job looks here, so that an interrupt stops the job before
// anything is put in place, however late it comes.
void stopIfInterrupted() {
    if (gInterrupted.load()) throw Interrupted{};
}

std::string fmt(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Where a run's grid comes from: the plug-in's history, fed through the
// analysis's own block path as a host feeds it (the live view), or the
// tool's file analysis (the flat spectrogram and the overviews).
enum class Source { History, FileAnalysis };

// What draws a run's grid: the graph's waterfall of its history, the
// graph's waterfall of the whole input (--overview), the flat spectrogram,
// or a flat spectrogram per channel stacked top to bottom.
enum class Painter { Waterfall, Overview, Spectrogram, Panels };

Source sourceFor(const Options& o) {
    return o.overview || o.view == View::Spectrogram ? Source::FileAnalysis : Source::History;
}

// channels: the input's; page: whether a page is written, which shows one
// grid and so keeps the mean.
Painter painterFor(const Options& o, int channels, bool page) {
    if (o.view == View::Waterfall) return o.overview ? Painter::Overview : Painter::Waterfall;
    // A moment's view analyses 5 s, too little to share.
    const bool panels = o.overview && o.channel == 0 && !o.mixChannels && channels > 1 && !page;
    return panels ? Painter::Panels : Painter::Spectrogram;
}

bool flat(Painter p) { return p == Painter::Spectrogram || p == Painter::Panels; }

// The graph's history as a grid, newest row first.
Grid historyGrid(Graph3D& graph, int32_t fft, int32_t rate, int64_t framesAnalysed, double firstFrameStart) {
    Grid g;
    std::lock_guard<GraphLock> guard(graph.lock);
    const DataSet* d = graph.currentDataSet();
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
            if (graph.currentDataSet() == own.get()) graph.showDataSet(analyzer.dataSet());
        }
        if (glReady) graph.releaseGl();
        analyzer.releaseFft();
        analyzer.detachGraph();
        analyzer.releaseHistory();
    }
};

// The outputs of one job, all opened before the work: one that cannot be
// written is reported now, not after the analysis.
struct Outputs {
    OutputFile png, csv, json, html;
    FrameSequence frames;

    explicit Outputs(const Job& job) {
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
    }
    // Everything is written before anything is put in place.
    void commit() {
        if (png.isOpen()) png.commit();
        if (csv.isOpen()) csv.commit();
        if (json.isOpen()) json.commit();
        if (html.isOpen()) html.commit();
        if (frames.isOpen()) frames.commit();
    }
};

// One input through the analysis: set up as the plug-in is, streamed block
// by block as a host delivers it, then shown and written.
class Run {
public:
    Run(const Options& o, const Job& job, AudioInput& in, Outputs& out, tamrisk::OffscreenGl* gl, Progress& progress,
        std::vector<std::string>& warnings);

    // Reads the input to its end (or to --at / --end) into the source, and
    // through the block path where the live history is needed.
    void analyse();
    // The grid the outputs show, drawn and written; nothing is put in place
    // until all of it is written.
    void write();

private:
    void setUpAnalyzer();
    void setUpCamera();
    void processBlock(size_t n);
    // The source's grids (one, or a panel's each) and the file time they
    // span.
    std::vector<Grid> historyGrids(double& t0, double& t1);
    std::vector<Grid> fileViewGrids(double& t0, double& t1);
    // Draws grids into rgb_ (the waterfall draws the graph's own data set).
    void paint(Painter painter, const std::vector<Grid>& grids, double t0, double t1);
    void paintWaterfall();
    void paintSpectrogram(const Grid& grid, double t0, double t1);
    void historySpan(const Grid& grid, double& t0, double& t1) const;
    Grid fileViewGrid(double& t0, double& t1);
    void paintOverview(const Grid& grid, double t0, double t1);
    void levelsShown(double& lo, double& hi) const;
    // panel: the channel whose grid it is; lo, hi: the levels found in
    // every panel (NaN: in the grid).
    void writeJson(const Grid& grid, size_t panel, double lo, double hi);
    void writeSummary(const std::vector<Grid>& grids);
    bool panelled() const { return painter_ == Painter::Panels; }
    int32_t panelTop(int c) const {
        return static_cast<int32_t>(static_cast<int64_t>(c) * pictureHeight_ / std::max(1, in_.channels()));
    }
    void paintPanels(const std::vector<Grid>& grids, double t0, double t1);
    std::string meanCaption() const;
    void writeHtml(const Grid& grid, double t0, double t1);

    const Options& o_;
    const Job& job_;
    AudioInput& in_;
    Outputs& out_;
    tamrisk::OffscreenGl* gl_;
    Progress& progress_;
    std::vector<std::string>& warnings_;
    const Source source_;
    // The picture's painter, and the painter of each --frames picture (the
    // live history, drawn as the picture's view draws).
    const Painter painter_;
    const Painter framePainter_;
    const int32_t rate_;
    const double known_;  // the declared length in seconds, -1 when unknown

    tamrisk::SilentHostLink host_;
    Graph3D graph_;
    Analyzer analyzer_;
    Teardown teardown_;
    int32_t fft_ = 0;
    double frameSeconds_ = 0;

    int64_t startFrame_ = 0;
    int64_t endFrame_ = -1;
    int64_t expected_ = -1;
    double firstFrameStart_ = 0;
    // The live view and every --frames picture take the plug-in's analysis.
    const bool liveNeeded_;
    // One view, or a panel per channel (views_[c] shows channel c);
    // view_ is the first, whose analysis every panel shares the set-up of.
    std::unique_ptr<FrameWorkers> workers_;  // the views' threads, made before them
    std::vector<std::unique_ptr<FileView>> views_;
    FileView* view_ = nullptr;
    std::vector<std::string> panelNames_;
    int32_t pictureHeight_ = 0;
    std::unique_ptr<PagePyramid> page_;  // a file's page: its flat view's levels
    int64_t taken_ = 0;  // samples read since startFrame_

    std::vector<uint8_t> rgb_;
    std::vector<LabelBox> labels_;
    SpectrogramStyle style_;

    // The stream, block by block as a host delivers it.
    std::vector<double> block_;
    int64_t pos_ = 0;  // samples analysed since startFrame_
    int64_t tickSamples_ = 0;
    int64_t nextTick_ = 0;
    int64_t nextFrame_ = 0;
};

Run::Run(const Options& o, const Job& job, AudioInput& in, Outputs& out, tamrisk::OffscreenGl* gl, Progress& progress,
         std::vector<std::string>& warnings)
    : o_(o),
      job_(job),
      in_(in),
      out_(out),
      gl_(gl),
      progress_(progress),
      warnings_(warnings),
      source_(sourceFor(o)),
      painter_(painterFor(o, in.channels(), out.html.isOpen())),
      framePainter_(flat(painter_) ? Painter::Spectrogram : Painter::Waterfall),
      rate_(in.rate()),
      known_(in.declaredFrames() >= 0 ? static_cast<double>(in.declaredFrames()) / in.rate() : -1.0),
      graph_("GRAPH0", o.width, o.height),
      analyzer_(host_, o.block, in.rate(),
                o.format == 32 ? tamrisk::kSampleFormat32Bit : tamrisk::kSampleFormat16Bit),
      teardown_{analyzer_, graph_, false, nullptr},
      liveNeeded_(source_ == Source::History || out.frames.isOpen()) {
    // An overview can hold hundreds of rows; handed to Mesa's rasteriser
    // in slices its binned scene stays a few MB instead of growing with
    // the rows and the picture's size.
    tamrisk::frameCopyOf(graph_).rowsPerFlush = 16;
    // Labels grow with the picture from the dialog's 10 points.
    const int32_t labelPx = labelPixels(o.width, o.height);
    graph_.fontSize = std::max(7, static_cast<int32_t>(std::lround(labelPx * 72.0 / 96.0)));
    startFrame_ = o.overview ? std::llround(o.start * rate_) : 0;
    if (o.at >= 0) endFrame_ = std::llround(o.at * rate_);
    if (o.overview && o.end >= 0) endFrame_ = std::llround(o.end * rate_);
    expected_ = endFrame_ >= 0 ? endFrame_ : in.declaredFrames();
    if (expected_ >= 0) expected_ = std::max<int64_t>(0, expected_ - startFrame_);
    firstFrameStart_ = static_cast<double>(startFrame_) / rate_;
    pictureHeight_ = o.height;
    const double viewEnd = expected_ > 0 ? firstFrameStart_ + static_cast<double>(expected_) / rate_ : -1.0;
    const int channels = in.channels();
    const bool fileView = source_ == Source::FileAnalysis;
    if (fileView && o.overview && o.analysisThreads > 1)
        workers_ = std::make_unique<FrameWorkers>(o.analysisThreads, panelled() ? channels : 1);
    if (panelled()) {
        pictureHeight_ = std::max(o.height, channels * kPanelLeast);
        for (int c = 0; c < channels; ++c) {
            Options panel = o;
            panel.height = panelTop(c + 1) - panelTop(c);
            views_.push_back(
                std::make_unique<FileView>(panel, rate_, in.formatName(), firstFrameStart_, viewEnd, workers_.get()));
        }
        panelNames_ = in.channelNames();
    } else if (fileView) {
        views_.push_back(std::make_unique<FileView>(o, rate_, in.formatName(), firstFrameStart_, viewEnd, workers_.get()));
    }
    if (!views_.empty()) view_ = views_[0].get();
    if (view_ && !view_->note().empty()) warnings_.push_back(in.name() + ": " + view_->note());
    if (view_ && o.overview && out.html.isOpen())
        page_ = std::make_unique<PagePyramid>(rate_, view_->fft(), o.window, firstFrameStart_, viewEnd);

    setUpAnalyzer();
    if (gl_) setUpCamera();

    if (startFrame_ > 0 && in.skip(startFrame_) < startFrame_)
        throw UsageError("--start " + fmt("%g", o.start) + " lies beyond the end of " + in.name());

    style_.width = o.width;
    style_.height = o.height;
    style_.freqMax = rate_ * 0.5;
    style_.colors = o.colors;
    style_.title = job.input.empty() ? "demo signal" : job.input == "-" ? "standard input" : job.input;
    if (o.channel > 0)
        style_.title += " (channel " + in.channelNames()[static_cast<size_t>(o.channel - 1)] + ")";
    else if (!panelled() && in.channels() > 1)
        style_.title += " (" + meanCaption() + ")";

    block_.resize(static_cast<size_t>(o.block));
    tickSamples_ = rate_ / 10;  // the dialog's 100 ms timer
    nextTick_ = tickSamples_;
}

// The plug-in's set-up in the host's order, with the tool's parameters.
void Run::setUpAnalyzer() {
    // The live view's own smoothing and --peak (a hold over the unsmoothed
    // levels), in every kernel the set-up below makes.
    tamrisk::SpectrumOptions spectrum;
    spectrum.smoothing = o_.peak ? 0.0 : o_.smoothing;
    spectrum.peakHold = o_.peak;
    analyzer_.setSpectrumOptions(spectrum);
    analyzer_.attachGraph(&graph_);
    if (!analyzer_.setupFft()) throw std::bad_alloc();
    // The file views take longer and shorter frames than "FFT len" offers;
    // the plug-in's analysis then keeps its own.
    if (o_.fft != tamrisk::kInitialFftLength && tamrisk::isFftLengthChoice(o_.fft))
        analyzer_.setParameterWithoutWriteBack(tamrisk::kParamFftLength, &o_.fft);
    // Z Max first when it rises, Z Min first when it falls, so the pair
    // never crosses on the way.
    if (!std::isnan(o_.zMax) && o_.zMax > analyzer_.zMax())
        analyzer_.setParameterWithoutWriteBack(tamrisk::kParamZMax, &o_.zMax);
    if (!std::isnan(o_.zMin)) analyzer_.setParameterWithoutWriteBack(tamrisk::kParamZMin, &o_.zMin);
    if (!std::isnan(o_.zMax)) analyzer_.setParameterWithoutWriteBack(tamrisk::kParamZMax, &o_.zMax);
    if (view_) {
        // A file view's level range, as near as "Z Min" and "Z Max" hold it
        // (the waterfall's level axis).
        const double top = view_->levelMax(), bottom = view_->levelMin();
        if (top > analyzer_.zMax()) analyzer_.setParameterWithoutWriteBack(tamrisk::kParamZMax, &top);
        analyzer_.setParameterWithoutWriteBack(tamrisk::kParamZMin, &bottom);
        analyzer_.setParameterWithoutWriteBack(tamrisk::kParamZMax, &top);
    }
    if (o_.autoscale) {
        const int32_t on = 1;
        analyzer_.setParameterWithoutWriteBack(tamrisk::kParamAutoscale, &on);
    }
    analyzer_.start();
    fft_ = analyzer_.fftLength();
    frameSeconds_ = static_cast<double>(fft_) / rate_;
}

void Run::setUpCamera() {
    graph_.initGl(o_.width, o_.height);
    teardown_.glReady = true;
    graph_.camera.azimuth = o_.azimuthDeg * tamrisk::kPi / 180.0;
    double elevation = o_.elevationDeg * tamrisk::kPi / 180.0;
    if (o_.elevationDeg == 90.0 || elevation > tamrisk::kTopViewSnap) elevation = tamrisk::kHalfPi;
    // Straight from below the camera's up direction would be its line of
    // sight, which leaves the view undefined.
    if (elevation < -tamrisk::kTopViewSnap) elevation = -tamrisk::kTopViewSnap;
    graph_.camera.elevation = elevation;
    graph_.camera.zoom = kDefaultZoom / o_.zoom;
}

void Run::paintWaterfall() {
    double ranges[6];
    analyzer_.getParameter(tamrisk::kParamAxisRanges, ranges);
    const std::vector<double> full[3] = {liveTimeTicks(ranges[1]), frequencyTicks(),
                                         levelTicks(analyzer_.zMin(), analyzer_.zMax())};
    labels_ = paintWithLabels(graph_, *gl_, full, "%.0f", kDefaultZoom / o_.zoom, !o_.zoomSet, rgb_);
    drawCaption(rgb_, o_.width, o_.height, meanCaption());
}

// A file view's range is its own ("Z Min" moves in whole steps), unless
// autoscale has widened it.
void Run::levelsShown(double& lo, double& hi) const {
    lo = analyzer_.zMin();
    hi = analyzer_.zMax();
    if (view_ && !o_.autoscale) lo = view_->levelMin(), hi = view_->levelMax();
}

void Run::paintSpectrogram(const Grid& grid, double t0, double t1) {
    levelsShown(style_.levelMin, style_.levelMax);
    style_.logFrequency = !grid.fileTime || o_.logFrequency;
    style_.freqMin = grid.fileTime && view_ ? view_->freqMin() : 20.0;
    style_.timeMin = t0;
    style_.timeMax = t1;
    rgb_ = drawSpectrogram(grid, style_);
}

// The time the live view's history spans: its five seconds up to the
// newest frame, or from the start of a shorter input.
void Run::historySpan(const Grid& grid, double& t0, double& t1) const {
    t1 = grid.rows > 0 ? grid.times[0] : 0.0;
    t0 = t1 - Analyzer::historyRowsFor(rate_, fft_) * frameSeconds_;
    if (t0 < 0 && t1 > frameSeconds_) {
        t0 = 0;
    } else if (t0 < 0) {
        t0 = 0;
        t1 = 5.0;
    }
}

void Run::processBlock(size_t n) {
    // The plug-in's block path: framing, levels, the loudest bin of each
    // column and the history's ring step, as the host's blocks take it.
    // Nothing is passed through.
    analyzer_.processBlock(block_.data(), static_cast<int32_t>(n), nullptr, 0);
    pos_ += static_cast<int64_t>(n);
    if (!o_.overview && o_.autoscale) {
        while (pos_ >= nextTick_) {
            analyzer_.autoscaleStep();
            nextTick_ += tickSamples_;
        }
    }
    if (out_.frames.isOpen() && pos_ >= nextFrame_) {
        std::vector<Grid> grids;
        double t0 = 0, t1 = 0;
        if (framePainter_ != Painter::Waterfall) grids = historyGrids(t0, t1);
        paint(framePainter_, grids, t0, t1);
        stopIfInterrupted();
        out_.frames.add(encodePng(rgb_, o_.width, o_.height));
        nextFrame_ = std::llround(out_.frames.count() * rate_ / o_.fps);
    }
}

void Run::analyse() {
    const double scale = analyzer_.fullScale();
    const size_t blockSize = block_.size();
    std::vector<double> chunk;
    // A file is decoded beside its analysis; a pipe, which may stall, in
    // turn (the wait for it then ends with Ctrl-C). Panels alone take no
    // mean of the channels.
    std::unique_ptr<ReadAhead> ahead;
    if (in_.seekable() && workers_)
        ahead = std::make_unique<ReadAhead>(in_, kChunk, endFrame_ >= 0 ? std::max<int64_t>(0, endFrame_ - startFrame_) : -1,
                                            !panelled() || liveNeeded_ || page_);
    else
        chunk.resize(kChunk);
    size_t blockFill = 0;
    progress_.update(expected_ > 0 ? 0.0 : -1.0, 0.0);
    for (;;) {
        stopIfInterrupted();
        const double* samples = chunk.data();
        const double* frames = nullptr;
        size_t got;
        if (ahead) {
            got = ahead->next(samples, frames);
        } else {
            size_t want = kChunk;
            if (endFrame_ >= 0) {
                const int64_t left = endFrame_ - startFrame_ - taken_;
                if (left <= 0) break;
                want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kChunk)));
            }
            got = in_.read(chunk.data(), want);
            frames = in_.lastFrames();
        }
        if (got == 0) break;
        taken_ += static_cast<int64_t>(got);
        if (panelled()) {
            // Each channel straight into its panel's frames.
            const size_t c = views_.size();
            for (size_t k = 0; k < c; ++k) {
                for (size_t i = 0; i < got;) {
                    size_t room = 0;
                    double* to = views_[k]->space(room);
                    const size_t take = std::min(room, got - i);
                    const double* from = frames + i * c + k;
                    for (size_t j = 0; j < take; ++j) to[j] = from[j * c];
                    views_[k]->commit(take);
                    i += take;
                }
            }
        } else if (view_) {
            view_->feed(samples, got);
        }
        if (page_) page_->feed(samples, got);
        // Whole spans up to the end of each block.
        for (size_t i = 0; liveNeeded_ && i < got;) {
            const size_t span = std::min(got - i, blockSize - blockFill);
            double* to = block_.data() + blockFill;
            for (size_t k = 0; k < span; ++k) to[k] = samples[i + k] * scale;
            i += span;
            blockFill += span;
            if (blockFill == blockSize) {
                processBlock(blockFill);
                blockFill = 0;
            }
        }
        const double done = static_cast<double>(taken_);
        progress_.update(expected_ > 0 ? std::min(1.0, done / static_cast<double>(expected_)) : -1.0, done / rate_);
    }
    if (blockFill > 0) processBlock(blockFill);
    progress_.update(expected_ > 0 ? 1.0 : -1.0, static_cast<double>(taken_) / rate_);
    warnings_.insert(warnings_.end(), in_.warnings().begin(), in_.warnings().end());

    const double analysedSeconds = static_cast<double>(taken_) / rate_;
    if (o_.at >= 0 && known_ < 0 && o_.at > firstFrameStart_ + analysedSeconds + 1e-9)
        throw UsageError("--at " + fmt("%g", o_.at) + " lies beyond the end of " + in_.name() + " (" +
                         fmt("%.3f", analysedSeconds) + " s)");
    if (liveNeeded_ && analyzer_.framesAnalysed() == 0 && pos_ > 0) {
        // Cut short by --at or --end, the input may be much longer than
        // what was analysed: say which of the two fell short of a frame.
        const bool cut = endFrame_ >= 0 && startFrame_ + pos_ >= endFrame_;
        const std::string span = fmt("%.3f", analysedSeconds) + " s";
        const std::string what = !cut        ? in_.name() + " holds " + span
                                 : o_.at >= 0 ? "--at " + fmt("%g", o_.at) + " shows the first " + span + " of " + in_.name()
                                              : "--start " + fmt("%g", o_.start) + " ... --end " + fmt("%g", o_.end) +
                                                    " spans " + span + " of " + in_.name();
        warnings_.push_back(what + " (" + std::to_string(pos_) + " samples), less than one analysis frame of " +
                            std::to_string(fft_) +
                            " samples: no spectrum to show");
    }
}

// A file view's grid and the time it spans.
Grid Run::fileViewGrid(double& t0, double& t1) {
    Grid grid = view_->finish();
    t0 = view_->timeMin();
    t1 = view_->timeMax();
    if (o_.autoscale && grid.rows > 0) {
        // The live view widens its range to each newest spectrum; a file
        // view widens it to the whole grid.
        const auto [lo, hi] = std::minmax_element(grid.values.begin(), grid.values.end());
        if (*lo < analyzer_.zMin()) analyzer_.setParameter(tamrisk::kParamZMin, &*lo);
        if (*hi > analyzer_.zMax()) analyzer_.setParameter(tamrisk::kParamZMax, &*hi);
    }
    return grid;
}

// The overview in place of the history: rows in time order at their
// columns' middles, time running the way the live view's ages do, and the
// history's own columns.
void Run::paintOverview(const Grid& grid, double t0, double t1) {
    teardown_.own = std::make_unique<DataSet>("OVERVIEW", grid.rows);
    DataSet& d = *teardown_.own;
    for (int32_t r = 0; r < grid.rows; ++r) d.rowCoords[r] = 0.5 * (grid.starts[r] + grid.times[r]);
    std::copy(grid.values.begin(), grid.values.end(), d.values);
    std::copy(grid.freqEdges.begin(), grid.freqEdges.begin() + kColumns, d.colCoords);
    double ranges[6];
    analyzer_.getParameter(tamrisk::kParamAxisRanges, ranges);
    ranges[0] = grid.rows > 0 ? d.rowCoords[0] : t0;
    ranges[1] = grid.rows > 0 ? d.rowCoords[grid.rows - 1] : t1;
    if (ranges[1] <= ranges[0]) ranges[1] = ranges[0] + frameSeconds_;
    analyzer_.setParameter(tamrisk::kParamAxisRanges, ranges);
    {
        std::lock_guard<GraphLock> guard(graph_.lock);
        graph_.showDataSet(&d);
        graph_.setDirection(tamrisk::Axis::X, 1);
    }
    std::string format;
    const std::vector<double> times = timeTicks(ranges[0], ranges[1], 5, format);
    const std::vector<double> full[3] = {times, frequencyTicks(), levelTicks(analyzer_.zMin(), analyzer_.zMax())};
    labels_ = paintWithLabels(graph_, *gl_, full, format.c_str(), kDefaultZoom / o_.zoom, !o_.zoomSet, rgb_);
    drawCaption(rgb_, o_.width, o_.height, meanCaption());
}

void Run::writeJson(const Grid& grid, size_t panel, double lo, double hi) {
    Summary s;
    s.input = job_.input.empty() ? "(demo signal)" : job_.input;
    s.format = in_.formatName();
    s.rate = rate_;
    s.channels = in_.channels();
    s.channel = o_.channel;
    s.samples = in_.framesRead();
    s.fft = view_ ? view_->fft() : fft_;
    s.spectra = view_ ? view_->frames() : analyzer_.framesAnalysed();
    s.smoothing = view_ && !o_.smoothingSet ? 0.0 : o_.smoothing;
    if (view_) {
        s.hop = view_->hop();
        s.window = o_.window == WindowShape::Hann      ? "hann"
                   : o_.window == WindowShape::Hamming ? "hamming"
                                                       : "blackman-harris";
        s.hasLoudestBin = true;
        s.loudestBin = view_->loudest();
    }
    if (flat(painter_)) {
        s.hasPlot = true;
        s.plot = spectrogramPlot(o_.width, o_.height);
    }
    s.peak = o_.peak;
    s.overview = o_.overview;
    s.view = flat(painter_) ? "spectrogram" : "waterfall";
    s.zMin = analyzer_.zMin();
    s.zMax = analyzer_.zMax();
    if (flat(painter_)) levelsShown(s.zMin, s.zMax);
    s.warnings = warnings_;
    if (out_.png.isOpen() && !flat(painter_)) s.labels = labels_;
    if (panelled()) {
        s.panels = panelNames_;
        s.panel = static_cast<int32_t>(panel);
        s.levelLow = lo;
        s.levelHigh = hi;
        for (size_t k = 0; k < views_.size(); ++k) {
            PlotBox b = spectrogramPlot(o_.width, panelTop(static_cast<int>(k) + 1) - panelTop(static_cast<int>(k)));
            b.top += panelTop(static_cast<int>(k));
            s.panelPlots.push_back(b);
        }
        s.plot = s.panelPlots[panel];
    }
    out_.json.write(jsonSummary(s, grid));
}

// Each channel's panel, stacked top to bottom in the channels' order, each
// a flat spectrogram of its own titled with the channel's name.
void Run::paintPanels(const std::vector<Grid>& grids, double t0, double t1) {
    const SpectrogramStyle whole = style_;
    std::vector<uint8_t> picture;
    picture.reserve(static_cast<size_t>(o_.width) * pictureHeight_ * 3);
    for (size_t k = 0; k < grids.size(); ++k) {
        style_.height = panelTop(static_cast<int>(k) + 1) - panelTop(static_cast<int>(k));
        style_.title = whole.title + ": channel " + panelNames_[k];
        view_ = views_[k].get();
        paintSpectrogram(grids[k], t0, t1);
        picture.insert(picture.end(), rgb_.begin(), rgb_.end());
    }
    rgb_ = std::move(picture);
    view_ = views_[0].get();
    style_ = whole;
}

// What a picture of the mean of several channels says so: the live view
// and the waterfalls show what the plug-in would see of a host's mix.
std::string Run::meanCaption() const {
    if (o_.channel > 0 || in_.channels() < 2) return "";
    return "mean of " + std::to_string(in_.channels()) + " channels";
}

// The page gets the grid and what it needs to draw it as the graph does:
// the data limits the graph is given, the level range, the camera.
void Run::writeHtml(const Grid& grid, double t0, double t1) {
    PageInfo page;
    page.name = job_.input;
    page.rate = rate_;
    page.channels = in_.channels();
    // The file's length, also when --at stops the reading early.
    page.seconds = static_cast<double>(in_.declaredFrames() >= 0 ? in_.declaredFrames() : in_.framesRead()) / rate_;
    page.fft = view_ ? view_->fft() : fft_;
    double ranges[6];
    analyzer_.getParameter(tamrisk::kParamAxisRanges, ranges);
    if (grid.fileTime) {
        // As the overview's picture places its rows: at their middles.
        const int32_t n = grid.rows;
        ranges[0] = n > 0 ? 0.5 * (grid.starts[0] + grid.times[0]) : t0;
        ranges[1] = n > 0 ? 0.5 * (grid.starts[n - 1] + grid.times[n - 1]) : t1;
        if (ranges[1] <= ranges[0]) ranges[1] = ranges[0] + frameSeconds_;
    }
    page.timeMin = ranges[0], page.timeMax = ranges[1];
    page.freqMin = ranges[2], page.freqMax = ranges[3];
    levelsShown(page.zMin, page.zMax);
    page.azimuthDeg = o_.azimuthDeg, page.elevationDeg = o_.elevationDeg, page.zoom = kDefaultZoom / o_.zoom;
    page.spectrogramFirst = flat(painter_);
    const Pyramid pyramid = page_ ? page_->finish() : Pyramid{};
    out_.html.write(htmlPage(grid, page, page_ ? &pyramid : nullptr));
}

std::vector<Grid> Run::historyGrids(double& t0, double& t1) {
    std::vector<Grid> grids(1, historyGrid(graph_, fft_, rate_, analyzer_.framesAnalysed(), firstFrameStart_));
    historySpan(grids[0], t0, t1);
    return grids;
}

std::vector<Grid> Run::fileViewGrids(double& t0, double& t1) {
    std::vector<Grid> grids;
    for (auto& v : views_) {
        view_ = v.get();
        grids.push_back(fileViewGrid(t0, t1));
    }
    view_ = views_[0].get();
    t0 = view_->timeMin();
    t1 = view_->timeMax();
    return grids;
}

void Run::paint(Painter painter, const std::vector<Grid>& grids, double t0, double t1) {
    switch (painter) {
        case Painter::Waterfall: paintWaterfall(); break;
        case Painter::Overview: paintOverview(grids[0], t0, t1); break;
        case Painter::Spectrogram: paintSpectrogram(grids[0], t0, t1); break;
        case Painter::Panels: paintPanels(grids, t0, t1); break;
    }
}

void Run::writeSummary(const std::vector<Grid>& grids) {
    if (!panelled()) {
        writeJson(grids[0], 0, NAN, NAN);
        return;
    }
    // The summary's grid is the panel that holds the loudest cell; the
    // level range found is that of every panel.
    size_t loudest = 0;
    double lo = INFINITY, hi = -INFINITY, best = -INFINITY;
    for (size_t k = 0; k < grids.size(); ++k) {
        for (double v : grids[k].values) lo = std::min(lo, v), hi = std::max(hi, v);
        const double top =
            grids[k].values.empty() ? -INFINITY : *std::max_element(grids[k].values.begin(), grids[k].values.end());
        if (top > best) best = top, loudest = k;
    }
    view_ = views_[loudest].get();
    writeJson(grids[loudest], loudest, lo, hi);
    view_ = views_[0].get();
}

void Run::write() {
    double t0 = 0, t1 = 0;
    const std::vector<Grid> grids = source_ == Source::History ? historyGrids(t0, t1) : fileViewGrids(t0, t1);
    if (out_.png.isOpen()) {
        stopIfInterrupted();
        paint(painter_, grids, t0, t1);
        stopIfInterrupted();
        writePng(out_.png, rgb_, o_.width, pictureHeight_, o_.analysisThreads);
    }
    stopIfInterrupted();
    if (out_.csv.isOpen()) {
        if (panelled())
            writeCsv(out_.csv, grids, panelNames_);
        else
            writeCsv(out_.csv, grids[0]);
    }
    if (out_.json.isOpen()) writeSummary(grids);
    // A page shows one grid (painterFor keeps the mean when one is asked).
    if (out_.html.isOpen()) writeHtml(grids[0], t0, t1);
    // The last look: from here on the outputs are put in place, a handful
    // of renames that are not undone.
    stopIfInterrupted();
    out_.commit();
}

}  // namespace

Workspace::Workspace() = default;
Workspace::~Workspace() = default;

tamrisk::OffscreenGl* Workspace::gl(int32_t width, int32_t height) {
    if (!gl_ && !failed_) {
        if (!loadGlLibraries(error_)) {
            failed_ = true;
            return nullptr;
        }
        gl_ = std::make_unique<tamrisk::OffscreenGl>(width, height);
        failed_ = !gl_->valid();
    }
    if (failed_ || gl_->width() != width || gl_->height() != height || !gl_->makeCurrent()) return nullptr;
    return gl_.get();
}

JobResult runJob(const Options& o, const Job& job, Progress& progress, Workspace& workspace) {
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

        Outputs outputs(job);
        const bool glNeeded = o.view == View::Waterfall && (outputs.png.isOpen() || outputs.frames.isOpen());
        tamrisk::OffscreenGl* gl = nullptr;
        if (glNeeded) {
            gl = workspace.gl(o.width, o.height);
            if (!gl)
                throw NoGl("no offscreen OpenGL context" +
                           (workspace.error().empty() ? std::string() : ": " + workspace.error()));
        }
        Run run(o, job, in, outputs, gl, progress, warnings);
        tamrisk::BlockFloatingPoint floatingPoint;
        run.analyse();
        run.write();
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
    // A failure that follows an interrupt (a read or write cut short by
    // the signal) is the interrupt's doing.
    if (result.code != kExitOk && gInterrupted.load()) result = {kExitInterrupted, "interrupted", warnings};
    return result;
}

}  // namespace render
