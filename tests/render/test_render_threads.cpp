// tamrisk-render shares one input's frames among threads (and decodes
// beside them): what it writes must be the same, byte for byte, as when
// one thread takes every frame in turn (--jobs 1).
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <cstdint>
#include <thread>

using namespace rendertest;

namespace {

class RenderThreads : public ToolTest {
protected:
    // 37 s of stereo whose channels differ: a sweep with a tone burst
    // every 3 s on the left, noise with a steady tone on the right; long
    // enough that the frames fill many turns of the threads and end in a
    // partial one. The bursts are short against a column: a frame taken
    // out of order, or its samples a hop off, moves them.
    void writeInput(const std::string& file) {
        const int rate = 48000;
        const size_t frames = static_cast<size_t>(37.3 * rate);
        std::vector<double> s(frames * 2);
        uint32_t noise = 12345;
        double phase = 0;
        for (size_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / rate;
            phase += 2 * kPi * (100.0 * std::pow(120.0, t / 37.3)) / rate;
            const bool burst = std::fmod(t, 3.0) < 0.05;
            s[2 * n] = 0.3 * std::sin(phase) + (burst ? 0.5 * std::sin(2 * kPi * 2500.0 * t) : 0.0);
            noise = noise * 1664525u + 1013904223u;
            s[2 * n + 1] = 0.1 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) + 0.2 * std::sin(2 * kPi * 440.0 * t);
        }
        writeSamples(path(file), s, rate, 2);
    }
};

// Each view that takes the file analysis, with its outputs: the threaded
// run's files equal the single thread's. The threads' decoding puts a
// file's channels straight into the panels' frames; a file cut short
// (decoding stops mid-chunk) still says so and shows what decoded.
TEST_F(RenderThreads, ThreadedOutputsEqualOneThreads) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: --jobs 4 would run in turn as well";
    writeInput("in.wav");
    ASSERT_EQ(sh("head -c 3000001 in.wav > cut.wav").code, 0);
    struct Case {
        const char* name;
        const char* args;
        const char* warns;  // "" for none
    };
    const Case cases[] = {
        {"panels", "in.wav --size 800x400", ""},
        {"panels of a file cut short", "cut.wav --size 800x400", "'cut.wav' is truncated"},
        {"mix", "in.wav --channels mix --size 640x300 --window blackman-harris", ""},
        {"linear, short hop", "in.wav --freq-scale linear --fft 512 --hop 37 --start 1.3 --end 17.9 --size 500x300", ""},
        {"long frames", "in.wav --fft 32768 --size 900x300", ""},
        {"waterfall", "in.wav --overview --view waterfall --size 600x400", ""},
        {"page", "in.wav --html X.html --size 600x400", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outputs[2];
        const char* jobs[2] = {"1", "4"};
        for (int k = 0; k < 2; ++k) {
            std::string args = c.args;
            const size_t html = args.find("X.html");
            const std::string tag = std::string("j") + jobs[k];
            if (html != std::string::npos) args.replace(html, 1, tag);
            const ToolRun r = tool(args + " --jobs " + std::string(jobs[k]) + " --png " + tag + ".png --csv " + tag +
                                   ".csv --json " + tag + ".json");
            ASSERT_EQ(r.code, 0) << r.err;
            if (*c.warns) {
                EXPECT_NE(r.err.find(c.warns), std::string::npos) << r.err;
            }
            outputs[k] = slurp(path(tag + ".png")) + slurp(path(tag + ".csv")) + slurp(path(tag + ".json")) +
                         (html != std::string::npos ? slurp(path(tag + ".html")) : std::string());
        }
        ASSERT_GT(outputs[0].size(), 10000u);
        // Not EXPECT_EQ on the whole: a difference is found, not printed.
        EXPECT_TRUE(outputs[0] == outputs[1]) << "outputs differ, first at byte "
                                              << std::mismatch(outputs[0].begin(), outputs[0].end(),
                                                               outputs[1].begin(), outputs[1].end())
                                                         .first -
                                                     outputs[0].begin();
    }
}

// The same through standard input (read in turn, as a pipe may stall) and
// with the input cut short by its end: the threads still take every frame.
TEST_F(RenderThreads, PipedInputEqualsOneThreads) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: --jobs 4 would run in turn as well";
    writeInput("in.wav");
    std::string outputs[2];
    const char* jobs[2] = {"1", "4"};
    for (int k = 0; k < 2; ++k) {
        const std::string tag = std::string("p") + jobs[k];
        const ToolRun r = sh("cat in.wav | timeout 120 " + kTool + " - --jobs " + jobs[k] + " --size 700x300 --csv " +
                             tag + ".csv --json " + tag + ".json --png " + tag + ".png");
        ASSERT_EQ(r.code, 0) << r.err;
        outputs[k] = slurp(path(tag + ".png")) + slurp(path(tag + ".csv")) + slurp(path(tag + ".json"));
    }
    ASSERT_GT(outputs[0].size(), 10000u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

}  // namespace
