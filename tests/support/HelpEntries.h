// Reads a program's --help against its option table: each row's entry, the
// line that starts with its names, and the words beside them.
#pragma once

#include <string>
#include <vector>

#include "cli/OptionTable.h"

namespace helptest {

struct Entry {
    bool found = false;
    std::string words;  // what the help says of the option, its lines joined
};

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        // A Windows program's standard output ends its lines in CR LF.
        const size_t end = to > from && text[to - 1] == '\r' ? to - 1 : to;
        lines.push_back(text.substr(from, end - from));
        from = to + 1;
    }
    return lines;
}

inline std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The entry of `row` in `help`: its line starts with two spaces, the row's
// names and its value's name; its words follow on that line and on the
// lines indented to the help's column below it.
inline Entry entryOf(const std::string& help, const cli::Option& row) {
    std::string left = "  ";
    for (size_t k = 0; k < row.names.size(); ++k) left += (k ? ", " : "") + row.names[k];
    if (!row.value.empty()) left += " " + row.value;
    const std::vector<std::string> lines = linesOf(help);
    const std::string indent(cli::kHelpColumn, ' ');
    Entry e;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, left.size(), left) != 0) continue;
        if (lines[i].size() > left.size() && lines[i][left.size()] != ' ') continue;  // --channel, --channels
        e.found = true;
        e.words = trimmed(lines[i].substr(left.size()));
        for (size_t k = i + 1; k < lines.size() && lines[k].compare(0, indent.size(), indent) == 0; ++k)
            e.words += (e.words.empty() ? "" : " ") + trimmed(lines[k]);
        return e;
    }
    return e;
}

}  // namespace helptest
