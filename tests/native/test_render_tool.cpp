// tamrisk-render end to end: audio files made here with libsndfile, the
// tool run as a process, its CSV and PNG read back.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

const double kPi = 3.14159265358979323846;

std::string tempPath(const std::string& name) {
    return "render_test_" + std::to_string(getpid()) + "_" + name;
}

// A mono 16-bit WAV of `seconds` at 48 kHz: a sine of `amplitude` (full
// scale 1) at `hz`, or silence for amplitude 0.
std::string makeWav(const std::string& name, double hz, double amplitude, double seconds = 3.0) {
    const std::string path = tempPath(name);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    if (!f) return path;
    std::vector<double> s(static_cast<size_t>(seconds * 48000));
    for (size_t n = 0; n < s.size(); ++n) s[n] = amplitude * std::sin(2 * kPi * hz * n / 48000.0);
    sf_write_double(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return path;
}

struct ToolRun {
    int code;
    std::string err;
};

ToolRun runTool(const std::string& args) {
    const std::string errFile = tempPath("stderr.txt");
    const std::string cmd = std::string(TAMRISK_RENDER_PATH) + " " + args + " 2>" + errFile;
    const int status = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(errFile.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

struct Csv {
    std::vector<double> freqs;
    std::vector<std::vector<double>> rows;  // age, then 150 levels
};

Csv readCsv(const std::string& path) {
    Csv c;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::stringstream head(line);
    std::string cell;
    std::getline(head, cell, ',');
    EXPECT_EQ(cell, "age_s");
    while (std::getline(head, cell, ',')) c.freqs.push_back(std::stod(cell));
    while (std::getline(in, line)) {
        std::stringstream ls(line);
        std::vector<double> row;
        while (std::getline(ls, cell, ',')) row.push_back(std::stod(cell));
        c.rows.push_back(row);
    }
    return c;
}

// Mean x of the hot (red) pixels of a PNG and how many there are.
int hotPixels(const std::string& path, double& meanX) {
    int w = 0, h = 0, n = 0;
    unsigned char* img = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!img) return -1;
    int count = 0;
    double sumX = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = img + (static_cast<size_t>(y) * w + x) * 3;
            if (p[0] > 100 && p[1] < 50 && p[2] < 50) {
                ++count;
                sumX += x;
            }
        }
    stbi_image_free(img);
    meanX = count ? sumX / count : 0;
    return count;
}

}  // namespace

TEST(RenderTool, ToneRidgeInTheCsvAtItsColumnAndLevel) {
    // Bin 171 at N 4096 and 48 kHz: 2003.90625 Hz, exactly on a bin.
    const double hz = 171 * 48000.0 / 4096;
    const std::string wav = makeWav("tone.wav", hz, 0.5);
    const std::string csv = tempPath("tone.csv");
    const ToolRun r = runTool("--csv " + csv + " " + wav);
    ASSERT_EQ(r.code, 0) << r.err;
    const Csv c = readCsv(csv);
    ASSERT_EQ(c.freqs.size(), 150u);
    ASSERT_EQ(c.rows.size(), 58u);  // 5 s of history at N 4096
    EXPECT_EQ(c.rows[0][0], 0.0);
    EXPECT_DOUBLE_EQ(c.rows[1][0], 4096.0 / 48000.0);
    // The column whose range of bins holds the tone: the last one starting
    // at or below it.
    size_t want = 0;
    for (size_t j = 0; j < c.freqs.size(); ++j)
        if (c.freqs[j] <= hz) want = j;
    // Frames that saw the tone (3 s: 35 frames) carry the ridge.
    for (size_t row : {0u, 10u, 30u}) {
        const std::vector<double>& levels = c.rows[row];
        ASSERT_EQ(levels.size(), 151u);
        size_t loudest = 1;
        for (size_t j = 1; j < levels.size(); ++j)
            if (levels[j] > levels[loudest]) loudest = j;
        EXPECT_EQ(loudest - 1, want) << "row " << row;
    }
    // A bin-centred sine of amplitude 0.5 peaks at 20 log10 0.5 = -6 dBFS
    // once the smoothing has settled (35 frames of it).
    EXPECT_NEAR(c.rows[0][want + 1], 20 * std::log10(0.5), 0.5);
    // Rows older than the input hold the empty history's level.
    EXPECT_EQ(c.rows[57][want + 1], -90.0);
    std::remove(wav.c_str());
    std::remove(csv.c_str());
}

// The builds of the analysis's passes give the same history within a
// nanodecibel and the same picture; by default the tool runs the widest
// build this processor has, as the plug-in does.
TEST(RenderTool, EachBuildOfThePassesGivesTheSameHistoryAndPicture) {
    const std::string wav = makeWav("passes.wav", 1234.5, 0.3, 2.0);
    std::vector<std::string> builds{"sse2"};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) builds.push_back("avx2");
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string defaultCsv = tempPath("default.csv"), defaultPng = tempPath("default.png");
    ASSERT_EQ(runTool("--fft 1024 --csv " + defaultCsv + " --png " + defaultPng + " " + wav).code, 0);
    const Csv reference = readCsv(defaultCsv);
    ASSERT_EQ(reference.rows.size(), 234u);
    for (const std::string& b : builds) {
        const std::string csv = tempPath(b + ".csv"), png = tempPath(b + ".png");
        const ToolRun r = runTool("--fft 1024 --passes " + b + " --csv " + csv + " --png " + png + " " + wav);
        ASSERT_EQ(r.code, 0) << b << ": " << r.err;
        const Csv c = readCsv(csv);
        ASSERT_EQ(c.rows.size(), reference.rows.size()) << b;
        for (size_t row = 0; row < c.rows.size(); ++row) {
            ASSERT_EQ(c.rows[row].size(), 151u) << b;
            for (size_t j = 0; j < c.rows[row].size(); ++j) {
                ASSERT_NEAR(c.rows[row][j], reference.rows[row][j], 1e-9) << b << " row " << row << " cell " << j;
            }
        }
        EXPECT_EQ(slurp(png), slurp(defaultPng)) << b << ": the pictures differ";
        if (b == builds.back()) {
            EXPECT_EQ(slurp(csv), slurp(defaultCsv)) << b << " is not the default";
        }
        std::remove(csv.c_str());
        std::remove(png.c_str());
    }
    for (const std::string& f : {wav, defaultCsv, defaultPng}) std::remove(f.c_str());
}

TEST(RenderTool, PictureIsHotAtTheTone) {
    double xLow = 0, xHigh = 0, xSilent = 0;
    const std::string low = makeWav("low.wav", 300.0, 0.5), high = makeWav("high.wav", 8000.0, 0.5);
    const std::string silent = makeWav("silent.wav", 0.0, 0.0);
    const std::string pLow = tempPath("low.png"), pHigh = tempPath("high.png"), pSilent = tempPath("silent.png");
    ASSERT_EQ(runTool("--png " + pLow + " " + low).code, 0);
    ASSERT_EQ(runTool("--png " + pHigh + " " + high).code, 0);
    ASSERT_EQ(runTool("--png " + pSilent + " --size 400x300 " + silent).code, 0);
    EXPECT_GT(hotPixels(pLow, xLow), 200);
    EXPECT_GT(hotPixels(pHigh, xHigh), 200);
    EXPECT_EQ(hotPixels(pSilent, xSilent), 0);
    // Higher frequencies lie further along the frequency axis, which runs
    // to the right in the default view.
    EXPECT_GT(xHigh, xLow + 30);
    int w = 0, h = 0, n = 0;
    unsigned char* img = stbi_load(pSilent.c_str(), &w, &h, &n, 3);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    stbi_image_free(img);
    for (const std::string& f : {low, high, silent, pLow, pHigh, pSilent}) std::remove(f.c_str());
}

TEST(RenderTool, BadInputsFailWithAMessageAndLeaveNoOutput) {
    const std::string notAudio = tempPath("not_audio.wav");
    std::ofstream(notAudio) << "this is not audio\n";
    const std::string good = makeWav("good.wav", 1000.0, 0.1, 0.5);
    const std::string out = tempPath("out.png");
    struct Case {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"--png " + out + " /nonexistent/file.wav", 3, "cannot read '/nonexistent/file.wav'"},
        {"--png " + out + " " + notAudio, 3, "cannot read"},
        {"--png " + out + " --fft 1000 " + good, 2, "bad value for --fft"},
        {"--png " + out + " --size 12xfoo " + good, 2, "bad value for --size"},
        {"--png " + out + " --zoom 9 " + good, 2, "bad value for --zoom"},
        {"--png " + out + " --format 24 " + good, 2, "bad value for --format"},
        {"--png " + out + " --block 0 " + good, 2, "bad value for --block"},
        {"--png " + out + " --channel 2 " + good, 2, "has 1 channel"},
        {"--png " + out + " --at 3 " + good, 2, "beyond the end of the input"},
        {"--png " + out + " --frames /nonexistent " + good, 2, "not a directory"},
        {"--png " + out + " --wobble " + good, 2, "unknown option --wobble"},
        {"--png " + out + " --passes neon " + good, 2, "bad value for --passes"},
        {good, 2, "nothing to write"},
        {"--png /nonexistent/dir/out.png " + good, 4, "cannot write '/nonexistent/dir/out.png'"},
    };
    for (const Case& c : cases) {
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(exists(out)) << c.args;
    }
    std::remove(notAudio.c_str());
    std::remove(good.c_str());
}
