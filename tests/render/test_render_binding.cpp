// tamrisk-render bound eagerly, as distributions link programs (-z now) and
// as LD_BIND_NOW runs any program: its GL goes through entry points of its
// own that the load of OSMesa fills, so nothing waits for a lazy binding
// that eager binding would have resolved to address 0.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

#include <set>

using namespace rendertest;

namespace {

class RenderBinding : public ToolTest {};

// How many colours a picture holds: a context that drew nothing leaves one.
size_t colours(const Picture& p) {
    std::set<uint32_t> seen;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const unsigned char* c = p.at(x, y);
            seen.insert(static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2]);
        }
    return seen.size();
}

}  // namespace

TEST_F(RenderBinding, EveryPictureIsDrawnWithEagerBinding) {
    writeTone(path("tone.wav"), 1000.0, 0.3, 2.0);
    writeTone(path("again.wav"), 3000.0, 0.3, 2.0);
    struct Case {
        std::string args;
        std::string picture;  // empty: none expected
    } cases[] = {
        {"--version", ""},
        {"--help", ""},
        {"--at 1.5 --png live.png tone.wav", "live.png"},
        {"--overview --png overview.png tone.wav", "overview.png"},
        {"--overview --view spectrogram --png flat.png tone.wav", "flat.png"},
        // Two workers, each loading GL for its first picture.
        {"--out-dir out --jobs 2 --at 1.5 --png tone.wav again.wav", "out/again.png"},
    };
    for (const Case& c : cases) {
        const ToolRun r = sh("LD_BIND_NOW=1 timeout 120 " + kTool + " " + c.args);
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.err.substr(0, 2000);
        if (c.args == "--version") {
            EXPECT_NE(r.out.find(TAMRISK_VERSION), std::string::npos) << r.out;
        }
        if (c.args == "--help") {
            EXPECT_NE(r.out.find("--png"), std::string::npos) << r.out.substr(0, 500);
        }
        if (c.picture.empty()) continue;
        const Picture p = loadPng(path(c.picture));
        ASSERT_TRUE(p.ok()) << c.args;
        EXPECT_GE(colours(p), 64u) << c.args;
    }
    // The 3D pictures show the tone: the waterfall's loudest colour, red.
    for (const char* picture : {"live.png", "overview.png", "out/tone.png", "out/again.png"}) {
        double meanX = 0;
        EXPECT_GT(hotPixels(loadPng(path(picture)), meanX), 50) << picture;
    }
}

// The build links the tool for eager binding, so that every test of it runs
// it so, and leaves no GL function for the loader to bind: a weak one would
// be resolved to 0 before OSMesa is there.
TEST_F(RenderBinding, TheToolIsLinkedForEagerBindingWithNoGlLeftToBind) {
    const ToolRun flags = sh("readelf -d '" + kTool + "'");
    ASSERT_EQ(flags.code, 0) << flags.err;
    EXPECT_NE(flags.out.find("BIND_NOW"), std::string::npos) << flags.out;
    const ToolRun undefined = sh("nm -u '" + kTool + "' | awk '$2 ~ /^(gl|glu|OSMesa)[A-Z]/ { print $2 }'");
    ASSERT_EQ(undefined.code, 0) << undefined.err;
    EXPECT_EQ(undefined.out, "");
}
