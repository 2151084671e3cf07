// tamrisk-render shows every channel: the whole input's flat spectrogram
// draws a panel per channel, named as the file names its speakers, and its
// CSV and JSON say which channel each level is of; --channels mix and the
// live view and waterfalls keep the mean, and say so. Inputs made by sox.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <map>

using namespace rendertest;

namespace {

class RenderChannels : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        requirePrograms("sox");
    }
};

// A file view's CSV with a channel column: per channel name, its grid.
struct PanelCsv {
    std::vector<double> freqs;
    std::vector<std::string> order;                              // names as they come
    std::map<std::string, std::vector<std::vector<double>>> rows;  // time, then a level per row
};

PanelCsv readPanels(const std::string& file) {
    PanelCsv c;
    std::stringstream in(slurp(file));
    std::string line, cell;
    std::getline(in, line);
    std::stringstream head(line);
    std::getline(head, cell, ',');
    EXPECT_EQ(cell, "channel");
    std::getline(head, cell, ',');
    EXPECT_EQ(cell, "time_s");
    while (std::getline(head, cell, ',')) c.freqs.push_back(std::stod(cell));
    while (std::getline(in, line)) {
        std::stringstream ls(line);
        std::string name;
        std::getline(ls, name, ',');
        if (c.rows.find(name) == c.rows.end()) c.order.push_back(name);
        std::vector<double> row;
        while (std::getline(ls, cell, ',')) row.push_back(std::stod(cell));
        c.rows[name].push_back(row);
    }
    return c;
}

size_t rowNearest(const std::vector<double>& freqs, double hz) {
    size_t best = 0;
    for (size_t j = 0; j < freqs.size(); ++j)
        if (std::fabs(std::log(freqs[j] / hz)) < std::fabs(std::log(freqs[best] / hz))) best = j;
    return best;
}

// A channel's level at `hz` in the middle of the file, and its loudest
// level anywhere in its middle column.
double levelAt(const PanelCsv& c, const std::string& name, double hz) {
    const auto& rows = c.rows.at(name);
    return rows.at(rows.size() / 2).at(rowNearest(c.freqs, hz) + 1);
}
double loudestOf(const PanelCsv& c, const std::string& name) {
    const auto& row = c.rows.at(name).at(c.rows.at(name).size() / 2);
    return *std::max_element(row.begin() + 1, row.end());
}

// Bright (label) pixels in the picture's top left corner, where a caption
// stands.
int captionInk(const Picture& p) {
    int ink = 0;
    for (int y = 0; y < std::min(p.h, 20); ++y)
        for (int x = 0; x < std::min(p.w, 160); ++x)
            if (p.at(x, y)[0] > 150 && p.at(x, y)[1] > 150 && p.at(x, y)[2] > 150) ++ink;
    return ink;
}

}  // namespace

// A -20 dBFS tone in one channel, an anti-phase pair, and a 5.1 file with a
// tone of its own in each channel: each reads -20 dBFS in its own panel
// and nothing in the others; the mean would read -26, silence and -35.6.
TEST_F(RenderChannels, EachChannelReadsItsOwnLevelInItsOwnPanel) {
    const double tones[6] = {300, 600, 1200, 2400, 4800, 9600};
    std::string six;
    for (double hz : tones) {
        const std::string name = "t" + std::to_string(static_cast<int>(hz)) + ".wav";
        make("sox -n -r 48000 -b 24 " + name + " synth 2 sine " + std::to_string(hz) + " vol 0.1");
        six += " " + name;
    }
    make("sox -n -r 48000 -b 24 quiet.wav synth 2 sine 1200 vol 0 && sox -M t1200.wav quiet.wav left.wav && "
         "sox -M t1200.wav -v -1 t1200.wav antiphase.wav && sox -M" + six + " six.wav && "
         "sox -M t300.wav t600.wav -b 16 plain.wav");
    struct Case {
        std::string file;
        std::vector<std::string> names;
        std::vector<double> hz;  // each channel's tone; 0: none
    } cases[] = {
        {"left.wav", {"L", "R"}, {1200, 0}},
        {"antiphase.wav", {"L", "R"}, {1200, 1200}},
        {"six.wav", {"L", "R", "C", "LFE", "Ls", "Rs"}, {300, 600, 1200, 2400, 4800, 9600}},
        {"plain.wav", {"1", "2"}, {300, 600}},  // a plain WAV names no speakers
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const ToolRun r = tool("--png p.png --csv p.csv --json p.json " + k.file);
        ASSERT_EQ(r.code, 0) << r.err;
        const PanelCsv c = readPanels(path("p.csv"));
        ASSERT_EQ(c.order, k.names);
        for (size_t ch = 0; ch < k.names.size(); ++ch) {
            SCOPED_TRACE(k.names[ch]);
            if (k.hz[ch] > 0) {
                EXPECT_NEAR(levelAt(c, k.names[ch], k.hz[ch]), -20.0, 1.0);
                EXPECT_NEAR(loudestOf(c, k.names[ch]), -20.0, 1.0);
            } else {
                EXPECT_LT(loudestOf(c, k.names[ch]), -100.0);
            }
            // The other channels' tones are not in this panel.
            for (size_t other = 0; other < k.names.size(); ++other) {
                if (k.hz[other] > 0 && k.hz[other] != k.hz[ch]) {
                    EXPECT_LT(levelAt(c, k.names[ch], k.hz[other]), -90.0) << k.hz[other];
                }
            }
        }
        // The JSON names the channels, the panels' plots and the channel
        // of the loudest cell; the picture stacks a panel per channel.
        const std::string json = slurp(path("p.json"));
        EXPECT_NE(json.find("\"channel\": \"each\""), std::string::npos) << json;
        std::string names = "\"channel_names\": [";
        for (size_t ch = 0; ch < k.names.size(); ++ch) names += (ch ? ", \"" : "\"") + k.names[ch] + "\"";
        EXPECT_NE(json.find(names + "]"), std::string::npos) << json;
        const size_t loudest = json.find("\"loudest\": {");
        ASSERT_NE(loudest, std::string::npos);
        const std::string cellText = json.substr(loudest, json.find('}', loudest) - loudest);
        std::string loudestName;
        double loudestLevel = -1e300;
        for (const std::string& name : k.names)
            for (const auto& row : c.rows.at(name))
                for (size_t j = 1; j < row.size(); ++j)
                    if (row[j] > loudestLevel) loudestLevel = row[j], loudestName = name;
        EXPECT_NE(cellText.find("\"channel\": \"" + loudestName + "\""), std::string::npos) << cellText;
        EXPECT_NEAR(jsonNumber(json, "level_dbfs"), loudestLevel, 1e-9);
        const Picture p = loadPng(path("p.png"));
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.w, 579);
        EXPECT_GE(p.h, static_cast<int>(k.names.size()) * 160);
        // Each panel's plot shows its own tone: the brightest pixel row of
        // the plot's middle column lies at the tone's height.
        size_t at = json.find("\"panels_px\": [");
        ASSERT_NE(at, std::string::npos);
        for (size_t ch = 0; ch < k.names.size(); ++ch) {
            at = json.find("{\"channel\": ", at + 1);
            ASSERT_NE(at, std::string::npos);
            int left = 0, top = 0, width = 0, height = 0;
            char name[16] = {};
            ASSERT_EQ(std::sscanf(json.c_str() + at,
                                  "{\"channel\": \"%15[^\"]\", \"left\": %d, \"top\": %d, \"width\": %d, \"height\": %d",
                                  name, &left, &top, &width, &height),
                      5);
            EXPECT_EQ(name, k.names[ch]);
            int brightest = top, sum = -1;
            for (int y = top; y < top + height; ++y) {
                const unsigned char* q = p.at(left + width / 2, y);
                if (q[0] + q[1] + q[2] > sum) sum = q[0] + q[1] + q[2], brightest = y;
            }
            if (k.hz[ch] > 0) {
                const double up = std::log(k.hz[ch] / 20.0) / std::log(24000.0 / 20.0);
                EXPECT_NEAR(brightest, top + height - up * height, 3.0) << k.names[ch];
            } else {
                EXPECT_LT(sum, 3 * 40) << k.names[ch];  // dark: no tone
            }
        }
    }
}

// --channels mix and --channel N keep one grid (no channel column); the
// mean of an anti-phase pair is silence. The live view and the waterfalls
// show the mean and their pictures say so; a mono file's say nothing.
TEST_F(RenderChannels, TheMeanIsAskedForOrSaid) {
    make("sox -n -r 48000 -b 24 t.wav synth 2 sine 1200 vol 0.1 && sox -M t.wav -v -1 t.wav anti.wav && "
         "sox -n -r 48000 -b 24 z.wav synth 2 sine 1200 vol 0 && sox -M t.wav z.wav left.wav");
    struct Case {
        std::string args;
        double level;  // the loudest cell, dBFS
    } cases[] = {{"--channels mix anti.wav", -200}, {"--channel 2 anti.wav", -20},
                 {"--channels mix left.wav", -26}, {"--channel 2 left.wav", -200}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        const ToolRun r = tool("--csv m.csv --json m.json " + k.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Csv c = readCsv(path("m.csv"));
        EXPECT_EQ(c.timeName, "time_s");
        const double level = jsonNumber(slurp(path("m.json")), "level_dbfs");
        if (k.level < -100)
            EXPECT_LT(level, -100.0);
        else
            EXPECT_NEAR(level, k.level, 1.0);
    }
    EXPECT_EQ(tool("--channels both --csv m.csv left.wav").code, 2);

    for (const std::string view : {"--live", "--overview"}) {
        SCOPED_TRACE(view);
        ASSERT_EQ(tool(view + " --png stereo.png left.wav").code, 0);
        ASSERT_EQ(tool(view + " --png mono.png t.wav").code, 0);
        ASSERT_EQ(tool(view + " --channel 1 --png one.png left.wav").code, 0);
        const Picture stereo = loadPng(path("stereo.png")), mono = loadPng(path("mono.png"));
        const Picture one = loadPng(path("one.png"));
        ASSERT_TRUE(stereo.ok() && mono.ok() && one.ok());
        EXPECT_GT(captionInk(stereo), 30);
        EXPECT_EQ(captionInk(mono), 0);
        EXPECT_EQ(captionInk(one), 0);
    }
}
