// tamrisk-render on odd files and command lines, end to end: truncated
// files shown over what decodes, an MP3 without a length tag not called
// truncated, a very short file given frames short enough to show its
// time, the flat view's JSON named as its picture is, a batch's inputs of
// the same name kept apart, a repeated option refused.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

using namespace rendertest;

namespace {

class RenderOddFiles : public ToolTest {};

bool timeRange(const std::string& json, double& from, double& to) {
    const size_t at = json.find("\"time_range_s\": [");
    return at != std::string::npos && std::sscanf(json.c_str() + at, "\"time_range_s\": [%lf, %lf]", &from, &to) == 2;
}

}  // namespace

// A truncated Opus file's header declares millions of years, a truncated
// FLAC's its whole length: each picture spans what decodes, with the tone
// up to its end. An intact MP3 without a Xing or LAME tag decodes a few
// hundred samples fewer than its frames declare: no truncation.
TEST_F(RenderOddFiles, TruncatedFilesSpanWhatDecodesAndPaddingIsNoTruncation) {
    requirePrograms("sox ffmpeg");
    make("ffmpeg -loglevel error -f lavfi -i sine=frequency=1000:duration=10:sample_rate=48000 -c:a libopus s.opus && "
         "head -c 50000 s.opus > cut.opus && "
         "sox -n -r 48000 -b 16 s.flac synth 10.5 sine 1000 vol 0.5 && head -c 150000 s.flac > cut.flac && "
         "sox -n -r 48000 -b 16 s.wav synth 7.3 sine 1000 vol 0.5 && "
         "ffmpeg -loglevel error -i s.wav -write_xing 0 untagged.mp3");
    struct Case {
        std::string file;
        std::string warns;  // "" for none
    } cases[] = {{"cut.opus", "more than its 50000 bytes can hold"},
                 {"cut.flac", "is truncated: its header declares 10.500 s"},
                 {"untagged.mp3", ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const ToolRun r = tool("--csv c.csv --json c.json --png c.png " + k.file);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string json = slurp(path("c.json"));
        const double duration = jsonNumber(json, "duration_s");
        double from = -1, to = -1;
        ASSERT_TRUE(timeRange(json, from, to)) << json;
        EXPECT_EQ(from, 0.0);
        // The picture ends where decoding did, within a column.
        const Csv c = readCsv(path("c.csv"));
        ASSERT_GT(c.rows.size(), 100u);
        EXPECT_NEAR(to, duration, 1.5 * duration / static_cast<double>(c.rows.size()) + 1e-9);
        EXPECT_GE(jsonNumber(json, "hop"), 64);
        // The tone stands in the picture's last columns.
        double late = -1e300;
        for (size_t x = c.rows.size() - 6; x + 3 < c.rows.size(); ++x)
            for (size_t j = 1; j < c.rows[x].size(); ++j) late = std::max(late, c.rows[x][j]);
        EXPECT_GT(late, -30.0);
        if (k.warns.empty()) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
            EXPECT_NE(json.find("\"warnings\": []"), std::string::npos) << json;
        } else {
            EXPECT_NE(r.err.find(k.warns), std::string::npos) << r.err;
        }
    }
}

// A notification sound of 61 ms: without --fft its frames are short
// enough that at least 16 a quarter frame apart lie across it, and the
// tool says so; --fft is taken as given, and a longer file keeps 85 ms.
TEST_F(RenderOddFiles, AVeryShortFileGetsFramesShortEnoughToShowItsTime) {
    writeTone(path("blip.wav"), 2000.0, 0.5, 2674.5 / 44100, 44100);
    writeTone(path("long.wav"), 2000.0, 0.5, 2.0, 44100);
    struct Case {
        std::string args;
        int fft;
        bool said;
    } cases[] = {{"blip.wav", 512, true}, {"--fft 4096 blip.wav", 4096, false}, {"long.wav", 4096, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        const ToolRun r = tool("--json j.json " + k.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string json = slurp(path("j.json"));
        EXPECT_EQ(jsonNumber(json, "fft_length"), k.fft);
        EXPECT_EQ(r.err.find("frames of 512 samples") != std::string::npos, k.said) << r.err;
        EXPECT_EQ(json.find("frames of 512 samples") != std::string::npos, k.said) << json;
    }
    ASSERT_EQ(tool("--json j.json blip.wav").code, 0);
    const std::string json = slurp(path("j.json"));
    EXPECT_LE(jsonNumber(json, "fft_length"), jsonNumber(json, "samples"));
    EXPECT_GE(jsonNumber(json, "samples") / (jsonNumber(json, "fft_length") / 4), 16.0);
}

// The flat view's JSON counts its time columns and frequency rows by those
// names, and its loudest cell names its time column and frequency row:
// the CSV holds the loudest level there. A waterfall keeps its rows (time)
// and columns (the history's).
TEST_F(RenderOddFiles, TheFlatViewsJsonNamesItsCountsAsThePictureShowsThem) {
    writeTone(path("tone.wav"), 1500.0, 0.5, 2.0);
    ToolRun r = tool("--png f.png --csv f.csv --json f.json tone.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string json = slurp(path("f.json"));
    const Csv c = readCsv(path("f.csv"));
    EXPECT_EQ(json.find("\"rows\""), std::string::npos) << json;
    EXPECT_EQ(jsonNumber(json, "time_columns"), static_cast<double>(c.rows.size()));
    EXPECT_EQ(jsonNumber(json, "time_columns"), jsonNumber(json, "width"));
    EXPECT_EQ(jsonNumber(json, "frequency_rows"), static_cast<double>(c.freqs.size()));
    const int x = static_cast<int>(jsonNumber(json, "time_column")), j = static_cast<int>(jsonNumber(json, "frequency_row"));
    ASSERT_LT(static_cast<size_t>(x), c.rows.size());
    ASSERT_LT(static_cast<size_t>(j), c.freqs.size());
    EXPECT_EQ(c.rows[x][j + 1], jsonNumber(json, "level_dbfs"));
    EXPECT_NEAR(c.freqs[j], 1500.0, 30.0);
    EXPECT_NEAR(jsonNumber(json, "time_s"), c.rows[x][0], 2.0 / c.rows.size() * 2);

    r = tool("--overview --csv w.csv --json w.json tone.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    json = slurp(path("w.json"));
    EXPECT_EQ(jsonNumber(json, "rows"), static_cast<double>(readCsv(path("w.csv")).rows.size()));
    EXPECT_EQ(jsonNumber(json, "columns"), 150);
}

// Two inputs of the same name from two folders: their outputs keep the
// folders, each the picture of its own input. The same path twice is
// numbered.
TEST_F(RenderOddFiles, InputsOfTheSameNameKeepTheirFolders) {
    std::filesystem::create_directories(path("a"));
    std::filesystem::create_directories(path("b/c"));
    writeTone(path("a/x.wav"), 500.0, 0.5, 1.0);
    writeTone(path("b/c/x.wav"), 5000.0, 0.5, 1.0);
    const ToolRun r = tool("--out-dir out --json a/x.wav ./b/c/x.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NEAR(jsonNumber(slurp(path("out/a/x.json")), "frequency_hz"), 500.0, 20.0);
    EXPECT_NEAR(jsonNumber(slurp(path("out/b/c/x.json")), "frequency_hz"), 5000.0, 100.0);
    EXPECT_FALSE(exists(path("out/x.json")));
    const ToolRun twice = tool("--out-dir twice --json a/x.wav a/x.wav ../" + std::filesystem::path(dir_).filename().string() + "/a/x.wav");
    ASSERT_EQ(twice.code, 0) << twice.err;
    EXPECT_TRUE(exists(path("twice/a/x.wav.json")));
    EXPECT_TRUE(exists(path("twice/a/x.wav-2.json")));
    // Nothing outside the output directory: ".." is a folder "_" in it.
    EXPECT_TRUE(exists(path("twice/_/" + std::filesystem::path(dir_).filename().string() + "/a/x.json")));
}

// An option that takes one value, given twice, is refused: the second
// would silently win. Nothing is written.
TEST_F(RenderOddFiles, AnOptionGivenTwiceIsRefused) {
    writeTone(path("t.wav"), 1000.0, 0.5, 1.0);
    for (const std::string args : {"--png a.png --png b.png", "--png a.png --fft 1024 --fft=2048",
                                   "--live --at 0.5 --png a.png --at 0.7", "--csv=a.csv --csv a.csv",
                                   "--out-dir o --out-dir p --png"}) {
        SCOPED_TRACE(args);
        const ToolRun r = tool(args + " t.wav");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("is given twice"), std::string::npos) << r.err;
        EXPECT_EQ(listDir(dir_), std::vector<std::string>{"t.wav"});
    }
    // Switches may be repeated.
    EXPECT_EQ(tool("--overview --overview --png a.png t.wav").code, 0);
}
