// tamrisk-render's file views end to end: the flat spectrogram and the
// overview read a file at the resolution and the levels a file analyser
// gives (a tone on its own row at its level, a short event at its level
// wherever it stands, a semitone and 80 ms apart told apart), on inputs made
// with sox; and the live waterfall shows a bass tone at the axis's start.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <map>

using namespace rendertest;

namespace {

class RenderFileViews : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        requirePrograms("sox");
    }
};

// The frequency row whose centre lies nearest `hz` (a file view's header
// names the rows' centres).
size_t rowNearest(const Csv& c, double hz) {
    size_t best = 0;
    for (size_t j = 0; j < c.freqs.size(); ++j)
        if (std::fabs(std::log(c.freqs[j] / hz)) < std::fabs(std::log(c.freqs[best] / hz))) best = j;
    return best;
}

// Level of row j in time column x.
double cell(const Csv& c, size_t x, size_t j) { return c.rows.at(x).at(j + 1); }

// A file view's CSV, checked to be one: time columns oldest first.
Csv fileViewCsv(const std::string& path) {
    Csv c = readCsv(path);
    EXPECT_EQ(c.timeName, "time_s") << path;
    for (size_t x = 1; x < c.rows.size(); ++x) EXPECT_GT(c.rows[x][0], c.rows[x - 1][0]) << path << " column " << x;
    return c;
}

// Hot (dark red) pixels of the plug-in's colour map and their mean x.
int hotAt(const Picture& p, double& meanX) { return hotPixels(p, meanX); }

}  // namespace

// The hum from a mains-powered recording: -6 dBFS at 60 Hz, below the
// live view's first column above 0 Hz (164 Hz at N 4096).
TEST_F(RenderFileViews, BassHumReadsItsLevelOnItsRowAndStandsAtTheWaterfallsLowEdge) {
    make("sox -n -r 48000 -b 16 hum.wav synth 6 sine 60 vol 0.5 && "
         "sox -n -r 48000 -b 16 tone.wav synth 6 sine 1000 vol 0.5");
    // The flat spectrogram and the waterfall's overview: the row that holds
    // 60 Hz reads -6 dBFS across the file (but for the first and last
    // frames, which begin and end in silence).
    for (const std::string view : {"spectrogram", "waterfall"}) {
        SCOPED_TRACE(view);
        const ToolRun r = tool("--overview --view " + view + " --csv hum.csv --json hum.json hum.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const Csv c = fileViewCsv(path("hum.csv"));
        ASSERT_GT(c.rows.size(), 20u);
        const size_t row = view == "spectrogram" ? rowNearest(c, 60.0) : 0;  // the waterfall's 0 Hz column
        for (size_t x = 5; x + 5 < c.rows.size(); ++x) ASSERT_NEAR(cell(c, x, row), -6.0, 2.0) << "column " << x;
        const std::string json = slurp(path("hum.json"));
        EXPECT_NEAR(jsonNumber(json, "level_dbfs"), -6.0, 2.0);
        EXPECT_NEAR(jsonNumber(json, "frequency_hz"), 60.0, 6.0);
    }

    // The live waterfall, the plug-in's own picture: the hum stands as a
    // wall in the loud colour at the low edge of the frequency axis, left
    // of where a 1 kHz tone at the same level stands.
    ASSERT_EQ(tool("--live --png hum.png hum.wav").code, 0);
    ASSERT_EQ(tool("--live --png tone.png tone.wav").code, 0);
    double humX = 0, toneX = 0;
    const int hum = hotAt(loadPng(path("hum.png")), humX);
    const int tone = hotAt(loadPng(path("tone.png")), toneX);
    EXPECT_GT(hum, 200);
    EXPECT_GT(tone, 200);
    EXPECT_LT(humX, toneX - 20);
    // Its data are the plug-in's: the 0 Hz column holds it at -6 dBFS.
    ASSERT_EQ(tool("--live --csv live.csv hum.wav").code, 0);
    const Csv live = readCsv(path("live.csv"));
    EXPECT_EQ(live.timeName, "age_s");
    ASSERT_EQ(live.freqs.size(), 150u);
    EXPECT_EQ(live.freqs[0], 0.0);
    EXPECT_NEAR(live.rows.at(0).at(1), -6.0, 2.0);
}

// A short loud event reads its own level wherever it stands in the file,
// in every view of the file and in the JSON's loudest cell.
TEST_F(RenderFileViews, AShortBurstReadsItsLevelWhereverItStands) {
    struct Case {
        double silenceBefore, after;
    } cases[] = {{0.0, 4.0}, {2.0, 2.0}, {9.0, 0.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.silenceBefore);
        make("sox -n -r 48000 -b 16 burst.wav synth 0.3 sine 3000 vol 0.5 pad " + std::to_string(k.silenceBefore) +
             " " + std::to_string(k.after));
        for (const std::string view : {"spectrogram", "waterfall"}) {
            SCOPED_TRACE(view);
            const ToolRun r = tool("--overview --view " + view + " --csv b.csv --json b.json burst.wav");
            ASSERT_EQ(r.code, 0) << r.err;
            const Csv c = fileViewCsv(path("b.csv"));
            size_t row = rowNearest(c, 3000.0);
            if (view == "waterfall") row = columnOf(c, 3000.0);  // centres: the band holding 3 kHz is at or below
            double loudest = -1e300, when = 0;
            for (size_t x = 0; x < c.rows.size(); ++x)
                for (size_t j : {row, row + 1 < c.freqs.size() ? row + 1 : row})
                    if (cell(c, x, j) > loudest) loudest = cell(c, x, j), when = c.rows[x][0];
            EXPECT_NEAR(loudest, -6.0, 2.0);
            EXPECT_NEAR(when, k.silenceBefore + 0.15, 0.3);
            const std::string json = slurp(path("b.json"));
            EXPECT_NEAR(jsonNumber(json, "level_dbfs"), -6.0, 2.0);
            EXPECT_NEAR(jsonNumber(json, "frequency_hz"), 3000.0, 30.0);
            EXPECT_NEAR(jsonNumber(json, "time_s"), k.silenceBefore + 0.15, 0.3);
            EXPECT_EQ(jsonNumber(json, "smoothing"), 0.0);
        }
    }
    // Through a pipe, whose length is unknown until its end, and in the
    // spectrogram of a moment (the 5 s before it, as the live view).
    make("sox -n -r 48000 -b 16 late.wav synth 0.3 sine 3000 vol 0.5 pad 7 2.7");
    struct Moment {
        std::string args;
        double from, to;  // the time shown
        bool burst;       // 7 ... 7.3 s lies in it
    } moments[] = {{"--overview late.wav", 0, 10, true},
                   {"--overview - < late.wav", 0, 10, true},
                   {"--live late.wav", 5, 10, true},
                   {"late.wav", 0, 10, true},
                   {"--at 6 late.wav", 1, 6, false},
                   {"--live - < late.wav", 5, 10, true}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.args);
        const ToolRun r = tool("--view spectrogram --csv m.csv --json m.json " + m.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Csv c = fileViewCsv(path("m.csv"));
        ASSERT_GT(c.rows.size(), 100u);
        EXPECT_NEAR(c.rows.front()[0], m.from, 0.01);
        const std::string json = slurp(path("m.json"));
        const size_t at = json.find("\"time_range_s\": [");
        ASSERT_NE(at, std::string::npos) << json;
        double from = 0, to = 0;
        ASSERT_EQ(std::sscanf(json.c_str() + at, "\"time_range_s\": [%lf, %lf]", &from, &to), 2);
        EXPECT_NEAR(from, m.from, 0.01);
        EXPECT_NEAR(to, m.to, 0.01);
        double loudest = -1e300, when = 0;
        for (size_t x = 0; x < c.rows.size(); ++x)
            if (cell(c, x, rowNearest(c, 3000.0)) > loudest) loudest = cell(c, x, rowNearest(c, 3000.0)), when = c.rows[x][0];
        if (m.burst) {
            EXPECT_NEAR(loudest, -6.0, 2.0);
            EXPECT_NEAR(when, 7.15, 0.2);
        } else {
            EXPECT_LT(loudest, -60.0);
        }
    }

    // --smoothing still applies when asked for: the plug-in's weight per
    // frame holds a 0.3 s burst well below its level.
    const ToolRun r = tool("--overview --view spectrogram --smoothing 0.95 --csv s.csv burst.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    const Csv c = fileViewCsv(path("s.csv"));
    double loudest = -1e300;
    for (size_t x = 0; x < c.rows.size(); ++x) loudest = std::max(loudest, cell(c, x, rowNearest(c, 3000.0)));
    EXPECT_LT(loudest, -10.0);
}

// Two tones a semitone apart (A5 and B-flat 5) are two peaks with a dip
// between them at the defaults; two clicks 80 ms apart are two peaks in
// time with --fft 1024.
TEST_F(RenderFileViews, ASemitoneAndEightyMillisecondsApartAreTwoPeaks) {
    make("sox -n -r 48000 -b 16 a.wav synth 4 sine 880 vol 0.25 && "
         "sox -n -r 48000 -b 16 b.wav synth 4 sine 932 vol 0.25 && sox -m -v 1 a.wav -v 1 b.wav semitone.wav && "
         "sox -n -r 48000 -b 16 c1.wav synth 0.001 whitenoise vol 0.9 pad 0.4 0.599 && "
         "sox -n -r 48000 -b 16 c2.wav synth 0.001 whitenoise vol 0.9 pad 0.48 0.519 && "
         "sox -m -v 1 c1.wav -v 1 c2.wav clicks.wav");
    // Across frequency, in the middle of the file.
    ToolRun r = tool("--overview --view spectrogram --csv semi.csv semitone.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    Csv c = fileViewCsv(path("semi.csv"));
    const size_t mid = c.rows.size() / 2;
    auto loudestNear = [&](size_t x, double hz) {
        const size_t j = rowNearest(c, hz);
        double best = -1e300;
        for (size_t k = j > 0 ? j - 1 : 0; k <= j + 1 && k < c.freqs.size(); ++k) best = std::max(best, cell(c, x, k));
        return best;
    };
    const double a = loudestNear(mid, 880.0), b = loudestNear(mid, 932.0);
    double dip = 1e300;
    for (size_t j = rowNearest(c, 880.0) + 1; j < rowNearest(c, 932.0); ++j) dip = std::min(dip, cell(c, mid, j));
    EXPECT_NEAR(a, -12.0, 2.0);
    EXPECT_NEAR(b, -12.0, 2.0);
    EXPECT_LT(dip, std::min(a, b) - 6.0);

    // Across time: the loudest row per column, from 0.35 s to 0.55 s.
    r = tool("--overview --view spectrogram --fft 1024 --csv clicks.csv --json clicks.json clicks.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    c = fileViewCsv(path("clicks.csv"));
    EXPECT_EQ(jsonNumber(slurp(path("clicks.json")), "fft_length"), 1024);
    std::vector<double> t, level;
    for (const auto& row : c.rows) {
        if (row[0] < 0.35 || row[0] > 0.55) continue;
        t.push_back(row[0]);
        level.push_back(*std::max_element(row.begin() + 1, row.end()));
    }
    ASSERT_GT(t.size(), 20u);
    auto peakIn = [&](double from, double to, double& at) {
        double best = -1e300;
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] >= from && t[i] < to && level[i] > best) best = level[i], at = t[i];
        return best;
    };
    double at1 = 0, at2 = 0;
    const double p1 = peakIn(0.35, 0.44, at1), p2 = peakIn(0.44, 0.55, at2);
    EXPECT_NEAR(at1, 0.4, 0.02);
    EXPECT_NEAR(at2, 0.48, 0.02);
    double between = 1e300;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] > at1 && t[i] < at2) between = std::min(between, level[i]);
    EXPECT_LT(between, std::min(p1, p2) - 6.0);
}

// The grid is the picture: a time column per pixel column of the plot and
// a frequency row per pixel row (per two in a tall picture), on the axis
// asked for; the plot box the JSON gives is where the picture draws it.
TEST_F(RenderFileViews, TheGridHasAColumnPerPixelColumnAndARowPerOneOrTwoPixelRows) {
    make("sox -n -r 44100 -b 16 tone.wav synth 3 sine 440 vol 0.5");
    struct Case {
        std::string size;
        std::string scale;
        int pixelsPerRow;
    } cases[] = {{"579x412", "", 1}, {"1200x600", "--freq-scale linear", 1}, {"900x2400", "--freq-scale log", 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size + " " + k.scale);
        const ToolRun r = tool("--overview --view spectrogram --size " + k.size + " " + k.scale +
                               " --png g.png --csv g.csv --json g.json tone.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string json = slurp(path("g.json"));
        const int left = static_cast<int>(jsonNumber(json, "left")), top = static_cast<int>(jsonNumber(json, "top"));
        const int width = static_cast<int>(jsonNumber(json, "width"));
        const int height = static_cast<int>(jsonNumber(json, "height"));
        const Csv c = fileViewCsv(path("g.csv"));
        EXPECT_EQ(static_cast<int>(c.rows.size()), width);
        EXPECT_EQ(static_cast<int>(c.freqs.size()), (height + k.pixelsPerRow - 1) / k.pixelsPerRow);
        // Evenly spaced rows on the axis, up to half the rate.
        const bool linear = k.scale == "--freq-scale linear";
        const double step = linear ? c.freqs[1] - c.freqs[0] : std::log(c.freqs[1] / c.freqs[0]);
        for (size_t j = 2; j < c.freqs.size(); ++j)
            ASSERT_NEAR(linear ? c.freqs[j] - c.freqs[j - 1] : std::log(c.freqs[j] / c.freqs[j - 1]), step,
                        1e-9 * (linear ? 22050 : 1))
                << j;
        EXPECT_NEAR(c.freqs.back() + (linear ? step / 2 : 0), linear ? 22050 : 22050 * std::exp(-step / 2), 1.0);
        // The box drawn around the plot, one pixel outside it.
        const Picture p = loadPng(path("g.png"));
        ASSERT_TRUE(p.ok());
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {left - 1, top + height / 2}, {left + width, top + height / 2}, {left + width / 2, top - 1},
                 {left + width / 2, top + height}}) {
            const unsigned char* px = p.at(x, y);
            EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << x << "," << y;
        }
        // The tone's row is the loudest in the middle column, and the
        // picture's brightest row in its middle column is at that height.
        const size_t row = rowNearest(c, 440.0);
        const auto& middle = c.rows[c.rows.size() / 2];
        EXPECT_EQ(static_cast<size_t>(std::max_element(middle.begin() + 1, middle.end()) - middle.begin() - 1), row);
        int brightest = top;
        for (int y = top; y < top + height; ++y) {
            const unsigned char* q = p.at(left + width / 2, y);
            const unsigned char* b = p.at(left + width / 2, brightest);
            if (q[0] + q[1] + q[2] > b[0] + b[1] + b[2]) brightest = y;
        }
        const int rowsUp = (top + height - 1 - brightest) / k.pixelsPerRow;
        EXPECT_LE(std::abs(rowsUp - static_cast<int>(row)), 1) << brightest;
    }
}

// The level range shown: what the input's format holds, or what is asked;
// the colour map's top is pale, the plug-in's (kept as an option) dark red.
TEST_F(RenderFileViews, LevelRangeAndColourMap) {
    make("sox -n -r 48000 -b 16 s16.wav synth 2 sine 440 vol 0.5 && "
         "sox -n -r 48000 -b 24 s24.flac synth 2 sine 440 vol 0.5 && "
         "sox -n -r 48000 -b 32 -e floating-point f32.wav synth 2 sine 440 vol 0.5");
    struct Case {
        std::string args;
        double bottom, top;
    } cases[] = {{"s16.wav", -96, 0},         {"s24.flac", -120, 0},           {"f32.wav", -120, 0},
                 {"--range 60 s24.flac", -60, 0}, {"--zmin -70 s16.wav", -70, 0}, {"--zmax -10 s16.wav", -106, -10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        const ToolRun r = tool("--overview --view spectrogram --json r.json " + k.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string json = slurp(path("r.json"));
        const size_t at = json.find("\"display_range_dbfs\": [");
        ASSERT_NE(at, std::string::npos) << json;
        double lo = 0, hi = 0;
        ASSERT_EQ(std::sscanf(json.c_str() + at, "\"display_range_dbfs\": [%lf, %lf]", &lo, &hi), 2);
        EXPECT_EQ(lo, k.bottom);
        EXPECT_EQ(hi, k.top);
    }
    // The colour bar's top, just inside it.
    for (const std::string colors : {"inferno", "plugin"}) {
        const ToolRun r = tool("--view spectrogram --colors " + colors + " --png c.png --json c.json s16.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string json = slurp(path("c.json"));
        const Picture p = loadPng(path("c.png"));
        ASSERT_TRUE(p.ok());
        // The bar stands right of the plot, clear of it by a few pixels.
        const int right = static_cast<int>(jsonNumber(json, "left") + jsonNumber(json, "width"));
        const int top = static_cast<int>(jsonNumber(json, "top"));
        int x = right + 1;
        while (x < p.w && p.at(x, top + 1)[0] == 12) ++x;  // the background
        ASSERT_LT(x + 2, p.w);
        const unsigned char* c = p.at(x + 2, top + 1);
        if (colors == "inferno")
            EXPECT_TRUE(c[0] > 230 && c[1] > 230 && c[2] > 120 && c[2] < 200) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
        else
            EXPECT_TRUE(c[0] > 100 && c[1] < 30 && c[2] < 30) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
    }
}

// Every window reads a tone at its level; they differ in how far the
// tone's energy spreads to rows well away from it.
TEST_F(RenderFileViews, EveryWindowReadsAToneAtItsLevel) {
    make("sox -n -r 48000 -b 24 tone.wav synth 3 sine 1000 vol 0.5");
    std::map<std::string, double> spread;
    for (const std::string window : {"hann", "hamming", "blackman-harris"}) {
        SCOPED_TRACE(window);
        const ToolRun r = tool("--overview --view spectrogram --window " + window + " --csv w.csv --json w.json tone.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(slurp(path("w.json")).find("\"window\": \"" + window + "\""), std::string::npos);
        const Csv c = fileViewCsv(path("w.csv"));
        const size_t mid = c.rows.size() / 2;
        EXPECT_NEAR(cell(c, mid, rowNearest(c, 1000.0)), -6.0, 1.5);
        spread[window] = cell(c, mid, rowNearest(c, 1300.0));
    }
    // Hamming's far side lobes stay high; Blackman-Harris's lie lowest.
    EXPECT_LT(spread["hann"], spread["hamming"]);
    EXPECT_LT(spread["blackman-harris"], spread["hann"]);
}

// What the file views take and the live view refuses, and bad values.
TEST_F(RenderFileViews, OptionsOfTheFileViews) {
    make("sox -n -r 48000 -b 16 t.wav synth 2 sine 440 vol 0.5");
    struct Case {
        std::string args;
        int code;
        std::string says;  // on standard error, for a refusal
    } cases[] = {
        {"--overview --view spectrogram --fft 256 --csv o.csv t.wav", 0, ""},
        {"--overview --fft 32768 --csv o.csv t.wav", 0, ""},
        {"--view spectrogram --fft 512 --hop 128 --csv o.csv t.wav", 0, ""},
        {"--fft 32768 --csv o.csv t.wav", 0, ""},
        {"--live --fft 32768 --csv o.csv t.wav", 2, "the live view"},
        {"--overview --fft 3000 --csv o.csv t.wav", 2, "power of two"},
        {"--overview --fft 65536 --csv o.csv t.wav", 2, "power of two"},
        {"--overview --fft 1024 --hop 2048 --csv o.csv t.wav", 2, "--hop"},
        {"--hop 512 --csv o.csv t.wav", 0, ""},
        {"--live --hop 512 --csv o.csv t.wav", 2, "not to the live waterfall"},
        {"--live --window hann --csv o.csv t.wav", 2, "not to the live waterfall"},
        {"--overview --window kaiser --csv o.csv t.wav", 2, "hann, hamming or blackman-harris"},
        {"--overview --view spectrogram --colors rainbow --csv o.csv t.wav", 2, "inferno or plugin"},
        {"--overview --freq-scale linear --csv o.csv t.wav", 2, "--freq-scale"},
        {"--overview --range 50 --zmin -60 --csv o.csv t.wav", 2, "--range"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        const ToolRun r = tool(k.args);
        EXPECT_EQ(r.code, k.code) << r.err;
        if (!k.says.empty()) {
            EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        }
    }
    // Without --fft a file view's frame lasts about 85 ms at any rate; the
    // live view keeps the plug-in's 4096.
    struct Rate {
        int rate;
        std::string view;
        int fft;
    } rates[] = {{8000, "--overview", 512},         {22050, "--view spectrogram", 2048}, {44100, "--overview", 4096},
                 {48000, "--view spectrogram", 4096}, {96000, "--overview", 8192},         {22050, "", 2048},
                 {22050, "--live", 4096}};
    for (const Rate& k : rates) {
        SCOPED_TRACE(std::to_string(k.rate) + " " + k.view);
        make("sox -n -r " + std::to_string(k.rate) + " -b 16 r.wav synth 2 sine 440 vol 0.5");
        ASSERT_EQ(tool(k.view + " --json r.json r.wav").code, 0);
        EXPECT_EQ(jsonNumber(slurp(path("r.json")), "fft_length"), k.fft);
    }
    ASSERT_EQ(tool("--overview --fft 1024 --json r.json r.wav").code, 0);
    EXPECT_EQ(jsonNumber(slurp(path("r.json")), "fft_length"), 1024);
    const ToolRun tooLong = tool("--overview --hop 4000 --csv o.csv r.wav");  // 2048 at 22.05 kHz
    EXPECT_EQ(tooLong.code, 2);
    EXPECT_NE(tooLong.err.find("--hop 4000"), std::string::npos) << tooLong.err;

    // --hop is taken as given, and frames are centred every hop from the
    // first sample to the last.
    ASSERT_EQ(tool("--overview --view spectrogram --fft 512 --hop 128 --json h.json t.wav").code, 0);
    const std::string json = slurp(path("h.json"));
    EXPECT_EQ(jsonNumber(json, "hop"), 128);
    EXPECT_EQ(jsonNumber(json, "frames"), 96000 / 128);
}
