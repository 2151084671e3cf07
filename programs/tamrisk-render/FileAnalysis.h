// The tool's own analysis of a file, for its file views (the flat
// spectrogram and the overview).
//
// The plug-in's analysis is shaped by a live display: frames that do not
// overlap, 150 columns, levels smoothed over time from "Z Min". A picture of
// a whole file has neither its deadline nor its screen, so here every frame
// overlaps the next by a hop that follows the picture, every FFT bin reaches
// the row (or band) that holds it, and each level is the frame's own, in
// dBFS: a full-scale sine reads 0. Frames go straight into the grid the
// picture shows, so memory is that of the grid, whatever the file's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "programs/tamrisk-render/Grid.h"

namespace render {

enum class WindowShape { Hann, Hamming, BlackmanHarris };

// One frequency row of a grid: the bins from lo up to hi, shown at centre.
struct Band {
    double lo = 0, centre = 0, hi = 0;
};

// `count` rows from lo to hi Hz, evenly spaced on a log (lo > 0) or linear
// axis, lowest first.
std::vector<Band> axisBands(int32_t count, double lo, double hi, bool logAxis);

// The plug-in's history columns for an FFT length: each from its first bin
// up to the next column's, the last up to rate / 2.
std::vector<Band> historyBands(int32_t fft, int32_t rate, int32_t columns);

// A hop for `seconds` shown across `columns`: at least one frame per
// column, at most a quarter of a frame, so that an event shorter than a
// frame loses little wherever it falls between two frames' centres (under
// Hann at most 1.4 dB, under Blackman-Harris 3.2 dB).
int32_t hopFor(int32_t fft, int32_t rate, double seconds, int32_t columns);

// Threads that share the work of one file's frames: a file's frames are
// independent, and one core would leave the others idle while a picture of
// an hour is made. The caller's thread is one of them.
class FrameWorkers {
public:
    // threads: 1 or more, the caller's included; starts threads - 1.
    // sharers: the analyses that take turns on them (a file's panels),
    // which share the memory of the frames in flight.
    explicit FrameWorkers(int32_t threads, int32_t sharers = 1);
    ~FrameWorkers();
    FrameWorkers(const FrameWorkers&) = delete;
    FrameWorkers& operator=(const FrameWorkers&) = delete;

    int32_t threads() const { return threads_; }
    int32_t sharers() const { return sharers_; }
    // task(item, thread) for every item in 0 ... count - 1, spread over
    // the threads (thread 0 is the caller's); returns once all are done.
    // The task must not throw.
    void run(int32_t count, const std::function<void(int32_t, int32_t)>& task);
    // The same on the threads of its own (threads 1 ...), while the
    // caller goes on, once the run before has ended; returns the run's
    // ticket. finish() takes what is left of it on the caller's thread
    // (0) and returns once all its items are done.
    uint64_t begin(int32_t count, std::function<void(int32_t, int32_t)> task);
    void finish(uint64_t ticket);

    struct Shared;

private:
    int32_t threads_, sharers_;
    std::unique_ptr<Shared> shared_;
};

struct FileAnalysisSetup {
    int32_t rate = 48000;
    int32_t fft = 4096;     // a power of two, 256 ... 32768
    int32_t hop = 1024;     // samples between frame centres, 1 ... fft
    WindowShape window = WindowShape::Hann;
    double smoothing = 0;   // the plug-in's weight of the previous level, per frame
    bool peak = false;      // each bin keeps its loudest level since the start
    std::vector<Band> bands;  // the grid's frequency rows, lowest first
    int32_t columns = 1;      // the grid's time columns
    double firstSample = 0;   // file time of the first sample fed, s
    double viewStart = 0;     // file time the first column starts, s
    double viewEnd = -1;      // and the last one ends; < 0: the end of what is fed
    // Shared by the analyses of one input (a panel each); null or one
    // thread: frames in turn on the caller's. Smoothing and peak hold
    // carry each frame's levels into the next, so they stay in turn.
    FrameWorkers* workers = nullptr;
};

// Where the loudest bin of any frame was.
struct LoudestBin {
    double level = -1e300;  // dBFS
    double hz = 0;
    double time = 0;  // the frame's centre, file time in s
};

class FileAnalysis {
public:
    // Makes every buffer and the FFT plan; throws std::bad_alloc.
    explicit FileAnalysis(const FileAnalysisSetup& setup);
    ~FileAnalysis();
    FileAnalysis(const FileAnalysis&) = delete;
    FileAnalysis& operator=(const FileAnalysis&) = delete;

    // Samples relative to full scale, in file order.
    void feed(const double* samples, size_t n);
    // The same for a reader that decodes straight into the frames: room
    // for up to `room` samples at the address returned, of which it then
    // takes the first n (n <= room), as feed() would take them.
    double* space(size_t& room);
    void commit(size_t n);
    // Ends the input: the frames centred on its last samples run on into
    // silence. Returns the grid, time columns oldest first, each with the
    // loudest level per row of the frames centred in it. Called once, last.
    Grid finish();

    int32_t hop() const;
    int64_t frames() const;
    LoudestBin loudest() const;

    struct State;  // buffers, plan and the grid in the making

private:
    std::unique_ptr<State> s_;
};

}  // namespace render
