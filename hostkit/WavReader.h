// Reads a RIFF WAVE file piece by piece: PCM of 8, 16, 24 or 32 bits and
// IEEE float of 32 or 64 bits, plain or extensible, any channel count,
// reduced to one channel of doubles relative to full scale. Memory does not
// depend on the file's length or on what its header declares. Besides
// plain RIFF it reads RF64 and the "read to the end" sizes (0xFFFFFFFF) a
// writer that cannot seek back leaves, and a file larger than 4 GiB whose
// 32-bit sizes wrapped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace host {

class WavStream {
public:
    WavStream() = default;
    ~WavStream();
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    // path is UTF-8; "-" reads standard input. channel 0 mixes all
    // channels (their mean); 1 ... channels picks one. False with a message
    // when the file is missing, unreadable, not a WAVE file, in a format
    // above, or has no such channel.
    bool open(const std::string& path, int channel, std::string& error);

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int bitsPerSample() const { return bits_; }
    bool isFloat() const { return isFloat_; }
    // Frames the header declares; -1 when the file says "to the end".
    int64_t declaredFrames() const { return declaredFrames_; }

    // Up to `frames` mono samples; 0 at the end of the data.
    size_t read(double* mono, size_t frames);
    int64_t framesRead() const { return framesRead_; }
    // A data chunk that ends before its declared size, a read error: said
    // once read() has returned 0.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    bool readBytes(void* to, size_t n, size_t& got);
    bool skipBytes(uint64_t n);
    void close();

    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool ownsHandle_ = false;
    bool seekable_ = false;
    std::string name_;
    int sampleRate_ = 0, channels_ = 0, bits_ = 0, blockAlign_ = 0;
    bool isFloat_ = false;
    int channel_ = 0;
    int64_t declaredFrames_ = -1;
    uint64_t dataLeft_ = 0;  // bytes of the data chunk still to read; ~0 for "to the end"
    uint64_t declaredBytes_ = 0;
    bool toTheEnd_ = false;
    bool ended_ = false;
    int64_t framesRead_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<std::string> warnings_;
};

// A whole file at once, for small files (tests): the same formats and
// messages as WavStream.
struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::vector<double> mono;  // full scale is 1.0
};

bool readWav(const std::string& path, int channel, WavAudio& out, std::string& error);

// UTF-8 <-> UTF-16 for file names and the command line.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace host
