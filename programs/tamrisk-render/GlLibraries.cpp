#include "programs/tamrisk-render/GlLibraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// The table of the tool's GL entry points (gl_entry_points.sh): a slot per
// function, and the functions' names in slot order, each ended by a NUL,
// the list by an empty name.
extern "C" {
extern void* tamrisk_gl_slots[];
extern const char tamrisk_gl_names[];
// What every slot holds until the libraries are loaded: a GL call before
// then is a fault of the tool's, better said plainly than a jump to 0.
[[noreturn]] void tamrisk_gl_unloaded();
}

void tamrisk_gl_unloaded() {
    static const char message[] = "tamrisk-render: a GL function was called before OSMesa was loaded\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
        // Nothing more to say it with.
    }
    std::abort();
}

namespace render {

namespace {

// The runtime names first; the development links where only they exist.
const char* const kOsMesa[] = {"libOSMesa.so.8", "libOSMesa.so"};
const char* const kGlu[] = {"libGLU.so.1", "libGLU.so"};

struct Library {
    void* handle = nullptr;
    const char* name = nullptr;
};

template <size_t N>
Library load(const char* const (&names)[N], std::string& error) {
    for (const char* name : names) {
        // Global, so that GLU's own calls into GL, which the loader binds
        // when GLU is loaded, find Mesa's before the dispatching libOpenGL
        // GLU was linked with (it would find no context there).
        if (void* handle = dlopen(name, RTLD_NOW | RTLD_GLOBAL)) return {handle, name};
        const char* why = dlerror();
        error = why ? why : name;
    }
    return {};
}

bool isGlu(const char* name) { return std::strncmp(name, "glu", 3) == 0 && name[3] >= 'A' && name[3] <= 'Z'; }

// Every entry point's function, from GLU for GLU's, from OSMesa for the
// rest (it holds GL too); the table is written only once all are found.
bool fillEntryPoints(const Library& mesa, const Library& glu, std::string& error) {
    std::vector<void*> found;
    for (const char* name = tamrisk_gl_names; *name; name += std::strlen(name) + 1) {
        const Library& from = isGlu(name) ? glu : mesa;
        void* function = dlsym(from.handle, name);
        if (!function) {
            error = std::string(from.name) + " has no " + name;
            return false;
        }
        found.push_back(function);
    }
    for (size_t i = 0; i < found.size(); ++i) tamrisk_gl_slots[i] = found[i];
    return true;
}

}  // namespace

bool loadGlLibraries(std::string& error) {
    static std::once_flag once;
    static bool loaded = false;
    static std::string reason;
    // Whoever returns from here sees the table filled (call_once orders the
    // filling before every return), so later GL calls on any thread find it.
    std::call_once(once, [] {
        // GL before GLU: GLU's own calls into GL then bind to Mesa's.
        const Library mesa = load(kOsMesa, reason);
        if (!mesa.handle) return;
        const Library glu = load(kGlu, reason);
        if (!glu.handle) return;
        loaded = fillEntryPoints(mesa, glu, reason);
    });
    error = reason;
    return loaded;
}

}  // namespace render
