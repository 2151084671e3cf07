// Runs tamrisk-host.exe from the test program's directory as a child
// process and captures its exit code, standard output and standard error.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "host/Host.h"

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

// Runs tamrisk-host.exe from the test's own directory with `args`.
inline RunResult runHost(const std::string& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    std::string command = "\"" + host::programDirectory() + "tamrisk-host.exe\" " + args;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    RunResult r;
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        // Both pipes at once: a full one would stall the child.
        std::thread errReader([&] { r.err = readAll(errRead); });
        r.out = readAll(outRead);
        errReader.join();
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return r;
}

}  // namespace itest
