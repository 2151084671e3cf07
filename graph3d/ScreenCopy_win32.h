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
// by ntdll's wine_get_version export). The same places need the driver's
// turn and the window-system gate: Wine's paths, all three.
bool childWindowGlMissesScreen();

// For the plug-in's test build only (no shipped export reaches it): turns
// Wine's paths on or off for graphs made from then on, so that the paths
// the platform's own window system takes can be tried under Wine.
void setWinePathsForTesting(bool on);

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
// of the process makes its driver calls in turn. Elsewhere this holds
// nothing.
//
// A turn covers the driver's own work only: a frame's drawing calls and
// read-back, a context's set-up and release. It is never held around a
// window call, a message box or a wait for a lock of ours, so a render
// thread stalled anywhere else holds no other graph back. It is waited for
// with a bound: a frame that cannot have it in time is dropped, as a frame
// that meets a busy graph lock is.
constexpr uint32_t kFrameTurnWaitMs = 250;
// Set-up and release cannot be dropped; past this wait they fail (set-up)
// or go on alone (release: the thread is ending and must let go of its
// context).
constexpr uint32_t kSetUpTurnWaitMs = 3000;

class DriverTurn {
public:
    explicit DriverTurn(uint32_t waitMs);
    ~DriverTurn();
    DriverTurn(const DriverTurn&) = delete;
    DriverTurn& operator=(const DriverTurn&) = delete;

    // True where no turn is needed, or once it was had in time.
    bool held() const { return held_ || !needed_; }

private:
    bool needed_ = false;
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
