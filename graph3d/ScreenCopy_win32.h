// Where a GL child window's frames never reach the screen (Wine: it renders
// a child window's GL offscreen, and its copy into the parent's surface
// never shows, whatever the pixel format), the graph draws instead into a
// framebuffer object of a context that lives on a hidden window of its own,
// and copies every finished frame into the graph window with GDI, which
// does reach the screen. Elsewhere the graph window keeps its own context
// and swaps its buffers.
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

// True where frames must go to the screen through GDI (under Wine, known
// by ntdll's wine_get_version export).
bool childWindowGlMissesScreen();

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

// Under Wine's Mesa software rasteriser, two threads drawing at once (each
// with its own context) can deadlock inside the driver; there every graph
// of the process draws in turn. Elsewhere this holds nothing.
class DriverTurn {
public:
    DriverTurn();
    ~DriverTurn();
    DriverTurn(const DriverTurn&) = delete;
    DriverTurn& operator=(const DriverTurn&) = delete;

private:
    bool held_ = false;
};

struct ScreenCopy {
    FramebufferCalls gl;
    HWND hiddenWindow = nullptr;
    HDC deviceContext = nullptr;  // the hidden window's own DC
    HGLRC glContext = nullptr;
    uint32_t framebuffer = 0, colorBuffer = 0, depthBuffer = 0;
    int32_t width = 0, height = 0;  // size of the framebuffer's storage
    std::vector<uint32_t> pixels;   // one frame, bottom row first (BGRA)

    // Makes the hidden window, its context (current on return) and the
    // framebuffer object. False when any of them is missing; release()
    // then undoes what was made.
    bool create(HINSTANCE instance, int32_t w, int32_t h);
    // Gives the framebuffer the window's client size (context current).
    void resize(int32_t w, int32_t h);
    // Copies the finished frame into `window`'s client area.
    void present(HWND window, int32_t w, int32_t h);
    // Deletes the framebuffer (context current), the context and the hidden
    // window.
    void release();
};

}  // namespace tamrisk
