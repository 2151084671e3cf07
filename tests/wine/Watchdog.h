// A bound on a step that may hang: when the step has not returned in time,
// the test program says so and ends with a failure exit code, so that a
// hang shows as a failure instead of stalling the suite until ctest's
// timeout.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace itest {

class Watchdog {
public:
    Watchdog(const char* what, DWORD milliseconds)
        : what_(what), limit_(milliseconds), done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~Watchdog() {
        SetEvent(done_);
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(done_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI run(LPVOID p) {
        auto* w = static_cast<Watchdog*>(p);
        if (WaitForSingleObject(w->done_, w->limit_) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "HANG: %s did not return within %lu ms\n", w->what_,
                         static_cast<unsigned long>(w->limit_));
            std::fflush(stderr);
            std::printf("[  FAILED  ] hang: %s\n", w->what_);
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        return 0;
    }

    const char* what_;
    DWORD limit_;
    HANDLE done_;
    HANDLE thread_ = nullptr;
};

}  // namespace itest
