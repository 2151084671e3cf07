// One run of tamrisk-render's analysis over one input, and what it writes.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programs/tamrisk-render/Options.h"
#include "programs/tamrisk-render/Progress.h"

namespace tamrisk {
class OffscreenGl;
}

namespace render {

// Exit codes of tamrisk-render.
enum ExitCode : int {
    kExitOk = 0,
    kExitInternal = 1,     // out of memory, or anything else unforeseen
    kExitUsage = 2,        // bad option or value
    kExitInput = 3,        // input missing, unreadable, not audio or without samples
    kExitOutput = 4,       // an output that cannot be written (nothing partial is left)
    kExitNoGl = 5,         // no OpenGL context
    kExitInterrupted = 130,
};

// Where one input's results go.
struct Job {
    std::string input;  // "" demo, "-" standard input
    std::string png, csv, json, framesDir, html;
};

struct JobResult {
    int code = kExitOk;
    std::string error;                  // when code != 0
    std::vector<std::string> warnings;  // said on standard error either way
};

// Set by SIGINT/SIGTERM; every job stops at its next piece of input.
extern std::atomic<bool> gInterrupted;

// What one worker keeps from job to job: its offscreen context, made for
// the first picture it draws. Making one costs more than many a short
// job, and every job of a call draws at the same size.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The context, current on the calling thread; null when none can be
    // made.
    tamrisk::OffscreenGl* gl(int32_t width, int32_t height);
    // Why GL could not be loaded, if that is why there is no context.
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<tamrisk::OffscreenGl> gl_;
    bool failed_ = false;
    std::string error_;
};

JobResult runJob(const Options& options, const Job& job, Progress& progress, Workspace& workspace);

}  // namespace render
