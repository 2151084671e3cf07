/*
 * Turns a table of option rows into both a parser and a help text. Parsing walks the arguments
 * once from left to right and calls each row's setter as it is met, so earlier setters have
 * already taken effect when a later argument throws. The help reads the same rows in table order
 * and calls no setter.
 */
#include "cli/OptionTable.h"

#include <set>

namespace cli {

Option text(const std::string& paragraph) {
    Option o;
    o.help = paragraph;
    return o;
}

namespace {

// The first row with the name wins; a text row has no names and never matches. The result points
// into the table.
const Option* find(const Table& table, const std::string& name) {
    for (const Option& o : table)
        for (const std::string& n : o.names)
            if (n == name) return &o;
    return nullptr;
}

}  // namespace

void parse(const Table& table, const Rules& rules, int argc, const char* const* argv,
           const std::function<void(const std::string&)>& operand) {
    bool ended = false;
    std::set<std::string> given;  // the options that took a value
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (ended || arg == "-" || arg.empty() || arg[0] != '-') {
            operand(arg);
            continue;
        }
        if (arg == "--") {
            ended = true;
            continue;
        }
        Given g;
        g.name = arg;
        // Splits at the first '=' only: "--set=a=b" gives "--set" and "a=b". A single-dash "-s=a"
        // stays whole and is looked up as such.
        const size_t eq = arg.find('=');
        if (rules.inlineValues && arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            g.name = arg.substr(0, eq);
            g.value = arg.substr(eq + 1);
            g.inlined = true;
        }
        const Option* o = find(table, g.name);
        if (!o) throw Error{"unknown option " + g.name + rules.unknownHint};
        const std::string needs = g.name + " needs " + o->needs;
        if (o->takes == Takes::Value) {
            // A second value would silently win over the first.
            if (rules.valuesOnce && !given.insert(g.name).second)
                throw Error{g.name + " is given twice; it takes one value"};
            if (!g.inlined) {
                if (i + 1 >= argc) throw Error{o->needs.empty() ? "missing value for " + g.name : needs};
                // Steps past the value so that the loop does not parse it too; even "--" or "-x"
                // is taken as a value here.
                g.at = ++i;
                g.value = argv[i];
            }
        }
        try {
            o->set(g);
        } catch (const Invalid&) {
            throw Error{needs};
        }
    }
}

std::string help(const Table& table) {
    std::string out;
    for (const Option& o : table) {
        if (o.hidden) continue;
        if (o.names.empty()) {
            out += o.help + "\n";
            continue;
        }
        std::string left = "  ";
        for (size_t k = 0; k < o.names.size(); ++k) left += (k ? ", " : "") + o.names[k];
        if (!o.value.empty()) left += " " + o.value;
        std::vector<std::string> lines;
        // A newline at the end adds no line; two in a row leave an empty one.
        for (size_t from = 0; from < o.help.size();) {
            size_t to = o.help.find('\n', from);
            if (to == std::string::npos) to = o.help.size();
            lines.push_back(o.help.substr(from, to - from));
            from = to + 1;
        }
        if (lines.empty()) {
            out += left + "\n";
            continue;
        }
        // Keeps at least two spaces before the help: 18 characters still fit, 19 push it to the
        // next line.
        if (left.size() + 2 <= kHelpColumn) {
            out += left + std::string(kHelpColumn - left.size(), ' ') + lines[0] + "\n";
        } else {
            out += left + "\n" + std::string(kHelpColumn, ' ') + lines[0] + "\n";
        }
        for (size_t k = 1; k < lines.size(); ++k) out += std::string(kHelpColumn, ' ') + lines[k] + "\n";
    }
    return out;
}

}  // namespace cli
