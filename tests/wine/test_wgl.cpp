// The pixel format every GL context of the graph is made with, as asked of
// the driver and as Wine's driver answers it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Wgl_win32.h"

namespace {

// Double-buffered RGBA drawn to a window with OpenGL, 32 bits of colour and
// 32 of depth, no accumulation or stencil buffer; every other field zero.
TEST(GraphPixelFormat, AsksForDoubleBufferedRgbaWithThirtyTwoBitDepth) {
    PIXELFORMATDESCRIPTOR expected;
    std::memset(&expected, 0, sizeof expected);
    expected.nSize = 40;
    expected.nVersion = 1;
    expected.dwFlags = 0x25;  // PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER
    expected.iPixelType = PFD_TYPE_RGBA;
    expected.cColorBits = 32;
    expected.cDepthBits = 32;
    ASSERT_EQ(40u, sizeof(PIXELFORMATDESCRIPTOR));
    const PIXELFORMATDESCRIPTOR asked = tamrisk::wgl::graphPixelFormat();
    EXPECT_EQ(0, std::memcmp(&expected, &asked, sizeof asked))
        << "depth " << int(asked.cDepthBits) << ", colour " << int(asked.cColorBits) << ", flags 0x" << std::hex
        << asked.dwFlags;
}

// What the driver gives for it: a double-buffered RGBA format whose depth
// buffer resolves the waterfall's rows (no 16-bit depth).
TEST(GraphPixelFormat, DriverGivesADeepDoubleBufferedFormat) {
    HWND window = tamrisk::wgl::createHiddenWindow(GetModuleHandleA(nullptr), "TamriskWglTest", 64, 64);
    ASSERT_NE(nullptr, window);
    HDC dc = GetDC(window);
    ASSERT_NE(nullptr, dc);
    PIXELFORMATDESCRIPTOR chosen;
    std::memset(&chosen, 0, sizeof chosen);
    EXPECT_EQ(tamrisk::wgl::FormatResult::Set, tamrisk::wgl::setGraphPixelFormat(dc, &chosen));
    EXPECT_GE(chosen.cDepthBits, 24);
    EXPECT_GE(chosen.cColorBits, 24);
    EXPECT_EQ(PFD_TYPE_RGBA, chosen.iPixelType);
    EXPECT_NE(0u, chosen.dwFlags & PFD_DOUBLEBUFFER);
    EXPECT_NE(0u, chosen.dwFlags & PFD_SUPPORT_OPENGL);
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

}  // namespace
