// Shared set-up of the integration tests: the real Tamrisk3D.dll next to
// the test program, loaded once per test program, and a host substitute.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/Host.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace itest {

inline host::PluginLibrary& library() {
    static host::PluginLibrary* lib = [] {
        auto* l = new host::PluginLibrary;
        if (!l->load(host::programDirectory() + "Tamrisk3D.dll"))
            ADD_FAILURE() << l->error();
        return l;
    }();
    return *lib;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library().loadEffect) << library().error(); }

    void* load(const host::HostAnswers& answers = host::HostAnswers{}) {
        hostSide.setAnswers(answers);
        return library().loadEffect(host::HostSubstitute::callback(), 7, nullptr);
    }

    host::HostSubstitute hostSide;
};

inline int32_t readInt(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

inline double readDouble(const uint8_t* bytes) {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Threads of this process.
inline int threadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &entry); ok; ok = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    CloseHandle(snap);
    return n;
}

// Top-level windows (the dialogs) owned by this process.
inline BOOL CALLBACK countOwnWindow(HWND w, LPARAM counter) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

inline int windowCount() {
    int n = 0;
    EnumWindows(countOwnWindow, reinterpret_cast<LPARAM>(&n));
    return n;
}

inline DWORD handleCount() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

}  // namespace itest
