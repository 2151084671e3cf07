// tamrisk-render end to end where inputs, signals and batches are awkward:
// every format through a pipe, link loops under an input directory, a
// Ctrl-C at the last moment, batches on a terminal and under --jobs far
// beyond the machine, file names that are not UTF-8, a machine without the
// label faces, and the warnings and labels that must say what is true.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <map>
#include <set>
#include <thread>

using namespace rendertest;

namespace {

class RenderRobustness : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        requirePrograms("sox ffmpeg python3");
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

TEST_F(RenderRobustness, EveryFormatReadsFromAPipeAsFromItsFile) {
    make("sox -n -r 44100 -c 2 -b 16 tone.wav synth 3 sine 1000 vol 0.5");
    const char* const made[] = {
        "sox tone.wav tone.flac",          "sox tone.wav tone.caf",  "sox tone.wav tone.aiff",
        "sox tone.wav tone.au",            "sox tone.wav tone.w64",  "sox tone.wav tone.ogg",
        "ffmpeg -loglevel error -i tone.wav tone.mp3",
    };
    for (const char* m : made) make(m);
    std::filesystem::create_directory(path("tmp"));
    for (const char* ext : {"wav", "flac", "caf", "aiff", "au", "w64", "ogg", "mp3"}) {
        const std::string file = std::string("tone.") + ext;
        ASSERT_EQ(tool("--live --csv file.csv " + file).code, 0) << file;
        // Through a pipe, which cannot seek; a temporary file, if one is
        // needed, goes where TMPDIR says and is gone afterwards.
        const ToolRun r = sh("cat " + file + " | TMPDIR=\"$PWD/tmp\" timeout 120 " + kTool + " --live --csv - - > piped.csv");
        EXPECT_EQ(r.code, 0) << file << ": " << r.err;
        EXPECT_TRUE(slurp(path("piped.csv")) == slurp(path("file.csv"))) << file;
        EXPECT_TRUE(listDir(path("tmp")).empty()) << file;
    }
    // Not audio through a pipe is still an input error.
    const ToolRun r = sh("echo 'not audio at all' | timeout 120 " + kTool + " --live --csv out.csv -");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_FALSE(exists(path("out.csv")));
}

TEST_F(RenderRobustness, LinksUnderAnInputDirectoryAreFollowedOnceAndLoopsAreSaid) {
    std::filesystem::create_directories(path("tree/a/b"));
    std::filesystem::create_directories(path("tree/c"));
    writeTone(path("tree/a/one.wav"), 440.0, 0.3, 0.5);
    writeTone(path("tree/a/b/two.wav"), 880.0, 0.3, 0.5);
    writeTone(path("elsewhere.wav"), 660.0, 0.3, 0.5);
    make("ln -s .. tree/a/loop && ln -s ../.. tree/a/b/up && ln -s ../a/b tree/c/again && "
         "ln -s ../a/one.wav tree/c/same.wav && ln -s ../../elsewhere.wav tree/c/linked.wav");
    // The hang guard ends the tool for good: a walk that never comes back
    // may not look at its signals either.
    const ToolRun r = sh("timeout -k 5 120 " + kTool + " --live --out-dir out --json tree");
    ASSERT_EQ(r.code, 0) << r.err;
    // Two loops, each said once; the second ways to two.wav and one.wav
    // are not inputs of their own, the link to a file outside is.
    EXPECT_EQ(count(r.err, "'tree/a/loop' leads back to 'tree'"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "'tree/a/b/up' leads back to 'tree'"), 1u) << r.err;
    EXPECT_NE(r.err.find("3 input(s): 3 done, 0 failed"), std::string::npos) << r.err;
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path("out")))
        if (e.is_regular_file()) written.push_back(e.path().string().substr(path("out/").size()));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a/b/two.json", "a/one.json", "c/linked.json"}));
}

TEST_F(RenderRobustness, ALateInterruptStopsTheRunAndLeavesNothing) {
    writeTone(path("tone.wav"), 1000.0, 0.5, 2.0);
    // The input is read at once; drawing and encoding such large pictures
    // takes a while, and that is where the interrupt comes.
    struct Case {
        std::string options;
        bool term;  // SIGTERM instead of Ctrl-C
    } cases[] = {
        {"--view spectrogram --size 4096x4096 --png out.png --csv out.csv", false},
        {"--view spectrogram --overview --size 4096x4096 --png out.png --json out.json", true},
        {"--size 4096x4096 --png out.png --json out.json", false},
        {"--overview --size 4096x4096 --png out.png --csv out.csv", true},
    };
    for (const Case& c : cases) {
        TerminalRun run(dir_, "exec " + kTool + " " + c.options + " tone.wav");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("100%")) << c.options << ": " << run.shown();
        if (c.term)
            kill(run.pid(), SIGTERM);
        else
            run.press("\x03");
        EXPECT_EQ(run.finish(), 130) << c.options << ": " << run.shown();
        EXPECT_NE(run.shown().find("interrupted; nothing was written"), std::string::npos) << c.options << ": " << run.shown();
        EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"tone.wav"})) << c.options;
    }
}

TEST_F(RenderRobustness, BatchLinesOnATerminalSayWhatEachInputIs) {
    make("sox -n -r 48000 -b 16 long.wav synth 1200 sine 300 vol 0.3");
    for (const char* n : {"a", "b", "c", "d", "e"}) writeTone(path(std::string(n) + ".wav"), 1000.0, 0.3, 0.5);
    {
        // Long one beside short ones: the status line names only inputs
        // still running.
        TerminalRun run(dir_, "exec " + kTool + " --live --jobs 2 --out-dir out --png long.wav a.wav b.wav c.wav d.wav e.wav");
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.finish(), 0) << run.shown();
        std::set<std::string> done;
        std::string line;
        size_t statusLines = 0;
        for (char ch : run.shown() + "\r") {
            if (ch != '\r' && ch != '\n') {
                line += ch;
                continue;
            }
            while (line.size() >= 3 && line.compare(line.size() - 3, 3, "\033[K") == 0) line.resize(line.size() - 3);
            const size_t bracket = line.find("] ");
            if (line.rfind("[", 0) == 0 && bracket != std::string::npos) {
                const std::string rest = line.substr(bracket + 2);
                const size_t running = rest.find(" running: ");
                if (running != std::string::npos) {
                    ++statusLines;
                    EXPECT_EQ(done.count(rest.substr(running + 10)), 0u) << "status names a finished input: " << line;
                } else {
                    done.insert(rest);
                }
            }
            line.clear();
        }
        EXPECT_GT(statusLines, 0u) << run.shown();
        EXPECT_EQ(done.size(), 6u) << run.shown();
    }
    {
        // Interrupted while two inputs run: those say so, none "failed",
        // and the summary counts the same way.
        TerminalRun run(dir_, "exec " + kTool + " --live --jobs 2 --out-dir out2 --png long.wav long.wav long.wav a.wav");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("2 running: ")) << run.shown();
        run.press("\x03");
        EXPECT_EQ(run.finish(), 130) << run.shown();
        EXPECT_EQ(run.shown().find("(failed)"), std::string::npos) << run.shown();
        EXPECT_EQ(count(run.shown(), "(interrupted)"), 2u) << run.shown();
        EXPECT_NE(run.shown().find("4 input(s): 0 done, 0 failed, 4 interrupted"), std::string::npos) << run.shown();
    }
}

TEST_F(RenderRobustness, JsonStaysValidWhateverTheFileName) {
    struct Case {
        std::string name;      // bytes of the file name
        std::string expected;  // "input" as JSON reads it back (UTF-8)
    } cases[] = {
        {"plain.wav", "plain.wav"},
        {"caf\xc3\xa9 \"quoted\" back\\slash.wav", "caf\xc3\xa9 \"quoted\" back\\slash.wav"},
        {"latin1 caf\xe9.wav", "latin1 caf\xef\xbf\xbd.wav"},
        {"bad \xff\xfe bytes.wav", "bad \xef\xbf\xbd\xef\xbf\xbd bytes.wav"},
        {"cut \xe2\x82.wav", "cut \xef\xbf\xbd\xef\xbf\xbd.wav"},
        {"surrogate \xed\xa0\x80.wav", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.wav"},
    };
    for (const Case& c : cases) {
        writeTone(path(c.name), 1000.0, 0.3, 0.5);
        std::filesystem::remove(path("summary.json"));
        const ToolRun r = tool("--live --json summary.json '" + c.name + "'");
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        // Python's reader takes only valid UTF-8 and valid JSON.
        std::ofstream(path("expected.txt"), std::ios::binary) << c.expected;
        const ToolRun check = sh("python3 -c 'import json,sys; d=json.load(open(\"summary.json\", encoding=\"utf-8\")); "
                                 "sys.exit(0 if d[\"input\"] == open(\"expected.txt\", encoding=\"utf-8\").read() else 1)'");
        EXPECT_EQ(check.code, 0) << c.name << ": " << check.err << slurp(path("summary.json"));
        std::filesystem::remove(path(c.name));
    }
}

TEST_F(RenderRobustness, OverviewHasTheRowsAskedFor) {
    // 148 s: 1734 frames of 4096 at 48 kHz, a count few row numbers divide.
    make("sox -n -r 48000 -b 16 long.wav synth 148 sine 500 vol 0.3");
    for (int rows : {100, 1000, 999, 1733, 3000}) {
        ASSERT_EQ(tool("--overview --rows " + std::to_string(rows) + " --csv grid.csv long.wav").code, 0) << rows;
        // A header, then a line per time column, oldest first, starting
        // with the column's start time.
        std::stringstream in(slurp(path("grid.csv")));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.rfind("time_s,", 0), 0u) << rows;
        std::vector<double> starts;
        while (std::getline(in, line)) starts.push_back(std::stod(line.substr(0, line.find(','))));
        ASSERT_EQ(starts.size(), static_cast<size_t>(rows)) << rows;
        // The columns share the length evenly.
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i] - starts[i - 1], 148.0 / rows, 1e-6 * 148.0 / rows) << rows << " column " << i;
    }
}

TEST_F(RenderRobustness, WarningsSayWhatFellShortOfAFrame) {
    make("sox -n -r 48000 -b 16 five.wav synth 5 sine 500 vol 0.3");
    make("sox -n -r 48000 -b 16 short.wav synth 0.05 sine 500 vol 0.3");
    struct Case {
        std::string args, said, notSaid;
    } cases[] = {
        {"--at 0.05 five.wav", "--at 0.05 shows the first 0.050 s of 'five.wav'", "holds"},
        {"--at 0.05 --fft 8192 five.wav", "--at 0.05 shows the first 0.050 s of 'five.wav'", "holds"},
        {"short.wav", "'short.wav' holds 0.050 s (2400 samples)", "--at"},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool("--live --csv out.csv " + c.args);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find(c.notSaid), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST_F(RenderRobustness, FramesIntoAMissingDirectoryMakeIt) {
    writeTone(path("tone.wav"), 1000.0, 0.3, 1.0);
    ToolRun r = tool("--frames new/deeper/frames --fps 4 tone.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> frames = listDir(path("new/deeper/frames"));
    EXPECT_EQ(frames.size(), 5u);  // at 0, 0.25, 0.5, 0.75 and 1 s
    EXPECT_EQ(frames.front(), "frame_000000.png");
    // A run that fails once its outputs are open (a WAV whose header
    // promises samples it does not hold) leaves no directory it made.
    std::ofstream(path("empty.wav"), std::ios::binary) << wavHeader(48000, 1, 0xFFFFFFFFu, 0xFFFFFFFFu);
    r = tool("--frames other/frames empty.wav");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_FALSE(exists(path("other")));
}

TEST_F(RenderRobustness, JobsFarBeyondTheCoresCostNoMoreMemory) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned files = 3 * cores;
    std::filesystem::create_directory(path("in"));
    for (unsigned i = 0; i < files; ++i) writeTone(path("in/t" + std::to_string(i) + ".wav"), 500.0 + i, 0.3, 1.0);
    int code = -1;
    const long perCore = peakKilobytes(kTool + " --live --jobs " + std::to_string(cores) + " --out-dir a --png in", code);
    ASSERT_EQ(code, 0);
    const long asked = peakKilobytes(kTool + " --live --jobs 1000 --out-dir b --png in", code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(listDir(path("b")).size(), files);
    EXPECT_LT(asked, perCore * 3 / 2) << "peak KiB with --jobs " << cores << ": " << perCore << ", with --jobs 1000: " << asked;
}

TEST_F(RenderRobustness, HelpSaysWhatPeakKeeps) {
    const ToolRun r = tool("--help");
    ASSERT_EQ(r.code, 0);
    const size_t at = r.out.find("--peak");
    ASSERT_NE(at, std::string::npos);
    const std::string entry = r.out.substr(at, r.out.find("\n  --", at + 1) - at);
    EXPECT_EQ(entry.find("quietest"), std::string::npos) << entry;
    EXPECT_NE(entry.find("loudest of its bins"), std::string::npos) << entry;
}

namespace {

// The time axis of a flat spectrogram as the picture shows it: the tick
// marks below the plot's bottom line, and the runs of label ink below them
// (glyphs less than three pixels apart belong to one label).
struct TimeAxis {
    std::vector<int> ticks;
    std::vector<std::pair<int, int>> labels;  // first and last column of each
};

TimeAxis timeAxisOf(const Picture& p) {
    TimeAxis axis;
    auto white = [&](int x, int y) {
        const unsigned char* c = p.at(x, y);
        return std::min({c[0], c[1], c[2]}) > 200;
    };
    // The plot's bottom line: the lowest row with a white run across much
    // of the picture.
    int bottom = -1, x0 = 0, x1 = 0;
    for (int y = p.h - 1; y > p.h / 2 && bottom < 0; --y)
        for (int x = 0, run = 0; x < p.w; ++x) {
            run = white(x, y) ? run + 1 : 0;
            if (run > p.w * 2 / 5) {
                bottom = y;
                x0 = x - run + 1;
                while (x + 1 < p.w && white(x + 1, y)) ++x;
                x1 = x;
                break;
            }
        }
    if (bottom < 0 || bottom + 2 >= p.h) return axis;
    for (int x = x0; x <= x1; ++x)
        if (white(x, bottom + 2)) axis.ticks.push_back(x);
    if (axis.ticks.empty()) return axis;
    int tickEnd = bottom + 2;
    while (tickEnd + 1 < p.h && white(axis.ticks[0], tickEnd + 1)) ++tickEnd;
    std::vector<bool> ink(static_cast<size_t>(p.w), false);
    for (int x = 0; x < p.w; ++x)
        for (int y = tickEnd + 1; y < p.h && !ink[x]; ++y) {
            const unsigned char* c = p.at(x, y);
            ink[x] = std::max({c[0], c[1], c[2]}) > 100;
        }
    for (int x = 0; x < p.w;) {
        if (!ink[x]) {
            ++x;
            continue;
        }
        const int first = x;
        int last = x;
        for (; x < p.w && x <= last + 3; ++x)
            if (ink[x]) last = x;
        axis.labels.push_back({first, last});
    }
    return axis;
}

}  // namespace

TEST_F(RenderRobustness, TimeLabelsOfTheSpectrogramStandApartFromTheUnit) {
    // Lengths whose last label is short and long: seconds, m:ss, h:mm:ss
    // and an hour and more (the longest labels, at the axis's very end).
    for (int seconds : {15, 600, 3600}) {
        const std::string file = "t" + std::to_string(seconds) + ".wav";
        make("sox -n -r 2000 -b 16 " + file + " synth " + std::to_string(seconds) + " sine 300 vol 0.3");
        ASSERT_EQ(tool("--overview --view spectrogram --png flat.png " + file).code, 0) << file;
        const TimeAxis axis = timeAxisOf(loadPng(path("flat.png")));
        ASSERT_GE(axis.ticks.size(), 2u) << file;
        // A label per tick, each over its own tick, and the unit apart
        // from them all, right of the last.
        ASSERT_EQ(axis.labels.size(), axis.ticks.size() + 1) << file;
        for (size_t i = 0; i < axis.ticks.size(); ++i) {
            EXPECT_LE(axis.labels[i].first, axis.ticks[i]) << file << " tick " << i;
            EXPECT_GE(axis.labels[i].second, axis.ticks[i]) << file << " tick " << i;
        }
        EXPECT_GT(axis.labels.back().first, axis.ticks.back()) << file;
    }
}

TEST_F(RenderRobustness, MesaIsLoadedOnlyToDrawA3DPicture) {
    writeTone(path("tone.wav"), 1000.0, 0.3, 1.0);
    // The dynamic loader names every library it maps when LD_DEBUG=files.
    struct Case {
        std::string args;
        bool drawsIn3D;
    } cases[] = {
        {"--version", false},
        {"--help", false},
        {"--live --csv out.csv --json out.json tone.wav", false},
        {"--png flat.png --csv out.csv tone.wav", false},
        {"--live --view spectrogram --png flat.png tone.wav", false},
        {"--overview --view spectrogram --png flat.png --csv out.csv tone.wav", false},
        {"--live --png waterfall.png tone.wav", true},
        {"--overview --png waterfall.png tone.wav", true},
        {"--live --out-dir out --png tone.wav", true},
    };
    for (const Case& c : cases) {
        const ToolRun r = sh("LD_DEBUG=files timeout 120 " + kTool + " " + c.args);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find("libOSMesa") != std::string::npos, c.drawsIn3D) << c.args;
        EXPECT_EQ(r.err.find("libLLVM") != std::string::npos, c.drawsIn3D) << c.args;
    }
    EXPECT_TRUE(loadPng(path("flat.png")).ok());
    EXPECT_TRUE(loadPng(path("waterfall.png")).ok());
    EXPECT_TRUE(loadPng(path("out/tone.png")).ok());
}

TEST_F(RenderRobustness, WithoutTheLabelFacesPicturesHaveNoLabelsAndSaySoOnce) {
    // A fontconfig that knows no fonts at all.
    std::ofstream(path("fonts.conf")) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                      << "<fontconfig><cachedir>" << path("fc-cache") << "</cachedir></fontconfig>\n";
    const std::string noFonts = "FONTCONFIG_FILE='" + path("fonts.conf") + "' ";
    // White pixels: the labels, the box and the ticks are white.
    auto white = [](const Picture& p) {
        int n = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) n += p.at(x, y)[0] >= 250 && p.at(x, y)[1] >= 250 && p.at(x, y)[2] >= 250;
        return n;
    };
    const struct {
        const char* view;
        const char* family;
    } cases[] = {{"waterfall", "Liberation Serif"}, {"spectrogram", "Liberation Sans"}};
    for (const auto& c : cases) {
        const std::string v = c.view;
        const std::string args = " --view " + v + " --png " + v + "-%s.png --csv " + v + "-%s.csv";
        auto named = [&](const char* which) {
            std::string a = args;
            for (size_t at = a.find("%s"); at != std::string::npos; at = a.find("%s")) a.replace(at, 2, which);
            return a;
        };
        const ToolRun with = tool(named("with"));
        ASSERT_EQ(with.code, 0) << v << ": " << with.err;
        const ToolRun without = sh(noFonts + "timeout 120 " + kTool + named("without"));
        ASSERT_EQ(without.code, 0) << v << ": " << without.err;
        // Said once, however many times the picture asks for its face.
        EXPECT_EQ(count(without.err, c.family), 1u) << v << ": " << without.err;
        EXPECT_EQ(count(with.err, c.family), 0u) << v << ": " << with.err;
        const Picture a = loadPng(path(v + "-with.png")), b = loadPng(path(v + "-without.png"));
        ASSERT_TRUE(a.ok() && b.ok()) << v;
        EXPECT_EQ(a.w, b.w) << v;
        EXPECT_EQ(a.h, b.h) << v;
        EXPECT_LT(white(b), white(a)) << v;
        // The flat view lays its plot out by the text's widths, which it
        // then guesses; the waterfall's levels and picture are the same
        // but for the labels.
        if (v != "waterfall") continue;
        EXPECT_TRUE(slurp(path(v + "-with.csv")) == slurp(path(v + "-without.csv")));
        int changed = 0;
        for (size_t i = 0; i < a.rgb.size() && a.rgb.size() == b.rgb.size(); i += 3)
            changed += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
        EXPECT_GT(changed, 0) << v;
        EXPECT_LT(changed, a.w * a.h / 10) << v;
    }
}
