// tamrisk-render --html as a command: which page each run writes and where.
// (What the page shows, and how it turns, is tested in a real browser:
// tests/browser.)
#include "tests/render/RenderToolSupport.h"

namespace {

using namespace rendertest;

class RenderHtml : public ToolTest {
protected:
    // The grid's facts the page carries, from its JSON.
    static bool says(const std::string& page, const std::string& fact) { return page.find(fact) != std::string::npos; }
};

TEST_F(RenderHtml, ThePageShowsTheWholeFileUnlessAMomentIsAsked) {
    ASSERT_EQ(sh("sox -n -r 44100 -c 2 song.flac synth 12 sine 1000 gain -20").code, 0);
    struct Case {
        const char* args;
        bool overview;
        int rows;  // the CSV's time rows; 0: any number
    };
    // An overview's grid has 1000 time rows unless --rows says otherwise;
    // the live view's is the history (5 s of the plug-in's frames). A
    // file's page carries its own pyramid instead: 12 s at 44.1 kHz with
    // frames of 4096 samples give 517 quarter frames, one level of 1024
    // columns (finer ones would repeat frames); the live view's page the
    // history, as the CSV.
    const Case cases[] = {
        {"song.flac --html p.html", true, 1000},
        {"song.flac --html p.html --rows 20", true, 20},
        {"song.flac --html p.html --at 8", false, 0},
        {"song.flac --html p.html --overview --view spectrogram", true, 0},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(std::string(c.args) + " --csv p.csv");
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.err;
        const std::string page = slurp(path("p.html"));
        EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << c.args;
        EXPECT_TRUE(says(page, c.overview ? "\"overview\":true" : "\"overview\":false")) << c.args;
        const std::string csv = slurp(path("p.csv"));
        const int csvRows = static_cast<int>(std::count(csv.begin(), csv.end(), '\n')) - 1;
        if (c.rows) {
            EXPECT_EQ(csvRows, c.rows) << c.args;
        }
        if (c.overview) {
            EXPECT_TRUE(says(page, "\"pyramid\":{\"start\":0,\"end\":12,\"fft\":4096,")) << c.args;
            EXPECT_TRUE(says(page, "\"levels\":[{\"columns\":1024,\"levels\":\"")) << c.args;
            EXPECT_FALSE(says(page, "{\"columns\":2048")) << c.args;
        } else {
            EXPECT_TRUE(says(page, "\"rows\":" + std::to_string(csvRows) + ",")) << c.args << ": " << csvRows << " rows";
            EXPECT_FALSE(says(page, "\"pyramid\"")) << c.args;
        }
        EXPECT_TRUE(says(page, "<title>song.flac \xE2\x80\x94 44100 Hz, 2 channels, 12.000 s</title>")) << c.args;
        EXPECT_EQ(says(page, "\"spectrogram\":true"), std::string(c.args).find("spectrogram") != std::string::npos);
    }
}

TEST_F(RenderHtml, PagesOfABatchAndOnStandardOutput) {
    ASSERT_EQ(sh("mkdir -p album && sox -n -r 48000 -c 1 album/one.flac synth 6 sine 440 gain -6 && "
                 "sox -n -r 44100 -c 1 two.wav synth 6 sine 3000 gain -6").code, 0);
    ToolRun r = tool("--out-dir pages --html --png album two.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listDir(path("pages")), (std::vector<std::string>{"one.html", "one.png", "two.html", "two.png"}));
    EXPECT_TRUE(says(slurp(path("pages/one.html")), "<h1><span class=\"name\">album/one.flac</span>"));
    EXPECT_NE(tool("--out-dir pages --html=x.html two.wav").code, 0) << "a batch names its pages itself";

    r = tool("two.wav --html - > out.html");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(says(slurp(path("out.html")), "<title>two.wav \xE2\x80\x94 44100 Hz, 1 channel, 6.000 s</title>"));
    EXPECT_EQ(tool("two.wav --html - --csv -").code, 2) << "one output at most on standard output";

    // A stream of unknown length: its page's pyramid is cut to what its
    // frames fill, 6 s of 44.1 kHz in one level of 1024 columns (258 frames
    // of a quarter frame's hop), not the three levels a long one gets.
    r = sh("sox two.wav -t wav - 2>/dev/null | timeout 120 " + kTool + " - --html stream.html");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string stream = slurp(path("stream.html"));
    EXPECT_TRUE(says(stream, "\"levels\":[{\"columns\":1024,")) << "one level";
    EXPECT_FALSE(says(stream, "{\"columns\":2048,")) << "no finer level than the frames";
}

TEST_F(RenderHtml, APageThatCannotBeWrittenIsReportedBeforeTheWork) {
    ASSERT_EQ(sh("sox -n -r 44100 -c 1 two.wav synth 6 sine 3000 gain -6 && mkdir dir").code, 0);
    const ToolRun r = tool("two.wav --html no/such/dir/p.html --png p.png");
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_FALSE(exists(path("p.png"))) << "nothing written when one output fails";
    EXPECT_EQ(tool("two.wav --html dir").code, 4);
}

}  // namespace
