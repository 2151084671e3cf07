// The PNG writer's deflate makes stb_image_write's stream bit for bit, and
// the writer around it stb's whole file, so that every picture the tool
// writes stays the same: compared here with stb's own on data that takes
// each of their paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "programs/tamrisk-render/PngDeflate.h"

namespace {

std::vector<unsigned char> stream(unsigned char* (*compress)(unsigned char*, int, int*, int), std::vector<unsigned char> data,
                                  int quality) {
    int length = -1;
    unsigned char* z = compress(data.data(), static_cast<int>(data.size()), &length, quality);
    EXPECT_NE(z, nullptr);
    if (!z) return {};
    std::vector<unsigned char> out(z, z + length);
    std::free(z);
    return out;
}

std::vector<unsigned char> noise(size_t n, uint32_t seed, int range) {
    std::vector<unsigned char> d(n);
    for (auto& b : d) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>((seed >> 16) % static_cast<uint32_t>(range));
    }
    return d;
}

// Rows of a picture as the PNG writer hands them over: a filter byte,
// then colour bands with some noise, and flat stretches (long matches,
// full chains).
std::vector<unsigned char> picture(int width, int height) {
    std::vector<unsigned char> d;
    const std::vector<unsigned char> grain = noise(static_cast<size_t>(width) * height * 3, 7, 6);
    for (int y = 0; y < height; ++y) {
        d.push_back(static_cast<unsigned char>(y % 5));
        for (int x = 0; x < width * 3; ++x) {
            const bool flat = x < width / 2 || y % 37 < 5;
            d.push_back(flat ? 20 : static_cast<unsigned char>((x / 7 + y) % 256 + grain[static_cast<size_t>(y) * width * 3 + x]));
        }
    }
    return d;
}

// Matches at just inside and just past the 32 KB window (a distance of
// 32767 is one, 32768 is not), and runs of exactly and beyond the longest
// match.
std::vector<unsigned char> windowEdges() {
    const std::vector<unsigned char> a = noise(300, 99, 256), b = noise(300, 98, 256);
    std::vector<unsigned char> d(40000);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 31 % 251);
    std::copy(a.begin(), a.end(), d.begin());
    std::copy(b.begin(), b.end(), d.begin() + 1000);
    std::copy(a.begin(), a.end(), d.begin() + 32768);
    std::copy(b.begin(), b.end(), d.begin() + 1000 + 32767);
    d.insert(d.end(), 258, 'a');
    d.push_back('b');
    d.insert(d.end(), 259, 'a');
    d.insert(d.end(), 3, 'a');
    return d;
}

TEST(PngDeflate, SameStreamAsStb) {
    struct Case {
        std::string name;
        std::vector<unsigned char> data;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {42}},
        {"four bytes", {1, 2, 3, 4}},
        {"a run", std::vector<unsigned char>(200000, 0)},
        {"incompressible (stored blocks)", noise(100000, 1, 256)},
        {"few symbols", noise(300000, 3, 4)},
        {"picture rows", picture(1200, 600)},
        {"window edges", windowEdges()},
    };
    for (const Case& c : cases) {
        for (int quality : {1, 5, 8, 12}) {
            SCOPED_TRACE(c.name + ", quality " + std::to_string(quality));
            const std::vector<unsigned char> ours = stream(render::pngDeflate, c.data, quality);
            const std::vector<unsigned char> stbs = stream(stbi_zlib_compress, c.data, quality);
            ASSERT_FALSE(stbs.empty());
            EXPECT_TRUE(ours == stbs) << "ours " << ours.size() << " bytes, stb's " << stbs.size();
        }
    }
}

// Pictures whose rows each pick another of the five filters, and ties
// between them (flat areas, where Sub, Up and Paeth all give zeros), at
// sizes down to one pixel; filtered on one thread and on several, whose
// blocks of rows meet at rows that look at the row above.
TEST(PngDeflate, SameFileAsStb) {
    struct Picture {
        std::string name;
        int width, height;
        std::vector<unsigned char> rgb;
    };
    std::vector<Picture> pictures;
    auto add = [&](const std::string& name, int w, int h, auto colour) {
        Picture p{name, w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) p.rgb[(static_cast<size_t>(y) * w + x) * 3 + k] = colour(x, y, k);
        pictures.push_back(p);
    };
    const std::vector<unsigned char> grain = noise(300 * 200 * 3, 11, 256);
    add("noise", 300, 200, [&](int x, int y, int k) { return grain[(static_cast<size_t>(y) * 300 + x) * 3 + k]; });
    add("flat", 64, 64, [](int, int, int k) { return static_cast<unsigned char>(40 * k + 7); });
    add("one pixel", 1, 1, [](int, int, int k) { return static_cast<unsigned char>(200 + k); });
    add("one column", 1, 9, [](int, int y, int k) { return static_cast<unsigned char>(y * 30 + k); });
    add("one row", 9, 1, [](int x, int, int k) { return static_cast<unsigned char>(x * 30 + k); });
    // Each band of rows favours another filter: vertical stripes (Up),
    // a horizontal ramp (Sub), a diagonal ramp (Average, Paeth), noise
    // (None), and rows repeated.
    add("bands", 257, 120, [&](int x, int y, int k) {
        switch (y / 24) {
        case 0: return static_cast<unsigned char>(x % 2 ? 250 : 3 + k);
        case 1: return static_cast<unsigned char>(x * 3 + k);
        case 2: return static_cast<unsigned char>((x + y) * 5 + k * 40);
        case 3: return grain[(static_cast<size_t>(y) * 300 + x) * 3 + k];
        default: return static_cast<unsigned char>((x / 16) * 20 + k);
        }
    });
    for (const Picture& p : pictures) {
        int length = 0;
        unsigned char* file = stbi_write_png_to_mem(p.rgb.data(), p.width * 3, p.width, p.height, 3, &length);
        ASSERT_NE(file, nullptr);
        const std::vector<uint8_t> stbs(file, file + length);
        STBIW_FREE(file);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(p.name + ", " + std::to_string(threads) + " thread(s)");
            const std::vector<uint8_t> ours = render::pngImage(p.rgb.data(), p.width, p.height, threads);
            EXPECT_TRUE(ours == stbs) << "ours " << ours.size() << " bytes, stb's " << stbs.size();
        }
    }
}

}  // namespace
