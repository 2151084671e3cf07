// A child process whose standard output, and optionally its standard error
// and input, are pipes of ours: the validator runs each group in one, the
// player's tests run tamrisk-host in one.
#pragma once

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace host {

class ChildProcess {
public:
    struct Pipes {
        // Standard error on a pipe of its own; otherwise it shares the
        // output's.
        bool separateErrors = false;
        // Standard input from a pipe (feed it with writeInput, end it with
        // closeInput); otherwise the child inherits ours.
        bool input = false;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts commandLine (UTF-16, the program first). False with the
    // system's error code in startError() when a pipe or the process could
    // not be made.
    bool start(const std::wstring& commandLine, const Pipes& pipes);
    DWORD startError() const { return startError_; }
    // Whether start failed at the pipes rather than at the process.
    bool pipesFailed() const { return pipesFailed_; }

    // Appends what the output pipe holds now, without waiting. False once
    // the child has gone and the pipe is drained.
    bool readAvailable(std::string& into);
    // Reads a pipe to its end: the child's output (or errors) in full.
    std::string readAllOutput() { return readAll(outRead_); }
    std::string readAllErrors() { return readAll(errRead_); }
    // Writes all of text to the child's input; false when it stops taking it.
    bool writeInput(const std::string& text);
    void closeInput();

    void terminate(UINT exitCode);
    // Waits up to `milliseconds` for the child to end; its exit code (what
    // the system reports, STILL_ACTIVE when it has not ended).
    DWORD wait(DWORD milliseconds);

private:
    static std::string readAll(HANDLE pipe);
    static void closeHandle(HANDLE& h);

    HANDLE process_ = nullptr;
    HANDLE outRead_ = nullptr;
    HANDLE errRead_ = nullptr;
    HANDLE inWrite_ = nullptr;
    DWORD startError_ = 0;
    bool pipesFailed_ = false;
};

}  // namespace host
