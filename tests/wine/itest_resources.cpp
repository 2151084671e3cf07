// The resources the host and the dialog rely on, read from the DLL's
// bytes: dialog template 101, icon 102 with its four images, version info.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostkit/Host.h"

namespace {

// The DLL is mapped once, on the first call, and stays mapped until the process ends. As a data
// file it runs no DllMain and has no imports resolved, so these tests see just its bytes.
HMODULE dataModule() {
    static HMODULE m = LoadLibraryExA((host::programDirectory() + "Tamrisk3D.dll").c_str(),
                                      nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return m;
}

// Copies the resource's bytes out of the mapped module. A resource that is not found gives an
// empty vector, so callers check the size before they read fields.
std::vector<uint8_t> resource(LPCSTR type, int id) {
    HRSRC info = FindResourceA(dataModule(), MAKEINTRESOURCEA(id), type);
    if (!info) return {};
    HGLOBAL data = LoadResource(dataModule(), info);
    const auto* p = static_cast<const uint8_t*>(LockResource(data));
    return std::vector<uint8_t>(p, p + SizeofResource(dataModule(), info));
}

// Copies the bytes because a field may lie at an offset not aligned for T. There is no bounds
// check: offset + sizeof(T) must not exceed b.size().
template <typename T>
T at(const std::vector<uint8_t>& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// Leaves offset just past the terminating zero, ready for the next field: "Dialog" read at 30
// takes 7 units of 2 bytes and leaves 44.
std::u16string wideAt(const std::vector<uint8_t>& b, size_t& offset) {
    std::u16string s;
    for (;;) {
        const char16_t c = at<char16_t>(b, offset);
        offset += 2;
        if (!c) return s;
        s += c;
    }
}

TEST(Resources, DialogTemplate101) {
    // FindResource given a null module would search the test program itself.
    ASSERT_NE(nullptr, dataModule());
    const auto t = resource(RT_DIALOG, 101);
    ASSERT_GE(t.size(), 26u);
    // DLGTEMPLATEEX: dlgVer 1, signature 0xFFFF.
    EXPECT_EQ(1, at<uint16_t>(t, 0));
    EXPECT_EQ(0xFFFF, at<uint16_t>(t, 2));
    EXPECT_EQ(0u, at<uint32_t>(t, 8)) << "extended style";
    const uint32_t style = at<uint32_t>(t, 12);
    const uint32_t expected = DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU |
                              WS_THICKFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    EXPECT_EQ(expected, style) << std::hex << style;
    EXPECT_EQ(0u, style & WS_VISIBLE);
    EXPECT_EQ(0, at<uint16_t>(t, 16)) << "no controls";
    EXPECT_EQ(0, at<int16_t>(t, 18));
    EXPECT_EQ(0, at<int16_t>(t, 20));
    EXPECT_EQ(389, at<int16_t>(t, 22));
    EXPECT_EQ(256, at<int16_t>(t, 24));
    // From here the fields vary in length. An absent menu or class is a single zero word, which is
    // why each step is 2 bytes.
    size_t off = 26;
    EXPECT_EQ(0, at<uint16_t>(t, off)) << "no menu";
    off += 2;
    EXPECT_EQ(0, at<uint16_t>(t, off)) << "no class";
    off += 2;
    EXPECT_EQ(u"Dialog", wideAt(t, off));
    EXPECT_EQ(8, at<uint16_t>(t, off));
    EXPECT_EQ(400, at<uint16_t>(t, off + 2));
    EXPECT_EQ(0, at<uint8_t>(t, off + 4)) << "not italic";
    EXPECT_EQ(1, at<uint8_t>(t, off + 5)) << "character set";
    off += 6;
    EXPECT_EQ(u"MS Shell Dlg", wideAt(t, off));
}

TEST(Resources, IconGroup102HasFourImages) {
    const auto g = resource(RT_GROUP_ICON, 102);
    ASSERT_GE(g.size(), 6u);
    ASSERT_EQ(4, at<uint16_t>(g, 4));
    struct Image {
        int size;
        int bits;
    };
    const Image expected[] = {{16, 4}, {32, 4}, {48, 8}, {32, 8}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Entries of 14 bytes follow a 6-byte header: entry 2 starts at 34 and its image id is at
        // 46.
        const size_t e = 6 + 14 * i;  // GRPICONDIRENTRY
        EXPECT_EQ(expected[i].size, at<uint8_t>(g, e));
        EXPECT_EQ(expected[i].size, at<uint8_t>(g, e + 1));
        EXPECT_EQ(expected[i].bits, at<uint16_t>(g, e + 6));
        const int id = at<uint16_t>(g, e + 12);
        // The group holds only ids; each image's pixels are an RT_ICON resource of their own.
        EXPECT_FALSE(resource(RT_ICON, id).empty());
    }
    EXPECT_NE(nullptr, LoadIconA(dataModule(), MAKEINTRESOURCEA(102)));
}

TEST(Resources, VersionInformation) {
    const std::string path = host::programDirectory() + "Tamrisk3D.dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    // Will point into info, which must outlive it.
    char* product = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\ProductName",
                               reinterpret_cast<void**>(&product), &length));
    EXPECT_STREQ("Tamrisk 3D", product);
}

}  // namespace
