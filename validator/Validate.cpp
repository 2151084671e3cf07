/*
 * Runs the validator groups as a parent and child pair built from one program. The parent starts
 * the program again for each run of a group, reads the child's output line by line, adds up the
 * final "result" line and prints a table. The child loads the effect DLL, publishes it and the
 * host object through globals that the group code uses, runs one group and prints its tally. The
 * two sides share nothing but the command line, the piped text and the exit code, so a crash or
 * hang costs one run and the parent carries on.
 */
#include "validator/Validate.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/ParamTable.h"
#include "hostkit/ChildProcess.h"
#include "hostkit/Host.h"
#include "hostkit/Player.h"
#include "hostkit/Stats.h"
#include "validator/Groups.h"

// After windows.h (through Host.h), which it needs.
#include <psapi.h>

namespace host {

namespace {

using namespace validate;

// Installed by the child. It prints the place last stored in gWhere, then ends the process with
// code 99; since no result line follows, the parent reports the run as died. The flush is needed
// because TerminateProcess does not write out stdio buffers.
LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    std::printf("  FAIL crashed: exception 0x%08lx at %p (%s)\n",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                info->ExceptionRecord->ExceptionAddress, gWhere.load());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 99);
    return EXCEPTION_EXECUTE_HANDLER;
}

// ---------------------------------------------------------------- parent

struct GroupResult {
    // One table row, summed over the repeated runs of a group. The failure count is not reset
    // between runs, so once a run has failed the status cannot end as "ok".
    std::string name;
    int runs = 0;
    uint64_t cases = 0, blocks = 0, faults = 0, warnings = 0, failures = 0;
    double seconds = 0.0;
    std::string status = "ok";
};

std::string quoteArg(const std::string& s) { return "\"" + s + "\""; }

// The command line is made of paths in the system's code page.
std::wstring fromAnsi(const std::string& text) {
    // The first call asks for the length, the second fills the buffer. With an explicit byte count
    // no terminator is included, and empty text gives 0 and so an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// Runs one group in a child process; false when it could not be started.
void runChild(const ValidatorOptions& options, const std::string& group, uint32_t seed, GroupResult& result) {
    char soak[32];
    std::snprintf(soak, sizeof soak, "%g", options.soakSeconds);
    // The seed is passed explicitly, so the child repeats exactly what the parent prints for a
    // replay.
    std::string command = quoteArg(options.programPath) + " --validate-group " + group + " --seed " +
                          std::to_string(seed) + " --soak-seconds " + soak + " --plugin " +
                          quoteArg(options.pluginPath);
    ChildProcess child;
    if (!child.start(fromAnsi(command), ChildProcess::Pipes())) {
        ++result.failures;
        if (child.pipesFailed()) {
            result.status = "no pipe";
            return;
        }
        result.status = "could not start";
        std::printf("  FAIL cannot start %s (error %lu)\n", command.c_str(), child.startError());
        return;
    }

    const int64_t t0 = qpcNow();
    DWORD lastOutput = GetTickCount();
    // Holds the unfinished tail of a line until a later read brings its newline.
    std::string pending;
    bool sawResult = false, killed = false;
    for (;;) {
        // The size tells whether this read brought text, the return value whether more can come;
        // the two are tested separately.
        const size_t before = pending.size();
        const bool open = child.readAvailable(pending);
        if (pending.size() != before) {
            lastOutput = GetTickCount();
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string text = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                unsigned long long c, b, f, w, x;
                // The format must match the printf at the end of runValidatorGroup. A line that
                // does not yield all five numbers is passed on as ordinary output under the
                // group's name.
                if (std::sscanf(text.c_str(), "result cases %llu blocks %llu faults %llu warnings %llu failures %llu",
                                &c, &b, &f, &w, &x) == 5) {
                    result.cases += c;
                    result.blocks += b;
                    result.faults += f;
                    result.warnings += w;
                    result.failures += x;
                    sawResult = true;
                } else {
                    std::printf("[%s] %s\n", group.c_str(), text.c_str());
                    std::fflush(stdout);
                }
            }
            // Reads again at once, before looking at open, so that text arriving together with the
            // end of the pipe is still handled.
            continue;
        }
        if (!open) break;  // the child has gone and the pipe is drained
        // Output is what counts here, so a group that works silently for over 30 s is killed too;
        // long groups must print now and then. The unsigned difference stays right when the tick
        // count wraps.
        if (GetTickCount() - lastOutput > 30000) {
            child.terminate(98);
            killed = true;
            break;
        }
        Sleep(50);
    }
    const DWORD code = child.wait(10000);
    result.seconds += qpcSeconds(qpcNow() - t0);
    ++result.runs;
    // The killed case comes first, since a killed child usually has no result line either and
    // would be reported as died.
    if (killed) {
        ++result.failures;
        result.status = "no progress for 30 s: killed";
        std::printf("[%s] FAIL no progress for 30 s: the group was killed (seed %u)\n", group.c_str(), seed);
    } else if (!sawResult) {
        ++result.failures;
        result.status = "died, exit code " + std::to_string(code);
        std::printf("[%s] FAIL the group ended without a result (exit code %lu, seed %u)\n", group.c_str(),
                    static_cast<unsigned long>(code), seed);
    } else if (code != 0 && result.failures == 0) {
        // Covers a child that reported no failures yet ended badly, for instance while unloading
        // after its result line.
        ++result.failures;
        result.status = "exit code " + std::to_string(code);
    } else if (result.failures) {
        result.status = "FAILED";
    }
    std::fflush(stdout);
}

}  // namespace

std::vector<std::string> validatorGroups() {
    std::vector<std::string> names;
    for (const Group& g : kGroups) names.push_back(g.name);
    return names;
}

int runValidatorGroup(const std::string& name, const ValidatorOptions& options) {
    // Without this a system error box could hold the child waiting for a click. Both calls come
    // before the library is loaded, so a crash during loading is reported as well.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(onCrash);
    const Group* group = nullptr;
    for (const Group& g : kGroups)
        if (name == g.name) group = &g;
    if (!group) {
        std::fprintf(stderr, "tamrisk-host: no validator group named '%s'\n", name.c_str());
        return kExitUsage;
    }
    PluginLibrary library;
    if (!library.load(options.pluginPath)) {
        std::printf("  FAIL %s\n", library.error().c_str());
        // Printing a result line here makes the parent count one failure with its message above
        // it, not a child that died.
        std::printf("result cases 0 blocks 0 faults 0 warnings 0 failures 1\n");
        return kExitPlugin;
    }
    HostSubstitute hostSide;
    // Thousands of parameter changes would otherwise pile up as records.
    hostSide.setRecording(false);
    // Both globals point at locals of this function, so they are valid for the group's run and are
    // cleared before the return.
    gLibrary = &library;
    gHost = &hostSide;
    say("%s: seed %u", name.c_str(), options.seed);
    // A hang is reported from here, before the parent's watchdog ends the
    // process, with the place where the main thread stands.
    std::thread([] {
        // The thread is detached and captures nothing: it reads globals alone. Progress is a
        // change in either the beat or the block count, and one change starts the 25 s again.
        uint64_t beat = gBeat, blocks = gTally.blocks;
        int still = 0;
        for (;;) {
            Sleep(1000);
            if (gBeat != beat || gTally.blocks != blocks) {
                beat = gBeat;
                blocks = gTally.blocks;
                still = 0;
            } else if (++still == 25) {
                fail("hang: nothing moved for 25 s; the main thread is in: %s", gWhere.load());
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), kExitFailed);
            }
        }
    }).detach();
    group->run(GroupContext{options.seed, options.soakSeconds});
    std::printf("result cases %llu blocks %llu faults %llu warnings %llu failures %llu\n",
                static_cast<unsigned long long>(gTally.cases.load()),
                static_cast<unsigned long long>(gTally.blocks.load()),
                static_cast<unsigned long long>(gTally.faults.load()),
                static_cast<unsigned long long>(gTally.warnings.load()),
                static_cast<unsigned long long>(gTally.failures.load()));
    // Sent before the library and host object are destroyed on return, so the parent has the
    // numbers even if that teardown crashes.
    std::fflush(stdout);
    gLibrary = nullptr;
    gHost = nullptr;
    return gTally.failures ? kExitFailed : kExitOk;
}

int runValidator(const ValidatorOptions& given) {
    ValidatorOptions options = given;
    // Mixes tick count and process id, so that two runs started in the same tick differ, and keeps
    // 31 bits.
    if (!options.seedGiven) options.seed = (GetTickCount() ^ (GetCurrentProcessId() << 16)) & 0x7FFFFFFF;
    // Checked once here, so a wrong path gives one message and not a failed child per group.
    if (GetFileAttributesA(options.pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "tamrisk-host: no plug-in at '%s'\n", options.pluginPath.c_str());
        return kExitPlugin;
    }
    std::printf("validating %s\nseed %u (replay with --seed %u), %d run(s) per group, soak %g s\n",
                options.pluginPath.c_str(), options.seed, options.seed, options.repeat, options.soakSeconds);
    std::fflush(stdout);

    std::vector<GroupResult> results;
    for (const Group& g : kGroups) {
        if (!options.groups.empty() &&
            std::find(options.groups.begin(), options.groups.end(), g.name) == options.groups.end())
            continue;
        GroupResult r;
        r.name = g.name;
        // Each repeat has its own seed: seed 100 with three repeats runs 100, 101 and 102, and any
        // one of them can be replayed alone.
        for (int k = 0; k < options.repeat; ++k) runChild(options, g.name, options.seed + static_cast<uint32_t>(k), r);
        results.push_back(r);
    }

    std::printf("\n%-12s %5s %7s %10s %7s %8s %8s %8s  %s\n", "group", "runs", "cases", "blocks", "faults",
                "warnings", "failures", "seconds", "status");
    // Reuses the row type for the sums; its name and status stay unused, as the last row prints
    // its own words for them.
    GroupResult total;
    for (const GroupResult& r : results) {
        std::printf("%-12s %5d %7llu %10llu %7llu %8llu %8llu %8.1f  %s\n", r.name.c_str(), r.runs,
                    static_cast<unsigned long long>(r.cases), static_cast<unsigned long long>(r.blocks),
                    static_cast<unsigned long long>(r.faults), static_cast<unsigned long long>(r.warnings),
                    static_cast<unsigned long long>(r.failures), r.seconds, r.status.c_str());
        total.cases += r.cases;
        total.blocks += r.blocks;
        total.faults += r.faults;
        total.warnings += r.warnings;
        total.failures += r.failures;
        total.seconds += r.seconds;
        total.runs += r.runs;
    }
    std::printf("%-12s %5d %7llu %10llu %7llu %8llu %8llu %8.1f  %s\n", "total", total.runs,
                static_cast<unsigned long long>(total.cases), static_cast<unsigned long long>(total.blocks),
                static_cast<unsigned long long>(total.faults), static_cast<unsigned long long>(total.warnings),
                static_cast<unsigned long long>(total.failures), total.seconds,
                total.failures ? "FAILED" : "passed");
    std::printf("seed %u\n", options.seed);
    return total.failures ? kExitFailed : kExitOk;
}

}  // namespace host
