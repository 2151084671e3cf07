// Mesa's offscreen GL (with the LLVM it compiles shaders with) and GLU,
// loaded only when a 3D picture is drawn: the flat spectrogram, the data
// outputs, --help and --version run without them, in a few MB instead of
// the 50 MB and more that mapping LLVM costs.
//
// The tool links neither library. It has GL entry points of its own, one
// for each GL, GLU and OSMesa function it calls (gl_entry_points.sh writes
// them at build time), each a jump through a slot of a table that the load
// fills with the libraries' functions. Nothing is left for the dynamic
// loader to bind at a first call, so the tool runs bound eagerly (-z now,
// LD_BIND_NOW) as distributions link programs.
#pragma once

#include <string>

namespace render {

// Loads both libraries once for the whole process and fills the entry
// points' table. False, with the reason, when either library cannot be
// loaded or lacks a function the tool calls; the entry points then stay
// unfilled, and a call through one aborts. Thread-safe.
bool loadGlLibraries(std::string& error);

}  // namespace render
