#include "programs/tamrisk-render/FileView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/ParamTable.h"
#include "graph3d/DataSet.h"
#include "programs/tamrisk-render/AudioInput.h"

namespace render {

namespace {

constexpr double kMomentSeconds = 5.0;  // what the live view shows before its moment
constexpr double kLogAxisStart = 20.0;  // Hz, the plug-in's frequency axis too
constexpr int32_t kShortestFft = 256;   // the file views' shortest frame

}  // namespace

double defaultRangeFor(const std::string& formatName) {
    // 16-bit (and 8-bit) PCM holds about 96 dB above its quantisation
    // noise; 24-bit, float and the lossy decoders (which decode to float)
    // hold more than a picture can show apart.
    if (formatName.find("16 bit") != std::string::npos || formatName.find("8 bit") != std::string::npos) return 96.0;
    return 120.0;
}

int32_t defaultFileFft(int32_t rate) {
    const double ideal = 4096.0 * rate / 48000.0;
    const int32_t power = static_cast<int32_t>(std::lround(std::log2(std::max(ideal, 1.0))));
    return int32_t{1} << std::clamp(power, 8, 15);
}

FileView::FileView(const Options& o, int32_t rate, const std::string& formatName, double viewStart, double viewEnd,
                   FrameWorkers* workers)
    : waterfall_(o.view == View::Waterfall), liveSpan_(!o.overview), rate_(rate), fft_(o.fftSet ? o.fft : defaultFileFft(rate)), fixedHop_(o.hop),
      viewStart_(viewStart) {
    // A very short input (a notification sound of 61 ms) in frames of
    // 85 ms would be one blur: without --fft the frame is short enough
    // that at least 16 frames a quarter frame apart lie across the span
    // shown, and never longer than it.
    const double span = viewEnd > viewStart ? (viewEnd - viewStart) * rate : -1.0;
    if (!o.fftSet && span > 0 && fft_ / 4 * 16 > span && fft_ > kShortestFft) {
        const int32_t chosen = fft_;
        while (fft_ > kShortestFft && fft_ / 4 * 16 > span) fft_ /= 2;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%.3f s shown: frames of %d samples (%.1f ms) instead of %d, so that its time shows "
                      "(--fft sets them)",
                      span / rate, fft_, 1000.0 * fft_ / rate, chosen);
        note_ = text;
    }
    if (fixedHop_ > fft_)
        throw UsageError("--hop " + std::to_string(fixedHop_) + " exceeds the frame of " + std::to_string(fft_) +
                         " samples chosen for " + std::to_string(rate) + " Hz (give --fft)");
    levelMax_ = std::isnan(o.zMax) ? tamrisk::kInitialZMax : o.zMax;
    levelMin_ = !std::isnan(o.zMin) ? o.zMin
                                    : std::max(tamrisk::kLevelBottom,
                                               levelMax_ - (std::isnan(o.range) ? defaultRangeFor(formatName) : o.range));

    base_.rate = rate;
    base_.fft = fft_;
    base_.window = o.window;
    base_.smoothing = o.smoothingSet ? o.smoothing : 0.0;
    base_.peak = o.peak;
    base_.workers = workers;
    if (waterfall_) {
        // The waterfall's own columns, each the loudest bin it covers.
        columns_ = o.rows > 0 ? o.rows : std::clamp(o.width / 3, 50, 400);
        base_.bands = historyBands(fft_, rate, tamrisk::DataSet::kColumns);
        freqMin_ = kLogAxisStart;
    } else {
        const PlotBox plot = spectrogramPlot(o.width, o.height);
        columns_ = o.rows > 0 ? o.rows : plot.width;
        freqMin_ = o.logFrequency ? std::min(kLogAxisStart, rate * 0.25) : 0.0;
        base_.bands = axisBands(spectrogramRows(plot.height), freqMin_, rate * 0.5, o.logFrequency);
    }
    base_.columns = columns_;
    if (liveSpan_) {
        ring_.assign(static_cast<size_t>(std::ceil(kMomentSeconds * rate)) + static_cast<size_t>(fft_), 0.0);
        return;
    }
    analysis_ = std::make_unique<FileAnalysis>(setupFor(viewStart, viewStart, viewEnd));
}

FileAnalysisSetup FileView::setupFor(double firstSample, double start, double end) const {
    FileAnalysisSetup s = base_;
    s.firstSample = firstSample;
    s.viewStart = start;
    s.viewEnd = end;
    // Without a known end (a stream) the hop cannot follow the picture: a
    // quarter frame, the finest the rule gives.
    s.hop = fixedHop_ > 0 ? fixedHop_
                          : end > start ? hopFor(fft_, rate_, end - start, columns_) : std::max(1, fft_ / 4);
    return s;
}

void FileView::feed(const double* samples, size_t n) {
    while (n > 0) {
        size_t room = 0;
        double* to = space(room);
        const size_t take = std::min(n, room);
        std::copy(samples, samples + take, to);
        commit(take);
        samples += take;
        n -= take;
    }
}

double* FileView::space(size_t& room) {
    if (analysis_) return analysis_->space(room);
    room = ring_.size() - ringAt_;
    return ring_.data() + ringAt_;
}

void FileView::commit(size_t n) {
    fed_ += static_cast<int64_t>(n);
    if (analysis_)
        analysis_->commit(n);
    else
        ringAt_ = (ringAt_ + n) % ring_.size();
}

Grid FileView::finish() {
    const double fedEnd = viewStart_ + static_cast<double>(fed_) / rate_;
    if (liveSpan_) {
        // The moment is the end of what was read; the view, the 5 s
        // before it (or the whole input when shorter).
        timeMax_ = fedEnd;
        timeMin_ = std::max(viewStart_, timeMax_ - kMomentSeconds);
        if (timeMax_ <= timeMin_) timeMax_ = timeMin_ + static_cast<double>(fft_) / rate_;
        const int64_t kept = std::min<int64_t>(fed_, static_cast<int64_t>(ring_.size()));
        const double firstSample = fedEnd - static_cast<double>(kept) / rate_;
        analysis_ = std::make_unique<FileAnalysis>(setupFor(firstSample, timeMin_, timeMax_));
        const size_t from = (ringAt_ + ring_.size() - static_cast<size_t>(kept)) % ring_.size();
        const size_t first = std::min(static_cast<size_t>(kept), ring_.size() - from);
        analysis_->feed(ring_.data() + from, first);
        analysis_->feed(ring_.data(), static_cast<size_t>(kept) - first);
    }
    Grid g = analysis_->finish();
    if (!g.starts.empty()) {
        timeMin_ = g.starts.front();
        timeMax_ = g.times.back();
    }
    return g;
}

int32_t FileView::hop() const { return analysis_ ? analysis_->hop() : 0; }
int64_t FileView::frames() const { return analysis_ ? analysis_->frames() : 0; }
LoudestBin FileView::loudest() const { return analysis_ ? analysis_->loudest() : LoudestBin{}; }

}  // namespace render
