// The library's three exported functions and its entry point. All use the
// C calling convention and undecorated names (Tamrisk3D.def).
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "frame/DeferredDestruction.h"
#include "frame/PlugIn.h"
#include "platform/Dsp.h"
#include "platform/Module.h"

// The thread library's TLS index (made visible by the build: see
// frame/CMakeLists.txt); TLS_OUT_OF_INDEXES until the library first runs.
extern "C" DWORD _pthread_tls;

// The C++ runtime's own release of what it keeps for the process (the
// exceptions' emergency pool), meant for leak checkers at exit.
namespace __gnu_cxx {
void __freeres();
}

using tamrisk::HostCallback;
using tamrisk::KVEffect;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    // Recorded on every notification, as the host's loader expects.
    tamrisk::setModuleInstance(instance);
    if (reason == DLL_THREAD_DETACH) tamrisk::DeferredDestruction::carryOutForEndingThread();
    // Freed by the host (not the process ending, when the other threads are
    // already gone): FFTW's planner state goes with the library, or a host
    // that loads and frees it again and again would keep every copy.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        tamrisk::dsp::releasePlannerState();
        // The loader has already called the thread library's detach
        // callback (TLS callbacks come before this entry point). The
        // library never frees its index, and each load would take another
        // until the process has none left.
        if (_pthread_tls != TLS_OUT_OF_INDEXES) {
            TlsFree(_pthread_tls);
            _pthread_tls = TLS_OUT_OF_INDEXES;
        }
        // The runtime is linked into the library, so its pool is the
        // library's: nothing of this copy throws after this point.
        __gnu_cxx::__freeres();
    }
    return TRUE;
}

// Thread: the host's UI thread, which then serves the dialog's messages.
extern "C" __declspec(dllexport) KVEffect* __cdecl LoadEffect(HostCallback callback,
                                                             int32_t hostContext,
                                                             void* hostWindow) {
    return tamrisk::PlugIn::create(callback, hostContext, hostWindow);
}

// Thread: the thread that called LoadEffect for this effect. Called on
// another, it has that thread do the work (see PlugIn::deletingDestructor).
extern "C" __declspec(dllexport) int32_t __cdecl UnLoadEffect(KVEffect* effect) {
    if (effect) effect->deletingDestructor(1);
    return 1;
}

// Thread: any; needs no effect object.
extern "C" __declspec(dllexport) void __cdecl KVHVXSDefProps(char* name, int32_t* value,
                                                            tamrisk::DefaultProps* props) {
    if (name) {
        char field[12] = {};
        std::memcpy(field, "Tamrisk 3D", 10);
        std::memcpy(name, field, sizeof field);
    }
    if (value) *value = 75;
    if (props) {
        props->field0 = 1;
        props->field1 = 1;
        props->field3 = 7;
        props->field4 = 1;
    }
}
