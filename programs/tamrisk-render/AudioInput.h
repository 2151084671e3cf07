// tamrisk-render's input: an audio file (or standard input, or the
// built-in demo signal) read piece by piece and reduced to one channel, so
// that memory does not grow with the file or with what its header claims.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
struct SF_INFO;

namespace render {

// An input that is missing, unreadable or not audio (exit code 3).
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A request the input cannot meet, such as a channel it lacks (exit code 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rates the analysis accepts: at least one history row at the longest FFT,
// and at most what keeps the history of the shortest one small.
constexpr int32_t kMinRate = 1639;
constexpr int32_t kMaxRate = 4000000;

class AudioInput {
public:
    // path: a file, "-" for standard input, or empty for the demo signal.
    // channel: 0 mixes all channels (their mean), 1 ... picks one.
    AudioInput(const std::string& path, int channel);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    const std::string& name() const { return name_; }  // as shown in messages
    int32_t rate() const { return rate_; }
    int channels() const { return channels_; }
    // Each channel's name where the format gives its speaker (L, R, C,
    // LFE, Ls, Rs, ...), else its number from 1.
    const std::vector<std::string>& channelNames() const { return channelNames_; }
    const std::string& formatName() const { return formatName_; }
    // Frames the header declares; -1 when unknown (a stream).
    int64_t declaredFrames() const { return declaredFrames_; }
    bool seekable() const { return seekable_; }

    // Skips to frame `frame` (seeking where the input allows it, reading
    // otherwise); returns the frames actually skipped.
    int64_t skip(int64_t frame);
    // Up to `capacity` mono samples relative to full scale (-1 ... 1);
    // 0 at the end of the input (or of what could be decoded). Of
    // several channels, mono may be null (no mean is taken), and every
    // channel's samples are decoded straight into `frames` where it is
    // given (room for capacity x channels() of them).
    size_t read(double* mono, size_t capacity, double* frames = nullptr);
    int64_t framesRead() const { return framesRead_; }
    // The frames the last read() without `frames` returned, every
    // channel, interleaved; null for one channel (its frames are the mono
    // samples).
    const double* lastFrames() const { return file_ && channels_ > 1 ? interleaved_.data() : nullptr; }

    // What the input did not say on opening: a decoding error that ended
    // the input early, a file shorter than its header declares. Complete
    // once read() has returned 0.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    // Standard input as the decoder can read it: as it is when it is a
    // file; through a pipe of ours for a format decoded front to back;
    // otherwise copied into a temporary file first.
    static int standardInput();
    void describe(const struct SF_INFO& info, int channel);
    void nameChannels();
    void finish();

    std::string name_;
    SNDFILE* file_ = nullptr;
    std::vector<double> demo_;
    size_t demoPos_ = 0;
    int32_t rate_ = 0;
    int channels_ = 1;
    int channel_ = 0;
    std::string formatName_;
    std::vector<std::string> channelNames_;
    int64_t declaredFrames_ = -1;
    int64_t declaredDataBytes_ = -1;  // a WAV or AIFF data chunk's declared size
    int64_t presentDataBytes_ = -1;   // and what the file holds of it
    int64_t fileBytes_ = -1;          // the file's size, when it is a file
    bool mpeg_ = false;               // MP3 (and MP2), decoded with a frame's padding
    bool seekable_ = false;
    bool finished_ = false;
    int64_t framesRead_ = 0;
    std::vector<double> interleaved_;
    std::vector<std::string> warnings_;
};

// An input decoded on a thread of its own, a few chunks ahead of its
// analysis: decoding and analysis then take turns on different cores
// instead of on one. Only for an input that cannot stall (a file, not a
// pipe): the analysis waits for each chunk without a timeout.
class ReadAhead {
public:
    // Reads chunks of up to `chunk` frames, `limit` frames in all (< 0:
    // to the end), and of several channels their mean too unless `mono`
    // is false; starts at once. Throws std::bad_alloc, std::system_error.
    ReadAhead(AudioInput& in, size_t chunk, int64_t limit, bool mono = true);
    // Stops the decoding (after the chunk under way) and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk's frames (0 at the end): mono (unless not asked
    // for), and every channel interleaved (null for one channel), valid
    // until the next call.
    // The input's warnings are complete once it has returned 0. What the
    // decoder threw is thrown here.
    size_t next(const double*& mono, const double*& frames);

    struct Shared;

private:
    std::unique_ptr<Shared> shared_;
};

// The audio files under a directory, recursively, by the extensions the
// decoder reads, in name order; paths relative to `dir`. Symbolic links are
// followed, but each directory and file is taken once; a loop of links is
// said in `notes` and not followed.
std::vector<std::string> audioFilesUnder(const std::string& dir, std::vector<std::string>& notes);

// Whether a path names a directory.
bool isDirectory(const std::string& path);

}  // namespace render
