// tamrisk-host as a player: WAV decoding, pass-through through the real
// DLL, parameters set by name, and a message and exit code for every bad
// input. The program runs as a child process with its output captured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostkit/Host.h"
#include "hostkit/Player.h"
#include "hostkit/WavReader.h"
#include "tests/wine/itest_player_process.h"

namespace {

using itest::runHost;
using itest::RunResult;

// The process id keeps two runs of the tests at the same time from sharing files. Within one run
// the same name gives the same path, so a later writer replaces the earlier file.
std::string tempPath(const std::string& name) {
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "tamrisk_player_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// put16 and put32 append the value's bytes as they lie in memory. That matches RIFF's
// little-endian fields because Windows runs little-endian.
void put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// A canonical RIFF WAVE file; `data` holds the interleaved sample bytes.
void writeWav(const std::string& path, uint32_t rate, uint16_t channels, uint16_t bits, uint16_t tag,
              const std::string& data) {
    // The chunk is built first because its size goes into the RIFF header. For 16-bit stereo at
    // 44100 Hz the byte rate is 44100 * 2 * 2 = 176400 and the frame size 4. The division is
    // whole, so bits below 8 leave both fields 0.
    std::string fmt;
    put16(fmt, tag);
    put16(fmt, channels);
    put32(fmt, rate);
    put32(fmt, rate * channels * (bits / 8));
    put16(fmt, static_cast<uint16_t>(channels * (bits / 8)));
    put16(fmt, bits);
    std::string file = "RIFF";
    // The RIFF size counts what follows it: "WAVE" (4), the fmt chunk (8 + 16), the data chunk's
    // head (8) and the samples, so 36 plus the data. No pad byte is added, so the data should have
    // an even length.
    put32(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    file += "WAVEfmt ";
    put32(file, static_cast<uint32_t>(fmt.size()));
    file += fmt;
    file += "data";
    put32(file, static_cast<uint32_t>(data.size()));
    file += data;
    // Binary mode keeps a sample byte of 0x0A from growing into CR LF. The temporary stream closes
    // at the end of this statement, so the file is complete before a reader opens it.
    std::ofstream(path, std::ios::binary) << file;
}

// Copies the elements' memory unchanged. An int16_t vector thus becomes 16-bit PCM, and float or
// double vectors become the data of a tag 3 file.
template <typename T>
std::string bytesOf(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// One second of stereo 16-bit noise: the left channel from a counter, the
// right its negation, so that the mix is exactly zero and channel 1 known.
std::string stereoNoiseFile(uint32_t rate) {
    // The seed is fixed and the counter wraps modulo 2^32, so each run of the test gets the same
    // noise.
    std::vector<int16_t> samples;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < rate; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top 16 bits are moved to a signed range, and values from the middle up shift by one
        // so that no sample is zero: 32767 gives -1 and 32768 gives 1. The topmost, 65535, gives
        // 32768, which wraps to -32768 in the cast.
        const auto v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768 + (x >> 31));
        // -32768 has no positive counterpart in 16 bits. Without this replacement its negation
        // would be -32768 again, and the two channels would no longer cancel.
        samples.push_back(v == -32768 ? int16_t{-32767} : v);
        samples.push_back(static_cast<int16_t>(-samples.back()));
    }
    const std::string path = tempPath("noise.wav");
    writeWav(path, rate, 2, 16, 1, bytesOf(samples));
    return path;
}

TEST(WavReader, DecodesEveryFormatToFullScale) {
    struct Case {
        const char* name;
        uint16_t tag, bits;
        std::string data;  // two frames of one channel
        double first, second;
    };
    const std::vector<float> f32 = {0.25f, -1.0f};
    // 1e-310 is a subnormal double, far too small for a float. It comes back as zero if the
    // decoder goes through single precision or flushes subnormals.
    const std::vector<double> f64 = {-0.125, 1e-310};
    // The strings carry explicit lengths because the samples contain zero bytes, which would end a
    // plain literal. 8-bit samples are unsigned around 128, so 0xC0 is (192 - 128) / 128 = 0.5.
    // The wider integers are signed and little-endian: 00 00 80 is -8388608, or -1.0.
    const std::vector<Case> cases = {
        {"8-bit", 1, 8, std::string("\x00\xC0", 2), -1.0, 0.5},
        {"16-bit", 1, 16, std::string("\x00\x80\xFF\x3F", 4), -1.0, 16383.0 / 32768.0},
        {"24-bit", 1, 24, std::string("\x00\x00\x80\x01\x00\x00", 6), -1.0, 1.0 / 8388608.0},
        {"32-bit", 1, 32, std::string("\x00\x00\x00\x80\x00\x00\x00\x40", 8), -1.0, 0.5},
        {"float 32", 3, 32, bytesOf(f32), 0.25, -1.0},
        {"float 64", 3, 64, bytesOf(f64), -0.125, 1e-310},
    };
    for (const Case& c : cases) {
        const std::string path = tempPath("format.wav");
        // writeWav takes the bits before the tag, the reverse of their order in Case. Both are
        // uint16_t, so a swap would compile without complaint.
        writeWav(path, 22050, 1, c.bits, c.tag, c.data);
        host::WavAudio audio;
        std::string error;
        // Channel 0 asks for the mix of all channels, which for a mono file is the samples
        // themselves.
        ASSERT_TRUE(host::readWav(path, 0, audio, error)) << c.name << ": " << error;
        EXPECT_EQ(22050, audio.sampleRate) << c.name;
        ASSERT_EQ(2u, audio.mono.size()) << c.name;
        // Exact comparison is right here: integer samples are divided by a power of two, which a
        // double holds without rounding.
        EXPECT_EQ(c.first, audio.mono[0]) << c.name;
        EXPECT_EQ(c.second, audio.mono[1]) << c.name;
        DeleteFileA(path.c_str());
    }
}

TEST(WavReader, MixesChannelsOrPicksOne) {
    // At full scale 32768 the frames are (0.5, -0.25) and (0, 0.25). Their means are both 0.125,
    // and the second channel alone is -0.25, 0.25.
    const std::vector<int16_t> frames = {16384, -8192, 0, 8192};  // two stereo frames
    const std::string path = tempPath("stereo.wav");
    writeWav(path, 8000, 2, 16, 1, bytesOf(frames));
    host::WavAudio audio;
    std::string error;
    ASSERT_TRUE(host::readWav(path, 0, audio, error)) << error;
    // The count is that of the file, although the decoded samples are a single channel.
    EXPECT_EQ(2, audio.channels);
    EXPECT_EQ((std::vector<double>{0.125, 0.125}), audio.mono);
    // Channels are counted from 1, so 2 is the last one here and 3 must be refused.
    ASSERT_TRUE(host::readWav(path, 2, audio, error)) << error;
    EXPECT_EQ((std::vector<double>{-0.25, 0.25}), audio.mono);
    EXPECT_FALSE(host::readWav(path, 3, audio, error));
    EXPECT_NE(std::string::npos, error.find("no channel 3")) << error;
    DeleteFileA(path.c_str());
}

TEST(Player, PassesAFileThroughBitForBit) {
    const std::string path = stereoNoiseFile(44100);
    for (const char* format : {"16", "32"}) {
        // Channel 1 is needed because the mix of this file is silence, which would prove little
        // about a bit-for-bit comparison.
        const RunResult r = runHost("--offline --no-dialog --channel 1 --format " + std::string(format) +
                                    " --block 300 \"" + path + "\"");
        EXPECT_EQ(0u, r.exitCode) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("44100 Hz")) << r.out;
        // 44100 samples in blocks of 300: 147 blocks, the last one full.
        EXPECT_NE(std::string::npos, r.out.find("blocks processed: 147")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("pass-through: bit for bit over all 44100 samples")) << r.out;
        // floor(44100 / 4096) frames of the default FFT length.
        EXPECT_NE(std::string::npos, r.out.find("spectra: 10 ")) << r.out;
    }
    DeleteFileA(path.c_str());
}

TEST(Player, ParametersSetByNameReachThePlugIn) {
    // Names match without regard to case or to the trailing space in "FFT len ". "Z Min" is set
    // twice: -120 at the start and -150 half a second in, so the later value must be the one
    // reported.
    const RunResult r = runHost(
        "--offline --no-dialog --seconds 1 --set \"FFT len=2048\" --set \"z min=-120\" "
        "--set \"Z Max=-10\" --set-at \"0.5:Z Min=-150\" --set \"Autoscale=OFF\"");
    ASSERT_EQ(0u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\"FFT len \"   2048")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"Z Min\"      -150")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"Z Max\"      -10")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"Autoscale\"  OFF")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("level -150 ... -10 dB")) << r.out;
    // 48000 samples, padded to 94 blocks of 512, in frames of 2048.
    EXPECT_NE(std::string::npos, r.out.find("spectra: 23 ")) << r.out;

    // The name spelled with its trailing space, as the plug-in reports it, must be accepted too.
    const RunResult exact = runHost("--offline --no-dialog --seconds 0.2 --set \"FFT len =8192\"");
    ASSERT_EQ(0u, exact.exitCode) << exact.err;
    EXPECT_NE(std::string::npos, exact.out.find("\"FFT len \"   8192")) << exact.out;
}

TEST(Player, EveryBadInputHasItsMessageAndExitCode) {
    const std::string stereo = stereoNoiseFile(8000);
    const std::string text = tempPath("text.wav");
    std::ofstream(text) << "this is not audio\n";
    const std::string adpcm = tempPath("adpcm.wav");
    // Tag 2 with 4 bits is a compressed format. The header is otherwise well formed, so the
    // refusal must come from the format and not from a missing chunk.
    writeWav(adpcm, 8000, 1, 4, 2, std::string(64, '\x11'));
    const std::string noData = tempPath("nodata.wav");
    {
        // A RIFF header whose size of 4 covers only "WAVE": neither a format nor a data chunk
        // follows.
        std::string file = "RIFF";
        put32(file, 4);
        file += "WAVE";
        std::ofstream(noData, std::ios::binary) << file;
    }
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    // A DLL that exists and can be loaded gets past the loading error, so the check for the
    // LoadEffect export is what answers. The system directory comes back without a trailing
    // backslash.
    const std::string notAnEffect = std::string(system) + "\\version.dll";

    // The codes group the failures: 2 for the command line and parameter values, 3 for the input
    // file, 4 for the plug-in library. A channel the file does not have counts as 3, since only
    // the file can tell.
    struct Case {
        std::string args;
        DWORD code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"\"" + tempPath("missing.wav") + "\"", 3, "no such file"},
        {"--version-of-nothing", 2, "unknown option --version-of-nothing"},
        {"\"" + text + "\"", 3, "is not a WAVE audio file"},
        {"\"" + noData + "\"", 3, "is not a WAVE audio file"},
        {"\"" + adpcm + "\"", 3, "unsupported sample format"},
        {"--channel 3 \"" + stereo + "\"", 3, "there is no channel 3"},
        {"--plugin \"" + tempPath("none.dll") + "\"", 4, "cannot load the plug-in library"},
        {"--plugin \"" + notAnEffect + "\"", 4, "does not export LoadEffect"},
        {"--set \"Gain=3\"", 2, "no parameter named \"Gain\""},
        {"--set \"Z Min=loud\"", 2, "cannot take \"loud\""},
        {"--set \"Z Max=40\"", 2, "from -200 to 10"},
        {"--set \"FFT len=3000\"", 2, "one of 8192 4096 2048 1024"},
        {"--set \"Autoscale=maybe\"", 2, "ON or OFF"},
        {"--set Z", 2, "--set needs NAME=VALUE"},
        {"--set-at \"soon:Z Min=-100\"", 2, "--set-at needs SECONDS:NAME=VALUE"},
        {"--block 0", 2, "--block needs"},
        {"--format 24", 2, "--format needs 16 or 32"},
        {"--seconds", 2, "--seconds needs"},
        {"--loud", 2, "unknown option --loud"},
        {"a.wav b.wav", 2, "only one input file"},
        {"--validate --group nonsense", 2, "no validator group named 'nonsense'"},
    };
    for (const Case& c : cases) {
        // The case's arguments come last, so "--seconds" at the end of the line really has no
        // value after it.
        const RunResult r = runHost("--offline --no-dialog " + c.args);
        EXPECT_EQ(c.code, r.exitCode) << c.args << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << ": " << r.err;
        // The refusal must come before any playing, not as an error reported afterwards.
        EXPECT_EQ(std::string::npos, r.out.find("blocks processed")) << c.args << ": played anyway";
    }
    for (const std::string& p : {stereo, text, adpcm, noData}) DeleteFileA(p.c_str());
}

// A mono 16-bit WAV of `seconds` at 48 kHz: a 1 kHz sine at half scale,
// with the sizes of its header as given (0 for the true ones).
std::string toneWav(double seconds, uint32_t riffSize = 0, uint32_t dataSize = 0) {
    // A fraction of a sample is cut off: 0.5 seconds gives 24000 samples and 0.05 gives 2400.
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 48000));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<int16_t>(16384 * std::sin(2 * 3.141592653589793 * 1000.0 * n / 48000.0));
    const std::string data = bytesOf(samples);
    std::string file = "RIFF";
    // Zero selects the true size, here 36 header bytes after this field plus the data. A false
    // size can therefore be any value but 0.
    put32(file, riffSize ? riffSize : static_cast<uint32_t>(36 + data.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 1);
    put32(file, 48000);
    put32(file, 96000);
    put16(file, 2);
    put16(file, 16);
    file += "data";
    put32(file, dataSize ? dataSize : static_cast<uint32_t>(data.size()));
    return file + data;
}

// The wide call can create names that the ANSI code page cannot express. The function returns void
// because ASSERT_NE leaves by a plain return; that ends only this helper, and the calling test
// goes on.
void writeBytesW(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(f);
}

}  // namespace

TEST(Player, OpensFileNamesOutsideTheAnsiCodePage) {
    // "日本語.wav" and a Cyrillic one, as UTF-8 here and UTF-16 for the child.
    for (const char* name : {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.wav", "\xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA.wav"}) {
        const std::string path = tempPath(name);
        writeBytesW(host::widen(path), toneWav(0.5));
        const RunResult r = runHost("--offline --no-dialog \"" + path + "\"");
        EXPECT_EQ(0u, r.exitCode) << name << "\n" << r.out << r.err;
        // Half a second is 24000 samples, and the last block is padded: 47 blocks of 512 make
        // 24064.
        EXPECT_NE(std::string::npos, r.out.find("pass-through: bit for bit over all 24064 samples")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(name)) << r.out;
        DeleteFileW(host::widen(path).c_str());
    }
}

TEST(Player, ReadsStreamsAndFilesOfAnyLengthAsTheyPlay) {
    // As `ffmpeg -f wav -` writes it: RIFF and data sizes "to the end".
    const std::string streamed = toneWav(1.0, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const std::string file = tempPath("streamed.wav");
    std::ofstream(file, std::ios::binary) << streamed;
    RunResult r = runHost("--offline --no-dialog \"" + file + "\"");
    EXPECT_EQ(0u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("48000 from the input")) << r.out;
    // A size of 0xFFFFFFFF means the length was unknown when the header was written, so reaching
    // the end of the file is no truncation and must not be reported as one.
    EXPECT_EQ(std::string::npos, r.err.find("warning")) << r.err;

    // The same through a pipe on standard input.
    itest::HostRun piped;
    // Without this flag the child would inherit the test's own standard input. The lone "-"
    // argument is what makes the host read from there.
    piped.feedInput = true;
    piped.input = streamed;
    r = runHost("--offline --no-dialog -", piped);
    EXPECT_EQ(0u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("48000 from the input")) << r.out;

    // A header that claims 2^31 frames over a second of data: the second
    // is played, the rest is said to be missing.
    std::ofstream(file, std::ios::binary) << toneWav(1.0, 0, 0xFFFFFFF0u);
    // 0xFFFFFFF0 is close to the streaming value but is taken as a real claim. The shortfall is a
    // warning only, so the exit code stays 0.
    r = runHost("--offline --no-dialog \"" + file + "\"");
    EXPECT_EQ(0u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("48000 from the input")) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("is truncated")) << r.err;

    // A file of more than 4 GiB (sparse: the data past the first second is
    // silence) whose 32-bit data size wrapped: the format is found, and
    // the whole length is known.
    {
        HANDLE f = CreateFileW(host::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        const uint64_t dataBytes = 0x100000000ull + 96000;  // 4 GiB and a second
        // The casts keep the low 32 bits, giving 96000 for the data and 96036 for RIFF. The header
        // is then the same as that of a true one-second file, and only the file's length shows
        // that there is more.
        const std::string head = toneWav(1.0, static_cast<uint32_t>(36 + dataBytes), static_cast<uint32_t>(dataBytes));
        DWORD put = 0;
        WriteFile(f, head.data(), static_cast<DWORD>(head.size()), &put, nullptr);
        LARGE_INTEGER end;
        // Moving the end of the file extends it without writing 4 GiB. The 44 bytes are the header
        // in front of the data.
        end.QuadPart = static_cast<LONGLONG>(44 + dataBytes);
        SetFilePointerEx(f, end, nullptr, FILE_BEGIN);
        SetEndOfFile(f);
        // The handle was opened without sharing, so it must be closed before the child can open
        // the file.
        CloseHandle(f);
    }
    r = runHost("--offline --no-dialog --seconds 2 \"" + file + "\"");
    EXPECT_EQ(0u, r.exitCode) << r.out << r.err;
    // Two seconds are 96000 samples. A reader that believed the wrapped size would run out after
    // 48000.
    EXPECT_NE(std::string::npos, r.out.find("96000 from the input")) << r.out;
    DeleteFileW(host::widen(file).c_str());
}

TEST(Player, InputsThatSayLessThanTheySeemAreNamed) {
    const std::string cut = tempPath("cut.wav"), blip = tempPath("blip.wav"), empty = tempPath("empty.wav");
    const std::string whole = toneWav(1.0);
    // The header still claims 96000 data bytes while only 48000 of them, 24000 samples, are there.
    std::ofstream(cut, std::ios::binary) << whole.substr(0, 44 + 48000);  // half of it
    // 2400 samples are fewer than the 4096 of the default FFT length, so no spectrum can come of
    // them.
    std::ofstream(blip, std::ios::binary) << toneWav(0.05);
    std::ofstream(empty, std::ios::binary) << toneWav(0.0);
    const std::string folder = tempPath("folder.wav");
    // The directory's name ends in .wav, so the extension alone cannot give it away.
    CreateDirectoryA(folder.c_str(), nullptr);
    struct Case {
        std::string file;
        DWORD code;
        const char* said;
    };
    // The same words as tamrisk-render's.
    const std::vector<Case> cases = {
        {cut, 0, "is truncated"},
        {blip, 0, "less than one analysis frame"},
        {empty, 3, "holds no audio samples"},
        {folder, 3, "is a directory"},
    };
    // The first two inputs still play and only draw a remark on standard error, with exit code 0.
    // The last two leave nothing to play and end with 3.
    for (const Case& c : cases) {
        const RunResult r = runHost("--offline --no-dialog \"" + c.file + "\"");
        EXPECT_EQ(c.code, r.exitCode) << c.file << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.file << ": " << r.err;
    }
    for (const std::string& p : {cut, blip, empty}) DeleteFileA(p.c_str());
    // DeleteFileA does not remove directories, so the folder is kept out of the list above.
    RemoveDirectoryA(folder.c_str());
}
