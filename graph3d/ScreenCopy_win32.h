// Where a GL child window's frames never reach the screen
// (wineChildGlMissesScreen, WineWorkarounds_win32.h), the graph draws
// instead into a framebuffer object of a context that lives on a hidden
// window of its own, and copies every finished frame into the graph window
// with GDI, which does reach the screen. Elsewhere the graph window keeps
// its own context and swaps its buffers.
//
// Render thread only: the context, the hidden window and the framebuffer
// belong to the thread that made them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <vector>

namespace tamrisk {

// Framebuffer-object entry points of one context (EXT_framebuffer_object;
// WGL hands them out per context).
struct FramebufferCalls {
    void(WINAPI* genFramebuffers)(int, unsigned*) = nullptr;
    void(WINAPI* deleteFramebuffers)(int, const unsigned*) = nullptr;
    void(WINAPI* bindFramebuffer)(unsigned, unsigned) = nullptr;
    void(WINAPI* genRenderbuffers)(int, unsigned*) = nullptr;
    void(WINAPI* deleteRenderbuffers)(int, const unsigned*) = nullptr;
    void(WINAPI* bindRenderbuffer)(unsigned, unsigned) = nullptr;
    void(WINAPI* renderbufferStorage)(unsigned, unsigned, int, int) = nullptr;
    void(WINAPI* framebufferRenderbuffer)(unsigned, unsigned, unsigned, unsigned) = nullptr;
    unsigned(WINAPI* checkFramebufferStatus)(unsigned) = nullptr;
};

struct ScreenCopy {
    FramebufferCalls gl;
    HWND hiddenWindow = nullptr;
    HDC deviceContext = nullptr;  // the hidden window's own DC
    HGLRC glContext = nullptr;
    uint32_t framebuffer = 0, colorBuffer = 0, depthBuffer = 0;
    int32_t width = 0, height = 0;  // size of the framebuffer's storage
    std::vector<uint32_t> pixels;   // one frame, bottom row first (BGRA)
    int32_t readWidth = 0, readHeight = 0;  // size of the frame in pixels

    // Makes the hidden window and its pixel format (window system only).
    // False when either is missing; release() then undoes what was made.
    bool createWindow(HINSTANCE instance);
    // Makes the context (current on return) and the framebuffer object:
    // the driver's work, in its turn. False when either is missing.
    bool createContext(int32_t w, int32_t h);
    // Gives the framebuffer the window's client size (context current).
    void resize(int32_t w, int32_t h);
    // Reads the finished frame back (context current, in the driver's
    // turn); false when the framebuffer cannot hold a picture of w x h.
    bool readBack(int32_t w, int32_t h);
    // Copies the frame read back into `window`'s client area (GDI only).
    void present(HWND window);
    // Deletes the framebuffer (context current), the context and the hidden
    // window.
    void release();
};

}  // namespace tamrisk
