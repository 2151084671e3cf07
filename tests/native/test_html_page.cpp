// The page tamrisk-render --html writes, as text: what a name can put into
// it, and how the grid goes in. (tests/browser opens such pages in a real
// browser.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/render/HtmlPage.h"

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

}  // namespace
