// tamrisk-host's --help against the table its parser reads: every option
// it takes is described there, and the table keeps the host's conventions.
#include <gtest/gtest.h>

#include "programs/tamrisk-host/CommandLine.h"
#include "itest_player_process.h"
#include "tests/support/HelpEntries.h"

TEST(HostOptions, HelpDescribesEveryOptionOfTheTable) {
    const itest::RunResult r = itest::runHost("--help");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    host::Command command;
    const std::vector<std::string> ansi;
    const cli::Table table = host::optionTable(command, ansi);
    int options = 0;
    for (const cli::Option& row : table) {
        if (row.names.empty()) continue;
        const helptest::Entry e = helptest::entryOf(r.out, row);
        if (row.hidden) {
            // The validator's own way of running a group is not offered.
            EXPECT_EQ(r.out.find(row.names[0]), std::string::npos) << row.names[0];
            continue;
        }
        ++options;
        EXPECT_TRUE(e.found) << row.names[0] << " is not in the help:\n" << r.out;
        EXPECT_GE(e.words.size(), 4u) << row.names[0] << " has no words in the help: '" << e.words << "'";
    }
    EXPECT_GE(options, 18) << r.out;
}

// Each option's value, missing or refused, is named in its message (exit
// code 2); "--name=value" is not a spelling of this program's; "--" ends
// the options.
TEST(HostOptions, ValuesAreNamedWhenMissingOrRefused) {
    struct Case {
        std::string args;
        DWORD code;
        std::string message;
    } cases[] = {
        {"--block", 2, "--block needs a whole number from 1 to 1048576"},
        {"--block 2x", 2, "--block needs a whole number from 1 to 1048576"},
        {"--rate 0", 2, "--rate needs a sample rate in Hz"},
        {"--seed -1", 2, "--seed needs a whole number"},
        {"--repeat 1001", 2, "--repeat needs a count from 1 to 1000"},
        {"--soak-seconds -3", 2, "--soak-seconds needs a number of seconds"},
        {"--set-at \"2:Z Min\"", 2, "--set-at needs SECONDS:NAME=VALUE"},
        {"--group", 2, "--group needs a group name"},
        {"--block=512", 2, "unknown option --block=512"},
        {"-- --block", 3, "--block"},
    };
    for (const Case& c : cases) {
        const itest::RunResult r = itest::runHost(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        if (c.code == 2) {
            EXPECT_NE(r.err.find("(tamrisk-host --help shows the options)"), std::string::npos) << c.args;
        }
    }
}
