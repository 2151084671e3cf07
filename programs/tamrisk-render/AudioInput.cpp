#include "programs/tamrisk-render/AudioInput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "demo/DemoSignal.h"

namespace render {

namespace {

// Interleaved samples read per call: at most 64 Ki values, whatever the
// channel count a header claims.
constexpr size_t kChunkValues = 65536;

// Fewer bits per second than any codec libsndfile reads writes (Opus goes
// down to 6 kbit/s): a header that declares more seconds than its file
// holds at this rate declares what is not there.
constexpr double kLeastBitsPerSecond = 1000;

// An MP3 without a Xing or LAME tag declares whole frames of 1152 samples
// and decodes up to two frames fewer (the encoder's delay and padding).
constexpr int64_t kMpegPadding = 2 * 1152;

std::string seconds(int64_t frames, int32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return text;
}

// libsndfile notes a chunk that claims more than the file holds in its log
// as "data : 576000 (should be 399956)" (WAV) or "SSND : ..." (AIFF).
// 0xFFFFFFFF is the size a writer that cannot seek back leaves: "read to
// the end", not a truncation.
void declaredChunk(SNDFILE* file, int64_t& declared, int64_t& present) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    for (const char* line = log.data(); line && *line;) {
        long long d = 0, p = 0;
        if ((std::sscanf(line, "data : %lld (should be %lld)", &d, &p) == 2 ||
             std::sscanf(line, "SSND : %lld (should be %lld)", &d, &p) == 2) &&
            d != 0xFFFFFFFFll && d > p) {
            declared = d;
            present = p;
        }
        line = std::strchr(line, '\n');
        if (line) ++line;
    }
}

// Reads up to `size` bytes, fewer only at the end of the input; an
// interrupt (the tool's signals are not restarted) ends it too.
size_t readFully(int fd, char* data, size_t size, int& error) {
    size_t got = 0;
    error = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool writeFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Formats that libsndfile decodes from a pipe front to back, by their first
// four bytes: WAV, RF64, Wave64, AIFF, AU and Ogg. FLAC and CAF (and
// anything not known here) it reads with seeks, which a pipe cannot do; its
// MP3 reader, given a pipe, reads past the end of its own buffer.
bool readsFromAPipe(const char* head, size_t n) {
    if (n < 4) return false;
    for (const char* magic : {"RIFF", "RIFX", "RF64", "riff", "FORM", ".snd", "OggS"})
        if (std::memcmp(head, magic, 4) == 0) return true;
    return false;
}

}  // namespace

int AudioInput::standardInput() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return STDIN_FILENO;  // a file: it seeks
    char head[4];
    int error = 0;
    const size_t n = readFully(STDIN_FILENO, head, sizeof head, error);
    if (error != 0) throw InputError(std::string("cannot read standard input: ") + std::strerror(error));
    if (readsFromAPipe(head, n)) {
        // The bytes read to tell the format go first, then the rest as it
        // comes: the decoder sees the stream it would have seen.
        int relay[2];
        if (pipe(relay) != 0) throw InputError(std::string("cannot read standard input: ") + std::strerror(errno));
        const std::string first(head, n);
        std::thread([first, out = relay[1]] {
            std::vector<char> buffer(65536);
            // Whatever arrives is passed on at once, so that a slow stream
            // shows its progress as it comes.
            for (bool open = writeFully(out, first.data(), first.size()); open;) {
                const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
                open = got > 0 && writeFully(out, buffer.data(), static_cast<size_t>(got));
            }
            ::close(out);
        }).detach();  // ends with standard input, or when the decoder closes its end
        return relay[0];
    }
    // The whole stream into a temporary file, already unlinked so that
    // nothing is left behind however the run ends, and decoded from there.
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamrisk-render-stdin-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw InputError("cannot keep standard input in a temporary file (this format is read with seeks): " +
                         std::string(std::strerror(errno)));
    unlink(name.c_str());
    std::vector<char> buffer(65536);
    bool ok = writeFully(fd, head, n);
    for (size_t got = n; ok && got > 0;) {
        got = readFully(STDIN_FILENO, buffer.data(), buffer.size(), error);
        ok = writeFully(fd, buffer.data(), got) && error == 0;
    }
    if (!ok || lseek(fd, 0, SEEK_SET) != 0) {
        const int reason = error != 0 ? error : errno;
        ::close(fd);
        throw InputError("cannot keep standard input in a temporary file (this format is read with seeks): " +
                         std::string(std::strerror(reason)));
    }
    return fd;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

AudioInput::AudioInput(const std::string& path, int channel) : channel_(channel) {
    if (path.empty()) {
        name_ = "the demo signal";
        if (channel > 1) throw UsageError("--channel " + std::to_string(channel) + ": the demo signal has one channel");
        rate_ = 48000;
        channels_ = 1;
        channelNames_ = {"1"};
        demo_ = demo::demoSignal(rate_);
        declaredFrames_ = static_cast<int64_t>(demo_.size());
        seekable_ = true;
        formatName_ = "demo signal";
        return;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    if (path == "-") {
        name_ = "standard input";
        const int fd = standardInput();
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fileBytes_ = static_cast<int64_t>(st.st_size);
        file_ = sf_open_fd(fd, SFM_READ, &info, fd == STDIN_FILENO ? SF_FALSE : SF_TRUE);
        if (!file_) throw InputError(std::string("cannot read standard input: ") + sf_strerror(nullptr));
    } else {
        name_ = "'" + path + "'";
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            throw InputError("cannot read " + name_ + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw InputError(name_ + " is a directory, not an audio file");
        if (S_ISREG(st.st_mode)) fileBytes_ = static_cast<int64_t>(st.st_size);
        file_ = sf_open(path.c_str(), SFM_READ, &info);
        if (!file_) throw InputError("cannot read " + name_ + ": " + sf_strerror(nullptr));
    }
    try {
        describe(info, channel);
    } catch (...) {
        sf_close(file_);
        file_ = nullptr;
        throw;
    }
}

void AudioInput::describe(const SF_INFO& info, int channel) {
    channels_ = info.channels;
    rate_ = info.samplerate;
    seekable_ = info.seekable != 0;
    if (channels_ < 1 || rate_ < 1) throw InputError(name_ + " holds no audio");
    if (channel > channels_)
        throw UsageError("--channel " + std::to_string(channel) + ": " + name_ + " has " +
                         std::to_string(channels_) + " channel(s)");
    if (rate_ < kMinRate)
        throw InputError(name_ + ": sample rate " + std::to_string(rate_) + " Hz is too low for a history (at least " +
                         std::to_string(kMinRate) + " Hz)");
    if (rate_ > kMaxRate)
        throw InputError(name_ + ": sample rate " + std::to_string(rate_) + " Hz is above the " +
                         std::to_string(kMaxRate) + " Hz this tool analyses");
    // A stream's frame count is a placeholder, not a length.
    declaredFrames_ = seekable_ ? info.frames : -1;
    if (declaredFrames_ == 0) throw InputError(name_ + " holds no audio samples");
    // A truncated Ogg stream can leave a length of millions of years: one
    // its file cannot hold is no length; the picture spans what decodes.
    if (declaredFrames_ > 0 && fileBytes_ >= 0 &&
        static_cast<double>(declaredFrames_) / rate_ > static_cast<double>(fileBytes_) * 8 / kLeastBitsPerSecond) {
        warnings_.push_back(name_ + ": its header declares " + seconds(declaredFrames_, rate_) + ", more than its " +
                            std::to_string(fileBytes_) + " bytes can hold; the length is what decodes");
        declaredFrames_ = -1;
    }
    mpeg_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    SF_FORMAT_INFO major{}, sub{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    sub.format = info.format & SF_FORMAT_SUBMASK;
    if (sf_command(file_, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) formatName_ = major.name;
    if (sf_command(file_, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
        formatName_ += (formatName_.empty() ? "" : ", ") + std::string(sub.name);
    declaredChunk(file_, declaredDataBytes_, presentDataBytes_);
    nameChannels();
    const size_t framesPerChunk = std::max<size_t>(1, kChunkValues / static_cast<size_t>(channels_));
    interleaved_.resize(framesPerChunk * static_cast<size_t>(channels_));
}

void AudioInput::nameChannels() {
    std::vector<int> map(static_cast<size_t>(channels_), SF_CHANNEL_MAP_INVALID);
    const bool mapped =
        sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    // A 5.1 file's surrounds are its rear pair or its side pair (WAV's
    // masks 0x3F and 0x60F); they are Ls and Rs either way, but where a
    // file has both, the rear pair is Lb and Rb.
    bool sides = false;
    for (int m : map) sides = sides || (mapped && (m == SF_CHANNEL_MAP_SIDE_LEFT || m == SF_CHANNEL_MAP_SIDE_RIGHT));
    channelNames_.clear();
    for (int c = 0; c < channels_; ++c) {
        std::string name;
        switch (mapped ? map[static_cast<size_t>(c)] : SF_CHANNEL_MAP_INVALID) {
        case SF_CHANNEL_MAP_MONO: name = "M"; break;
        case SF_CHANNEL_MAP_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT: name = "L"; break;
        case SF_CHANNEL_MAP_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT: name = "R"; break;
        case SF_CHANNEL_MAP_CENTER: case SF_CHANNEL_MAP_FRONT_CENTER: name = "C"; break;
        case SF_CHANNEL_MAP_LFE: name = "LFE"; break;
        case SF_CHANNEL_MAP_REAR_LEFT: name = sides ? "Lb" : "Ls"; break;
        case SF_CHANNEL_MAP_REAR_RIGHT: name = sides ? "Rb" : "Rs"; break;
        case SF_CHANNEL_MAP_REAR_CENTER: name = "Cs"; break;
        case SF_CHANNEL_MAP_SIDE_LEFT: name = "Ls"; break;
        case SF_CHANNEL_MAP_SIDE_RIGHT: name = "Rs"; break;
        default: break;
        }
        // Each name once: a map that repeats one is no map.
        if (name.empty() || std::find(channelNames_.begin(), channelNames_.end(), name) != channelNames_.end()) {
            channelNames_.clear();
            for (int k = 0; k < channels_; ++k) channelNames_.push_back(std::to_string(k + 1));
            return;
        }
        channelNames_.push_back(name);
    }
}

AudioInput::~AudioInput() {
    if (file_) sf_close(file_);
}

int64_t AudioInput::skip(int64_t frame) {
    if (frame <= 0) return 0;
    if (!file_) {
        const size_t to = std::min(demo_.size(), static_cast<size_t>(frame));
        const int64_t skipped = static_cast<int64_t>(to - demoPos_);
        demoPos_ = to;
        framesRead_ += skipped;
        return skipped;
    }
    if (seekable_) {
        const int64_t to = declaredFrames_ >= 0 ? std::min(frame, declaredFrames_) : frame;
        if (sf_seek(file_, to, SEEK_SET) == to) {
            framesRead_ = to;
            return to;
        }
    }
    std::vector<double> scratch(4096);
    int64_t left = frame;
    while (left > 0) {
        const size_t got = read(scratch.data(), static_cast<size_t>(std::min<int64_t>(left, 4096)));
        if (got == 0) break;
        left -= static_cast<int64_t>(got);
    }
    return frame - left;
}

size_t AudioInput::read(double* mono, size_t capacity, double* frames) {
    if (finished_ || capacity == 0) return 0;
    if (!file_) {
        const size_t n = std::min(capacity, demo_.size() - demoPos_);
        std::copy(demo_.begin() + static_cast<ptrdiff_t>(demoPos_),
                  demo_.begin() + static_cast<ptrdiff_t>(demoPos_ + n), mono);
        demoPos_ += n;
        framesRead_ += static_cast<int64_t>(n);
        if (n == 0) finish();
        return n;
    }
    const int c = channels_;
    // Decoded straight where the samples are wanted: one channel is its
    // own mono.
    double* into = c > 1 && frames ? frames : c == 1 ? mono : interleaved_.data();
    const size_t framesPerChunk = interleaved_.size() / static_cast<size_t>(c);
    const sf_count_t want = static_cast<sf_count_t>(into == interleaved_.data() ? std::min(capacity, framesPerChunk) : capacity);
    const sf_count_t got = sf_readf_double(file_, into, want);
    if (got <= 0) {
        finish();
        return 0;
    }
    framesRead_ += got;
    const double* in = into;
    const size_t n = static_cast<size_t>(got);
    if (c == 1 || !mono) return n;
    // Stereo, the usual case, without the general loop's inner loop and
    // branch; every path sums from 0 in channel order and divides by the
    // count, so all give the same bits.
    if (channel_ > 0) {
        for (size_t i = 0; i < n; ++i) mono[i] = in[i * c + (channel_ - 1)];
    } else if (c == 2) {
        for (size_t i = 0; i < n; ++i) mono[i] = (in[2 * i] + in[2 * i + 1]) / 2;
    } else {
        for (size_t i = 0; i < n; ++i) {
            const double* f = in + i * c;
            double sum = 0;
            for (int k = 0; k < c; ++k) sum += f[k];
            mono[i] = sum / c;
        }
    }
    return n;
}

void AudioInput::finish() {
    if (finished_) return;
    finished_ = true;
    if (!file_) return;
    const int error = sf_error(file_);
    if (error != SF_ERR_NO_ERROR) {
        if (framesRead_ == 0) throw InputError("cannot decode " + name_ + ": " + sf_strerror(file_));
        warnings_.push_back(name_ + ": decoding stopped after " + seconds(framesRead_, rate_) + " (" +
                            sf_strerror(file_) + "); the rest of the file is not shown");
        return;
    }
    if (framesRead_ == 0) throw InputError(name_ + " holds no audio samples");
    if (declaredFrames_ > framesRead_ + (mpeg_ ? kMpegPadding : 0)) {
        warnings_.push_back(name_ + " is truncated: its header declares " + seconds(declaredFrames_, rate_) +
                            ", " + seconds(framesRead_, rate_) + " could be decoded");
    } else if (declaredDataBytes_ > presentDataBytes_ && presentDataBytes_ >= 0) {
        warnings_.push_back(name_ + " is truncated: its data chunk declares " + std::to_string(declaredDataBytes_) +
                            " bytes, the file holds " + std::to_string(presentDataBytes_) + " (" +
                            seconds(framesRead_, rate_) + " decoded)");
    }
}

namespace {

bool isAudioName(const std::string& n) {
    static const char* const kExtensions[] = {"wav", "wave", "bwf", "flac", "ogg", "oga", "opus", "mp3",
                                              "aif", "aiff", "aifc", "au", "snd", "caf", "w64", "rf64",
                                              "voc", "sph", "nist", "paf", "sd2", "wve", "ircam", "htk"};
    const size_t dot = n.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = n.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* known : kExtensions)
        if (ext == known) return true;
    return false;
}

// A walk of a tree that follows symbolic links but takes each directory and
// each file once, by device and inode: a link back to a directory on the
// way down (a loop) is reported and not followed, and a second way to a
// directory or file already taken (another link, a hard link) is skipped.
class TreeWalk {
public:
    TreeWalk(const std::string& dir, std::vector<std::string>& notes) : dir_(dir), notes_(notes) {}

    std::vector<std::string> run() {
        struct stat st;
        if (stat(dir_.c_str(), &st) != 0) return {};
        seen_.insert({st.st_dev, st.st_ino});
        path_.push_back({{st.st_dev, st.st_ino}, dir_});
        visit("");
        std::sort(found_.begin(), found_.end());
        return found_;
    }

private:
    using Id = std::pair<dev_t, ino_t>;

    void visit(const std::string& rel) {
        const std::string full = rel.empty() ? dir_ : dir_ + "/" + rel;
        std::vector<std::string> names;
        if (DIR* d = opendir(full.c_str())) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const std::string child = rel.empty() ? n : rel + "/" + n;
            const std::string childPath = dir_ + "/" + child;
            struct stat st;
            if (stat(childPath.c_str(), &st) != 0) continue;
            const Id id{st.st_dev, st.st_ino};
            if (S_ISDIR(st.st_mode)) {
                const auto back = std::find_if(path_.begin(), path_.end(), [&](const auto& p) { return p.first == id; });
                if (back != path_.end()) {
                    notes_.push_back("'" + childPath + "' leads back to '" + back->second +
                                     "' (a loop of symbolic links): not followed");
                    continue;
                }
                if (!seen_.insert(id).second) continue;
                path_.push_back({id, childPath});
                visit(child);
                path_.pop_back();
            } else if (isAudioName(n) && seen_.insert(id).second) {
                found_.push_back(child);
            }
        }
    }

    const std::string& dir_;
    std::vector<std::string>& notes_;
    std::set<Id> seen_;
    std::vector<std::pair<Id, std::string>> path_;  // the directories from the top down to the one visited
    std::vector<std::string> found_;
};

}  // namespace

std::vector<std::string> audioFilesUnder(const std::string& dir, std::vector<std::string>& notes) {
    return TreeWalk(dir, notes).run();
}

namespace {

// Chunks decoded and not yet analysed, at most: one being filled, one
// being analysed, one waiting.
constexpr size_t kReadAheadSlots = 3;

struct Slot {
    std::vector<double> mono, frames;
    size_t got = 0;
    bool full = false;        // decoded, not yet taken back
    bool interleaved = false; // frames holds every channel
};

}  // namespace

struct ReadAhead::Shared {
    AudioInput& in;
    std::mutex mutex;
    std::condition_variable changed;
    Slot slots[kReadAheadSlots];
    bool stop = false;
    std::exception_ptr failure;
    size_t taking = kReadAheadSlots;  // the slot the analysis holds, if any
    size_t nextTaken = 0;
    std::thread thread;

    explicit Shared(AudioInput& input) : in(input) {}

    void decode(size_t chunk, int64_t limit, bool mono) {
        int64_t left = limit;
        for (size_t at = 0;; at = (at + 1) % kReadAheadSlots) {
            Slot& slot = slots[at];
            {
                std::unique_lock<std::mutex> hold(mutex);
                changed.wait(hold, [&] { return stop || !slot.full; });
                if (stop) return;
            }
            size_t got = 0;
            const bool several = in.channels() > 1;
            try {
                const size_t want = left >= 0 ? static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk))) : chunk;
                got = want > 0 ? in.read(mono || !several ? slot.mono.data() : nullptr, want,
                                         several ? slot.frames.data() : nullptr)
                               : 0;
            } catch (...) {
                std::lock_guard<std::mutex> hold(mutex);
                failure = std::current_exception();
                slot.got = 0;
                slot.full = true;
                changed.notify_all();
                return;
            }
            // One channel's frames are its mono samples.
            slot.interleaved = several && got > 0;
            if (left >= 0) left -= static_cast<int64_t>(got);
            std::lock_guard<std::mutex> hold(mutex);
            slot.got = got;
            slot.full = true;
            changed.notify_all();
            if (got == 0) return;
        }
    }
};

ReadAhead::ReadAhead(AudioInput& in, size_t chunk, int64_t limit, bool mono) : shared_(std::make_unique<Shared>(in)) {
    const bool several = in.channels() > 1;
    for (Slot& slot : shared_->slots) {
        if (mono || !several) slot.mono.resize(chunk);
        if (several) slot.frames.resize(chunk * static_cast<size_t>(in.channels()));
    }
    shared_->thread = std::thread([this, chunk, limit, mono] { shared_->decode(chunk, limit, mono); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> hold(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    shared_->thread.join();
}

size_t ReadAhead::next(const double*& mono, const double*& frames) {
    Shared& s = *shared_;
    std::unique_lock<std::mutex> hold(s.mutex);
    if (s.taking < kReadAheadSlots) {
        // The chunk returned last time is analysed: its slot is free.
        s.slots[s.taking].full = false;
        s.taking = kReadAheadSlots;
        s.changed.notify_all();
    }
    Slot& slot = s.slots[s.nextTaken];
    s.changed.wait(hold, [&] { return slot.full; });
    if (s.failure) std::rethrow_exception(s.failure);
    mono = slot.mono.data();
    frames = slot.interleaved ? slot.frames.data() : nullptr;
    if (slot.got == 0) return 0;  // the end: the slot stays full, so nothing more is decoded
    s.taking = s.nextTaken;
    s.nextTaken = (s.nextTaken + 1) % kReadAheadSlots;
    return slot.got;
}

}  // namespace render
