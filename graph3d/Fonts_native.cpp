// The native build's window-system hooks: bitmap font lists made with
// FreeType from the faces that stand in for the Windows typefaces, buffer
// presentation for an offscreen context, and redraw requests that have no
// window to go to.
#include <cstring>
#include <vector>

#include <GL/gl.h>

#include "graph3d/FontFace_native.h"
#include "graph3d/Graph3D.h"

namespace tamrisk {

namespace {

// Screen resolution the labels are sized for (the Windows default).
constexpr int kDotsPerInch = 96;

// Rounded pointSize * dpi / 72, as MulDiv gives it.
int mulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

// One glBitmap per character, from a 1-bit FreeType rendering: bitmap rows
// bottom up, origin on the baseline, advance like the glyph's.
void compileGlyph(FT_Face face, unsigned code, std::vector<unsigned char>& bits) {
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) {
        glBitmap(0, 0, 0, 0, 0, 0, nullptr);
        return;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    const int w = static_cast<int>(bm.width);
    const int h = static_cast<int>(bm.rows);
    const int rowBytes = (w + 7) / 8;
    bits.assign(static_cast<size_t>(rowBytes) * (h > 0 ? h : 1), 0);
    for (int r = 0; r < h; ++r) {
        const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
        std::memcpy(&bits[static_cast<size_t>(h - 1 - r) * rowBytes], src, rowBytes);
    }
    const float xorig = static_cast<float>(-slot->bitmap_left);
    const float yorig = static_cast<float>(h - slot->bitmap_top);
    const float advance = static_cast<float>(slot->advance.x) / 64.0f;
    glBitmap(w, h, xorig, yorig, advance, 0.0f, bits.data());
}

}  // namespace

void Graph3D::buildFontLists(const char* face, int32_t pointSize) {
    if (fontListBase == 0) fontListBase = glGenLists(96);
    if (fontListBase == 0) return;
    const int pixels = mulDiv(pointSize, kDotsPerInch, 72);

    const FontFace font(standInFamily(face), pixels);

    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    std::vector<unsigned char> bits;
    for (unsigned c = 32; c < 128; ++c) {
        glNewList(fontListBase + (c - 32), GL_COMPILE);
        // Without a font the lists stay empty: the labels are missing, the
        // rest of the picture is unaffected.
        if (font.face()) compileGlyph(font.face(), c, bits);
        glEndList();
    }
    glPopClientAttrib();
}

// One offscreen context per thread: nothing to take turns for.
bool Graph3D::runDriverWork(void (*work)(void*), void* context) {
    work(context);
    return true;
}

void Graph3D::swapBuffers() { glFinish(); }

// The offscreen buffer is the picture itself; a paint draws it anew.
bool Graph3D::presentKeptPicture() { return false; }

void Graph3D::requestRedraw() {
    // No window: nothing to post to. A camera change while a frame is being
    // drawn is reported as on Windows.
    if (drawing.load() != 0) debugOutput("PLOT abort\n");
}

}  // namespace tamrisk
