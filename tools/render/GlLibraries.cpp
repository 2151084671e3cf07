#include "tools/render/GlLibraries.h"

#include <dlfcn.h>

#include <mutex>

namespace render {

namespace {

// The runtime names first; the development links where only they exist.
const char* const kOsMesa[] = {"libOSMesa.so.8", "libOSMesa.so"};
const char* const kGlu[] = {"libGLU.so.1", "libGLU.so"};

template <size_t N>
bool load(const char* const (&names)[N], std::string& error) {
    for (const char* name : names) {
        // Global, so that later lookups (the executable's own first calls,
        // GLU's calls into GL) find Mesa's GL before any other.
        if (dlopen(name, RTLD_NOW | RTLD_GLOBAL)) return true;
        const char* why = dlerror();
        error = why ? why : name;
    }
    return false;
}

}  // namespace

bool loadGlLibraries(std::string& error) {
    static std::once_flag once;
    static bool loaded = false;
    static std::string reason;
    std::call_once(once, [] {
        // GL before GLU: GLU's own calls into GL then bind to Mesa's.
        loaded = load(kOsMesa, reason) && load(kGlu, reason);
    });
    error = reason;
    return loaded;
}

}  // namespace render
