#include "platform/OffscreenGl.h"
#include "platform/LeakChecker.h"

#include <cstddef>

#include <GL/osmesa.h>

namespace tamrisk {

OffscreenGl::OffscreenGl(int32_t width, int32_t height) : width_(width), height_(height) {
    if (width < 1 || height < 1) return;
    for (int bits : {32, 24}) {
        OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, bits, 0, 0, nullptr);
        if (ctx) {
            context_ = ctx;
            depthBits_ = bits;
            break;
        }
    }
    if (context_) buffer_.assign(static_cast<std::size_t>(width) * height * 4, 0);
}

OffscreenGl::~OffscreenGl() {
    if (!context_) return;
    // Unbind first: a context destroyed while current leaves its buffers
    // behind in the driver.
    if (OSMesaGetCurrentContext() == context_) OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
}

bool OffscreenGl::makeCurrent() {
    if (!context_) return false;
    if (!OSMesaMakeCurrent(static_cast<OSMesaContext>(context_), buffer_.data(), GL_UNSIGNED_BYTE,
                           width_, height_))
        return false;
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    depthBits_ = depth;
    return true;
}

void OffscreenGl::readRgb(std::vector<uint8_t>& rgb) const {
    rgb.resize(static_cast<std::size_t>(width_) * height_ * 3);
    if (!context_) return;
    glFinish();
    // The buffer holds the bottom row first.
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* src = buffer_.data() + static_cast<std::size_t>(height_ - 1 - y) * width_ * 4;
        uint8_t* dst = rgb.data() + static_cast<std::size_t>(y) * width_ * 3;
        for (int32_t x = 0; x < width_; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
}

}  // namespace tamrisk

// Mesa's offscreen driver keeps a few allocations of a destroyed context
// (framebuffer and winsys state) until the process ends; they are not ours
// to free, so the leak checker of sanitizer builds is told to ignore them.
#ifdef TAMRISK_LSAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
#endif
