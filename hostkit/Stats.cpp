/*
 * Measures time and process resources. Counter ticks become seconds through a frequency read once,
 * while a thread's CPU time comes from one of two sources, picked in the ThreadCpuClock
 * constructor and kept for the object's life. Durations are condensed either by summarize, which
 * sorts a complete list, or by TimingHistogram, which counts them into bins as they arrive; both
 * use the same ranks, so their figures can be compared. countResources takes a snapshot of the
 * process, and describe turns it into one line of text.
 */
#include "hostkit/Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

namespace host {

int64_t qpcNow() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double qpcSeconds(int64_t ticks) {
    // The counter's frequency does not change while the system runs, so the first call reads it
    // and later calls reuse it.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(ticks) / frequency;
}

ThreadCpuClock::ThreadCpuClock() {
    // Z: is where Wine usually maps the Unix root; elsewhere this open normally fails and the
    // fallback below is used. thread-self stands for the thread that opens the file, which ties
    // the handle to the constructing thread.
    schedstat_ = CreateFileA("Z:\\proc\\thread-self\\schedstat", GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // An opened file is not enough: seconds() returns 0.0 when the read fails, so only a positive
    // figure selects this source.
    if (schedstat_ != INVALID_HANDLE_VALUE && seconds() > 0.0) {
        resolution_ = 1e-9;
        source_ = "kernel thread run time (ns)";
        return;
    }
    if (schedstat_ != INVALID_HANDLE_VALUE) CloseHandle(schedstat_);
    // Must be reset before the seconds() calls below, because seconds() chooses its source by this
    // handle.
    schedstat_ = INVALID_HANDLE_VALUE;
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it; the duplicate
    // keeps naming this one. The destructor closes it.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    source_ = "GetThreadTimes";
    // The step of the clock, seen by spinning until it moves twice.
    const double first = seconds();
    double a = first;
    while ((a = seconds()) == first) {
    }
    // The first change ends a step that was already partly over, so only the distance to the
    // second is a whole step: readings of 0.03, 0.04 and 0.05 give 0.01.
    double b = a;
    while ((b = seconds()) == a) {
    }
    resolution_ = b - a;
}

ThreadCpuClock::~ThreadCpuClock() {
    if (schedstat_ != INVALID_HANDLE_VALUE) CloseHandle(schedstat_);
    if (thread_) CloseHandle(thread_);
}

double ThreadCpuClock::seconds() {
    if (schedstat_ != INVALID_HANDLE_VALUE) {
        // A positional read: procfs regenerates the text at offset 0.
        char text[96];
        DWORD n = 0;
        OVERLAPPED at{};
        // One byte of the buffer is held back for the terminator written next.
        if (!ReadFile(schedstat_, text, sizeof text - 1, &n, &at)) return 0.0;
        text[n] = 0;
        // strtoull stops at the first blank, so only the leading number, the run time in
        // nanoseconds, is taken.
        return static_cast<double>(std::strtoull(text, nullptr, 10)) * 1e-9;
    }
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread_, &created, &exited, &kernel, &user)) return 0.0;
    // A FILETIME is two 32-bit halves counting units of 100 ns, hence the factor 1e-7 below:
    // 150000 units are 0.015 s.
    const auto ticks = [](const FILETIME& f) {
        return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

// The list is taken by value, so sorting leaves the caller's order alone. An empty list gives a
// summary of zeros.
TimingSummary summarize(std::vector<double> v, double deadline) {
    TimingSummary s;
    s.count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values, not their mean: index 2 of 4.
    s.median = v[v.size() / 2];
    // 1000 values give index 998, the second largest; 10 values give ceil(9.99) - 1 = 9, the
    // maximum.
    const size_t p = static_cast<size_t>(std::ceil(0.999 * static_cast<double>(v.size()))) - 1;
    s.p999 = v[std::min(p, v.size() - 1)];
    s.max = v.back();
    // upper_bound finds the first value strictly above the deadline, so a duration equal to it is
    // not late. TimingHistogram::add compares the same way.
    s.overDeadline = static_cast<size_t>(v.end() - std::upper_bound(v.begin(), v.end(), deadline));
    return s;
}

namespace {
constexpr double kHistogramFloor = 1e-8;
constexpr double kHistogramRatio = 1.01;
constexpr size_t kHistogramBins = 2316;  // 1e-8 * 1.01^2316 > 1000 s
}  // namespace

// Bins run from 0 to kHistogramBins inclusive, hence one more than the constant.
TimingHistogram::TimingHistogram(double deadline) : deadline_(deadline), bins_(kHistogramBins + 1, 0) {}

// Bin k holds durations above the edge of bin k - 1 and up to its own: 1 us gives ceil(462.8) =
// 463, whose upper edge is about 1.002 us. The negated test also sends NaN to bin 0, before it can
// reach the logarithm and the cast.
size_t TimingHistogram::binOf(double seconds) const {
    if (!(seconds > kHistogramFloor)) return 0;
    const double k = std::ceil(std::log(seconds / kHistogramFloor) / std::log(kHistogramRatio));
    return k >= static_cast<double>(kHistogramBins) ? kHistogramBins : static_cast<size_t>(k);
}

double TimingHistogram::upperEdge(size_t bin) const { return kHistogramFloor * std::pow(kHistogramRatio, static_cast<double>(bin)); }

void TimingHistogram::add(double seconds) {
    ++bins_[binOf(seconds)];
    ++count_;
    if (seconds > deadline_) ++over_;
    if (seconds > max_) max_ = seconds;
}

TimingSummary TimingHistogram::summary() const {
    TimingSummary s;
    s.count = static_cast<size_t>(count_);
    s.overDeadline = static_cast<size_t>(over_);
    s.max = max_;
    // Without this return, the rank computed below would be 0 - 1 and wrap to a huge number.
    if (count_ == 0) return s;
    // The same ranks as summarize(): element count/2 and ceil(0.999 count) - 1.
    const uint64_t medianRank = count_ / 2;
    const uint64_t p999Rank = static_cast<uint64_t>(std::ceil(0.999 * static_cast<double>(count_))) - 1;
    uint64_t seen = 0;
    bool haveMedian = false;
    // Ranks start at 0, so a rank lies in the first bin where the running count exceeds it. With 6
    // durations in bin 100 and 4 in bin 200, rank 5 falls in bin 100 and rank 9 in bin 200. The
    // median is tested first because both ranks can share a bin and the second test leaves the
    // loop.
    for (size_t b = 0; b < bins_.size(); ++b) {
        seen += bins_[b];
        if (!haveMedian && seen > medianRank) {
            s.median = std::min(upperEdge(b), max_);
            haveMedian = true;
        }
        if (seen > p999Rank) {
            s.p999 = std::min(upperEdge(b), max_);
            break;
        }
    }
    return s;
}

std::string formatMicros(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

namespace {
// A thread snapshot covers the whole system, so entries are filtered by owning process. Returns -1
// if no snapshot can be taken.
int countThreads() {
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

// EnumWindows passes the top-level windows of other processes too; returning TRUE keeps the
// enumeration going.
BOOL CALLBACK countOwnWindow(HWND w, LPARAM counter) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) ++*reinterpret_cast<int*>(counter);
    return TRUE;
}
}  // namespace

ResourceCounts countResources() {
    ResourceCounts c;
    c.threads = countThreads();
    EnumWindows(countOwnWindow, reinterpret_cast<LPARAM>(&c.windows));
    if (!GetProcessHandleCount(GetCurrentProcess(), &c.handles) || c.handles == 0) {
        // Wine answers 0; there the handle table is walked instead: a valid
        // handle value has information to give.
        DWORD flags = 0;
        // Handle values are multiples of four, so the walk tries 4, 8 and so on up to 65532.
        for (uintptr_t h = 4; h < 4 * 16384; h += 4)
            c.handles += GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) ? 1 : 0;
    }
    c.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    c.userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        c.pagefileBytes = memory.PagefileUsage;
    return c;
}

// Returns 0.0 if the query fails, which a caller cannot tell from a real zero.
double privateMegabytes() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) return 0.0;
    return static_cast<double>(memory.PagefileUsage) / 1048576.0;
}

std::string describe(const ResourceCounts& c) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "threads %d, windows %d, handles %lu, GDI %lu, USER %lu, pagefile %.1f MB",
                  c.threads, c.windows, static_cast<unsigned long>(c.handles),
                  static_cast<unsigned long>(c.gdiObjects), static_cast<unsigned long>(c.userObjects),
                  static_cast<double>(c.pagefileBytes) / 1048576.0);
    return text;
}

}  // namespace host
