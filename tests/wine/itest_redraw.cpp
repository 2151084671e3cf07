// A shown dialog whose picture does not change: its timer keeps asking for
// redraws, and they draw nothing; a paint the window system asks for (the
// window uncovered) puts the picture back into the window's pixels; a new
// spectrum is drawn at the next tick.
#include <vector>

#include "host/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"

namespace {

using tamrisk::Graph3D;

class RedrawTest : public itest::HostTest {};

// The graph's counts of what its frames did, read from the record (this
// program does not link the graph's code).
struct Counts {
    uint32_t drawn, kept, presented;
};
Counts countsOf(const Graph3D& g) { return {g.framesDrawn.load(), g.framesKept.load(), g.framesPresented.load()}; }

// The window's own pixels, as GDI holds them, at a point of its client area.
COLORREF windowPixel(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
}

TEST_F(RedrawTest, AnIdleDialogKeepsItsPictureAndAnUncoveredWindowGetsItBack) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    Graph3D* graph = itest::graphOf(effect);
    HWND dialog = static_cast<HWND>(fx.getWindow());
    HWND window = itest::waitForGraphWindow(dialog, graph);
    ASSERT_NE(nullptr, window);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    fx.start();
    // The first frames: the window shown, the history filled at start.
    ASSERT_TRUE(itest::pumpUntil([&] { return graph->framesDrawn.load() >= 1; }, 5000));
    host::pumpMessages(500);

    const Counts before = countsOf(*graph);
    host::pumpMessages(1500);
    const Counts idle = countsOf(*graph);
    EXPECT_EQ(idle.drawn, before.drawn) << "an unchanged picture was drawn again";
    EXPECT_GE(idle.kept - before.kept, 8u) << "the timer's redraw requests stopped";

    // Covered and uncovered: the window's pixels are lost, and the window
    // system asks for them.
    RECT client{};
    GetClientRect(window, &client);
    const int cx = client.right / 2, cy = client.bottom / 2;
    const COLORREF shown = windowPixel(window, 3, 3);
    {
        HDC dc = GetDC(window);
        HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
        FillRect(dc, &client, magenta);
        DeleteObject(magenta);
        ReleaseDC(window, dc);
    }
    ASSERT_EQ(windowPixel(window, cx, cy), RGB(255, 0, 255));
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE);
    const Counts restored = countsOf(*graph);
    ASSERT_TRUE(itest::pumpUntil(
        [&] {
            const Counts now = countsOf(*graph);
            return now.presented + now.drawn > restored.presented + restored.drawn;
        },
        3000));
    host::pumpMessages(100);
    EXPECT_NE(windowPixel(window, cx, cy), RGB(255, 0, 255)) << "the uncovered window stayed blank";
    EXPECT_EQ(windowPixel(window, 3, 3), shown);
    // Under Wine the kept frame is copied again rather than drawn.
    EXPECT_EQ(countsOf(*graph).drawn, restored.drawn);

    // A new spectrum is on the picture at the next tick.
    // Two frames of 4096 samples of a 1 kHz square wave, in the host's
    // blocks of 512.
    std::vector<double> in(512), out(512);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 48 < 24 ? 1.0 : -1.0) * 8000.0;
    host::PinBuffer input{in.data(), {}, static_cast<int32_t>(in.size())};
    host::PinBuffer output{out.data(), {}, static_cast<int32_t>(out.size())};
    host::PinBuffer* ins[1] = {&input};
    host::PinBuffer* outs[1] = {&output};
    const uint32_t drawnBefore = graph->framesDrawn.load();
    for (int b = 0; b < 16; ++b) fx.processBlock(ins, outs);
    EXPECT_TRUE(itest::pumpUntil([&] { return graph->framesDrawn.load() > drawnBefore; }, 1000))
        << "a new spectrum was not drawn";

    fx.stop();
    itest::library().unloadEffect(effect);
}

}  // namespace
