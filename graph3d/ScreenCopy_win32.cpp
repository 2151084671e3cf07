/*
 * Carries finished GL frames to a window by way of system memory: readBack copies them from a
 * framebuffer object into a pixel vector, and present hands that vector to GDI. createWindow has
 * to succeed before createContext, which needs its device context; resize then keeps the storage
 * at the wanted size between frames. Both creation steps fall back on release, which copes with a
 * half-built state. readWidth and readHeight link the two halves of a copy, zero meaning that
 * there is no frame to present.
 */
#include "graph3d/ScreenCopy_win32.h"

#include <GL/gl.h>

#include <cstring>

#include "platform/Wgl_win32.h"

namespace tamrisk {

namespace {

// Defined here because the Windows GL/gl.h stops at OpenGL 1.1, which has none of these tokens.
constexpr GLenum kFramebuffer = 0x8D40;        // GL_FRAMEBUFFER_EXT
constexpr GLenum kRenderbuffer = 0x8D41;       // GL_RENDERBUFFER_EXT
constexpr GLenum kColorAttachment0 = 0x8CE0;   // GL_COLOR_ATTACHMENT0_EXT
constexpr GLenum kDepthAttachment = 0x8D00;    // GL_DEPTH_ATTACHMENT_EXT
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kRgba8 = 0x8058;              // GL_RGBA8
constexpr GLenum kDepth24 = 0x81A6;            // GL_DEPTH_COMPONENT24
constexpr GLenum kBgra = 0x80E1;               // GL_BGRA

const char kHiddenClass[] = "TamriskGraphScreenCopy";

// wglGetProcAddress finds extension functions only while a context is current, so this must run
// after wglMakeCurrent.
template <typename Fn>
bool load(Fn& fn, const char* name) {
    PROC p = wglGetProcAddress(name);
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
    return fn != nullptr;
}

// Stops at the first entry point that is missing, leaving the later ones null; the set is usable
// only when this returns true.
bool loadFramebufferCalls(FramebufferCalls& c) {
    return load(c.genFramebuffers, "glGenFramebuffersEXT") &&
           load(c.deleteFramebuffers, "glDeleteFramebuffersEXT") &&
           load(c.bindFramebuffer, "glBindFramebufferEXT") &&
           load(c.genRenderbuffers, "glGenRenderbuffersEXT") &&
           load(c.deleteRenderbuffers, "glDeleteRenderbuffersEXT") &&
           load(c.bindRenderbuffer, "glBindRenderbufferEXT") &&
           load(c.renderbufferStorage, "glRenderbufferStorageEXT") &&
           load(c.framebufferRenderbuffer, "glFramebufferRenderbufferEXT") &&
           load(c.checkFramebufferStatus, "glCheckFramebufferStatusEXT");
}

}  // namespace

bool ScreenCopy::createWindow(HINSTANCE instance) {
    // The frames go to the framebuffer object; the window's buffers only
    // carry the context.
    hiddenWindow = wgl::createHiddenWindow(instance, kHiddenClass, 1, 1);
    if (!hiddenWindow) return false;
    deviceContext = GetDC(hiddenWindow);
    if (!deviceContext || wgl::setGraphPixelFormat(deviceContext) != wgl::FormatResult::Set) {
        release();
        return false;
    }
    return true;
}

bool ScreenCopy::createContext(int32_t w, int32_t h) {
    glContext = wglCreateContext(deviceContext);
    // The order matters: the entry points can be looked up only once the context is current.
    if (!glContext || !wglMakeCurrent(deviceContext, glContext) || !loadFramebufferCalls(gl)) {
        release();
        return false;
    }
    gl.genFramebuffers(1, &framebuffer);
    gl.genRenderbuffers(1, &colorBuffer);
    gl.genRenderbuffers(1, &depthBuffer);
    resize(w, h);
    // Checks the framebuffer that resize left bound. With width and height still 0, resize cannot
    // take its early return here, since it asks for at least 1 x 1.
    if (gl.checkFramebufferStatus(kFramebuffer) != kFramebufferComplete) {
        release();
        return false;
    }
    return true;
}

void ScreenCopy::resize(int32_t w, int32_t h) {
    if (!framebuffer) return;
    // A window without area still gets storage, so the framebuffer stays
    // complete; nothing is copied from it until the window has area again.
    const int32_t sw = w > 0 ? w : 1;
    const int32_t sh = h > 0 ? h : 1;
    // Same size, nothing to reallocate: the framebuffer stays bound from the call that last
    // changed it.
    if (sw == width && sh == height) return;
    gl.bindRenderbuffer(kRenderbuffer, colorBuffer);
    gl.renderbufferStorage(kRenderbuffer, kRgba8, sw, sh);
    gl.bindRenderbuffer(kRenderbuffer, depthBuffer);
    gl.renderbufferStorage(kRenderbuffer, kDepth24, sw, sh);
    gl.bindRenderbuffer(kRenderbuffer, 0);
    // Stays bound on return, so that drawing and glReadPixels use this framebuffer and not the
    // hidden window's buffers.
    gl.bindFramebuffer(kFramebuffer, framebuffer);
    gl.framebufferRenderbuffer(kFramebuffer, kColorAttachment0, kRenderbuffer, colorBuffer);
    gl.framebufferRenderbuffer(kFramebuffer, kDepthAttachment, kRenderbuffer, depthBuffer);
    width = sw;
    height = sh;
}

bool ScreenCopy::readBack(int32_t w, int32_t h) {
    // Cleared first, so that after a failed read present copies nothing.
    readWidth = readHeight = 0;
    if (!framebuffer || w < 1 || h < 1 || w > width || h > height) return false;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Grown to the largest frame, and given back once frames are much
    // smaller again (a huge window shrunk back would otherwise keep its
    // pixels for good).
    if (pixels.size() < count || pixels.size() / 4 > count) {
        // The swap frees the old block before the new one is allocated, and saves copying stale
        // pixels. For example, a 1920 x 1080 buffer holds 2073600 pixels, a quarter being 518400:
        // an 800 x 600 frame (480000) replaces it, a 1024 x 768 one (786432) reuses it.
        std::vector<uint32_t>().swap(pixels);
        pixels.resize(count);
    }

    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // Rows of four-byte pixels need no padding at this alignment. At 8, a row of 3 pixels would
    // take 16 bytes instead of 12 and the read would run past the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes are the order a 32-bit BI_RGB bitmap uses, so present needs no conversion.
    glReadPixels(0, 0, w, h, kBgra, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    readWidth = w;
    readHeight = h;
    return true;
}

void ScreenCopy::present(HWND window) {
    const int32_t w = readWidth;
    const int32_t h = readHeight;
    if (w < 1 || h < 1) return;

    // A bottom-up DIB: its first row is the bottom one, as GL reads them.
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    if (HDC dc = GetDC(window)) {
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                          static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS);
        ReleaseDC(window, dc);
    }
}

void ScreenCopy::release() {
    // Without a framebuffer the entry points may be null, and GL calls would hit another context
    // if ours were not current. Otherwise the objects go with the context below.
    if (glContext && wglGetCurrentContext() == glContext && framebuffer) {
        gl.bindFramebuffer(kFramebuffer, 0);
        gl.deleteFramebuffers(1, &framebuffer);
        const unsigned buffers[2] = {colorBuffer, depthBuffer};
        gl.deleteRenderbuffers(2, buffers);
    }
    framebuffer = colorBuffer = depthBuffer = 0;
    width = height = 0;
    if (glContext) {
        if (wglGetCurrentContext() == glContext) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(glContext);
        glContext = nullptr;
    }
    // Released after the context that used it and before the window it belongs to.
    if (deviceContext) {
        ReleaseDC(hiddenWindow, deviceContext);
        deviceContext = nullptr;
    }
    if (hiddenWindow) {
        DestroyWindow(hiddenWindow);
        hiddenWindow = nullptr;
    }
    pixels.clear();
    pixels.shrink_to_fit();
}

}  // namespace tamrisk
