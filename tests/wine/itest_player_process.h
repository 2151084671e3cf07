// Runs tamrisk-host.exe from the test program's directory as a child
// process and captures its exit code, standard output and standard error.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/Host.h"
#include "host/WavReader.h"

namespace itest {

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
};

inline std::string readAll(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
    return text;
}

struct HostRun {
    // What goes to the child's standard input, through a pipe; nothing
    // when empty (the child inherits the test's).
    std::string input;
    bool feedInput = false;
};

// Runs tamrisk-host.exe from the test's own directory with `args` (UTF-8;
// the child gets them as UTF-16, as from a shell).
inline RunResult runHost(const std::string& args, const HostRun& how = HostRun()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead = nullptr, inWrite = nullptr;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (how.feedInput) {
        CreatePipe(&inRead, &inWrite, &inherit, 1 << 16);
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring command = host::widen("\"" + host::programDirectory() + "tamrisk-host.exe\" " + args);
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = how.feedInput ? inRead : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    RunResult r;
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (inRead) CloseHandle(inRead);
    if (started) {
        // Every pipe at once: a full one would stall the child.
        std::thread errReader([&] { r.err = readAll(errRead); });
        std::thread feeder([&] {
            if (!inWrite) return;
            size_t at = 0;
            while (at < how.input.size()) {
                DWORD put = 0;
                const DWORD n = static_cast<DWORD>(std::min<size_t>(how.input.size() - at, 1 << 16));
                if (!WriteFile(inWrite, how.input.data() + at, n, &put, nullptr) || put == 0) break;
                at += put;
            }
            CloseHandle(inWrite);
            inWrite = nullptr;
        });
        r.out = readAll(outRead);
        errReader.join();
        feeder.join();
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else if (inWrite) {
        CloseHandle(inWrite);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return r;
}

}  // namespace itest
