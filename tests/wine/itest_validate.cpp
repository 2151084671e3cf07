// tamrisk-host --validate: the groups pass against the real DLL in a quick
// configuration, the seed is printed for replay, and a plug-in that cannot
// be driven fails every group with a non-zero exit.
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/itest_player_process.h"

namespace {

using itest::runHost;

TEST(Validate, QuickGroupsPassAndPrintTheirTable) {
    const auto r = runHost("--validate --seed 4242 --repeat 2 --group rates --group parameters");
    EXPECT_EQ(0u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("replay with --seed 4242")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(" FAIL ")) << r.out;
    for (const char* row : {"\nrates            2 ", "\nparameters       2 ", "\ntotal            4 "})
        EXPECT_NE(std::string::npos, r.out.find(row)) << row << "\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("passed")) << r.out;
}

TEST(Validate, AnEffectThatCannotBeDrivenFailsEveryGroup) {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    const auto r = runHost("--validate --seed 1 --group rates --group instances --plugin \"" +
                           std::string(system) + "\\version.dll\"");
    EXPECT_EQ(1u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("does not export LoadEffect")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("FAILED")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nrates            1       0          0       0        0        1"))
        << r.out;
}

TEST(Validate, MissingPlugInIsAPlugInError) {
    const auto r = runHost("--validate --plugin C:\\nowhere\\Tamrisk3D.dll");
    EXPECT_EQ(4u, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("no plug-in at")) << r.err;
}

}  // namespace
