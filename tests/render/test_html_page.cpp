// The page tamrisk-render --html writes, as text: what a name can put into
// it, and how the grid goes in. (tests/browser opens such pages in a real
// browser.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/ParamTable.h"
#include "graph3d/ColorMap.h"
#include "graph3d/Graph3D.h"
#include "graph3d/ViewConstants.h"
#include "programs/tamrisk-render/HtmlPage.h"

namespace {

using render::Grid;
using render::PageInfo;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct EscapeCase {
    const char* text;
    const char* html;
    const char* json;
};

TEST(HtmlPageEscaping, NamesBecomeTextInMarkupAndInScript) {
    const EscapeCase cases[] = {
        {"song.flac", "song.flac", "\"song.flac\""},
        {"</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
         "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
        {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "\"a\\\"b'c\\u0026d\""},
        {"back\\slash", "back\\slash", "\"back\\\\slash\""},
        {"tab\tnew\nline", "tab\tnew\nline", "\"tab\\u0009new\\u000aline\""},
        // U+2028 ends a line in older script parsers; é stays as it is.
        {"caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \\u2028\""},
        // Bytes that are no UTF-8 (Latin-1, an overlong slash, a lone
        // continuation, a surrogate) become U+FFFD.
        {"caf\xE9", "caf\xEF\xBF\xBD", "\"caf\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"x\x80y", "x\xEF\xBF\xBDy", "\"x\xEF\xBF\xBDy\""},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(render::htmlEscape(c.text), c.html) << c.text;
        EXPECT_EQ(render::scriptJsonString(c.text), c.json) << c.text;
    }
}

Grid smallGrid() {
    Grid g;
    g.rows = 2;
    g.cols = 3;
    g.values = {-20.04, -90.0, -200.0, 0.05, NAN, -3276.9};
    g.ages = {0.0, 0.1};
    g.times = {1.1, 1.0};
    g.starts = {1.0, 0.9};
    g.freqs = {0.0, 100.0, 200.0};
    g.rowsWithData = 2;
    return g;
}

TEST(HtmlPage, AHostileNameEndsNoElementOfThePage) {
    PageInfo info;
    info.name = "x'\"</script><script>alert(1)</script><!--";
    info.rate = 48000;
    info.channels = 2;
    info.seconds = 1.1;
    const std::string page = render::htmlPage(smallGrid(), info);
    // The page's own three scripts (the grid, three.js, its script), each
    // opened and closed once; the name nowhere as markup.
    EXPECT_EQ(occurrences(page, "<script"), 3u);
    EXPECT_EQ(occurrences(page, "</script>"), 3u);
    EXPECT_EQ(occurrences(page, "<!--"), 0u);
    EXPECT_NE(page.find("<title>x&#39;&quot;&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;!-- \xE2\x80\x94 "
                        "48000 Hz, 2 channels, 1.100 s</title>"),
              std::string::npos);
    EXPECT_NE(page.find("\"name\":\"x'\\\"\\u003c/script\\u003e"), std::string::npos);
}

// The levels as the page decodes them: little-endian int16 tenths of a dB
// in base64, not a number as -32768, beyond the int16 range clamped.
TEST(HtmlPage, LevelsGoInAsTenthsOfADecibel) {
    const std::string page = render::htmlPage(smallGrid(), PageInfo{});
    const std::string key = "\"levels\":\"";
    const size_t at = page.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::string b64 = page.substr(at + key.size(), page.find('"', at + key.size()) - at - key.size());
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (size_t i = 0; i + 3 < b64.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = b64[i + k];
            pad += c == '=';
            v = v << 6 | (c == '=' ? 0 : static_cast<uint32_t>(alphabet.find(c)));
        }
        bytes += static_cast<char>(v >> 16);
        if (pad < 2) bytes += static_cast<char>(v >> 8 & 255);
        if (pad < 1) bytes += static_cast<char>(v & 255);
    }
    ASSERT_EQ(bytes.size(), 12u);
    const int expected[] = {-200, -900, -2000, 1, -32768, -32767};
    for (int i = 0; i < 6; ++i) {
        const int16_t q = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
        EXPECT_EQ(q, expected[i]) << "level " << i;
    }
    // The script reads the marker from the page, not from a copy of its own.
    const std::string marker = "\"noLevel\":";
    const size_t m = page.find(marker);
    ASSERT_NE(m, std::string::npos);
    EXPECT_EQ(std::atoi(page.c_str() + m + marker.size()), expected[4]);
}

// The page's pyramid: finer levels only while they show finer frames,
// and never more than the budget, whatever the length.
TEST(HtmlPage, APyramidGrowsWithTheFileUpToItsBudget) {
    struct Case {
        double seconds;
        int32_t rate, fft, levels;
    };
    const Case cases[] = {
        {10, 48000, 4096, 1},     // 469 quarter frames: the base holds them all
        {20, 48000, 4096, 1},     // 938
        {30, 48000, 4096, 2},     // 1406: one finer level
        {60, 16000, 1024, 3},     // 3750
        {3600, 48000, 4096, 3},   // far more than the budget allows
        {10800, 48000, 4096, 3},
        {-1, 48000, 4096, 3},     // a stream of unknown length
    };
    for (const Case& c : cases) EXPECT_EQ(render::pyramidLevels(c.seconds, c.rate, c.fft), c.levels) << c.seconds << " s";
}

// Three hours at full resolution: the whole page within 8 MB, three.js
// and all.
TEST(HtmlPage, AThreeHourPageStaysWithinEightMegabytes) {
    render::Pyramid p;
    p.start = 0;
    p.end = 10800;
    p.fft = 4096;
    p.hop = 1024;
    for (int32_t r = 0; r <= render::kPageRows; ++r) p.edges.push_back(20.0 * std::pow(1200.0, static_cast<double>(r) / render::kPageRows));
    const int32_t levels = render::pyramidLevels(10800, 48000, 4096);
    for (int32_t k = 0; k < levels; ++k) {
        render::PyramidLevel l;
        l.columns = render::kPageBaseColumns << k;
        l.values.assign(static_cast<size_t>(l.columns) * render::kPageRows, -123.4);
        p.levels.push_back(std::move(l));
    }
    PageInfo info;
    info.name = "three-hours.flac";
    info.rate = 48000;
    info.channels = 2;
    info.seconds = 10800;
    Grid none;
    none.fileTime = true;
    const std::string page = render::htmlPage(none, info, &p);
    EXPECT_LE(page.size(), 8u * 1000 * 1000);
    EXPECT_EQ(occurrences(page, "{\"columns\":"), static_cast<size_t>(levels));
    EXPECT_NE(page.find("{\"columns\":4096,"), std::string::npos);
}

// The numbers of a JSON value that starts at `at`: one number, or every
// number of a (nested) array, in order.
std::vector<double> numbersAt(const std::string& text, size_t at) {
    std::vector<double> out;
    int depth = 0;
    do {
        const char c = text[at];
        if (c == '[') {
            ++depth, ++at;
        } else if (c == ']') {
            --depth, ++at;
        } else if (c == ',' || c == ' ') {
            ++at;
        } else {
            char* end = nullptr;
            out.push_back(std::strtod(text.c_str() + at, &end));
            if (end == text.c_str() + at) return {};  // not a number: no list
            at = static_cast<size_t>(end - text.c_str());
        }
    } while (depth > 0 && at < text.size());
    return out;
}

// A member of the page's "graph" object.
std::vector<double> graphFact(const std::string& page, const std::string& name) {
    const size_t graph = page.find("\"graph\":{");
    if (graph == std::string::npos) return {};
    const std::string key = "\"" + name + "\":";
    const size_t at = page.find(key, graph);
    if (at == std::string::npos) return {};
    return numbersAt(page, at + key.size());
}

// The page's script draws and turns by the graph's own numbers: what the
// page carries is what the graph (and the parameter table) hold, entry
// for entry, so that a change there reaches the page.
TEST(HtmlPage, CarriesTheGraphsOwnNumbers) {
    const std::string page = render::htmlPage(smallGrid(), PageInfo{});
    tamrisk::ColorMap map;
    map.buildColorMap(tamrisk::kColorMapSize);
    const std::vector<double> colors = graphFact(page, "colorMap");
    ASSERT_EQ(colors.size(), static_cast<size_t>(3 * map.count));
    for (int32_t i = 0; i < map.count; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(static_cast<float>(colors[static_cast<size_t>(3 * i + k)]), map.colorMapEntry(i)[k]) << "entry " << i << "." << k;

    const struct {
        const char* name;
        double value;
    } facts[] = {
        {"topViewSnap", tamrisk::kTopViewSnap},
        {"zoomMin", tamrisk::kZoomMin},
        {"zoomMax", tamrisk::kZoomMax},
        {"zoomStep", tamrisk::kZoomStep},
        {"dragTurnAcrossWidth", tamrisk::kDragTurnAcrossWidth},
        {"dragTurnAcrossHeight", tamrisk::kDragTurnAcrossHeight},
        {"halfFieldOfView", tamrisk::kHalfFieldOfView},
        {"nearPlaneFactor", tamrisk::kNearPlaneFactor},
        {"farPlaneFactor", tamrisk::kFarPlaneFactor},
        {"levelBottom", tamrisk::kLevelBottom},
        {"levelTop", tamrisk::kLevelTop},
        {"levelStep", tamrisk::kLevelStep},
        {"mostLevelTicks", tamrisk::kMostLevelTicks},
    };
    for (const auto& f : facts) {
        const std::vector<double> v = graphFact(page, f.name);
        ASSERT_EQ(v.size(), 1u) << f.name;
        EXPECT_EQ(v[0], f.value) << f.name;
    }
    const std::vector<double> frequencyTicks(std::begin(tamrisk::kFrequencyTicks), std::end(tamrisk::kFrequencyTicks));
    EXPECT_EQ(graphFact(page, "frequencyTicks"), frequencyTicks);
}

// The live view's time ticks, one a second from 0 up to the range's end,
// as the graph places them; a file's page works out its own.
TEST(HtmlPage, CarriesTheLiveViewsTimeTicks) {
    PageInfo info;
    info.timeMax = 5;
    EXPECT_EQ(graphFact(render::htmlPage(smallGrid(), info), "timeTicks"), (std::vector<double>{0, 1, 2, 3, 4}));
    info.timeMax = 2.5;
    EXPECT_EQ(graphFact(render::htmlPage(smallGrid(), info), "timeTicks"), (std::vector<double>{0, 1, 2}));
    Grid file = smallGrid();
    file.fileTime = true;
    info.timeMax = 3600;
    EXPECT_EQ(graphFact(render::htmlPage(file, info), "timeTicks"), std::vector<double>{});
}

}  // namespace
