// tamrisk-host's command line: the table of its options, from which both
// its parser and its --help are made.
#pragma once

#include <string>
#include <vector>

#include "cli/OptionTable.h"
#include "hostkit/Player.h"
#include "validator/Validate.h"

namespace host {

struct Command {
    PlayerOptions player;
    ValidatorOptions validator;
    bool validate = false, showInfo = false;
    std::string group;  // --validate-group: this process runs one group for its parent
    int32_t demoRate = 48000;
};

// The table setting `c`; `ansi` holds the arguments in the ANSI code page,
// for the plug-in's path, which goes to LoadLibraryA.
cli::Table optionTable(Command& c, const std::vector<std::string>& ansi);

// Parses argv (UTF-8) into `c`. Throws cli::Error for a bad command line,
// cli::Stop once --help or --version has printed.
void parseCommandLine(Command& c, int argc, const char* const* argv, const std::vector<std::string>& ansi);

}  // namespace host
