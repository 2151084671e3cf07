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

}  // namespace
