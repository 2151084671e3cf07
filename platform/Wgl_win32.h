// What every WGL context of ours is made with: the graph's pixel format, and
// the never-shown window that carries a context where no visible window
// should (the tools' offscreen context, the framebuffer copy under Wine).
// Windows only; any thread, each window then belonging to the thread that
// made it.
#pragma once

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tamrisk::wgl {

// Double-buffered RGBA, 32-bit colour and 32-bit depth asked for; the
// driver answers with the closest it has (usually 24 bits of depth).
PIXELFORMATDESCRIPTOR graphPixelFormat();

enum class FormatResult { Set, NoneChosen, NotSet };

// Chooses the format closest to graphPixelFormat() for dc and sets it;
// `chosen`, when given, receives what the driver gave.
FormatResult setGraphPixelFormat(HDC dc, PIXELFORMATDESCRIPTOR* chosen = nullptr);

// For the plug-in's test build only (no shipped export reaches it): from
// now on every format is refused as if the driver had none to choose.
void refusePixelFormatsForTesting(bool refuse);

// A pop-up of `className` (registered on first use), never shown, so it
// owns no pixels on the screen. Its class keeps a device context of its own
// (CS_OWNDC): the one fetched once stays valid, pixel format included, for
// the window's whole life. Null when either step fails.
HWND createHiddenWindow(HINSTANCE instance, const char* className, int32_t width, int32_t height);

}  // namespace tamrisk::wgl
