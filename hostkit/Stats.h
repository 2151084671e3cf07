// Measuring helpers of the host programs: the performance counter, a
// thread's own CPU clock, timing summaries against a deadline, and the
// process's resource counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace host {

int64_t qpcNow();
double qpcSeconds(int64_t ticks);  // ticks of the counter, in seconds

// CPU time of the thread that made it. Under Wine, GetThreadTimes moves in
// 10 ms steps and QueryThreadCycleTime is missing, far too coarse for a
// block of a millisecond; there the kernel's own per-thread run time
// (nanoseconds, /proc/thread-self/schedstat) is read instead. Reading it
// is a system call: call it outside the section being timed.
class ThreadCpuClock {
public:
    ThreadCpuClock();  // on the thread to be measured
    ~ThreadCpuClock();
    ThreadCpuClock(const ThreadCpuClock&) = delete;
    ThreadCpuClock& operator=(const ThreadCpuClock&) = delete;

    double seconds();                     // CPU time used so far
    double resolution() const { return resolution_; }
    const char* source() const { return source_; }

private:
    HANDLE schedstat_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    double resolution_ = 0.0;
    const char* source_ = "";
};

struct TimingSummary {
    size_t count = 0;
    double median = 0.0;
    double p999 = 0.0;  // 99.9th percentile
    double max = 0.0;
    size_t overDeadline = 0;
};

TimingSummary summarize(std::vector<double> seconds, double deadline);

// Durations counted into bins 1 % wide from 10 ns to 1000 s, so that a run
// of any length keeps a fixed amount of memory. The maximum and the count
// over the deadline are exact; the median and the 99.9th percentile are
// the upper edge of their bin (at most 1 % high), never above the maximum.
class TimingHistogram {
public:
    explicit TimingHistogram(double deadline);
    void add(double seconds);
    TimingSummary summary() const;

private:
    size_t binOf(double seconds) const;
    double upperEdge(size_t bin) const;

    double deadline_;
    std::vector<uint64_t> bins_;
    uint64_t count_ = 0, over_ = 0;
    double max_ = 0.0;
};
std::string formatMicros(double seconds);

struct ResourceCounts {
    int threads = 0;
    int windows = 0;  // top-level windows of this process
    DWORD handles = 0;
    DWORD gdiObjects = 0;
    DWORD userObjects = 0;
    size_t pagefileBytes = 0;
};

ResourceCounts countResources();
// Private memory of the process now, in MB: what countResources reports as
// pagefile, without its slow walk of the handle table.
double privateMegabytes();
std::string describe(const ResourceCounts& c);

}  // namespace host
