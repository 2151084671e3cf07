#include "platform/Wgl_win32.h"

#include <atomic>
#include <cstring>

namespace tamrisk::wgl {

namespace {
std::atomic<bool> gRefuseForTesting{false};
}  // namespace

void refusePixelFormatsForTesting(bool refuse) { gRefuseForTesting.store(refuse); }

PIXELFORMATDESCRIPTOR graphPixelFormat() {
    PIXELFORMATDESCRIPTOR wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.nSize = sizeof wanted;
    wanted.nVersion = 1;
    wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    wanted.iPixelType = PFD_TYPE_RGBA;
    wanted.cColorBits = 32;
    wanted.cDepthBits = 32;
    return wanted;
}

FormatResult setGraphPixelFormat(HDC dc, PIXELFORMATDESCRIPTOR* chosen) {
    const PIXELFORMATDESCRIPTOR wanted = graphPixelFormat();
    const int format = gRefuseForTesting.load() ? 0 : ChoosePixelFormat(dc, &wanted);
    if (format == 0) return FormatResult::NoneChosen;
    if (chosen && !DescribePixelFormat(dc, format, sizeof *chosen, chosen)) return FormatResult::NoneChosen;
    return SetPixelFormat(dc, format, &wanted) ? FormatResult::Set : FormatResult::NotSet;
}

HWND createHiddenWindow(HINSTANCE instance, const char* className, int32_t width, int32_t height) {
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    // A second registration of the same class fails with
    // ERROR_CLASS_ALREADY_EXISTS, which is just as good.
    if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    // A pop-up has no frame, so its client area is the whole window.
    return CreateWindowExA(0, className, "", WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, width,
                           height, nullptr, nullptr, instance, nullptr);
}

}  // namespace tamrisk::wgl
