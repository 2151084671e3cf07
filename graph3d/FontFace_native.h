// The label faces of the native build: the graph's bitmap lists and the
// tool's own text (its label metrics, the flat view) take their glyphs
// from here, so that each finds the same file the same way.
//
// Faces are found through fontconfig by family name. The Liberation
// families stand in for the Windows typefaces because they share their
// metrics: the labels then take the room the dialog gives them.
#pragma once

#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tamrisk {

// The Liberation family with the metrics of a Windows typeface name: Sans
// for "Arial" and "Helvetica", Mono for "Courier New", Serif for "Times New
// Roman" and anything else (null too).
const char* standInFamily(const char* windowsFace);

// The file of the regular upright face of `family`, as fontconfig finds
// it; "" when it has none of that family. Fontconfig's nearest match of
// another family is refused: glyphs of other metrics would not fit the
// places laid out for them, and no labels read better than wrong ones.
// A family not found is said once per process on the debug output. Looked
// up once per family (fontconfig's set-up reads its caches, milliseconds
// that a picture should not pay each time); safe on any thread.
std::string fontFileFor(const char* family);

// Fontconfig's own set-up, which the first lookup would otherwise make: a
// program may start it on a thread of its own beside other work, so that
// its first picture does not wait for it.
void prepareFontLookup();

// One FreeType face of a family at a pixel size, with its own library (a
// FreeType library is not shared between threads). Without the family, or
// when FreeType fails, face() is null and the caller draws no text.
class FontFace {
public:
    FontFace(const char* family, int32_t pixels);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    FT_Face face() const { return face_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

}  // namespace tamrisk
