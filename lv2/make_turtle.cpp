// Writes the bundle's manifest.ttl and tamrisk3d.ttl from the port table
// (run at build time): make_turtle OUT_DIR BINARY_NAME UI_BINARY_NAME.
#include <cstdio>
#include <string>

#include "lv2/PortTable.h"

using namespace tamrisk;
using namespace tamrisk::lv2;

namespace {

// Goes once at the top of tamrisk3d.ttl, ahead of any statement that uses these names. The rdf
// prefix, which the scale points need, is added separately by main.
const char* kPrefixes =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:  <http://lv2plug.in/ns/ext/worker#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n\n";

// A number as Turtle reads it back exactly: integers plain, others decimal.
std::string number(double v, bool integer) {
    char text[40];
    // The flag decides the Turtle type as well as the look: 1 comes out as "1", an integer, or as
    // "1.0", a decimal. The program never calls setlocale, so the decimal separator stays a point.
    if (integer)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    else
        std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Writes only the inside of a port's brackets; the caller opens and closes them. Statements are
// joined by semicolons, and the last one must end without one, so the optional properties below
// each bring their own leading semicolon.
void writeControl(FILE* f, int32_t port, const ParamInfo& p) {
    const ControlRange r = controlRange(p.index);
    // Switches and lists take whole numbers; only the numeric kind is written with a decimal.
    const bool integer = p.controlKind != kControlNumeric;
    std::fprintf(f, "        a lv2:InputPort, lv2:ControlPort ;\n");
    std::fprintf(f, "        lv2:index %d ;\n", port);
    // symbolOf returns a temporary, which lives until the end of this full expression, so its text
    // is still valid while fprintf reads it.
    std::fprintf(f, "        lv2:symbol \"%s\" ;\n", symbolOf(p.name).text);
    std::fprintf(f, "        lv2:name \"%s\" ;\n", p.name);
    std::fprintf(f, "        lv2:default %s ;\n", number(r.initial, integer).c_str());
    std::fprintf(f, "        lv2:minimum %s ;\n", number(r.minimum, integer).c_str());
    // No semicolon yet: whichever branch follows starts with it.
    std::fprintf(f, "        lv2:maximum %s", number(r.maximum, integer).c_str());
    if (p.controlKind == kControlSwitch) {
        std::fprintf(f, " ;\n        lv2:portProperty lv2:toggled, lv2:integer");
    } else if (p.controlKind == kControlList) {
        std::fprintf(f, " ;\n        lv2:portProperty lv2:integer, lv2:enumeration");
        // One scale point per FFT length the table offers, with the number serving as both label
        // and value. The minimum and maximum above are the first and last entries of the same
        // table.
        for (int32_t i = 0; i < kFftLengthChoiceCount; ++i) {
            std::fprintf(f, " ;\n        lv2:scalePoint [ rdfs:label \"%d\" ; rdf:value %d ]", kFftLengthChoices[i],
                         kFftLengthChoices[i]);
        }
    } else {
        // Multiples of the level step only: the analysis rounds to them.
        const int32_t steps = static_cast<int32_t>((r.maximum - r.minimum) / kLevelStep) + 1;
        // The count includes both ends of the range, hence the one added: a span of 10 with a step
        // of 2 would give 10 / 2 + 1 = 6 positions.
        std::fprintf(f, " ;\n        pprop:rangeSteps %d", steps);
    }
    std::fprintf(f, "\n");
}

// Writes one plug-in as a single Turtle subject, from its URI to the full stop after the last
// port. Ports come out in index order, and the indices come from the same functions that
// Instance::connect compares against.
void writePlugin(FILE* f, const Variant& v, const char* binary) {
    std::fprintf(f, "<%s>\n", v.uri);
    std::fprintf(f, "    a lv2:Plugin, lv2:AnalyserPlugin ;\n");
    std::fprintf(f, "    doap:name \"%s\" ;\n", v.name);
    std::fprintf(f, "    doap:license <https://spdx.org/licenses/GPL-2.0-or-later> ;\n");
    if (v.channels == 1) {
        std::fprintf(f, "    rdfs:comment \"Passes its input through unchanged and analyses it into a 3D waterfall "
                        "of the last five seconds.\" ;\n");
    } else {
        std::fprintf(f, "    rdfs:comment \"Passes both channels through unchanged, each apart, and analyses their "
                        "mean (the mono mix) into one 3D waterfall of the last five seconds.\" ;\n");
    }
    std::fprintf(f, "    lv2:binary <%s> ;\n", binary);
    std::fprintf(f, "    ui:ui <%s> ;\n", kUiUri);
    // Without the worker the FFT length and the level range are those the
    // controls hold at activation; with it they follow the controls.
    // Without urid:map there is no state (the view starts as the graph's).
    std::fprintf(f, "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, urid:map ;\n");
    // Must name what extensionData in Entry.cpp answers for; a host may look here before it asks
    // the library.
    std::fprintf(f, "    lv2:extensionData work:interface, state:interface ;\n");
    std::fprintf(f, "    lv2:port");
    const char* left[] = {"left", "right"};
    const char* leftName[] = {"Left", "Right"};
    bool first = true;
    // All ports are objects of the one lv2:port above, separated by commas. The first call writes
    // just the bracket, and later ones put the comma before it, so no comma is left dangling after
    // the last port.
    auto open = [&]() {
        std::fprintf(f, first ? " [\n" : " , [\n");
        first = false;
    };
    // Pass 0 writes the inputs and pass 1 the outputs. For two channels that gives in_left 0,
    // in_right 1, out_left 2 and out_right 3; for one channel, in 0 and out 1.
    for (int32_t io = 0; io < 2; ++io) {
        for (int32_t c = 0; c < v.channels; ++c) {
            const int32_t port = io == 0 ? audioInPort(c) : audioOutPort(v.channels, c);
            open();
            std::fprintf(f, "        a lv2:AudioPort, %s ;\n", io == 0 ? "lv2:InputPort" : "lv2:OutputPort");
            std::fprintf(f, "        lv2:index %d ;\n", port);
            if (v.channels == 1) {
                std::fprintf(f, "        lv2:symbol \"%s\" ;\n", io == 0 ? "in" : "out");
                std::fprintf(f, "        lv2:name \"%s\"\n", io == 0 ? "In" : "Out");
            } else {
                std::fprintf(f, "        lv2:symbol \"%s_%s\" ;\n", io == 0 ? "in" : "out", left[c]);
                std::fprintf(f, "        lv2:name \"%s %s\"\n", io == 0 ? "In" : "Out", leftName[c]);
            }
            std::fprintf(f, "    ]");
        }
    }
    // Controls follow the audio ports, so row 0 is port 2 in the mono plug-in and port 4 in the
    // stereo one. Reordering kParamTable renumbers these ports.
    for (int32_t row = 0; row < kParamTableSize; ++row) {
        open();
        writeControl(f, controlPort(v.channels, row), kParamTable[row]);
        std::fprintf(f, "    ]");
    }
    open();
    // The reported length shares the range of the FFT length control, because it shows which of
    // those lengths is in use.
    const ControlRange length = controlRange(kParamFftLength);
    std::fprintf(f, "        a lv2:OutputPort, lv2:ControlPort ;\n");
    std::fprintf(f, "        lv2:index %d ;\n", analysedLengthPort(v.channels));
    std::fprintf(f, "        lv2:symbol \"fft_len_analysed\" ;\n");
    std::fprintf(f, "        lv2:name \"FFT len analysed\" ;\n");
    std::fprintf(f, "        lv2:default %s ;\n", number(length.initial, true).c_str());
    std::fprintf(f, "        lv2:minimum %s ;\n", number(length.minimum, true).c_str());
    std::fprintf(f, "        lv2:maximum %s ;\n", number(length.maximum, true).c_str());
    std::fprintf(f, "        lv2:portProperty lv2:integer\n");
    // The full stop ends the whole plug-in description, so this port has to stay last.
    std::fprintf(f, "    ] .\n\n");
}

// The waterfall's window: it draws the instance's own graph, so it needs
// instance-access; it follows the size the host gives it.
void writeUi(FILE* f, const char* binary) {
    std::fprintf(f, "<%s>\n", kUiUri);
    std::fprintf(f, "    a ui:X11UI ;\n");
    std::fprintf(f, "    ui:binary <%s> ;\n", binary);
    // The instance-access URI is written in full because kPrefixes declares no prefix for it. As a
    // required feature it keeps hosts that lack it from loading the UI.
    std::fprintf(f, "    lv2:requiredFeature ui:parent, <http://lv2plug.in/ns/ext/instance-access> ;\n");
    std::fprintf(f, "    lv2:optionalFeature ui:resize ;\n");
    // Matches the two interfaces that extensionData in Ui.cpp returns.
    std::fprintf(f, "    lv2:extensionData ui:resize, ui:idleInterface .\n");
}

}  // namespace

// Exit codes: 2 for a wrong argument count, 1 when a file cannot be opened or closed, 0 on
// success.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_turtle OUT_DIR BINARY_NAME UI_BINARY_NAME\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* binary = argv[2];
    const char* uiBinary = argv[3];
    // Existing files are overwritten, but OUT_DIR must already exist, since fopen creates no
    // directories.
    FILE* manifest = std::fopen((dir + "/manifest.ttl").c_str(), "w");
    FILE* plugin = std::fopen((dir + "/tamrisk3d.ttl").c_str(), "w");
    if (!manifest || !plugin) {
        std::perror("make_turtle");
        return 1;
    }
    std::fprintf(manifest, "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                           "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n");
    // The manifest holds just enough for a host to discover each plug-in; seeAlso sends it to
    // tamrisk3d.ttl for the ports. Relative names such as the binary resolve against the bundle's
    // own directory.
    for (const Variant& v : kVariants) {
        std::fprintf(manifest, "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n    rdfs:seeAlso <tamrisk3d.ttl> .\n\n",
                     v.uri, binary);
    }
    std::fprintf(manifest, "<%s>\n    a ui:X11UI ;\n    ui:binary <%s> ;\n    rdfs:seeAlso <tamrisk3d.ttl> .\n",
                 kUiUri, uiBinary);
    std::fprintf(plugin, "%s", kPrefixes);
    std::fprintf(plugin, "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n");
    for (const Variant& v : kVariants) writePlugin(plugin, v, binary);
    writeUi(plugin, uiBinary);
    // Buffered text may reach the disk only in fclose, so a full disk can first show up here and
    // has to turn into a failing exit code.
    const bool ok = std::fclose(manifest) == 0 && std::fclose(plugin) == 0;
    return ok ? 0 : 1;
}
