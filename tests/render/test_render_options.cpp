// tamrisk-render's --help against the table its parser reads: every option
// it takes is described there.
#define STB_IMAGE_IMPLEMENTATION
#include "RenderToolSupport.h"
#include "tests/support/HelpEntries.h"
#include "programs/tamrisk-render/CommandLine.h"

using namespace rendertest;

namespace {

class RenderOptions : public ToolTest {};

}  // namespace

TEST_F(RenderOptions, HelpDescribesEveryOptionOfTheTable) {
    const ToolRun r = tool("--help");
    ASSERT_EQ(r.code, 0) << r.err;
    const cli::Table table = render::optionTable();
    int options = 0;
    for (const cli::Option& row : table) {
        if (row.names.empty() || row.hidden) continue;
        ++options;
        const helptest::Entry e = helptest::entryOf(r.out, row);
        EXPECT_TRUE(e.found) << row.names[0] << " is not in the help:\n" << r.out;
        EXPECT_GE(e.words.size(), 4u) << row.names[0] << " has no words in the help: '" << e.words << "'";
        // Each row is parsed as the help names it.
        EXPECT_NE(r.out.find(row.names[0]), std::string::npos) << row.names[0];
    }
    // The table is the tool's: the options the other tests use are rows.
    EXPECT_GE(options, 30) << r.out;
    for (const char* name : {"--png", "--out-dir", "--jobs", "--live", "--passes", "--help"}) {
        bool inTable = false;
        for (const cli::Option& row : table)
            for (const std::string& n : row.names) inTable = inTable || n == name;
        EXPECT_TRUE(inTable) << name;
    }
}

// The table's parser keeps the tool's conventions: "--name=value" as well
// as "--name value", one value per option, a switch's value refused where
// it would be a file name, and each message with exit code 2.
TEST_F(RenderOptions, ValuesAreGivenOnceInEitherSpelling) {
    writeTone(path("tone.wav"), 1000.0, 0.3, 0.5);
    struct Case {
        std::string args;
        int code;
        std::string message;  // on standard error
    } cases[] = {
        {"--png=a.png --size=64x48 tone.wav", 0, ""},
        {"--png a.png --size 64x48 --size 64x48 tone.wav", 2, "--size is given twice; it takes one value"},
        {"--png a.png --size=64x48 --size 80x60 tone.wav", 2, "--size is given twice"},
        {"--png a.png tone.wav --size", 2, "missing value for --size"},
        {"--out-dir out --png=a.png tone.wav", 2, "--png takes no value with --out-dir"},
        {"--out-dir=out --json --json tone.wav", 0, "1 done, 0 failed"},
        {"--png a.png --colors=sepia tone.wav", 2, "bad value for --colors: 'sepia' (inferno or plugin)"},
        {"--png a.png --size=64x48 -- --size", 3, "'--size'"},
    };
    for (const Case& c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // The values after '=' took: the picture is where and as large as asked.
    const Picture p = loadPng(path("a.png"));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.w, 64);
    EXPECT_EQ(p.h, 48);
    EXPECT_TRUE(exists(path("out/tone.json")));
}
