// The offscreen context on Windows: WGL has no windowless context, so the
// context lives on a top-level window that is never shown. Its device
// context is handed out so that a headless graph can build its bitmap font
// lists and present its frames on it like a windowed one.
#include "platform/OffscreenGl.h"

#include <cstddef>
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <GL/gl.h>

#include "platform/Wgl_win32.h"

namespace tamrisk {

namespace {

const char kWindowClass[] = "TamriskOffscreenGl";

}  // namespace

OffscreenGl::OffscreenGl(int32_t width, int32_t height) : width_(width), height_(height) {
    if (width < 1 || height < 1) return;
    HWND window = wgl::createHiddenWindow(GetModuleHandleA(nullptr), kWindowClass, width, height);
    if (!window) return;
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR format;
    std::memset(&format, 0, sizeof format);
    HGLRC context =
        dc && wgl::setGraphPixelFormat(dc, &format) == wgl::FormatResult::Set ? wglCreateContext(dc) : nullptr;
    if (!context) {
        if (dc) ReleaseDC(window, dc);
        DestroyWindow(window);
        return;
    }
    deviceContext_ = dc;
    context_ = context;
    depthBits_ = format.cDepthBits;
}

OffscreenGl::~OffscreenGl() {
    if (!context_) return;
    HGLRC context = static_cast<HGLRC>(context_);
    // Unbind first: a context that is current on some thread cannot be
    // deleted.
    if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context);
    HDC dc = static_cast<HDC>(deviceContext_);
    // The window's own device context leads back to it.
    HWND window = WindowFromDC(dc);
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

bool OffscreenGl::makeCurrent() {
    if (!context_) return false;
    if (!wglMakeCurrent(static_cast<HDC>(deviceContext_), static_cast<HGLRC>(context_))) return false;
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    depthBits_ = depth;
    return true;
}

void OffscreenGl::readRgb(std::vector<uint8_t>& rgb) const {
    rgb.resize(static_cast<std::size_t>(width_) * height_ * 3);
    if (!context_) return;
    glFinish();
    // The back buffer: a hidden window owns no pixels on the screen, so its
    // front buffer reads as black. GL leaves the back buffer undefined after
    // a swap, but Mesa (the renderer under Wine) keeps it, so a frame that
    // the graph has already presented still reads back whole.
    GLint readBuffer = GL_BACK;
    GLint packAlignment = 4;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> rows(rgb.size());
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glReadBuffer(static_cast<GLenum>(readBuffer));
    // GL gives the bottom row first.
    const std::size_t stride = static_cast<std::size_t>(width_) * 3;
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(rgb.data() + static_cast<std::size_t>(y) * stride,
                    rows.data() + static_cast<std::size_t>(height_ - 1 - y) * stride, stride);
}

}  // namespace tamrisk
