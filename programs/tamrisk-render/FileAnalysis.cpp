#include "programs/tamrisk-render/FileAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/Dsp.h"

namespace render {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Power of digital silence: -300 dBFS, far below any range shown, and
// finite in the CSV.
constexpr double kFloorPower = 1e-30;

void windowCoefficients(WindowShape shape, double* w, int32_t n) {
    if (shape == WindowShape::Hamming) {
        tamrisk::dsp::hammingCoefficients(w, n);
        return;
    }
    // Periodic forms: with a hop of N / 4 the frames then tile evenly.
    for (int32_t i = 0; i < n; ++i) {
        const double x = 2 * kPi * i / n;
        if (shape == WindowShape::Hann)
            w[i] = 0.5 - 0.5 * std::cos(x);
        else
            w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
}

// How one grid row takes its value from a frame's bins: the loudest of the
// bins from..to, or, for a row narrower than a bin, the blend of the two
// bins around its centre.
struct RowSource {
    int32_t from = 0, to = -1;  // to >= from: the loudest of these
    int32_t left = 0;           // otherwise: (1 - weight) left + weight (left + 1)
    double weight = 0;
};

// The loudest of p[from..to] as a scan from `from` finds it with std::max
// (NaN at `from` stays; any other NaN is passed over), in four independent
// chains instead of one: the maximum is exact, so the order does not
// change it.
double loudestOf(const double* p, int32_t from, int32_t to) {
    const double first = p[from];
    if (first != first) return first;
    double m[4] = {first, first, first, first};
    int32_t k = from + 1;
    for (; k + 3 <= to; k += 4)
        for (int32_t j = 0; j < 4; ++j) m[j] = m[j] < p[k + j] ? p[k + j] : m[j];
    for (; k <= to; ++k) m[0] = m[0] < p[k] ? p[k] : m[0];
    const double a = m[0] < m[1] ? m[1] : m[0], b = m[2] < m[3] ? m[3] : m[2];
    return a < b ? b : a;
}

// The first bin holding the loudest level, as a scan that moves on only
// to a louder bin finds it.
int32_t loudestBin(const double* p, int32_t bins) {
    const double top = loudestOf(p, 0, bins - 1);
    if (top != top) return 0;
    int32_t k = 0;
    while (p[k] != top) ++k;
    return k;
}

}  // namespace

struct FrameWorkers::Shared {
    std::mutex mutex;
    std::condition_variable start, done;
    std::function<void(int32_t, int32_t)> task;  // the current run's
    int32_t count = 0;
    // The run an item is claimed from and the item, in one word: a thread
    // that wakes after its run has ended finds another run's number there
    // and takes nothing, so a run ends when its items are done, not when
    // every thread has looked in (on a busy machine one may not be given a
    // core for a while).
    std::atomic<uint64_t> claim{0};
    std::atomic<int32_t> finished{0};  // items of the current run done
    uint64_t generation = 0;
    uint64_t ended = 0;  // the last run whose items are all done
    bool stop = false;
    std::vector<std::thread> threads;

    static uint64_t word(uint64_t run, uint32_t item) { return (run << 32) | item; }

    // Items of run `run` (of `items`) until none is left.
    void drain(uint64_t run, int32_t items, int32_t thread) {
        uint64_t w = claim.load();
        for (;;) {
            const uint32_t item = static_cast<uint32_t>(w);
            if (w >> 32 != (run & 0xffffffffu) || item >= static_cast<uint32_t>(items)) return;
            if (!claim.compare_exchange_weak(w, w + 1)) continue;
            task(static_cast<int32_t>(item), thread);
            if (finished.fetch_add(1) + 1 == items) {
                std::lock_guard<std::mutex> hold(mutex);
                ended = run;
                done.notify_all();
            }
            w = claim.load();
        }
    }
    void serve(int32_t thread) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            start.wait(hold, [&] { return stop || generation != seen; });
            if (stop) return;
            seen = generation;
            const int32_t items = count;
            hold.unlock();
            // Each thread woken wakes two more: the caller's cost is one
            // wake, and all are at work after a few.
            start.notify_one();
            start.notify_one();
            drain(seen, items, thread);
            hold.lock();
        }
    }
};

FrameWorkers::FrameWorkers(int32_t threads, int32_t sharers)
    : threads_(std::max(threads, 1)), sharers_(std::max(sharers, 1)), shared_(std::make_unique<Shared>()) {
    try {
        for (int32_t t = 1; t < threads_; ++t) shared_->threads.emplace_back([this, t] { shared_->serve(t); });
    } catch (...) {
        threads_ = static_cast<int32_t>(shared_->threads.size()) + 1;
    }
}

FrameWorkers::~FrameWorkers() {
    {
        std::lock_guard<std::mutex> hold(shared_->mutex);
        shared_->stop = true;
    }
    shared_->start.notify_all();
    for (std::thread& t : shared_->threads) t.join();
}

uint64_t FrameWorkers::begin(int32_t count, std::function<void(int32_t, int32_t)> task) {
    Shared& s = *shared_;
    uint64_t ticket;
    {
        std::unique_lock<std::mutex> hold(s.mutex);
        s.done.wait(hold, [&] { return s.ended == s.generation; });
        s.task = std::move(task);
        s.count = count;
        ticket = ++s.generation;
        s.finished.store(0);
        s.claim.store(Shared::word(ticket, 0));
        if (count <= 0) s.ended = ticket;
    }
    s.start.notify_one();
    s.start.notify_one();
    return ticket;
}

void FrameWorkers::finish(uint64_t ticket) {
    Shared& s = *shared_;
    std::unique_lock<std::mutex> hold(s.mutex);
    if (s.ended < ticket && s.generation == ticket) {
        // The caller takes what is left of the run rather than wait for a
        // thread that has not yet woken to take it.
        const int32_t items = s.count;
        hold.unlock();
        s.drain(ticket, items, 0);
        hold.lock();
    }
    s.done.wait(hold, [&] { return s.ended >= ticket; });
}

void FrameWorkers::run(int32_t count, const std::function<void(int32_t, int32_t)>& task) {
    Shared& s = *shared_;
    if (s.threads.empty() || count <= 1) {
        for (int32_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    finish(begin(count, task));
}

std::vector<Band> axisBands(int32_t count, double lo, double hi, bool logAxis) {
    std::vector<Band> bands(static_cast<size_t>(std::max(count, 0)));
    const double a = logAxis ? std::log10(lo) : lo, b = logAxis ? std::log10(hi) : hi;
    auto at = [&](double t) {
        const double v = a + (b - a) * t;
        return logAxis ? std::pow(10.0, v) : v;
    };
    for (int32_t i = 0; i < count; ++i) {
        bands[i].lo = at(static_cast<double>(i) / count);
        bands[i].hi = at(static_cast<double>(i + 1) / count);
        bands[i].centre = at((i + 0.5) / count);
    }
    return bands;
}

std::vector<Band> historyBands(int32_t fft, int32_t rate, int32_t columns) {
    // The history's own column placement (the first bin of each column).
    const int32_t bins = fft / 2 + 1;
    const double perColumn = static_cast<double>(bins) / columns;
    std::vector<double> first(static_cast<size_t>(columns));
    for (int32_t j = 0; j < columns; ++j)
        first[j] = static_cast<int32_t>(j * perColumn + 0.5) * static_cast<double>(rate) / fft;
    std::vector<Band> bands(static_cast<size_t>(columns));
    for (int32_t j = 0; j < columns; ++j) {
        bands[j].lo = first[j];
        bands[j].hi = j + 1 < columns ? first[j + 1] : rate * 0.5;
        bands[j].centre = 0.5 * (bands[j].lo + bands[j].hi);
    }
    return bands;
}

int32_t hopFor(int32_t fft, int32_t rate, double seconds, int32_t columns) {
    const double perColumn = seconds * rate / std::max(columns, 1);
    return std::clamp(static_cast<int32_t>(std::floor(perColumn)), 1, std::max(1, fft / 4));
}

// Doubles that a resize leaves as they are: the samples and levels of
// the frames in the making and in flight are written before they are
// read, and zeroing their MB first was most of a run's set-up.
template <typename T>
struct LeftAsThey : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LeftAsThey<U>;
    };
    LeftAsThey() = default;
    template <typename U>
    LeftAsThey(const LeftAsThey<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Buffer = std::vector<double, LeftAsThey<double>>;

// One thread's transform and the levels of the frame it last took.
struct FrameLane {
    tamrisk::dsp::RealFft fft;
    std::vector<double> power;  // per bin
    explicit FrameLane(int32_t n) : fft(n), power(static_cast<size_t>(n / 2 + 1)) {}
};

struct FileAnalysis::State {
    FileAnalysisSetup setup;
    int32_t n = 0, bins = 0, rowCount = 0;
    std::vector<std::unique_ptr<FrameLane>> lanes;  // one per thread; the first in turn
    std::vector<double> window;
    // The samples of the frames to come, oldest first: the last n, or in
    // turns of `batch` frames (batch - 1) hops more.
    Buffer frame;
    int32_t fill = 0;           // samples of it filled
    int32_t batch = 1;          // frames analysed together, each turn
    Buffer batchRows;                  // their row powers, rowCount each
    std::vector<int32_t> batchBin;     // and each one's loudest bin
    Buffer batchTop;                   // with its power
    // The turn the threads are on while the caller fills the next: its
    // samples, rows, bins and powers (the others' spares till then).
    Buffer flightFrame, flightRows, flightTop;
    std::vector<int32_t> flightBin;
    int32_t flightCount = 0;  // 0: none under way
    uint64_t flightTicket = 0;
    std::vector<double> level;  // per bin, smoothed dB (smoothing only)
    std::vector<double> held;   // per bin (peak hold only)
    bool first = true;
    double binScale = 0, edgeScale = 0;  // power of a full-scale sine per |X|^2
    std::vector<RowSource> rows;
    std::vector<double> rowPower;  // of one frame

    // The grid in the making, in power. With a known end each slot is a
    // column; without one, slots hold `group` consecutive frames each, and
    // pairs of them merge whenever 2 x columns are full.
    bool knownEnd = false;
    double columnSeconds = 0;
    std::vector<double> slots;     // slot after slot, rowCount each
    std::vector<uint8_t> used;     // per slot
    int64_t group = 1;
    int64_t slotCount = 0;         // without a known end: slots begun

    int64_t fed = 0;     // samples fed
    int64_t frames = 0;  // frames analysed
    LoudestBin loudest;

    explicit State(const FileAnalysisSetup& s) : setup(s), n(s.fft), bins(s.fft / 2 + 1) {}
    bool together() const { return batch > 1; }
};

FileAnalysis::FileAnalysis(const FileAnalysisSetup& setup) : s_(std::make_unique<State>(setup)) {
    State& s = *s_;
    s.setup.hop = std::clamp(setup.hop, 1, s.n);
    s.setup.columns = std::max(setup.columns, 1);
    s.window.resize(static_cast<size_t>(s.n));
    windowCoefficients(setup.window, s.window.data(), s.n);
    double sum = 0;
    for (double w : s.window) sum += w;
    // |X_k| of a sine of amplitude A on bin k is A sum(w) / 2: doubled, so
    // that full scale reads 0 dBFS; DC and Nyquist are not split in two.
    s.binScale = 4.0 / (sum * sum);
    s.edgeScale = 1.0 / (sum * sum);
    const int32_t threads = setup.workers ? setup.workers->threads() : 1;
    if (threads > 1 && setup.smoothing <= 0 && !setup.peak) {
        // Some dozens of frames per thread each turn, so that waking the
        // threads costs little beside their work; fewer for long hops and
        // for each panel: the samples of the turns in the making and in
        // flight stay near 8 MB in all (more for the longest frames).
        const int64_t samplesPerTurn = (int64_t{1} << 19) / setup.workers->sharers();
        const int64_t perThread = std::clamp<int64_t>(samplesPerTurn / (int64_t{threads} * s.setup.hop), 1, 64);
        s.batch = static_cast<int32_t>(perThread * threads);
    }
    for (int32_t t = 0; t < (s.together() ? threads : 1); ++t) s.lanes.push_back(std::make_unique<FrameLane>(s.n));
    s.frame.resize(static_cast<size_t>(s.batch - 1) * s.setup.hop + static_cast<size_t>(s.n));
    std::fill(s.frame.begin(), s.frame.begin() + s.n / 2, 0.0);
    // The first frame is centred on the first sample: half a frame of
    // silence before it.
    s.fill = s.n / 2;
    if (setup.smoothing > 0) s.level.resize(static_cast<size_t>(s.bins));
    if (setup.peak) s.held.assign(static_cast<size_t>(s.bins), 0.0);

    const double binHz = static_cast<double>(setup.rate) / s.n;
    s.rowCount = static_cast<int32_t>(setup.bands.size());
    s.rows.resize(setup.bands.size());
    for (int32_t r = 0; r < s.rowCount; ++r) {
        const Band& b = setup.bands[r];
        RowSource& src = s.rows[r];
        src.from = std::max(0, static_cast<int32_t>(std::ceil(b.lo / binHz - 1e-9)));
        src.to = std::min(s.bins - 1, static_cast<int32_t>(std::ceil(b.hi / binHz - 1e-9)) - 1);
        // The top row ends at rate / 2, where the Nyquist bin lies: it is
        // that row's, not past every row.
        if (r == s.rowCount - 1 && b.hi >= (s.bins - 1) * binHz - 1e-9) src.to = s.bins - 1;
        if (src.to < src.from) {
            const double k = std::clamp(b.centre / binHz, 0.0, static_cast<double>(s.bins - 1));
            src.left = std::min(static_cast<int32_t>(k), s.bins - 2);
            src.weight = k - src.left;
        }
    }
    s.rowPower.resize(static_cast<size_t>(s.rowCount));
    if (s.together()) {
        s.batchRows.resize(static_cast<size_t>(s.batch) * s.rowCount);
        s.batchBin.resize(static_cast<size_t>(s.batch));
        s.batchTop.resize(static_cast<size_t>(s.batch));
        s.flightFrame.resize(s.frame.size());
        s.flightRows.resize(s.batchRows.size());
        s.flightBin.resize(s.batchBin.size());
        s.flightTop.resize(s.batchTop.size());
    }
    s.knownEnd = setup.viewEnd > setup.viewStart;
    const size_t slots = s.knownEnd ? static_cast<size_t>(s.setup.columns) : 2 * static_cast<size_t>(s.setup.columns);
    if (s.knownEnd) s.columnSeconds = (setup.viewEnd - setup.viewStart) / s.setup.columns;
    s.slots.assign(slots * s.rowCount, 0.0);
    s.used.assign(slots, 0);
}

FileAnalysis::~FileAnalysis() {
    // A turn still under way (the input failed, or was interrupted) reads
    // this analysis's buffers: it ends first.
    if (s_->flightCount > 0) s_->setup.workers->finish(s_->flightTicket);
}

int32_t FileAnalysis::hop() const { return s_->setup.hop; }
int64_t FileAnalysis::frames() const { return s_->frames; }
LoudestBin FileAnalysis::loudest() const { return s_->loudest; }

namespace {

void analyseFrame(FileAnalysis::State& s);
void analyseTogether(FileAnalysis::State& s, int32_t count);
void startTurn(FileAnalysis::State& s);

}  // namespace

void FileAnalysis::feed(const double* samples, size_t count) {
    while (count > 0) {
        size_t room = 0;
        double* to = space(room);
        const size_t take = std::min(count, room);
        std::memcpy(to, samples, take * sizeof(double));
        commit(take);
        samples += take;
        count -= take;
    }
}

double* FileAnalysis::space(size_t& room) {
    State& s = *s_;
    room = s.frame.size() - static_cast<size_t>(s.fill);
    return s.frame.data() + s.fill;
}

void FileAnalysis::commit(size_t count) {
    State& s = *s_;
    s.fed += static_cast<int64_t>(count);
    s.fill += static_cast<int32_t>(count);
    if (s.fill < static_cast<int32_t>(s.frame.size())) return;
    if (s.together()) {
        startTurn(s);
    } else {
        analyseFrame(s);
        const int32_t hop = s.setup.hop;
        std::memmove(s.frame.data(), s.frame.data() + hop, static_cast<size_t>(s.n - hop) * sizeof(double));
        s.fill = s.n - hop;
    }
}

namespace {

// Puts one frame's row powers into its slot: the loudest per row.
void place(FileAnalysis::State& s, double centre, const double* rowPower) {
    int64_t slot;
    if (s.knownEnd) {
        // A frame centred on a column's start belongs to it, also when the
        // division rounds just below.
        const double x = std::floor((centre - s.setup.viewStart) / s.columnSeconds + 1e-9);
        if (!(x >= 0 && x < s.setup.columns)) return;
        slot = static_cast<int64_t>(x);
    } else {
        if (centre < s.setup.viewStart) return;
        const int64_t limit = 2 * static_cast<int64_t>(s.setup.columns);
        // Frames are counted from the view's first; a full set of slots
        // merges pairwise first.
        const int64_t index = s.slotCount;  // frames placed so far, in the view
        slot = index / s.group;
        if (slot >= limit) {
            const int32_t rc = s.rowCount;
            for (int64_t i = 0; i < limit / 2; ++i) {
                double* dst = &s.slots[static_cast<size_t>(i) * rc];
                const double* a = &s.slots[static_cast<size_t>(2 * i) * rc];
                const double* b = a + rc;
                for (int32_t r = 0; r < rc; ++r) dst[r] = std::max(a[r], b[r]);
                s.used[static_cast<size_t>(i)] = s.used[static_cast<size_t>(2 * i)] | s.used[static_cast<size_t>(2 * i + 1)];
            }
            std::fill(s.slots.begin() + static_cast<ptrdiff_t>(limit / 2) * rc, s.slots.end(), 0.0);
            std::fill(s.used.begin() + limit / 2, s.used.end(), 0);
            s.group *= 2;
            slot = index / s.group;
        }
        ++s.slotCount;
    }
    double* dst = &s.slots[static_cast<size_t>(slot) * s.rowCount];
    for (int32_t r = 0; r < s.rowCount; ++r) dst[r] = std::max(dst[r], rowPower[r]);
    s.used[static_cast<size_t>(slot)] = 1;
}

// The power per bin of the frame at `samples` (n of them), into the lane.
void spectrum(const FileAnalysis::State& s, FrameLane& lane, const double* samples) {
    const int32_t n = s.n;
    double* in = lane.fft.input();
    for (int32_t i = 0; i < n; ++i) in[i] = samples[i] * s.window[i];
    lane.fft.execute();
    const double* out = lane.fft.output();
    double* p = lane.power.data();
    for (int32_t k = 0; k < s.bins; ++k) p[k] = out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1];
    for (int32_t k = 1; k + 1 < s.bins; ++k) p[k] *= s.binScale;
    p[0] *= s.edgeScale;
    p[s.bins - 1] *= s.edgeScale;
}

// Each row's power from the bins' into rowPower; returns the loudest bin.
int32_t reduce(const FileAnalysis::State& s, const double* p, double* rowPower) {
    for (int32_t r = 0; r < s.rowCount; ++r) {
        const RowSource& src = s.rows[r];
        rowPower[r] = src.to >= src.from ? loudestOf(p, src.from, src.to)
                                         : (1 - src.weight) * p[src.left] + src.weight * p[src.left + 1];
    }
    return loudestBin(p, s.bins);
}

// The next frame in file order, with its loudest bin and its rows.
void record(FileAnalysis::State& s, int32_t peakBin, double peakPower, const double* rowPower) {
    const double centre = s.setup.firstSample + static_cast<double>(s.frames) * s.setup.hop / s.setup.rate;
    ++s.frames;
    const double peakDb = 10.0 * std::log10(std::max(peakPower, kFloorPower));
    if (peakDb > s.loudest.level && centre >= s.setup.viewStart &&
        (!s.knownEnd || centre < s.setup.viewEnd)) {
        s.loudest.level = peakDb;
        s.loudest.hz = static_cast<double>(peakBin) * s.setup.rate / s.n;
        s.loudest.time = centre;
    }
    place(s, centre, rowPower);
}

void analyseFrame(FileAnalysis::State& s) {
    FrameLane& lane = *s.lanes[0];
    spectrum(s, lane, s.frame.data());
    double* p = lane.power.data();
    if (!s.level.empty()) {
        // Smoothing as the plug-in does it, in dB, from the first frame's
        // own levels.
        const double a = s.setup.smoothing;
        for (int32_t k = 0; k < s.bins; ++k) {
            const double db = 10.0 * std::log10(std::max(p[k], kFloorPower));
            s.level[k] = s.first ? db : a * s.level[k] + (1 - a) * db;
            p[k] = std::pow(10.0, s.level[k] / 10.0);
        }
    }
    if (!s.held.empty())
        for (int32_t k = 0; k < s.bins; ++k) p[k] = s.held[k] = std::max(s.held[k], p[k]);
    s.first = false;
    const int32_t peakBin = reduce(s, p, s.rowPower.data());
    record(s, peakBin, p[peakBin], s.rowPower.data());
}

// One frame of a turn: its spectrum, rows and loudest bin.
std::function<void(int32_t, int32_t)> frameTask(FileAnalysis::State& s, const double* samples, double* rows,
                                                 int32_t* bins, double* tops) {
    const int32_t hop = s.setup.hop, rc = s.rowCount;
    return [&s, samples, rows, bins, tops, hop, rc](int32_t i, int32_t thread) {
        FrameLane& lane = *s.lanes[static_cast<size_t>(thread)];
        spectrum(s, lane, samples + static_cast<size_t>(i) * hop);
        const int32_t bin = reduce(s, lane.power.data(), rows + static_cast<size_t>(i) * rc);
        bins[i] = bin;
        tops[i] = lane.power[static_cast<size_t>(bin)];
    };
}

// A turn's frames into the grid, in file order (so that ties and the
// loudest bin fall as they do in turn).
void recordTurn(FileAnalysis::State& s, int32_t count, const double* rows, const int32_t* bins, const double* tops) {
    for (int32_t i = 0; i < count; ++i) record(s, bins[i], tops[i], rows + static_cast<size_t>(i) * s.rowCount);
}

// The turn under way, finished and taken into the grid.
void endTurn(FileAnalysis::State& s) {
    if (s.flightCount == 0) return;
    s.setup.workers->finish(s.flightTicket);
    recordTurn(s, s.flightCount, s.flightRows.data(), s.flightBin.data(), s.flightTop.data());
    s.flightCount = 0;
}

// A full buffer's frames to the threads of their own, while the caller
// fills the next buffer, which starts at the frame after them: the
// caller's share is the reading and the grid, theirs the transforms.
void startTurn(FileAnalysis::State& s) {
    endTurn(s);
    std::swap(s.frame, s.flightFrame);
    std::swap(s.batchRows, s.flightRows);
    std::swap(s.batchBin, s.flightBin);
    std::swap(s.batchTop, s.flightTop);
    s.flightCount = s.batch;
    s.flightTicket = s.setup.workers->begin(
        s.batch, frameTask(s, s.flightFrame.data(), s.flightRows.data(), s.flightBin.data(), s.flightTop.data()));
    const int32_t done = s.batch * s.setup.hop;
    std::copy(s.flightFrame.begin() + done, s.flightFrame.begin() + s.fill, s.frame.begin());
    s.fill -= done;
}

// The first `count` frames of the buffer, on every thread and the
// caller's; the buffer then starts at the next frame.
void analyseTogether(FileAnalysis::State& s, int32_t count) {
    endTurn(s);
    s.setup.workers->run(count, frameTask(s, s.frame.data(), s.batchRows.data(), s.batchBin.data(), s.batchTop.data()));
    recordTurn(s, count, s.batchRows.data(), s.batchBin.data(), s.batchTop.data());
    const int32_t done = count * s.setup.hop;
    std::memmove(s.frame.data(), s.frame.data() + done, static_cast<size_t>(s.fill - done) * sizeof(double));
    s.fill -= done;
}

}  // namespace

Grid FileAnalysis::finish() {
    State& s = *s_;
    // Frames centred on the samples not yet at a frame's centre run on into
    // silence: frame k is centred on sample k x hop.
    const int64_t wanted = s.fed > 0 ? (s.fed - 1) / s.setup.hop + 1 : 0;
    if (s.together()) endTurn(s);
    while (s.together() && s.frames < wanted) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(s.batch, wanted - s.frames));
        const int32_t need = (count - 1) * s.setup.hop + s.n;
        if (s.fill < need) {
            std::fill(s.frame.begin() + s.fill, s.frame.begin() + need, 0.0);
            s.fill = need;
        }
        analyseTogether(s, count);
    }
    std::vector<double> silence(static_cast<size_t>(s.n), 0.0);
    while (s.frames < wanted) {
        const size_t take = static_cast<size_t>(s.n - s.fill);
        const int64_t fedBefore = s.fed;
        feed(silence.data(), take);
        s.fed = fedBefore;
    }

    const double fedEnd = s.setup.firstSample + static_cast<double>(s.fed) / s.setup.rate;
    const double t0 = s.setup.viewStart;
    double t1 = s.knownEnd ? s.setup.viewEnd : fedEnd;
    if (t1 <= t0) t1 = t0 + static_cast<double>(s.n) / s.setup.rate;
    const int32_t columns = s.setup.columns, rc = s.rowCount;
    double dt = (t1 - t0) / columns;

    // Each column its slot (known end) or the loudest of the slots whose
    // frames are centred in it.
    std::vector<double> cells;
    std::vector<uint8_t> have;
    if (s.knownEnd) {
        // The slots are the columns: taken over, not copied (a large
        // picture's grid is the largest thing the tool holds).
        cells = std::move(s.slots);
        have = std::move(s.used);
    } else {
        cells.assign(static_cast<size_t>(columns) * rc, 0.0);
        have.assign(static_cast<size_t>(columns), 0);
        const double frameSeconds = static_cast<double>(s.setup.hop) / s.setup.rate;
        // The view's first frame: the first centred at or after t0.
        const double firstCentre =
            s.setup.firstSample +
            std::ceil((t0 - s.setup.firstSample) / frameSeconds - 1e-9) * frameSeconds;
        for (size_t slot = 0; slot < s.used.size(); ++slot) {
            if (!s.used[slot]) continue;
            const double mid = firstCentre + (static_cast<double>(slot) + 0.5) * s.group * frameSeconds - 0.5 * frameSeconds;
            const int32_t x = std::clamp(static_cast<int32_t>(std::floor((mid - t0) / dt + 1e-9)), 0, columns - 1);
            double* dst = &cells[static_cast<size_t>(x) * rc];
            const double* src = &s.slots[slot * rc];
            for (int32_t r = 0; r < rc; ++r) dst[r] = std::max(dst[r], src[r]);
            have[static_cast<size_t>(x)] = 1;
        }
    }
    // An input that ended before the end its header declared (a truncated
    // FLAC) is shown over what decoded: the columns that hold it, spread
    // across the picture.
    if (s.knownEnd && s.fed > 0 && fedEnd < t1 - dt) {
        const int32_t used = std::clamp(static_cast<int32_t>(std::ceil((fedEnd - t0) / dt - 1e-9)), 1, columns);
        std::vector<double> spread(static_cast<size_t>(columns) * rc);
        std::vector<uint8_t> spreadHave(static_cast<size_t>(columns));
        for (int32_t x = 0; x < columns; ++x) {
            const int32_t from = static_cast<int32_t>(static_cast<int64_t>(x) * used / columns);
            std::copy(&cells[static_cast<size_t>(from) * rc], &cells[static_cast<size_t>(from + 1) * rc],
                      &spread[static_cast<size_t>(x) * rc]);
            spreadHave[static_cast<size_t>(x)] = have[static_cast<size_t>(from)];
        }
        cells = std::move(spread);
        have = std::move(spreadHave);
        t1 = t0 + used * dt;
        dt = (t1 - t0) / columns;
    }
    // A column no frame is centred in (a hop longer than a column) shows
    // its nearest neighbour's frames; after the input's end, silence.
    int32_t last = -1;
    for (int32_t x = 0; x < columns; ++x)
        if (have[x]) last = x;
    for (int32_t x = 0; x < columns && last >= 0; ++x) {
        if (have[x] || t0 + x * dt >= fedEnd) continue;
        int32_t best = -1;
        for (int32_t d = 1; best < 0 && d < columns; ++d) {
            if (x - d >= 0 && have[x - d]) best = x - d;
            else if (x + d < columns && have[x + d]) best = x + d;
        }
        if (best >= 0)
            std::copy(&cells[static_cast<size_t>(best) * rc], &cells[static_cast<size_t>(best + 1) * rc],
                      &cells[static_cast<size_t>(x) * rc]);
    }

    Grid g;
    g.fileTime = true;
    g.rows = columns;
    g.cols = rc;
    g.rowsWithData = columns;
    // Every cell's level, in pieces on the threads where there are some:
    // each cell alone, so the pieces' bounds change nothing.
    const size_t cellCount = cells.size();
    const int32_t pieces = s.setup.workers && s.setup.workers->threads() > 1 ? 8 * s.setup.workers->threads() : 1;
    const auto levels = [&cells, cellCount, pieces](int32_t piece, int32_t) {
        const size_t from = cellCount * static_cast<size_t>(piece) / static_cast<size_t>(pieces);
        const size_t to = cellCount * static_cast<size_t>(piece + 1) / static_cast<size_t>(pieces);
        for (size_t k = from; k < to; ++k) cells[k] = 10.0 * std::log10(std::max(cells[k], kFloorPower));
    };
    if (pieces > 1)
        s.setup.workers->run(pieces, levels);
    else
        levels(0, 0);
    g.values = std::move(cells);
    for (const Band& b : s.setup.bands) {
        g.freqs.push_back(b.centre);
        g.freqEdges.push_back(b.lo);
    }
    g.freqEdges.push_back(rc > 0 ? s.setup.bands.back().hi : 0.0);
    for (int32_t x = 0; x < columns; ++x) {
        g.starts.push_back(t0 + x * dt);
        g.times.push_back(t0 + (x + 1) * dt);
        g.ages.push_back(t1 - (t0 + (x + 1) * dt));
    }
    return g;
}

}  // namespace render
