// tamrisk-host --validate: conformance and stress groups run against the
// effect DLL, each in a process of its own under a no-progress watchdog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ValidatorOptions {
    std::string pluginPath;
    std::string programPath;  // this program, re-launched per group
    uint32_t seed = 0;
    bool seedGiven = false;
    int repeat = 1;
    double soakSeconds = 60.0;  // seconds the soak group runs after its warm-up
    std::vector<std::string> groups;  // empty: all
};

std::vector<std::string> validatorGroups();

// The parent: runs every group in a child process, prints the table.
int runValidator(const ValidatorOptions& options);

// The child: runs one group in this process, prints progress lines and a
// final "result" line, returns 0 when nothing failed.
int runValidatorGroup(const std::string& group, const ValidatorOptions& options);

}  // namespace host
