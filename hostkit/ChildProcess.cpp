#include "hostkit/ChildProcess.h"

#include <algorithm>
#include <vector>

namespace host {

void ChildProcess::closeHandle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

ChildProcess::~ChildProcess() {
    closeHandle(inWrite_);
    closeHandle(outRead_);
    closeHandle(errRead_);
    closeHandle(process_);
}

bool ChildProcess::start(const std::wstring& commandLine, const Pipes& pipes) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The child's ends are inherited; ours are not, so that the child's end
    // of the output closes when the child ends.
    HANDLE outWrite = nullptr, errWrite = nullptr, inRead = nullptr;
    const auto closeChildEnds = [&] {
        closeHandle(outWrite);
        closeHandle(errWrite);
        closeHandle(inRead);
    };
    bool made = CreatePipe(&outRead_, &outWrite, &inherit, 0) != FALSE;
    if (made && pipes.separateErrors) made = CreatePipe(&errRead_, &errWrite, &inherit, 0) != FALSE;
    if (made && pipes.input) made = CreatePipe(&inRead, &inWrite_, &inherit, 1 << 16) != FALSE;
    if (!made) {
        startError_ = GetLastError();
        pipesFailed_ = true;
        closeChildEnds();
        return false;
    }
    for (HANDLE ours : {outRead_, errRead_, inWrite_})
        if (ours) SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead ? inRead : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite ? errWrite : outWrite;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (!started) startError_ = GetLastError();
    closeChildEnds();
    if (!started) {
        closeHandle(inWrite_);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return true;
}

bool ChildProcess::readAvailable(std::string& into) {
    DWORD available = 0;
    if (!PeekNamedPipe(outRead_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available) {
        char chunk[4096];
        DWORD got = 0;
        if (ReadFile(outRead_, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) && got)
            into.append(chunk, got);
    }
    return true;
}

std::string ChildProcess::readAll(HANDLE pipe) {
    std::string text;
    if (!pipe) return text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
    return text;
}

bool ChildProcess::writeInput(const std::string& text) {
    size_t at = 0;
    while (inWrite_ && at < text.size()) {
        DWORD put = 0;
        const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size() - at, 1 << 16));
        if (!WriteFile(inWrite_, text.data() + at, n, &put, nullptr) || put == 0) return false;
        at += put;
    }
    return at == text.size();
}

void ChildProcess::closeInput() { closeHandle(inWrite_); }

void ChildProcess::terminate(UINT exitCode) {
    if (process_) TerminateProcess(process_, exitCode);
}

DWORD ChildProcess::wait(DWORD milliseconds) {
    if (!process_) return STILL_ACTIVE;
    WaitForSingleObject(process_, milliseconds);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace host
