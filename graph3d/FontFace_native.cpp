/*
 * Turns a typeface name into a font file through fontconfig, then opens that file as a FreeType
 * face at a pixel size. FontFace asks fontFileFor for the path, which goes to fontconfig on a
 * family's first request and answers from a map afterwards. One mutex guards both that map and the
 * set-up, so prepareFontLookup and a first lookup may run at once on different threads. Failures
 * travel as an empty path, which leaves the face null.
 */
#include "graph3d/FontFace_native.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <map>
#include <mutex>

#include "graph3d/Graph3D.h"
#include "platform/LeakChecker.h"

namespace tamrisk {

namespace {

// Fontconfig loses a block while it parses its configuration files; it is
// not ours to free, so the leak checker of sanitizer builds is told to
// ignore what the set-up allocates.
bool initFontconfig() {
#ifdef TAMRISK_LSAN
    __lsan_disable();
#endif
    const bool ready = FcInit() != FcFalse;
#ifdef TAMRISK_LSAN
    __lsan_enable();
#endif
    return ready;
}

// Whether a matched pattern is of `family` (any of its names), regular and
// upright.
bool isRegularOf(FcPattern* font, const char* family) {
    bool named = false;
    FcChar8* name = nullptr;
    for (int i = 0; !named && FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        named = FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0;
    // These defaults stand where the pattern has no readable weight or slant, since a failed get
    // leaves its output alone: such a face counts as regular and upright.
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    return named && weight == FC_WEIGHT_REGULAR && slant == FC_SLANT_ROMAN;
}

// Every lookup and the set-up hold it.
std::mutex gLookup;

// Called with gLookup held.
bool fontconfigReady() {
    static bool tried = false, ready = false;
    // A failed set-up is not tried again; later lookups then find nothing.
    if (!tried) ready = initFontconfig(), tried = true;
    return ready;
}

std::string lookUp(const char* family) {
    if (!fontconfigReady()) return "";
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return "";
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    std::string file;
    if (FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* font = FcFontMatch(nullptr, pattern, &result);
        FcChar8* path = nullptr;
        // The path belongs to the matched pattern, so it is copied into the string before that
        // pattern is destroyed.
        if (font && result == FcResultMatch && isRegularOf(font, family) &&
            FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch)
            file = reinterpret_cast<const char*>(path);
        if (font) FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    return file;
}

}  // namespace

const char* standInFamily(const char* windowsFace) {
    // Names are compared exactly, case included: "arial" falls through to the serif family.
    if (windowsFace && (std::strcmp(windowsFace, "Arial") == 0 || std::strcmp(windowsFace, "Helvetica") == 0))
        return "Liberation Sans";
    if (windowsFace && std::strcmp(windowsFace, "Courier New") == 0) return "Liberation Mono";
    return "Liberation Serif";
}

std::string fontFileFor(const char* family) {
    if (!family) return "";
    static std::map<std::string, std::string> found;
    std::lock_guard<std::mutex> guard(gLookup);
    const auto known = found.find(family);
    if (known != found.end()) return known->second;
    std::string file = lookUp(family);
    if (file.empty()) {
        const std::string warning =
            std::string("warning: fontconfig finds no regular face of \"") + family + "\": its labels are left out\n";
        // Runs with gLookup held, which is not recursive, so debugOutput must not come back into
        // these lookups.
        debugOutput(warning.c_str());
    }
    // An empty result is kept too, so a missing family costs one search.
    found.emplace(family, file);
    return file;
}

void prepareFontLookup() {
    std::lock_guard<std::mutex> guard(gLookup);
    fontconfigReady();
}

FontFace::FontFace(const char* family, int32_t pixels) {
    const std::string file = fontFileFor(family);
    if (file.empty()) return;
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return;
    }
    if (FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
        face_ = nullptr;
        return;
    }
    // Width 0 means the same as the height.
    if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels)) != 0) {
        FT_Done_Face(face_);
        face_ = nullptr;
    }
}

FontFace::~FontFace() {
    // The face goes first: closing the library would destroy it too, leaving a dangling handle.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

}  // namespace tamrisk
