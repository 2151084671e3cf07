// A host whose UI thread makes the effect and serves its messages while a
// worker unloads it and frees the library at once, cycle after cycle. The
// worker's UnLoadEffect hands the destruction to the UI thread and returns
// when it is done; the host frees the library straight after. Nothing of
// the library may run on the UI thread after that: a single instruction of
// it past the last FreeLibrary is a fault on execute in unmapped memory.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "tests/wine/Watchdog.h"

namespace {

// Where the library lay while it was loaded; a fault on execute inside
// that range once it is freed is library code run too late.
std::atomic<uintptr_t> gImageStart{0};
std::atomic<uintptr_t> gImageEnd{0};
std::atomic<int> gCycle{0};

LONG CALLBACK onFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto at = static_cast<uintptr_t>(r->ExceptionInformation[1]);
    if (r->ExceptionInformation[0] == 8 && at >= gImageStart.load() && at < gImageEnd.load()) {
        // Written past the C runtime, whose locks the faulting thread may hold.
        char text[160];
        const int n = std::snprintf(text, sizeof text,
                                    "[  FAILED  ] cycle %d: thread %lu executed the library's code "
                                    "at %p after the host freed it\n",
                                    gCycle.load(), GetCurrentThreadId(), reinterpret_cast<void*>(at));
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n > 0 ? static_cast<DWORD>(n) : 0, &written,
                  nullptr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The library's copy of the thread library aborts when a thread uses the
// library's thread-local data after the library has given its index back
// on being freed: the same fault, met one step earlier.
void onAbort(int) {
    char text[160];
    const int n = std::snprintf(text, sizeof text,
                                "[  FAILED  ] cycle %d: aborted, the library's thread-local data "
                                "used after the host freed it\n",
                                gCycle.load());
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n > 0 ? static_cast<DWORD>(n) : 0, &written,
              nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
}

int32_t __cdecl answer(void*, int32_t code, int32_t a, intptr_t) {
    if (code == 11) return a == 1 ? 48000 : 512;  // block size, sample rate
    return 0;
}

using LoadEffectFn = void*(__cdecl*)(host::HostCallback, int32_t, void*);
using UnLoadEffectFn = int32_t(__cdecl*)(void*);

struct Unloader {
    HMODULE module;
    UnLoadEffectFn unload;
    void* effect;
    HANDLE done;
};

DWORD WINAPI unloadThenFree(LPVOID p) {
    auto* u = static_cast<Unloader*>(p);
    u->unload(u->effect);
    FreeLibrary(u->module);
    SetEvent(u->done);
    return 0;
}

int cyclesToRun() {
    const char* set = std::getenv("TAMRISK_UNLOAD_RACE_CYCLES");
    const int n = set ? std::atoi(set) : 0;
    return n > 0 ? n : 300;
}

// One cycle; empty when all went well, else what did not.
std::string cycle(const std::string& path, bool showDialog) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return "the library did not load";
    auto load = reinterpret_cast<LoadEffectFn>(reinterpret_cast<void*>(GetProcAddress(module, "LoadEffect")));
    auto unload =
        reinterpret_cast<UnLoadEffectFn>(reinterpret_cast<void*>(GetProcAddress(module, "UnLoadEffect")));
    void* effect = load && unload ? load(&answer, 7, nullptr) : nullptr;
    if (!effect) {
        FreeLibrary(module);
        return "no effect";
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        reinterpret_cast<const char*>(module) + dos->e_lfanew);
    gImageStart = reinterpret_cast<uintptr_t>(module);
    gImageEnd = reinterpret_cast<uintptr_t>(module) + nt->OptionalHeader.SizeOfImage;
    if (showDialog) {
        HWND dialog = static_cast<HWND>(host::EffectProxy(effect).getWindow());
        if (dialog) ShowWindow(dialog, SW_SHOWNOACTIVATE);
        host::pumpMessages(5);
    }

    Unloader u{module, unload, effect, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE worker = CreateThread(nullptr, 0, unloadThenFree, &u, 0, nullptr);
    if (!worker) return "no worker thread";
    // Served as a host's UI thread serves its messages, until the worker
    // has freed the library, and a little beyond.
    std::string failure;
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &u.done, FALSE, 10000, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_TIMEOUT) {
            failure = "the worker's UnLoadEffect and FreeLibrary took over 10 s";
            break;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    host::pumpMessages(2);
    WaitForSingleObject(worker, 10000);
    CloseHandle(worker);
    CloseHandle(u.done);
    // The library must be gone: a reference kept for good would hide the
    // race and keep a copy per cycle.
    if (failure.empty() && GetModuleHandleA("Tamrisk3D.dll"))
        failure = "the library stayed loaded after the host's last FreeLibrary";
    return failure;
}

class UnloadRace : public ::testing::TestWithParam<bool> {};

TEST_P(UnloadRace, AWorkerUnloadsAndFreesWhileTheCreatorServesItsMessages) {
    const bool shown = GetParam();
    const int cycles = cyclesToRun();
    itest::Watchdog dog("the unload race", 600000);
    AddVectoredExceptionHandler(1, onFault);
    std::signal(SIGABRT, onAbort);
    // On one core the worker, woken by the destruction's signal, runs
    // while the creator has not yet left the library: the window in which
    // a freed library is still being run is then met in most cycles, not
    // in a rare few.
    DWORD_PTR processMask = 0, systemMask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask);
    SetProcessAffinityMask(GetCurrentProcess(), processMask & (~processMask + 1));
    const std::string path = host::programDirectory() + "Tamrisk3D.dll";
    // No copy of the library stays loaded by this program between cycles.
    ASSERT_EQ(nullptr, GetModuleHandleA("Tamrisk3D.dll"));
    for (int i = 0; i < cycles; ++i) {
        gCycle = i;
        const std::string failure = cycle(path, shown);
        ASSERT_TRUE(failure.empty()) << "cycle " << i << ": " << failure;
    }
    std::printf("%d cycles with the dialog %s, none ran the library after it was freed\n", cycles,
                shown ? "shown" : "hidden");
}

INSTANTIATE_TEST_SUITE_P(Dialog, UnloadRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Shown" : "Hidden");
                         });

}  // namespace
