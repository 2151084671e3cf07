// The label faces found through fontconfig: each Windows typeface the
// graph names gets the Liberation file with its metrics, and a family
// fontconfig lacks gives no face (the labels are left out), said once,
// rather than fontconfig's nearest face of other metrics or a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graph3d/FontFace_native.h"

using tamrisk::FontFace;
using tamrisk::fontFileFor;
using tamrisk::standInFamily;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

TEST(FontFaces, EachWindowsTypefaceFindsTheLiberationFileOfItsMetrics) {
    const struct {
        const char* windowsFace;
        const char* family;
        const char* file;
    } cases[] = {
        {"Times New Roman", "Liberation Serif", "LiberationSerif-Regular.ttf"},
        {"Arial", "Liberation Sans", "LiberationSans-Regular.ttf"},
        {"Helvetica", "Liberation Sans", "LiberationSans-Regular.ttf"},
        {"Courier New", "Liberation Mono", "LiberationMono-Regular.ttf"},
        {"Tahoma", "Liberation Serif", "LiberationSerif-Regular.ttf"},
        {nullptr, "Liberation Serif", "LiberationSerif-Regular.ttf"},
    };
    for (const auto& c : cases) {
        const char* name = c.windowsFace ? c.windowsFace : "(none)";
        const char* family = standInFamily(c.windowsFace);
        EXPECT_STREQ(family, c.family) << name;
        const std::string file = fontFileFor(family);
        EXPECT_EQ(std::filesystem::path(file).filename().string(), c.file) << name << ": " << file;
        const FontFace face(family, 13);
        ASSERT_NE(face.face(), nullptr) << name;
        EXPECT_STREQ(face.face()->family_name, c.family) << name;
        EXPECT_EQ(face.face()->size->metrics.y_ppem, 13) << name;
    }
}

TEST(FontFaces, AFamilyFontconfigLacksGivesNoFaceAndOneWarning) {
    // Fontconfig's nearest match for this would be some installed face of
    // other metrics (DejaVu, say); it is refused.
    const char* missing = "Tamrisk Missing Family";
    testing::internal::CaptureStderr();
    const std::string first = fontFileFor(missing);
    const std::string second = fontFileFor(missing);
    const FontFace face(missing, 13);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    EXPECT_EQ(face.face(), nullptr);
    EXPECT_EQ(count(said, missing), 1u) << said;
    // A family found is not said at all.
    testing::internal::CaptureStderr();
    EXPECT_NE(fontFileFor("Liberation Sans"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
