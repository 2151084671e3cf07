// An offscreen OpenGL context with its own colour and depth buffers, for
// rendering the graph without a window (tests, tools, benchmarks).
#pragma once

#include <cstdint>
#include <vector>

namespace tamrisk {

class OffscreenGl {
public:
    // RGBA colour, 32-bit depth (24 when 32 is not available), width x height.
    OffscreenGl(int32_t width, int32_t height);
    ~OffscreenGl();
    OffscreenGl(const OffscreenGl&) = delete;
    OffscreenGl& operator=(const OffscreenGl&) = delete;

    // False when the context could not be made.
    bool valid() const { return context_ != nullptr; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t depthBits() const { return depthBits_; }
    // The device context the context draws on (an HDC), for what needs one
    // besides GL: bitmap fonts and buffer swaps on Windows. Null where the
    // window system has no such thing (the native build).
    void* deviceContext() const { return deviceContext_; }

    // Makes the context current on the calling thread; false on failure.
    bool makeCurrent();
    // The picture as RGB bytes, top row first (width * height * 3). With a
    // double-buffered context (Windows) it is read from the back buffer.
    void readRgb(std::vector<uint8_t>& rgb) const;

private:
    void* context_ = nullptr;
    void* deviceContext_ = nullptr;
    std::vector<uint8_t> buffer_;
    int32_t width_ = 0, height_ = 0;
    int32_t depthBits_ = 0;
};

}  // namespace tamrisk
