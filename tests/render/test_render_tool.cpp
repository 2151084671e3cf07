// tamrisk-render end to end: audio files made here with libsndfile, the
// tool run as a process, its CSV and PNG read back: the analysis checks
// and the ways the tool must not lie about failures.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <fcntl.h>

using namespace rendertest;

namespace {

class RenderTool : public ToolTest {};

}  // namespace

TEST_F(RenderTool, ToneRidgeInTheCsvAtItsColumnAndLevel) {
    // Bin 171 at N 4096 and 48 kHz: 2003.90625 Hz, exactly on a bin.
    const double hz = 171 * 48000.0 / 4096;
    writeTone(path("tone.wav"), hz, 0.5, 3.0);
    const ToolRun r = tool("--live --csv tone.csv tone.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const Csv c = readCsv(path("tone.csv"));
    ASSERT_EQ(c.freqs.size(), 150u);
    ASSERT_EQ(c.rows.size(), 58u);  // 5 s of history at N 4096
    EXPECT_EQ(c.rows[0][0], 0.0);
    EXPECT_DOUBLE_EQ(c.rows[1][0], 4096.0 / 48000.0);
    const size_t want = columnOf(c, hz);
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
}

TEST_F(RenderTool, PictureIsHotAtTheTone) {
    writeTone(path("low.wav"), 300.0, 0.5, 3.0);
    writeTone(path("high.wav"), 8000.0, 0.5, 3.0);
    writeTone(path("silent.wav"), 0.0, 0.0, 3.0);
    ASSERT_EQ(tool("--live --png low.png low.wav").code, 0);
    ASSERT_EQ(tool("--live --png high.png high.wav").code, 0);
    ASSERT_EQ(tool("--live --png silent.png --size 400x300 silent.wav").code, 0);
    double xLow = 0, xHigh = 0, xSilent = 0;
    EXPECT_GT(hotPixels(loadPng(path("low.png")), xLow), 200);
    EXPECT_GT(hotPixels(loadPng(path("high.png")), xHigh), 200);
    const Picture silent = loadPng(path("silent.png"));
    EXPECT_EQ(hotPixels(silent, xSilent), 0);
    // Higher frequencies lie further along the frequency axis, which runs
    // to the right in the default view.
    EXPECT_GT(xHigh, xLow + 30);
    EXPECT_EQ(silent.w, 400);
    EXPECT_EQ(silent.h, 300);
}

// The builds of the analysis's passes give the same history within a
// nanodecibel and the same picture; by default the tool runs the widest
// build this processor has, as the plug-in does.
TEST_F(RenderTool, EachBuildOfThePassesGivesTheSameHistoryAndPicture) {
    writeTone(path("passes.wav"), 1234.5, 0.3, 2.0);
    std::vector<std::string> builds{"sse2"};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) builds.push_back("avx2");
    ToolRun r = tool("--live --fft 1024 --csv default.csv --png default.png passes.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const Csv reference = readCsv(path("default.csv"));
    ASSERT_EQ(reference.rows.size(), 234u);
    for (const std::string& b : builds) {
        r = tool("--live --fft 1024 --passes " + b + " --csv " + b + ".csv --png " + b + ".png passes.wav");
        ASSERT_EQ(r.code, 0) << b << ": " << r.err;
        const Csv c = readCsv(path(b + ".csv"));
        ASSERT_EQ(c.rows.size(), reference.rows.size()) << b;
        for (size_t row = 0; row < c.rows.size(); ++row) {
            ASSERT_EQ(c.rows[row].size(), 151u) << b;
            for (size_t j = 0; j < c.rows[row].size(); ++j) {
                ASSERT_NEAR(c.rows[row][j], reference.rows[row][j], 1e-9) << b << " row " << row << " cell " << j;
            }
        }
        EXPECT_EQ(slurp(path(b + ".png")), slurp(path("default.png"))) << b << ": the pictures differ";
        if (b == builds.back()) {
            EXPECT_EQ(slurp(path(b + ".csv")), slurp(path("default.csv"))) << b << " is not the default";
        }
    }
}

TEST_F(RenderTool, BadInputsFailWithAMessageAndLeaveNoOutput) {
    std::ofstream(path("not_audio.wav")) << "this is not audio\n";
    writeTone(path("good.wav"), 1000.0, 0.1, 0.5);
    struct Case {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"--png out.png /nonexistent/file.wav", 3, "cannot read '/nonexistent/file.wav'"},
        {"--png out.png not_audio.wav", 3, "cannot read"},
        {"--png out.png --fft 1000 good.wav", 2, "bad value for --fft"},
        {"--png out.png --size 12xfoo good.wav", 2, "bad value for --size"},
        {"--png out.png --zoom 0.1 good.wav", 2, "bad value for --zoom"},
        {"--png out.png --format 24 good.wav", 2, "bad value for --format"},
        {"--png out.png --block 0 good.wav", 2, "bad value for --block"},
        {"--png out.png --channel 2 good.wav", 2, "has 1 channel"},
        {"--png out.png --at 3 good.wav", 2, "beyond the end of"},
        {"--png out.png --frames good.wav good.wav", 2, "not a directory"},
        {"--png out.png --wobble good.wav", 2, "unknown option --wobble"},
        {"--png out.png --passes neon good.wav", 2, "bad value for --passes"},
        {"good.wav", 2, "nothing to write"},
        {"--png /nonexistent/dir/out.png good.wav", 4, "cannot write '/nonexistent/dir/out.png'"},
        {"--png out.png --smoothing 1 good.wav", 2, "bad value for --smoothing"},
        {"--png out.png --peak --smoothing 0.5 good.wav", 2, "does not combine"},
        {"--png out.png --live --start 1 good.wav", 2, "not to --live"},
        {"--png out.png --overview --start 2 good.wav", 2, "beyond the end"},
        {"--png out.png --view sideways good.wav", 2, "bad value for --view"},
        {"--png out.png good.wav not_audio.wav", 2, "need --out-dir"},
        {"--png - --csv - good.wav", 2, "only one output"},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(exists(path("out.png"))) << c.args;
        EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"good.wav", "not_audio.wav"})) << c.args;
    }
}

// --- nothing reported as success that is not ---

TEST_F(RenderTool, AFullDiskIsAFailureAndLeavesNothingBehind) {
    // Noise gives pictures and tables too large to compress into 64 KiB.
    {
        std::vector<double> s(48000 * 3);
        uint32_t x = 1;
        for (double& v : s) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * std::pow(10.0, (x % 60) / -20.0);
        }
        writeSamples(path("noise.wav"), s, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    const std::string outputs[] = {"--live --png {}/big.png --size 1600x1200", "--live --csv {}/history.csv",
                                   "--live --json {}/summary.json --csv {}/history.csv",
                                   "--frames {} --size 1600x1200", "--png {}/flat.png --size 1600x1200",
                                   // A batch's output directory, made by the
                                   // run, is not left behind empty.
                                   "--out-dir {}/out/deeper --png --csv --size 1600x1200"};
    auto expand = [](std::string s, const std::string& dir) {
        for (size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, dir);
        return s;
    };

    // A small file system that fills up.
    const std::string full = smallFilesystem("small", 64);
    if (!full.empty()) {
        for (const std::string& o : outputs) {
            const ToolRun r = tool(expand(o, full) + " noise.wav");
            EXPECT_EQ(r.code, 4) << o << ": " << r.err;
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << o << ": " << r.err;
            EXPECT_TRUE(listDir(full).empty()) << o << ": left " << listDir(full).size() << " file(s)";
        }
    }
    // A file-size limit (no privileges needed): writes fail with EFBIG.
    std::filesystem::create_directory(path("limited"));
    for (const std::string& o : outputs) {
        const ToolRun r = sh("ulimit -f 48; timeout 120 " + kTool + " " + expand(o, "limited") + " noise.wav");
        EXPECT_EQ(r.code, 4) << o << ": " << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << o << ": " << r.err;
        EXPECT_TRUE(listDir(path("limited")).empty()) << o;
    }
    // The device that is always full.
    const std::string devFull = deviceNode("full", 1, 7);
    if (!devFull.empty()) {
        const ToolRun r = tool("--live --png " + devFull + " noise.wav");
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("cannot write '" + devFull + "'"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(devFull.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        if (devFull != "/dev/full") std::remove(devFull.c_str());
    }
    if (full.empty())
        GTEST_SKIP() << "no tmpfs could be mounted here (not root?): the full disk was checked with a "
                        "file-size limit and /dev/full only";
}

TEST_F(RenderTool, WhatStandsAtAnOutputPathKeepsItsKind) {
    writeTone(path("tone.wav"), 1000.0, 0.5, 1.0);
    struct stat before {}, after {};
    // A device stays a device (as root a rename would have replaced it).
    const std::string devNull = deviceNode("null", 1, 3);
    ToolRun r;
    if (!devNull.empty()) {
        ASSERT_EQ(stat(devNull.c_str(), &before), 0);
        r = tool("--live --png " + devNull + " tone.wav");
        EXPECT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(lstat(devNull.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(before.st_rdev, after.st_rdev);
        if (devNull != "/dev/null") std::remove(devNull.c_str());
    }

    // A FIFO is written through and stays a FIFO.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    r = sh("timeout 120 cat pipe > through.png & timeout 120 " + kTool + " --live --png pipe tone.wav; code=$?; wait; exit $code");
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat(path("pipe").c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_TRUE(loadPng(path("through.png")).ok());

    // A symbolic link stays a link; its target gets the picture, also a
    // target that does not exist yet.
    std::ofstream(path("real.png")) << "old";
    ASSERT_EQ(symlink("real.png", path("link.png").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.png", path("dangling.png").c_str()), 0);
    std::filesystem::create_directory(path("sub"));
    r = tool("--live --png link.png --csv dangling.png tone.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat(path("link.png").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    ASSERT_EQ(lstat(path("dangling.png").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_TRUE(loadPng(path("real.png")).ok());
    EXPECT_EQ(readCsv(path("sub/new.png")).freqs.size(), 150u);

    // A file's permissions are kept.
    std::ofstream(path("private.csv")) << "old";
    ASSERT_EQ(chmod(path("private.csv").c_str(), 0600), 0);
    r = tool("--live --csv private.csv tone.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(stat(path("private.csv").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(readCsv(path("private.csv")).freqs.size(), 150u);

    // "-" is standard output; a directory is refused.
    r = tool("--live --png - tone.wav > stdout.png");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(loadPng(path("stdout.png")).ok());
    r = tool("--live --png sub tone.wav");
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("it is a directory"), std::string::npos) << r.err;
    // No temporary file is left anywhere.
    for (const std::string& name : listDir(dir_)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(RenderTool, FramesOfAnEarlierRunDoNotSurvive) {
    writeTone(path("long.wav"), 1000.0, 0.5, 2.0);
    writeTone(path("short.wav"), 1000.0, 0.5, 0.5);
    std::filesystem::create_directory(path("frames"));
    ToolRun r = tool("--frames frames --fps 10 --size 64x48 long.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    // A picture at 0 s and every tenth of a second up to the end.
    EXPECT_EQ(listDir(path("frames")).size(), 21u);
    r = tool("--frames frames --fps 10 --size 64x48 short.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> want;
    for (int i = 0; i < 6; ++i) want.push_back("frame_00000" + std::to_string(i) + ".png");
    EXPECT_EQ(listDir(path("frames")), want);

    // A directory with anything else in it is not taken over.
    std::ofstream(path("frames/notes.txt")) << "mine";
    r = tool("--frames frames --fps 10 --size 64x48 long.wav");
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("notes.txt"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(path("frames")).size(), 7u);
    EXPECT_EQ(slurp(path("frames/notes.txt")), "mine");
}

TEST_F(RenderTool, MemoryStaysFlatWhateverTheInputsLengthOrHeader) {
    // A stream of an hour and 44 minutes at 8 kHz (a WAV header that says
    // "read to the end", then 100 MB of samples) costs no more than a
    // second of it; the whole input as doubles would be 400 MB.
    const std::string header = wavHeader(8000, 1, 0xFFFFFFFFu, 0xFFFFFFFFu);
    std::ofstream(path("header.bin"), std::ios::binary) << header;
    int code = -1;
    const long shortRun = peakKilobytes("{ cat header.bin; head -c 16000 /dev/urandom; } | " + kTool + " --live --csv short.csv -", code);
    ASSERT_EQ(code, 0);
    const long longRun = peakKilobytes("{ cat header.bin; head -c 100000000 /dev/urandom; } | " + kTool + " --live --csv long.csv -", code);
    ASSERT_EQ(code, 0);
    EXPECT_LT(longRun - shortRun, 40 * 1024) << "peak " << shortRun << " kB for 1 s, " << longRun << " kB for 104 min";
    EXPECT_EQ(readCsv(path("long.csv")).rows.size(), 9u);  // 5 s at 8 kHz and N 4096

    // --at needs only what comes before it: an endless stream ends there.
    ToolRun r = tool("--at 2 --csv at.csv - < <(cat header.bin /dev/zero)");
    EXPECT_EQ(r.code, 0) << r.err;
    // An output that cannot be written is reported before the analysis,
    // which would otherwise never end.
    r = tool("--live --png /nonexistent/dir/x.png - < <(cat header.bin /dev/zero)");
    EXPECT_EQ(r.code, 4) << r.err;

    // Headers that claim rates no history can be kept for: a message, not
    // an abort.
    for (uint32_t rate : {1000000000u, 2147483647u}) {
        std::ofstream(path("fast.wav"), std::ios::binary) << wavHeader(rate, 1, 36 + 2000, 2000) << std::string(2000, '\0');
        r = tool("--live --png fast.png fast.wav");
        EXPECT_EQ(r.code, 3) << rate << ": " << r.err;
        EXPECT_NE(r.err.find("sample rate " + std::to_string(rate) + " Hz"), std::string::npos) << r.err;
    }
}

TEST_F(RenderTool, InputsThatSayLessThanTheySeemAreNamed) {
    // A WAV cut to 2 of its 3 seconds: the 2 s shown, and said.
    writeTone(path("whole.wav"), 1000.0, 0.5, 3.0);
    {
        const std::string bytes = slurp(path("whole.wav"));
        std::ofstream(path("cut.wav"), std::ios::binary) << bytes.substr(0, 44 + 2 * 96000);
    }
    ToolRun r = tool("--live --csv cut.csv --json cut.json cut.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 'cut.wav' is truncated"), std::string::npos) << r.err;
    EXPECT_NE(slurp(path("cut.json")).find("\"samples\": 96000"), std::string::npos);

    // A FLAC cut in the middle of a frame: what decodes is shown.
    writeTone(path("whole.flac"), 1000.0, 0.5, 3.0, 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    {
        std::vector<double> s(48000 * 3);
        uint32_t x = 7;
        for (size_t n = 0; n < s.size(); ++n) {
            x = x * 1664525u + 1013904223u;
            s[n] = 0.5 * std::sin(2 * kPi * 1000.0 * n / 48000.0) + (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 0.1;
        }
        writeSamples(path("noisy.flac"), s, 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        const std::string bytes = slurp(path("noisy.flac"));
        std::ofstream(path("cut.flac"), std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3 + 17);
    }
    r = tool("--live --csv flac.csv --json flac.json cut.flac");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 'cut.flac'"), std::string::npos) << r.err;
    const Csv flac = readCsv(path("flac.csv"));
    ASSERT_EQ(flac.rows.size(), 58u);
    EXPECT_GT(flac.rows[0][columnOf(flac, 1000.0) + 1], -20.0);  // the tone, up to the cut

    // Shorter than one analysis frame: written, and said.
    writeTone(path("blip.wav"), 1000.0, 0.5, 0.05);
    r = tool("--live --png blip.png blip.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("less than one analysis frame"), std::string::npos) << r.err;
    EXPECT_TRUE(loadPng(path("blip.png")).ok());

    // No samples at all, a stream without any, and a directory: errors.
    std::ofstream(path("empty.wav"), std::ios::binary) << wavHeader(48000, 1, 36, 0);
    std::ofstream(path("header.bin"), std::ios::binary) << wavHeader(48000, 1, 0xFFFFFFFFu, 0xFFFFFFFFu);
    std::filesystem::create_directory(path("folder.wav"));
    const std::pair<std::string, std::string> errors[] = {
        {"empty.wav", "holds no audio samples"},
        {"- < header.bin", "holds no audio samples"},
        {"folder.wav", "'folder.wav' is a directory"},
    };
    for (const auto& [input, message] : errors) {
        r = tool("--live --png out.png " + input);
        EXPECT_EQ(r.code, 3) << input << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << input << ": " << r.err;
        EXPECT_FALSE(exists(path("out.png"))) << input;
    }
}

TEST_F(RenderTool, InterruptedRunsExitNonZeroAndLeaveNothing) {
    std::ofstream(path("header.bin"), std::ios::binary) << wavHeader(48000, 1, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // One SIGINT, as one Ctrl-C gives: without --foreground, timeout passes
    // the signal on to the tool and again to its process group, and the
    // second is the one that ends the tool at once by design.
    const ToolRun r = sh("timeout --foreground 60 " + kTool + " --live --png out.png --csv out.csv - < <(cat header.bin /dev/zero) & pid=$!; "
                     "sleep 1; kill -INT $pid; wait $pid");
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"header.bin"}));
}

TEST_F(RenderTool, ProgressOnATerminalFromTheStartOfTheWork) {
    writeTone(path("tone.wav"), 1000.0, 0.5, 10.0);
    const std::string wav = slurp(path("tone.wav"));
    const std::string head = wav.substr(0, wav.size() / 2), tail = wav.substr(wav.size() / 2);
    {
        // One input through a pipe: while half of it is still to come, the
        // terminal already shows how far the analysis has got.
        TerminalRun run(dir_, kTool + " --live --png out.png -");
        ASSERT_TRUE(run.started());
        run.feed(head);
        EXPECT_TRUE(run.waitFor("s analysed")) << run.shown();
        EXPECT_FALSE(exists(path("out.png")));
        run.feed(tail);
        run.closeInput();
        EXPECT_EQ(run.finish(), 0) << run.shown();
        EXPECT_NE(run.shown().find("10 s analysed"), std::string::npos) << run.shown();
        EXPECT_TRUE(loadPng(path("out.png")).ok());
    }
    {
        // A batch says what it is working on from the first input's start,
        // and each input as it is done.
        TerminalRun run(dir_, kTool + " --live --jobs 1 --out-dir out --png - tone.wav");
        ASSERT_TRUE(run.started());
        EXPECT_TRUE(run.waitFor("[0/2] 1 running: standard input")) << run.shown();
        run.feed(wav);
        run.closeInput();
        EXPECT_EQ(run.finish(), 0) << run.shown();
        EXPECT_NE(run.shown().find("[1/2] standard input"), std::string::npos) << run.shown();
        EXPECT_NE(run.shown().find("[2/2] tone.wav"), std::string::npos) << run.shown();
        EXPECT_NE(run.shown().find("2 input(s): 2 done, 0 failed"), std::string::npos) << run.shown();
    }
    // Not a terminal: no progress at all, only what is said at the end.
    const ToolRun r = sh("cat tone.wav | " + kTool + " --live --jobs 1 --out-dir out2 --png - tone.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("running"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("analysed"), std::string::npos) << r.err;
}
