// A shown dialog whose picture does not change: its timer keeps asking for
// redraws, and they draw nothing; a paint the window system asks for (the
// window uncovered) puts the picture back into the window's pixels, also
// when a redraw request comes first; a new spectrum is drawn at the next
// tick.
#include <atomic>
#include <cstdint>
#include <vector>

#include "hostkit/EffectProxy.h"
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

// The client area's pixels as the window holds them, 0xRRGGBB, row by row.
std::vector<uint32_t> windowPixels(HWND window, int w, int h) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, w, h, dc, 0, 0, SRCCOPY);
        GdiFlush();
        const auto* p = static_cast<const uint32_t*>(bits);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = p[i] & 0xFFFFFFu;
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return pixels;
}

// Sent to the graph window through a subclass, so that it runs on the render
// thread inside its message loop: the left half of the window loses its
// pixels (magenta) and waits for the window system's paint, and a redraw
// request is queued ahead of that paint (a thread takes posted messages
// before paints), as when the dialog's timer ticks while part of the
// window is being uncovered.
constexpr UINT kUncoverLeftHalf = WM_APP + 0x79;
WNDPROC gGraphProc = nullptr;
std::atomic<int> gUncovered{0};

LRESULT CALLBACK uncoveringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kUncoverLeftHalf) {
        RECT half{};
        GetClientRect(window, &half);
        half.right /= 2;
        HDC dc = GetDC(window);
        HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
        FillRect(dc, &half, magenta);
        DeleteObject(magenta);
        ReleaseDC(window, dc);
        InvalidateRect(window, &half, FALSE);
        PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        ++gUncovered;
        return 0;
    }
    return CallWindowProcA(gGraphProc, window, message, wParam, lParam);
}

// A redraw request that finds part of the window waiting for the window
// system's paint paints that part: the picture is unchanged, so a request
// on its own would keep it, but the uncovered half must get the picture
// back, not stay as it was left.
TEST_F(RedrawTest, ARequestAheadOfAPendingPaintPaintsTheUncoveredPart) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    Graph3D* graph = itest::graphOf(effect);
    HWND window = itest::shownGraphWindow(fx, graph);
    ASSERT_NE(nullptr, window);
    fx.start();
    ASSERT_TRUE(itest::pumpUntil([&] { return graph->framesDrawn.load() >= 1; }, 5000));
    // Idle: the timer's requests keep the picture.
    const uint32_t keptBefore = graph->framesKept.load();
    ASSERT_TRUE(itest::pumpUntil([&] { return graph->framesKept.load() >= keptBefore + 3; }, 5000));

    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    ASSERT_GT(w, 16);
    ASSERT_GT(h, 16);
    const std::vector<uint32_t> shown = windowPixels(window, w, h);
    // The picture has something on it besides one colour.
    size_t notBackground = 0;
    for (uint32_t p : shown) notBackground += p != shown[0];
    ASSERT_GT(notBackground, shown.size() / 50);

    gGraphProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(uncoveringProc)));
    ASSERT_NE(nullptr, gGraphProc);
    const int uncovered = gUncovered.load();
    PostMessageA(window, kUncoverLeftHalf, 0, 0);
    ASSERT_TRUE(itest::pumpUntil([&] { return gUncovered.load() > uncovered; }, 3000));
    // The request and the paint, then a few timer ticks.
    auto magentaLeft = [&] {
        const std::vector<uint32_t> now = windowPixels(window, w, h);
        size_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x) n += now[static_cast<size_t>(y) * w + x] == 0xFF00FFu;
        return n;
    };
    itest::pumpUntil([&] { return magentaLeft() == 0; }, 3000);
    host::pumpMessages(300);
    EXPECT_EQ(magentaLeft(), 0u) << "the uncovered half kept what was left there";
    const std::vector<uint32_t> after = windowPixels(window, w, h);
    size_t differ = 0;
    for (size_t i = 0; i < after.size(); ++i) differ += after[i] != shown[i];
    EXPECT_EQ(differ, 0u) << "the window does not show the picture it showed";

    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gGraphProc));
    fx.stop();
    itest::library().unloadEffect(effect);
}

TEST_F(RedrawTest, AnIdleDialogKeepsItsPictureAndAnUncoveredWindowGetsItBack) {
    void* effect = load();
    ASSERT_NE(nullptr, effect);
    host::EffectProxy fx(effect);
    Graph3D* graph = itest::graphOf(effect);
    HWND window = itest::shownGraphWindow(fx, graph);
    ASSERT_NE(nullptr, window);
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
