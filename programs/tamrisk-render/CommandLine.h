// tamrisk-render's command line: the table of its options, from which both
// its parser and its --help are made, and the rules between options.
#pragma once

#include "cli/OptionTable.h"
#include "programs/tamrisk-render/Options.h"

namespace render {

// Throws cli::Error for a bad command line, cli::Stop once --help or
// --version has printed.
Options parseOptions(int argc, const char* const* argv);

// The rows, for what reads the table rather than parses with it.
cli::Table optionTable();

}  // namespace render
