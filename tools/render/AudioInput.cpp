#include "tools/render/AudioInput.h"

#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/demo/DemoSignal.h"

namespace render {

namespace {

// Interleaved samples read per call: at most 64 Ki values, whatever the
// channel count a header claims.
constexpr size_t kChunkValues = 65536;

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

}  // namespace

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
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
        if (!file_) throw InputError(std::string("cannot read standard input: ") + sf_strerror(nullptr));
    } else {
        name_ = "'" + path + "'";
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            throw InputError("cannot read " + name_ + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw InputError(name_ + " is a directory, not an audio file");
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
    SF_FORMAT_INFO major{}, sub{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    sub.format = info.format & SF_FORMAT_SUBMASK;
    if (sf_command(file_, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) formatName_ = major.name;
    if (sf_command(file_, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
        formatName_ += (formatName_.empty() ? "" : ", ") + std::string(sub.name);
    declaredChunk(file_, declaredDataBytes_, presentDataBytes_);
    const size_t framesPerChunk = std::max<size_t>(1, kChunkValues / static_cast<size_t>(channels_));
    interleaved_.resize(framesPerChunk * static_cast<size_t>(channels_));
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

size_t AudioInput::read(double* mono, size_t capacity) {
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
    const size_t framesPerChunk = interleaved_.size() / static_cast<size_t>(channels_);
    const sf_count_t want = static_cast<sf_count_t>(std::min(capacity, framesPerChunk));
    const sf_count_t got = sf_readf_double(file_, interleaved_.data(), want);
    if (got <= 0) {
        finish();
        return 0;
    }
    const int c = channels_;
    for (sf_count_t i = 0; i < got; ++i) {
        const double* f = &interleaved_[static_cast<size_t>(i) * static_cast<size_t>(c)];
        if (channel_ > 0) {
            mono[i] = f[channel_ - 1];
        } else {
            double sum = 0;
            for (int k = 0; k < c; ++k) sum += f[k];
            mono[i] = sum / c;
        }
    }
    framesRead_ += got;
    return static_cast<size_t>(got);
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
    if (declaredFrames_ > framesRead_) {
        warnings_.push_back(name_ + " is truncated: its header declares " + seconds(declaredFrames_, rate_) +
                            ", " + seconds(framesRead_, rate_) + " could be decoded");
    } else if (declaredDataBytes_ > presentDataBytes_ && presentDataBytes_ >= 0) {
        warnings_.push_back(name_ + " is truncated: its data chunk declares " + std::to_string(declaredDataBytes_) +
                            " bytes, the file holds " + std::to_string(presentDataBytes_) + " (" +
                            seconds(framesRead_, rate_) + " decoded)");
    }
}

std::vector<std::string> audioFilesUnder(const std::string& dir) {
    static const char* const kExtensions[] = {"wav", "wave", "bwf", "flac", "ogg", "oga", "opus", "mp3",
                                              "aif", "aiff", "aifc", "au", "snd", "caf", "w64", "rf64",
                                              "voc", "sph", "nist", "paf", "sd2", "wve", "ircam", "htk"};
    std::vector<std::string> found;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        const std::string full = rel.empty() ? dir : dir + "/" + rel;
        DIR* d = opendir(full.c_str());
        if (!d) continue;
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.empty() || n[0] == '.') continue;
            const std::string child = rel.empty() ? n : rel + "/" + n;
            if (isDirectory(dir + "/" + child)) {
                pending.push_back(child);
                continue;
            }
            const size_t dot = n.find_last_of('.');
            if (dot == std::string::npos) continue;
            std::string ext = n.substr(dot + 1);
            for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            for (const char* known : kExtensions)
                if (ext == known) {
                    found.push_back(child);
                    break;
                }
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace render
