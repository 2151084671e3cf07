// Runs tamrisk-host.exe from the test program's directory as a child
// process and captures its exit code, standard output and standard error.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "hostkit/ChildProcess.h"
#include "hostkit/Host.h"
#include "hostkit/WavReader.h"

namespace itest {

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
};

struct HostRun {
    // What goes to the child's standard input, through a pipe; nothing
    // when empty (the child inherits the test's).
    std::string input;
    bool feedInput = false;
};

// Runs tamrisk-host.exe from the test's own directory with `args` (UTF-8;
// the child gets them as UTF-16, as from a shell).
inline RunResult runHost(const std::string& args, const HostRun& how = HostRun()) {
    host::ChildProcess child;
    host::ChildProcess::Pipes pipes;
    pipes.separateErrors = true;
    pipes.input = how.feedInput;
    RunResult r;
    if (!child.start(host::widen("\"" + host::programDirectory() + "tamrisk-host.exe\" " + args), pipes)) return r;
    // Every pipe at once: a full one would stall the child.
    std::thread errReader([&] { r.err = child.readAllErrors(); });
    std::thread feeder([&] {
        child.writeInput(how.input);
        child.closeInput();
    });
    r.out = child.readAllOutput();
    errReader.join();
    feeder.join();
    r.exitCode = child.wait(INFINITE);
    return r;
}

}  // namespace itest
