// A program's command-line options as one table: each row names an option,
// says whether it takes a value, carries its help line and sets what it
// sets. The parser and the help are both made from the rows, so that an
// option cannot be parsed without being described, or described without
// being parsed. Standard C++ only: the Windows programs and the native
// tools share it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

// A bad command line: the message, without the program's name.
struct Error {
    std::string message;
};

// Thrown by a row's setter for a value it does not take, when the row's
// `needs` says what it takes: the parser words the message.
struct Invalid {};

// Thrown by a row whose work ends the program at once (--help, --version).
struct Stop {
    int code;
};

// What a setter is handed: the option as spelled, and its value.
struct Given {
    std::string name;
    std::string value;     // the value; for a switch, any text after '='
    bool inlined = false;  // the value came after '=' in the same argument
    int at = -1;           // argv's index of the value when it was the next argument
};

enum class Takes { Nothing, Value };

struct Option {
    std::vector<std::string> names;  // the first is the one the help shows first
    Takes takes = Takes::Nothing;
    std::string value;  // how the help names the value ("FILE"); may be empty for a switch
    std::string help;   // lines separated by '\n', written to fit beside the names
    std::function<void(const Given&)> set;
    // What the value must be, for the messages of a missing or refused value
    // ("X needs <needs>"); empty: "missing value for X", the setter's own
    // Error for a refused one.
    std::string needs;
    // Not in the help: a program's own use of itself.
    bool hidden = false;
};

// Text of the help between options: a row with no names.
Option text(const std::string& paragraph);

struct Rules {
    std::string unknownHint;       // appended to "unknown option X"
    bool inlineValues = true;      // "--name=value" as well as "--name value"
    bool valuesOnce = false;       // a second value for one option is an error
};

using Table = std::vector<Option>;

// Parses argv[1 ...]: rows' setters for options, `operand` for the rest
// ("-" and everything after "--" included). Throws Error, or Stop from a
// setter.
void parse(const Table& table, const Rules& rules, int argc, const char* const* argv,
           const std::function<void(const std::string&)>& operand);

// The help: the rows in order, each option's names and value in a column
// of their own, its help beside them.
std::string help(const Table& table);

// The column the help lines of options start in.
constexpr size_t kHelpColumn = 20;

}  // namespace cli
