/*
 * Decodes WAVE audio from a file or standard input into one channel of doubles. WavStream::open
 * walks the chunks up to the data chunk, stores the format in members and leaves the handle at the
 * first sample; read then converts whole frames, a buffer at a time, until the declared data or
 * the input ends. Both rest on readBytes, which hides short reads, and open also on skipBytes,
 * which reads and discards where the input cannot seek. open must have succeeded before read is
 * called. readWav runs the whole sequence and collects the result in memory.
 */
#include "hostkit/WavReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// In a plain RIFF this size is taken as unknown length, so data runs to the end of the input; in
// an RF64 file it refers to the 64-bit size in the ds64 chunk.
constexpr uint32_t kToTheEnd = 0xFFFFFFFFu;
constexpr size_t kBufferBytes = 1 << 16;

// Integer samples are scaled to -1.0 up to just below 1.0; floats pass unscaled. memcpy is used
// because a sample may lie at an unaligned address. The bit depth must be one that open accepts:
// the default case takes whatever remains as 32-bit integers.
double sampleAt(const uint8_t* p, int bits, bool isFloat) {
    if (isFloat) {
        if (bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        double d;
        std::memcpy(&d, p, 8);
        return d;
    }
    switch (bits) {
        case 8:
            // 8-bit WAVE samples are unsigned around 128: 0 becomes -1.0, 128 becomes 0.0 and 255
            // about 0.992.
            return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v / 32768.0;
        }
        case 24: {
            // The three bytes go into the top of the word so that the shift back down copies the
            // sign: 00 00 80 becomes 0x80000000, then -8388608, and so -1.0.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                   static_cast<uint32_t>(p[1]) << 16 |
                                                   static_cast<uint32_t>(p[2]) << 24) >> 8;
            return v / 8388608.0;
        }
        default: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v / 2147483648.0;
        }
    }
}

// A plain copy is enough because WAVE fields are little-endian, as are the machines Windows runs
// on.
uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::string seconds(int64_t frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return text;
}

}  // namespace

// The first call measures, the second fills. Empty text returns early because the API treats a
// length of 0 as an error. As the length is passed explicitly, no terminator is counted in n.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &s[0], n, nullptr, nullptr);
    return s;
}

WavStream::~WavStream() { close(); }

// Standard input belongs to the process and is only let go; a handle is closed only if open
// created it. Resetting the members makes a second close harmless.
void WavStream::close() {
    if (ownsHandle_ && file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    ownsHandle_ = false;
}

// Fills the buffer across short reads, which are normal on a pipe. Reaching the end of the input
// is still true, with got below n, so callers must compare got as well; false means a real read
// error.
bool WavStream::readBytes(void* to, size_t n, size_t& got) {
    got = 0;
    auto* p = static_cast<uint8_t*>(to);
    while (got < n) {
        DWORD part = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, 1 << 20));
        if (!ReadFile(file_, p + got, want, &part, nullptr)) {
            // A pipe whose writer has gone is the end of the input.
            return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF;
        }
        // A successful read of zero bytes marks the end of a file.
        if (part == 0) return true;
        got += part;
    }
    return true;
}

// Seeking beyond the end of a file succeeds, so there an oversized chunk is noticed only by the
// next read. On a pipe the missing bytes make this return false at once.
bool WavStream::skipBytes(uint64_t n) {
    if (seekable_) {
        LARGE_INTEGER by;
        by.QuadPart = static_cast<LONGLONG>(n);
        return SetFilePointerEx(file_, by, nullptr, FILE_CURRENT) != 0;
    }
    uint8_t scratch[4096];
    while (n > 0) {
        size_t got = 0;
        // The check for got == 0 ends the loop when the input runs out; n would otherwise never
        // shrink.
        if (!readBytes(scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch)), got) || got == 0)
            return false;
        n -= got;
    }
    return true;
}

// Returns false with a message in error. After a failure the handle may still be held, until the
// next open or the destructor closes it.
bool WavStream::open(const std::string& path, int channel, std::string& error) {
    close();
    channel_ = channel;
    if (path == "-") {
        name_ = "standard input";
        file_ = GetStdHandle(STD_INPUT_HANDLE);
        if (file_ == INVALID_HANDLE_VALUE || file_ == nullptr) {
            error = "standard input cannot be read";
            return false;
        }
        // Standard input redirected from a disk file can seek; a pipe cannot and has to be read
        // through.
        seekable_ = GetFileType(file_) == FILE_TYPE_DISK;
    } else {
        name_ = "'" + path + "'";
        const std::wstring wide = widen(path);
        // Asked before opening so that a missing file and a directory each get their own message.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            error = name_ + ": no such file";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            error = name_ + " is a directory, not an audio file";
            return false;
        }
        file_ = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) {
            error = name_ + " cannot be opened for reading";
            return false;
        }
        ownsHandle_ = true;
        seekable_ = GetFileType(file_) == FILE_TYPE_DISK;
    }
    const std::string notWave = name_ + " is not a WAVE audio file";

    uint8_t head[12];
    size_t got = 0;
    if (!readBytes(head, sizeof head, got) || got < sizeof head ||
        (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = notWave + " (no RIFF WAVE header)";
        return false;
    }
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    // Stays 0 for a pipe, which turns off the tests below that compare against the file's size.
    uint64_t fileSize = 0;
    if (seekable_) {
        LARGE_INTEGER size;
        if (GetFileSizeEx(file_, &size)) fileSize = static_cast<uint64_t>(size.QuadPart);
    }
    uint64_t position = sizeof head;  // bytes consumed so far
    uint64_t ds64Data = 0;
    bool haveFormat = false;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0;
    // Chunks may come in varied order and with unknown ones between; the loop is left only at the
    // data chunk or with an error.
    for (;;) {
        uint8_t chunk[8];
        if (!readBytes(chunk, sizeof chunk, got) || got < sizeof chunk) {
            error = notWave + (haveFormat ? " (no data chunk)" : " (no format chunk)");
            return false;
        }
        position += sizeof chunk;
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = notWave + " (no format chunk before the data)";
                return false;
            }
            uint64_t declared = size;
            if (rf64 && size == kToTheEnd && ds64Data) declared = ds64Data;
            toTheEnd_ = !rf64 && size == kToTheEnd;
            // Over 4 GiB a plain RIFF's sizes wrap: the file itself tells
            // how much data there is.
            if (!toTheEnd_ && fileSize > position && fileSize - position >= declared + 0x100000000ull) toTheEnd_ = true;
            // Example of the wrap: 5 GiB of data in a plain RIFF declares 1 GiB, and the file
            // holds at least 4 GiB more than that, so it is read to its end. A few trailing chunks
            // after the data are far too small to trigger this.
            declaredBytes_ = declared;
            dataLeft_ = toTheEnd_ ? ~uint64_t{0} : declared;
            break;
        }
        // Chunks are padded to an even length, so a size of 5 takes up 6 bytes. The sum is done in
        // 64 bits because the largest odd size plus one would wrap to 0.
        const uint64_t padded = static_cast<uint64_t>(size) + (size & 1u);
        if (std::memcmp(chunk, "fmt ", 4) == 0 || std::memcmp(chunk, "ds64", 4) == 0) {
            uint8_t body[40] = {};
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof body));
            if (!readBytes(body, want, got) || got < want) {
                error = name_ + ": the " + std::string(reinterpret_cast<const char*>(chunk), 4) + " chunk is cut short";
                return false;
            }
            // Skips what did not fit into body plus the pad byte: size 41 reads 40 and skips 2,
            // size 16 skips nothing.
            if (!skipBytes(padded - want)) {
                error = notWave + " (cut short after its " + std::string(reinterpret_cast<const char*>(chunk), 4) + " chunk)";
                return false;
            }
            position += padded;
            // Only "fmt " and "ds64" get here, so the first letter tells them apart. In ds64 the
            // data size is the second 64-bit field, after the size of the whole file.
            if (chunk[0] == 'd') {
                if (size >= 16) ds64Data = le64(body + 8);
                continue;
            }
            if (size < 16) {
                error = notWave + " (no format chunk)";
                return false;
            }
            // Fields are picked by offset; the byte rate at offset 8 is not read.
            std::memcpy(&tag, body, 2);
            std::memcpy(&channels, body + 2, 2);
            std::memcpy(&rate, body + 4, 4);
            std::memcpy(&blockAlign, body + 12, 2);
            std::memcpy(&bits, body + 14, 2);
            // The extensible form names its real format in the first two
            // bytes of its sub-format identifier.
            if (tag == kFormatExtensible && size >= 26) std::memcpy(&tag, body + 24, 2);
            haveFormat = true;
            continue;
        }
        if (!skipBytes(padded)) {
            error = notWave + (haveFormat ? " (no data chunk)" : " (no format chunk)");
            return false;
        }
        position += padded;
    }

    isFloat_ = tag == kFormatFloat;
    // The tag has already been replaced by the real format here; an extensible chunk too short to
    // name one keeps its own tag and is refused.
    const bool pcmOk = tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatOk = isFloat_ && (bits == 32 || bits == 64);
    if (!pcmOk && !floatOk) {
        error = name_ + ": unsupported sample format (format tag " + std::to_string(tag) + ", " +
                std::to_string(bits) + " bits); PCM 8/16/24/32 and float 32/64 are read";
        return false;
    }
    // A frame must be tightly packed, since read steps by bits / 8 within it: stereo at 24 bits
    // needs a block align of 6. The upper limit on the rate lets it fit the int it is stored in.
    if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF || blockAlign != channels * (bits / 8)) {
        error = notWave + " (inconsistent format: " + std::to_string(channels) + " channels, " +
                std::to_string(rate) + " Hz, block align " + std::to_string(blockAlign) + ")";
        return false;
    }
    // Channels count from 1 and 0 asks for the mix, so the highest channel number is itself valid.
    if (channel < 0 || channel > channels) {
        error = name_ + " has " + std::to_string(channels) + " channel(s); there is no channel " + std::to_string(channel);
        return false;
    }
    sampleRate_ = static_cast<int>(rate);
    channels_ = channels;
    bits_ = bits;
    blockAlign_ = blockAlign;
    // -1 means unknown, which remains so for a pipe read to its end. A seekable file gets a figure
    // from its size: 192044 bytes with data from 44 and 4-byte frames make 48000.
    declaredFrames_ = toTheEnd_ ? -1 : static_cast<int64_t>(declaredBytes_ / blockAlign);
    if (toTheEnd_ && seekable_ && fileSize >= position)
        declaredFrames_ = static_cast<int64_t>((fileSize - position) / blockAlign);
    // Whole frames only, and a bounded buffer whatever the channel count.
    const size_t frames = std::max<size_t>(1, kBufferBytes / blockAlign_);
    // Block align is a 16-bit value, at most 65535, so one frame always fits into the 65536 bytes.
    buffer_.resize(frames * static_cast<size_t>(blockAlign_));
    return true;
}

// May return fewer frames than asked without being at the end, since one call delivers at most one
// buffer: 16384 frames of 16-bit stereo. Only 0 for a non-zero request means the end.
size_t WavStream::read(double* mono, size_t frames) {
    if (ended_ || frames == 0 || file_ == INVALID_HANDLE_VALUE) return 0;
    const size_t capacity = buffer_.size() / static_cast<size_t>(blockAlign_);
    size_t want = std::min(frames, capacity);
    // Rounds down to whole frames: with 10 bytes left and 4-byte frames, 2 are read and the odd
    // bytes ignored.
    if (!toTheEnd_) want = static_cast<size_t>(std::min<uint64_t>(want, dataLeft_ / static_cast<uint64_t>(blockAlign_)));
    size_t got = 0;
    const bool ok = want > 0 && readBytes(buffer_.data(), want * static_cast<size_t>(blockAlign_), got);
    const size_t whole = got / static_cast<size_t>(blockAlign_);
    if (!toTheEnd_) dataLeft_ -= static_cast<uint64_t>(got);
    if (whole < want || want == 0) {
        // Set for good, so later calls return at the top and a warning is added only once.
        ended_ = true;
        // A read error takes precedence over truncation, which is reported only if at least one
        // whole frame is missing. If 1000 bytes are declared and 600 arrive, dataLeft_ is 400 and
        // the text names 600. Data read to the end has no declared length to fall short of.
        if (want > 0 && !ok)
            warnings_.push_back(name_ + ": read error after " + seconds(framesRead_ + static_cast<int64_t>(whole), sampleRate_) +
                                "; the rest is not played");
        else if (!toTheEnd_ && dataLeft_ >= static_cast<uint64_t>(blockAlign_))
            warnings_.push_back(name_ + " is truncated: its data chunk declares " + std::to_string(declaredBytes_) +
                                " bytes (" + seconds(declaredFrames_, sampleRate_) + "), the file holds " +
                                std::to_string(declaredBytes_ - dataLeft_) + " (" +
                                seconds(framesRead_ + static_cast<int64_t>(whole), sampleRate_) + ")");
    }
    const int bytes = bits_ / 8;
    for (size_t f = 0; f < whole; ++f) {
        const uint8_t* frame = buffer_.data() + f * static_cast<size_t>(blockAlign_);
        if (channel_ > 0) {
            mono[f] = sampleAt(frame + (channel_ - 1) * bytes, bits_, isFloat_);
        } else {
            // The mix is the mean of the channels, not their sum, so it cannot exceed the loudest
            // one.
            double sum = 0.0;
            for (int c = 0; c < channels_; ++c) sum += sampleAt(frame + c * bytes, bits_, isFloat_);
            mono[f] = sum / channels_;
        }
    }
    // Advanced only now because the warnings above add this call's frames themselves.
    framesRead_ += static_cast<int64_t>(whole);
    return whole;
}

// If open fails, out is left untouched. Data that ends early still returns true, with the frames
// that could be read in out.mono.
bool readWav(const std::string& path, int channel, WavAudio& out, std::string& error) {
    WavStream stream;
    if (!stream.open(path, channel, error)) return false;
    out = WavAudio{};
    out.sampleRate = stream.sampleRate();
    out.channels = stream.channels();
    out.bitsPerSample = stream.bitsPerSample();
    out.isFloat = stream.isFloat();
    std::vector<double> chunk(4096);
    for (size_t got; (got = stream.read(chunk.data(), chunk.size())) > 0;)
        out.mono.insert(out.mono.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
    return true;
}

}  // namespace host
