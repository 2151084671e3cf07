// Mesa's offscreen GL (with the LLVM it compiles shaders with) and GLU,
// loaded only when a 3D picture is drawn: the flat spectrogram, the data
// outputs, --help and --version run without them, in a few MB instead of
// the 50 MB and more that mapping LLVM costs.
#pragma once

#include <string>

namespace render {

// Loads both libraries once for the whole process, their symbols global so
// that the graph's GL calls bind to them at their first call. False, with
// the loader's reason, when either cannot be loaded. Thread-safe.
bool loadGlLibraries(std::string& error);

}  // namespace render
