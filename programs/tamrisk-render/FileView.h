// How tamrisk-render's file views (the flat spectrogram, and --overview in
// either view) take the file analysis: the grid's shape from the picture,
// the hop from the grid and the time shown, the level range from the
// input's format. The flat spectrogram of a moment (no --overview) shows
// the 5 s before it, like the live view: the last of the input is kept
// until its end is known.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programs/tamrisk-render/FileAnalysis.h"
#include "programs/tamrisk-render/Options.h"

namespace render {

// The dynamic range shown by default: what the input's format can hold.
double defaultRangeFor(const std::string& formatName);

// The FFT length of a file view without --fft: the power of two nearest a
// frame of 4096 samples at 48 kHz (85 ms), so that speech at 22.05 kHz
// keeps its words apart as music at 48 kHz keeps a semitone apart.
int32_t defaultFileFft(int32_t rate);

class FileView {
public:
    // rate, formatName: the input's. viewStart: file time of the first
    // sample fed (and of an overview's start); viewEnd: an overview's end
    // when known (< 0: wherever the input ends). workers: the threads that
    // share the frames (null: in turn), outliving the view.
    FileView(const Options& o, int32_t rate, const std::string& formatName, double viewStart, double viewEnd,
             FrameWorkers* workers = nullptr);

    void feed(const double* samples, size_t n);
    // The same for a writer that puts the samples straight where they
    // go (FileAnalysis::space): up to `room` at the address returned,
    // then the first n of them taken.
    double* space(size_t& room);
    void commit(size_t n);
    Grid finish();

    int32_t fft() const { return fft_; }
    // Why the frame is shorter than the rate's default, if it is: said
    // to the user.
    const std::string& note() const { return note_; }
    int32_t hop() const;  // samples
    int64_t frames() const;
    LoudestBin loudest() const;
    // The level range shown, dBFS.
    double levelMin() const { return levelMin_; }
    double levelMax() const { return levelMax_; }
    double freqMin() const { return freqMin_; }
    // File time shown, known once finished.
    double timeMin() const { return timeMin_; }
    double timeMax() const { return timeMax_; }

private:
    FileAnalysisSetup setupFor(double firstSample, double start, double end) const;

    bool waterfall_, liveSpan_;
    int32_t rate_, fft_, columns_ = 1, fixedHop_ = 0;
    double levelMin_ = 0, levelMax_ = 0, freqMin_ = 0;
    double timeMin_ = 0, timeMax_ = 0;
    double viewStart_ = 0;
    std::string note_;
    FileAnalysisSetup base_;
    std::unique_ptr<FileAnalysis> analysis_;  // an overview: fed as the input is read
    // A moment's view: the last samples, a ring.
    std::vector<double> ring_;
    size_t ringAt_ = 0;
    int64_t fed_ = 0;
};

}  // namespace render
