/*
 * Loads a RIFF WAVE file through the Windows multimedia I/O calls and reduces it to one value per
 * frame, taken from a chosen channel or averaged over the channels. The work follows the file's
 * order: open, descend into the RIFF chunk, read and check the format chunk, then read the data
 * chunk into memory and convert it. Each failed step fills the error text and returns false. The
 * sample decoder does no checking of its own and relies on the format checks made before it runs.
 */
#include "host/WavReader.h"

#include <cstdint>
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

namespace host {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Owns the handle so that the early returns in readWav close the file. Copying is deleted because
// two owners would close the same handle twice.
class MmioFile {
public:
    explicit MmioFile(HMMIO h) : h_(h) {}
    ~MmioFile() {
        if (h_) mmioClose(h_, 0);
    }
    MmioFile(const MmioFile&) = delete;
    MmioFile& operator=(const MmioFile&) = delete;
    HMMIO get() const { return h_; }

private:
    HMMIO h_;
};

// Decodes one little-endian sample, scaling integers to -1.0 up to just below 1.0 and passing
// floats through unclamped. The caller must already have limited bits to 8, 16, 24 or 32 for PCM
// and 32 or 64 for float, since other values fall into the last branch. memcpy is used because p
// may not be aligned for the type.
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
            // 8-bit PCM is unsigned with silence at 128: 0 gives -1.0 and 255 gives 0.9921875.
            return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return v / 32768.0;
        }
        case 24: {
            // The three bytes go into the top of the word so that the shift back down extends the
            // sign: FF FF FF becomes 0xFFFFFF00, then -1.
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

}  // namespace

bool readWav(const std::string& path, int channel, WavAudio& out, std::string& error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "'" + path + "': no such file";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "'" + path + "' is a directory, not an audio file";
        return false;
    }
    // mmioOpenA takes a non-const string, so it gets a writable, terminated copy.
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    MmioFile file(mmioOpenA(name.data(), nullptr, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE));
    if (!file.get()) {
        error = "'" + path + "' cannot be opened for reading";
        return false;
    }
    const std::string notWave = "'" + path + "' is not a WAVE audio file";

    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(file.get(), &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        error = notWave + " (no RIFF WAVE header)";
        return false;
    }
    MMCKINFO chunk{};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // The fields read below reach byte 15, so a shorter chunk cannot be used.
    if (mmioDescend(file.get(), &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR ||
        chunk.cksize < 16) {
        error = notWave + " (no format chunk)";
        return false;
    }
    uint8_t format[40] = {};
    const LONG formatBytes = static_cast<LONG>(chunk.cksize < sizeof format ? chunk.cksize : sizeof format);
    if (mmioRead(file.get(), reinterpret_cast<HPSTR>(format), formatBytes) != formatBytes) {
        error = "'" + path + "': the format chunk is cut short";
        return false;
    }
    // Moves to the end of the format chunk, past any bytes beyond the 40 read, so the data search
    // starts at a chunk boundary.
    mmioAscend(file.get(), &chunk, 0);

    uint16_t tag, channels, blockAlign, bits;
    uint32_t rate;
    std::memcpy(&tag, format, 2);
    std::memcpy(&channels, format + 2, 2);
    std::memcpy(&rate, format + 4, 4);
    std::memcpy(&blockAlign, format + 12, 2);
    std::memcpy(&bits, format + 14, 2);
    // The extensible form names its real format in the first two bytes of
    // its sub-format identifier.
    if (tag == kFormatExtensible && formatBytes >= 26) std::memcpy(&tag, format + 24, 2);

    const bool isFloat = tag == kFormatFloat;
    const bool pcmOk = tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatOk = isFloat && (bits == 32 || bits == 64);
    if (!pcmOk && !floatOk) {
        error = "'" + path + "': unsupported sample format (format tag " + std::to_string(tag) +
                ", " + std::to_string(bits) + " bits); PCM 8/16/24/32 and float 32/64 are read";
        return false;
    }
    // Passing this check makes blockAlign nonzero, which the frame division needs, and lets the
    // rate fit an int. 16-bit stereo must give 2 * 2 = 4.
    if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF || blockAlign != channels * (bits / 8)) {
        error = notWave + " (inconsistent format: " + std::to_string(channels) + " channels, " +
                std::to_string(rate) + " Hz, block align " + std::to_string(blockAlign) + ")";
        return false;
    }
    // Channels count from 1; 0 asks for the average of them all.
    if (channel < 0 || channel > channels) {
        error = "'" + path + "' has " + std::to_string(channels) + " channel(s); there is no channel " +
                std::to_string(channel);
        return false;
    }

    chunk = MMCKINFO{};
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(file.get(), &chunk, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) {
        error = notWave + " (no data chunk)";
        return false;
    }
    std::vector<uint8_t> data(chunk.cksize);
    const LONG got = data.empty() ? 0
                                  : mmioRead(file.get(), reinterpret_cast<HPSTR>(data.data()),
                                             static_cast<LONG>(data.size()));
    // A short read is not an error: 10 bytes with a block align of 4 give 2 frames, and the last 2
    // bytes are dropped. An empty data chunk succeeds with no frames.
    if (got < 0) {
        error = "'" + path + "': read error in the data chunk";
        return false;
    }
    // A truncated file keeps the whole frames it has.
    const size_t frames = static_cast<size_t>(got) / blockAlign;

    // Written only once every check has passed, so a failed call leaves out as it was.
    out = WavAudio{};
    out.sampleRate = static_cast<int>(rate);
    out.channels = channels;
    out.bitsPerSample = bits;
    out.isFloat = isFloat;
    out.mono.resize(frames);
    const int bytes = bits / 8;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = data.data() + f * blockAlign;
        if (channel > 0) {
            out.mono[f] = sampleAt(frame + (channel - 1) * bytes, bits, isFloat);
        } else {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) sum += sampleAt(frame + c * bytes, bits, isFloat);
            out.mono[f] = sum / channels;
        }
    }
    return true;
}

}  // namespace host
