// tamrisk-render end to end, the options users choose it for: whole-file
// overviews, the flat spectrogram, the smoothing made adjustable, batches
// of files in the formats people have (FLAC, Ogg, MP3, 5.1 WAV, made here
// with sox and ffmpeg), and the command-line conventions.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <cstring>
#include <map>

using namespace rendertest;

namespace {

class RenderFeatures : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        requirePrograms("sox ffmpeg");
    }
};

// Mean position of the hot (red) pixels left of x = right, and how many
// there are.
int hotSpot(const Picture& p, int right, double& meanX, double& meanY) {
    int count = 0;
    double sumX = 0, sumY = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < std::min(right, p.w); ++x) {
            const unsigned char* c = p.at(x, y);
            if (c[0] > 100 && c[1] < 50 && c[2] < 50) {
                ++count;
                sumX += x;
                sumY += y;
            }
        }
    meanX = count ? sumX / count : 0;
    meanY = count ? sumY / count : 0;
    return count;
}

}  // namespace

TEST_F(RenderFeatures, OverviewKeepsEveryFramesLoudestValue) {
    // Twenty seconds of quiet noise with a 0.3 s burst of 3 kHz at 12 s: the
    // live view of the end would have forgotten the burst.
    make("sox -n -r 48000 -c 1 quiet.wav synth 20 whitenoise gain -60 && "
         "sox -n -r 48000 -c 1 burst.wav synth 0.3 sine 3000 gain -6 pad 12 7.7 && "
         "sox -m -v 1 quiet.wav -v 1 burst.wav -b 16 file.flac");
    // Frames centred every 960 samples from the first: 1000 of them.
    ToolRun r = tool("--overview --hop 960 --csv fine.csv --json fine.json file.flac");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string json = slurp(path("fine.json"));
    const int frames = static_cast<int>(jsonNumber(json, "frames"));
    EXPECT_EQ(frames, 20 * 48000 / 960);
    // Every frame its own row, then pairs of them.
    r = tool("--overview --hop 960 --rows " + std::to_string(frames) + " --csv each.csv file.flac");
    ASSERT_EQ(r.code, 0) << r.err;
    r = tool("--overview --hop 960 --rows " + std::to_string(frames / 2) + " --csv pairs.csv file.flac");
    ASSERT_EQ(r.code, 0) << r.err;
    const Csv each = readCsv(path("each.csv")), pairs = readCsv(path("pairs.csv"));
    ASSERT_EQ(static_cast<int>(each.rows.size()), frames);
    ASSERT_EQ(static_cast<int>(pairs.rows.size()), frames / 2);
    ASSERT_EQ(each.freqs.size(), 150u);
    // Rows oldest first, each starting where its frames' time begins: a
    // pair row is the loudest of its two frames, cell by cell.
    for (size_t i = 0; i < pairs.rows.size(); ++i) {
        ASSERT_NEAR(each.rows[2 * i][0], 2 * i * 0.02, 1e-9);
        ASSERT_NEAR(pairs.rows[i][0], 2 * i * 0.02, 1e-9);
        for (size_t j = 1; j <= 150; ++j)
            ASSERT_EQ(pairs.rows[i][j], std::max(each.rows[2 * i][j], each.rows[2 * i + 1][j])) << "row " << i << " column " << j - 1;
    }

    // The burst is in the overview, at its time and its level, and nowhere
    // else. (The header names each band's middle: 3 kHz lies in the band
    // whose middle is at or just below it.)
    const size_t col = columnOf(each, 3000.0) + 1;
    size_t loudest = 0;
    for (size_t i = 0; i < each.rows.size(); ++i)
        if (each.rows[i][col] > each.rows[loudest][col]) loudest = i;
    EXPECT_NEAR(each.rows[loudest][col], -6.0, 1.5);
    EXPECT_NEAR(each.rows[loudest][0], 12.15, 0.25);
    const double fileTime = jsonNumber(json, "time_s");
    EXPECT_NEAR(fileTime, 12.15, 0.25);
    EXPECT_LT(each.rows.back()[col], -50.0);  // the end of the file: noise only

    // --start and --end: only that part.
    r = tool("--overview --start 5 --end 10 --csv part.csv --json part.json file.flac");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string part = slurp(path("part.json"));
    const size_t range = part.find("\"time_range_s\": [");
    ASSERT_NE(range, std::string::npos) << part;
    double from = 0, to = 0;
    ASSERT_EQ(std::sscanf(part.c_str() + range, "\"time_range_s\": [%lf, %lf]", &from, &to), 2) << part;
    EXPECT_NEAR(from, 5.0, 0.1);
    EXPECT_NEAR(to, 10.0, 0.1);
    EXPECT_LT(loudestIn(readCsv(path("part.csv")), col - 1), -50.0);  // the burst lies outside
}

TEST_F(RenderFeatures, SpectrogramViewPutsTimeAcrossAndLogFrequencyUp) {
    // One tone per file, each 4 s into an 8 s file. Two octaves apart, and
    // high enough that a column (about 150 Hz wide) is a small part of an
    // octave.
    const int tones[] = {1000, 4000, 16000};
    for (int hz : tones)
        make("sox -n -r 48000 -c 1 t" + std::to_string(hz) + ".wav synth 2 sine " + std::to_string(hz) +
             " gain -3 pad 4 2");
    double x[3] = {}, y[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "t" + std::to_string(tones[i]);
        // The plug-in's colours, whose loud end is a red no other level has.
        const ToolRun r = tool("--overview --view spectrogram --colors plugin --size 800x600 --png " + name + ".png " +
                               name + ".wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const Picture p = loadPng(path(name + ".png"));
        ASSERT_EQ(p.w, 800);
        ASSERT_EQ(p.h, 600);
        // The colour bar at the right is red at its top: left out.
        EXPECT_GT(hotSpot(p, p.w * 9 / 10, x[i], y[i]), 100) << tones[i];
    }
    // Higher is up, and two octaves are the same height wherever they lie.
    EXPECT_LT(y[1], y[0] - 40);
    EXPECT_LT(y[2], y[1] - 40);
    EXPECT_NEAR(y[0] - y[1], y[1] - y[2], 0.1 * (y[0] - y[2]));
    // Time runs across: the tone (4 ... 6 s of 8) right of the middle and
    // well left of the end.
    for (double mean : x) {
        EXPECT_GT(mean, 800 * 0.45);
        EXPECT_LT(mean, 800 * 0.8);
    }
}

TEST_F(RenderFeatures, SmoothingAndPeakShowWhatTheFrameLevelsWere) {
    // A full-scale burst on a bin (2003.90625 Hz at N 4096 and 48 kHz) of
    // exactly five frames, then 1.5 s of silence.
    const double hz = 171 * 48000.0 / 4096;
    make("sox -n -r 48000 -c 1 -b 32 -e floating-point burst.wav synth 20480s sine " + std::to_string(hz) + " pad 0 1.5");
    struct Case {
        std::string option;
        bool remembered;  // row 0, 1.5 s after the burst, still shows it
        double loudest;   // over the history
        double tolerance;
    } cases[] = {
        // The plug-in's smoothing: five frames of the burst lift the level
        // from Z Min to -90 x 0.8^5, about -30 dBFS.
        {"--live", false, -90.0 * std::pow(0.8, 5), 1.0},
        {"--live --smoothing 0", false, 0.0, 1.0},
        {"--live --smoothing 0.5", false, -90.0 * std::pow(0.5, 5), 1.0},
        {"--live --peak", true, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(c.option + " --csv out.csv burst.wav");
        ASSERT_EQ(r.code, 0) << c.option << ": " << r.err;
        const Csv csv = readCsv(path("out.csv"));
        const size_t col = columnOf(csv, hz);
        if (c.remembered)
            EXPECT_NEAR(csv.rows.at(0).at(col + 1), c.loudest, c.tolerance) << c.option;
        else
            EXPECT_LT(csv.rows.at(0).at(col + 1), -60.0) << c.option;
        EXPECT_NEAR(loudestIn(csv, col), c.loudest, c.tolerance) << c.option;
    }
}

TEST_F(RenderFeatures, ABatchOfRealFilesWithOneBadOne) {
    // FLAC, Ogg Vorbis, MP3 and a 5.1 WAV whose tone is in its third
    // channel only, in a directory with a sub-directory, and a file that is
    // not audio at all.
    make("mkdir -p music/live && "
         "sox -n -r 44100 -c 2 music/one.flac synth 6 sine 440 gain -6 && "
         "sox -n -r 44100 -c 1 music/live/two.ogg synth 6 sine 3000 gain -6 && "
         "ffmpeg -loglevel error -f lavfi -i sine=frequency=1500:duration=6:sample_rate=44100 music/three.mp3 && "
         "sox -n -r 48000 -c 1 silence.wav synth 6 sine 0 gain -200 && "
         "sox -n -r 48000 -c 1 tone.wav synth 6 sine 6000 gain -6 && "
         "sox -M silence.wav silence.wav tone.wav silence.wav silence.wav silence.wav surround.wav && "
         "echo 'not audio' > music/notes.wav");
    ASSERT_EQ(sh("soxi -c surround.wav").out, "6\n");
    const ToolRun r = tool("--live --out-dir out --png --csv --json --jobs 3 music surround.wav");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("music/notes.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("5 input(s): 4 done, 1 failed"), std::string::npos) << r.err;
    const std::pair<std::string, double> done[] = {
        {"out/one", 440.0}, {"out/live/two", 3000.0}, {"out/three", 1500.0}, {"out/surround", 6000.0}};
    for (const auto& [stem, hz] : done) {
        EXPECT_TRUE(loadPng(path(stem + ".png")).ok()) << stem;
        const Csv csv = readCsv(path(stem + ".csv"));
        ASSERT_EQ(csv.freqs.size(), 150u) << stem;
        size_t loudest = 0;
        for (size_t j = 0; j < 150; ++j)
            if (csv.rows[0][j + 1] > csv.rows[0][loudest + 1]) loudest = j;
        // The tone's column or a neighbour (a column keeps its loudest bin).
        EXPECT_LE(std::abs(static_cast<int>(loudest) - static_cast<int>(columnOf(csv, hz))), 1) << stem;
        EXPECT_NE(slurp(path(stem + ".json")).find("\"fft_length\": 4096"), std::string::npos) << stem;
    }
    EXPECT_FALSE(exists(path("out/notes.png")));
    EXPECT_FALSE(exists(path("out/notes.csv")));

    // The 5.1 file: the mix-down is the tone over six channels (-15.6 dB),
    // its third channel the tone itself.
    ASSERT_EQ(tool("--live --csv third.csv --channel 3 surround.wav").code, 0);
    const Csv mix = readCsv(path("out/surround.csv")), third = readCsv(path("third.csv"));
    const size_t col = columnOf(third, 6000.0);
    const double gain = loudestIn(third, col) - loudestIn(mix, col);
    EXPECT_NEAR(gain, 20 * std::log10(6.0), 1.0);
}

// Without a view option the picture is of the whole file, as a file
// analyser draws it: a 10 ms burst at 3 s of 10 s stands in it. The
// plug-in's view of one moment is one option away, and a page still opens
// on the waterfall.
TEST_F(RenderFeatures, WithoutAViewOptionThePictureIsOfTheWholeFile) {
    make("sox -n -r 48000 -b 16 burst.wav synth 0.01 sine 3000 vol 0.5 pad 3 6.99");
    auto range = [](const std::string& json, double& from, double& to) {
        const size_t at = json.find("\"time_range_s\": [");
        return at != std::string::npos &&
               std::sscanf(json.c_str() + at, "\"time_range_s\": [%lf, %lf]", &from, &to) == 2;
    };
    ToolRun r = tool("--png d.png --csv d.csv --json d.json burst.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string json = slurp(path("d.json"));
    EXPECT_NE(json.find("\"view\": \"spectrogram\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"overview\": true"), std::string::npos) << json;
    double from = -1, to = -1;
    ASSERT_TRUE(range(json, from, to)) << json;
    EXPECT_NEAR(from, 0.0, 1e-9);
    EXPECT_NEAR(to, 10.0, 1e-9);
    EXPECT_GT(jsonNumber(json, "level_dbfs"), -25.0);
    EXPECT_NEAR(jsonNumber(json, "time_s"), 3.0, 0.05);
    EXPECT_NEAR(jsonNumber(json, "frequency_hz"), 3000.0, 30.0);
    EXPECT_EQ(readCsv(path("d.csv")).timeName, "time_s");
    // It is the flat spectrogram of the whole file, byte for byte.
    r = tool("--overview --view spectrogram --png o.png --csv o.csv burst.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string defaultPng = slurp(path("d.png")), overviewPng = slurp(path("o.png"));
    const std::string defaultCsv = slurp(path("d.csv")), overviewCsv = slurp(path("o.csv"));
    EXPECT_EQ(defaultPng, overviewPng);
    EXPECT_EQ(defaultCsv, overviewCsv);

    // The live view: the plug-in's last 5 s, where the burst is long gone
    // from the end and (smoothed from Z Min) faint at 3.5 s.
    struct Moment {
        std::string args;
        double end;
    } moments[] = {{"--live", 9.984}, {"--at 3.5", 3.5}, {"--live --at 3.5", 3.5}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.args);
        r = tool(m.args + " --png l.png --csv l.csv --json l.json burst.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        json = slurp(path("l.json"));
        EXPECT_NE(json.find("\"view\": \"waterfall\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"overview\": false"), std::string::npos) << json;
        ASSERT_TRUE(range(json, from, to)) << json;
        EXPECT_NEAR(to, m.end, 0.1);
        EXPECT_LT(jsonNumber(json, "level_dbfs"), -80.0);
        EXPECT_EQ(readCsv(path("l.csv")).timeName, "age_s");
        EXPECT_TRUE(loadPng(path("l.png")).ok());
    }
    r = tool("--live --overview --png l.png burst.wav");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--live"), std::string::npos) << r.err;

    // A page is for turning: the whole file's waterfall.
    r = tool("--html p.html --json p.json burst.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    json = slurp(path("p.json"));
    EXPECT_NE(json.find("\"view\": \"waterfall\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"overview\": true"), std::string::npos) << json;

    // The help says what the live view is.
    r = tool("--help");
    EXPECT_NE(r.out.find("--live            what the plug-in's dialog would show"), std::string::npos) << r.out;
}

TEST_F(RenderFeatures, CommandLineConventions) {
    make("sox -n -r 48000 -c 1 -- -dash.wav synth 3 sine 1000 gain -6");
    ToolRun r = tool("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("tamrisk-render ") + TAMRISK_VERSION + "\n");

    // "--" ends the options: a file whose name starts with a dash.
    r = tool("--live --json summary.json -- -dash.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string json = slurp(path("summary.json"));
    EXPECT_EQ(jsonNumber(json, "sample_rate_hz"), 48000);
    EXPECT_EQ(jsonNumber(json, "channels"), 1);
    EXPECT_EQ(jsonNumber(json, "samples"), 144000);
    EXPECT_EQ(jsonNumber(json, "frames"), 144000 / 4096);
    EXPECT_NEAR(jsonNumber(json, "level_dbfs"), -6.0, 1.0);
    // The loudest cell's frequency is that of the column holding the tone.
    EXPECT_NEAR(jsonNumber(json, "frequency_hz"), 1000.0, 150.0);

    // "-": a stream from sox on standard input (its WAV sizes say "to the
    // end"), a picture to standard output.
    r = sh("sox -- -dash.wav -t wav - | timeout 120 " + kTool + " --live --png - - > piped.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(loadPng(path("piped.png")).ok());
    // The CSV through a pipe is the CSV of the file.
    r = sh("cat -- -dash.wav | timeout 120 " + kTool + " --live --csv - - > piped.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(tool("--live --csv file.csv -- -dash.wav").code, 0);
    EXPECT_EQ(slurp(path("piped.csv")), slurp(path("file.csv")));
}

namespace {

// One tick label as the tool reports it in --json: where its ink lies, in
// picture pixels (left, top, right, bottom; right and bottom exclusive).
struct Label {
    std::string axis, text;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::vector<Label> labelsOf(const std::string& json) {
    std::vector<Label> out;
    const size_t start = json.find("\"labels\": [");
    if (start == std::string::npos) return out;
    const size_t end = json.find("\n  ]", start);
    for (size_t at = json.find("{\"axis\": \"", start); at < end; at = json.find("{\"axis\": \"", at)) {
        Label l;
        at += 10;
        l.axis = json.substr(at, json.find('"', at) - at);
        at = json.find("\"text\": \"", at) + 9;
        l.text = json.substr(at, json.find('"', at) - at);
        at = json.find("\"box\": [", at) + 8;
        EXPECT_EQ(std::sscanf(json.c_str() + at, "%d, %d, %d, %d", &l.x0, &l.y0, &l.x1, &l.y1), 4) << json;
        out.push_back(l);
    }
    return out;
}

bool white(const unsigned char* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }

// The coloured pixels of a waterfall: neither the background nor the white
// box and labels.
int surfacePixels(const Picture& p) {
    int n = 0;
    const unsigned char* background = p.at(0, 0);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const unsigned char* c = p.at(x, y);
            if (!white(c) && !std::equal(c, c + 3, background)) ++n;
        }
    return n;
}

class RenderLabels : public ToolTest {};

}  // namespace

TEST_F(RenderLabels, StayReadableAndApartAtEverySizeAndView) {
    struct Case {
        std::string options;
        int w, h;
        bool levels;  // the view shows the level axis (not the top view)
    } cases[] = {
        {"--live", 579, 412, true},
        {"--live --size 200x150", 200, 150, true},
        {"--live --size 200x150 --zmin -200 --zmax 10", 200, 150, true},  // 22 level ticks
        {"--live --zmin -200 --zmax 10", 579, 412, true},
        {"--live --size 200x150 --elevation -90", 200, 150, true},
        {"--live --elevation -90", 579, 412, true},
        {"--live --size 200x150 --elevation 90", 200, 150, false},
        {"--live --size 200x150 --azimuth 135", 200, 150, true},
        {"--live --size 320x240 --azimuth -135 --elevation 40", 320, 240, true},
        {"--live --size 240x180 --azimuth 45 --elevation 60", 240, 180, true},
        {"--live --size 1600x1200", 1600, 1200, true},
        {"--live --size 2400x300", 2400, 300, true},
        {"--size 200x150 --overview", 200, 150, true},
    };
    double digitHeight[2] = {};  // 579x412 and 1600x1200
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = tool(c.options + " --png out.png --json out.json");
        ASSERT_EQ(r.code, 0) << r.err;
        const Picture p = loadPng(path("out.png"));
        ASSERT_EQ(p.w, c.w);
        ASSERT_EQ(p.h, c.h);
        // Nothing is cut at the picture's edge: the box stands well inside
        // it at these cameras, so white there is a label running off.
        int edge = 0;
        for (int x = 0; x < p.w; ++x) edge += white(p.at(x, 0)) + white(p.at(x, p.h - 1));
        for (int y = 0; y < p.h; ++y) edge += white(p.at(0, y)) + white(p.at(p.w - 1, y));
        EXPECT_EQ(edge, 0);
        const std::vector<Label> labels = labelsOf(slurp(path("out.json")));
        if (labels.empty()) {
            ADD_FAILURE() << "no labels reported";
            continue;
        }

        // Every axis the view shows is named: two labels at least, the
        // first with its unit.
        std::map<std::string, std::vector<Label>> byAxis;
        for (const Label& l : labels) byAxis[l.axis].push_back(l);
        const std::pair<const char*, const char*> axes[] = {{"time", " s"}, {"frequency", " Hz"}, {"level", " dBFS"}};
        for (const auto& [axis, unit] : axes) {
            if (!c.levels && std::string(axis) == "level") {
                EXPECT_EQ(byAxis.count(axis), 0u);
                continue;
            }
            ASSERT_GE(byAxis[axis].size(), 2u) << axis;
            const std::string& first = byAxis[axis][0].text;
            EXPECT_TRUE(first.size() > std::strlen(unit) &&
                        first.compare(first.size() - std::strlen(unit), std::string::npos, unit) == 0)
                << first;
        }

        for (size_t i = 0; i < labels.size(); ++i) {
            const Label& a = labels[i];
            // Inside the picture, whole.
            EXPECT_GE(a.x0, 0) << a.text;
            EXPECT_GE(a.y0, 0) << a.text;
            EXPECT_LE(a.x1, p.w) << a.text;
            EXPECT_LE(a.y1, p.h) << a.text;
            // Apart from every other label.
            for (size_t j = i + 1; j < labels.size(); ++j) {
                const Label& b = labels[j];
                const bool apart = a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
                EXPECT_TRUE(apart) << a.axis << " '" << a.text << "' and " << b.axis << " '" << b.text << "'";
            }
            // The box is where the white ink of the label is: the ink within
            // it (and one pixel around) reaches each of its sides.
            int ix0 = p.w, iy0 = p.h, ix1 = -1, iy1 = -1;
            for (int y = std::max(0, a.y0 - 1); y < std::min(p.h, a.y1 + 1); ++y)
                for (int x = std::max(0, a.x0 - 1); x < std::min(p.w, a.x1 + 1); ++x)
                    if (white(p.at(x, y))) {
                        ix0 = std::min(ix0, x), iy0 = std::min(iy0, y);
                        ix1 = std::max(ix1, x + 1), iy1 = std::max(iy1, y + 1);
                    }
            ASSERT_GE(ix1, 0) << "no ink for '" << a.text << "'";
            EXPECT_LE(std::abs(ix0 - a.x0), 1) << a.text;
            EXPECT_LE(std::abs(iy0 - a.y0), 1) << a.text;
            EXPECT_LE(std::abs(ix1 - a.x1), 1) << a.text;
            EXPECT_LE(std::abs(iy1 - a.y1), 1) << a.text;
            // Readable: digits at least six pixels high.
            if (a.text.find_first_not_of("-0123456789") == std::string::npos) {
                EXPECT_GE(a.y1 - a.y0, 6) << a.text;
                if (c.options.empty()) digitHeight[0] = a.y1 - a.y0;
                if (c.w == 1600) digitHeight[1] = a.y1 - a.y0;
            }
        }
    }
    // The font grows with the picture.
    EXPECT_GE(digitHeight[1], 2.4 * digitHeight[0]);
}

TEST_F(RenderLabels, LargerZoomIsCloser) {
    int previous = 0;
    for (const char* zoom : {"0.5", "1", "2"}) {
        const ToolRun r = tool(std::string("--live --png out.png --zoom ") + zoom);
        ASSERT_EQ(r.code, 0) << r.err;
        const int surface = surfacePixels(loadPng(path("out.png")));
        // Twice as close: the surface covers about four times the pixels
        // (less once it runs past the picture's edges).
        EXPECT_GT(surface, 3 * previous) << "--zoom " << zoom;
        previous = surface;
    }
}

TEST_F(RenderFeatures, ReadmeExamplesRunAsWritten) {
    // The README's block of tamrisk-render examples, line by line, on the
    // inputs it names, made here.
    const std::string readme = slurp(std::string(TAMRISK_SOURCE_DIR) + "/README.md");
    const std::string opening = "```sh\nR=build/native-release/bin/tamrisk-render\n";
    const size_t start = readme.find(opening);
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("```", start + opening.size());
    ASSERT_NE(end, std::string::npos);
    std::stringstream block(readme.substr(start + opening.size(), end - start - opening.size()));
    make("mkdir -p album && "
         "sox -n -r 44100 -c 2 song.flac synth 100 sine 200-8000 sine 1000 gain -12 && "
         "sox song.flac -b 16 song.wav trim 0 10 && "
         "sox -n -r 48000 -c 1 album/one.flac synth 8 sine 440 gain -6 && "
         "sox -n -r 44100 -c 2 album/two.ogg synth 8 sine 3000 gain -6 && "
         "ffmpeg -loglevel error -f lavfi -i sine=frequency=1500:duration=8:sample_rate=44100 single.mp3 && "
         "ffmpeg -loglevel error -f lavfi -i sine=frequency=700:duration=8:sample_rate=48000 -c:a libopus talk.opus");
    std::string line;
    int examples = 0;
    while (std::getline(block, line)) {
        if (line.empty() || line[0] == '#') continue;
        const ToolRun r = sh("R='" + kTool + "'\n" + line);
        EXPECT_EQ(r.code, 0) << line << "\n" << r.err;
        ++examples;
    }
    EXPECT_GE(examples, 10);
    // What the lines said they would write.
    for (const char* picture : {"song.png", "pictures/one.png", "pictures/two.png", "pictures/single.png",
                                "whole.png", "part.png", "flat.png", "held.png", "demo.png", "talk.png",
                                "frames/frame_000000.png", "frames/frame_000099.png"})
        EXPECT_TRUE(loadPng(path(picture)).ok()) << picture;
    EXPECT_EQ(loadPng(path("flat.png")).w, 1200);
    for (const char* data : {"whole.csv", "history.csv", "demo.csv", "pictures/one.csv", "pictures/two.json"})
        EXPECT_GT(slurp(path(data)).size(), 100u) << data;
    EXPECT_NEAR(jsonNumber(slurp(path("summary.json")), "duration_s"), 100.0, 0.01);
}
