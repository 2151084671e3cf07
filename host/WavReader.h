// Reads a RIFF WAVE file through the multimedia I/O functions: PCM of 8,
// 16, 24 or 32 bits and IEEE float of 32 or 64 bits, any channel count,
// reduced to one channel of doubles relative to full scale.
#pragma once

#include <string>
#include <vector>

namespace host {

struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    std::vector<double> mono;  // full scale is 1.0
};

// channel 0 mixes all channels (their mean); 1 ... channels picks one.
// False with a message when the file is missing, unreadable, not a WAVE
// file, in a format above, or has no such channel.
bool readWav(const std::string& path, int channel, WavAudio& out, std::string& error);

}  // namespace host
