// tamrisk-render: runs the plug-in's analysis and graph over audio files
// (or the built-in demo signal) and writes a picture of the whole file (a
// flat spectrogram or a waterfall), what the dialog would show at one
// moment, or the data behind either.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph3d/FontFace_native.h"
#include "programs/tamrisk-render/AudioInput.h"
#include "programs/tamrisk-render/CommandLine.h"
#include "programs/tamrisk-render/Output.h"
#include "programs/tamrisk-render/Render.h"

using namespace render;

namespace {

// The directories a batch made, in the order made: those that stay empty
// (every output failed, a full disk) are taken away again at the end.
std::vector<std::string> gMadeDirectories;

bool makeDirectories(const std::string& path) {
    std::string sofar;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        sofar = path.substr(0, at);
        if (sofar.empty()) continue;
        if (mkdir(sofar.c_str(), 0777) == 0)
            gMadeDirectories.push_back(sofar);
        else if (errno != EEXIST)
            return false;
    }
    return isDirectory(path);
}

void removeEmptyMadeDirectories() {
    for (auto it = gMadeDirectories.rbegin(); it != gMadeDirectories.rend(); ++it) rmdir(it->c_str());
}

std::string stemOf(const std::string& name, bool keepExtension) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (keepExtension || dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return name;
    return name.substr(0, dot);
}

std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path given on the command line as a path inside the output directory:
// no root, no "." and ".." made "_", so that nothing lands outside it.
std::string insidePath(const std::string& path) {
    std::string out, part;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        part = path.substr(from, to - from);
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + (part == ".." ? std::string("_") : part);
        from = to + 1;
    }
    return out.empty() ? baseName(path) : out;
}

// The jobs of a batch: directories expanded, output names derived from the
// inputs. Names that two inputs would share keep the inputs' extensions,
// and any left over are numbered.
std::vector<Job> batchJobs(const Options& o, std::vector<JobResult>& early, std::vector<std::string>& earlyNames) {
    struct Item {
        std::string input, rel;
        bool single = false;  // a file named on the command line
    };
    std::vector<Item> items;
    if (o.inputs.empty()) items.push_back({"", "demo"});
    for (const std::string& in : o.inputs) {
        if (in == "-") {
            items.push_back({in, "stdin"});
        } else if (isDirectory(in)) {
            std::vector<std::string> notes;
            const std::vector<std::string> files = audioFilesUnder(in, notes);
            for (const std::string& n : notes) std::fprintf(stderr, "tamrisk-render: warning: %s\n", n.c_str());
            if (files.empty()) {
                early.push_back({kExitInput, "'" + in + "' holds no audio files", {}});
                earlyNames.push_back(in);
            }
            for (const std::string& f : files) items.push_back({in + (in.back() == '/' ? "" : "/") + f, f});
        } else {
            items.push_back({in, baseName(in), true});
        }
    }
    // Files of the same name from different folders keep their folders
    // (as the inputs name them, inside DIR), so that each output says
    // which input it is of.
    std::map<std::string, std::set<std::string>> pathsOf;
    for (const Item& it : items)
        if (it.single) pathsOf[it.rel].insert(it.input);
    for (Item& it : items)
        if (it.single && pathsOf[it.rel].size() > 1) it.rel = insidePath(it.input);
    std::map<std::string, int> uses;
    for (const Item& it : items) ++uses[stemOf(it.rel, false)];
    std::map<std::string, int> taken;
    std::vector<Job> jobs;
    for (const Item& it : items) {
        std::string stem = stemOf(it.rel, uses[stemOf(it.rel, false)] > 1);
        const int n = ++taken[stem];
        if (n > 1) stem += "-" + std::to_string(n);
        Job j;
        j.input = it.input;
        const std::string base = o.outDir + "/" + stem;
        if (o.wantPng) j.png = base + ".png";
        if (o.wantCsv) j.csv = base + ".csv";
        if (o.wantJson) j.json = base + ".json";
        if (o.wantFrames) j.framesDir = base + ".frames";
        if (o.wantHtml) j.html = base + ".html";
        jobs.push_back(j);
    }
    return jobs;
}

// Memory the system can still give, in bytes; 0 when unknown.
uint64_t availableMemory() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    std::fclose(f);
    return static_cast<uint64_t>(kb) * 1024;
}

// Threads at work at once: what --jobs asks (by default one per core),
// never more than the cores.
unsigned coreBudget(const Options& o) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return o.jobs > 0 ? std::min(static_cast<unsigned>(o.jobs), cores) : cores;
}

// Inputs analysed at once: what was asked (by default one per core), but
// never more than the cores, which a worker each keeps busy, nor more than
// half the available memory holds, each worker with its offscreen context,
// its picture and its history.
unsigned workerCount(const Options& o, size_t inputs) {
    unsigned workers = coreBudget(o);
    const uint64_t perWorker = (uint64_t{32} << 20) + uint64_t{16} * static_cast<uint64_t>(o.width) * o.height;
    if (const uint64_t available = availableMemory())
        workers = static_cast<unsigned>(std::min<uint64_t>(workers, std::max<uint64_t>(1, available / 2 / perWorker)));
    return std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(inputs)));
}

void onSignal(int) { gInterrupted.store(true); }

std::string displayName(const Job& j) { return j.input.empty() ? "the demo signal" : j.input == "-" ? "standard input" : j.input; }

}  // namespace

int main(int argc, char** argv) {
    initOutputs();
    Options o;
    try {
        o = parseOptions(argc, argv);
    } catch (const cli::Error& e) {
        std::fprintf(stderr, "tamrisk-render: %s\n", e.message.c_str());
        return kExitUsage;
    } catch (const cli::Stop& s) {
        return s.code;
    }
    // Kernels are built for the preferred set of the moment: capped here,
    // before any job makes one.
    tamrisk::dsp::limitIsa(o.passes);
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::vector<Job> jobs;
    std::vector<JobResult> early;
    std::vector<std::string> earlyNames;
    const bool batch = !o.outDir.empty();
    if (batch) {
        jobs = batchJobs(o, early, earlyNames);
        if (!makeDirectories(o.outDir)) {
            removeEmptyMadeDirectories();
            std::fprintf(stderr, "tamrisk-render: cannot write into '%s': %s\n", o.outDir.c_str(), std::strerror(errno));
            return kExitOutput;
        }
        for (const Job& j : jobs)
            for (const std::string* p : {&j.png, &j.csv, &j.json, &j.framesDir, &j.html}) {
                if (p->empty()) continue;
                const size_t slash = p->find_last_of('/');
                makeDirectories(p == &j.framesDir ? *p : p->substr(0, slash));
            }
    } else {
        Job j;
        j.input = o.inputs.empty() ? "" : o.inputs[0];
        j.png = o.png;
        j.csv = o.csv;
        j.json = o.json;
        j.framesDir = o.framesDir;
        j.html = o.html;
        jobs.push_back(j);
    }

    const auto started = std::chrono::steady_clock::now();
    const bool terminal = isatty(STDERR_FILENO) != 0;
    Progress progress(terminal, static_cast<int>(jobs.size()));
    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0};
    auto report = [&](size_t i) {
        std::string lines;
        for (const std::string& w : results[i].warnings) lines += "tamrisk-render: warning: " + w + "\n";
        if (results[i].code != kExitOk && results[i].code != kExitInterrupted)
            lines += "tamrisk-render: " + (batch ? displayName(jobs[i]) + ": " : std::string()) + results[i].error + "\n";
        if (!lines.empty()) progress.say(lines);
    };
    auto worker = [&]() {
        Workspace workspace;
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            if (gInterrupted.load()) {
                results[i] = {kExitInterrupted, "interrupted", {}};
                continue;
            }
            progress.jobStarted(displayName(jobs[i]));
            results[i] = runJob(o, jobs[i], progress, workspace);
            const int code = results[i].code;
            progress.jobDone(displayName(jobs[i]), code == kExitOk            ? Progress::Outcome::Done
                                                   : code == kExitInterrupted ? Progress::Outcome::Interrupted
                                                                              : Progress::Outcome::Failed);
            report(i);
        }
    };
    const unsigned workers = workerCount(o, jobs.size());
    // What --jobs allows beyond one thread per input shares each input's
    // frames: one input takes them all, a batch of many one each.
    o.analysisThreads = static_cast<int32_t>(std::max(1u, coreBudget(o) / workers));
    // Fontconfig's set-up reads its configuration and caches, some
    // milliseconds, as long as a short job's whole analysis: it runs beside
    // the jobs instead of before their first picture's labels.
    const bool pictures = std::any_of(jobs.begin(), jobs.end(),
                                      [](const Job& j) { return !j.png.empty() || !j.framesDir.empty(); });
    std::thread fonts;
    if (pictures) fonts = std::thread(tamrisk::prepareFontLookup);
    if (workers > 1) {
        // Several pictures at once: each offscreen context rasterises on
        // its own thread instead of spawning one helper per core.
        setenv("LP_NUM_THREADS", "1", 0);
        std::vector<std::thread> pool;
        for (unsigned k = 0; k < workers; ++k) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
    } else {
        worker();
    }
    if (fonts.joinable()) fonts.join();
    progress.clear();

    for (size_t i = 0; i < early.size(); ++i)
        std::fprintf(stderr, "tamrisk-render: %s\n", early[i].error.c_str());
    int code = early.empty() ? kExitOk : early[0].code;
    size_t failed = early.size(), interrupted = 0;
    for (const JobResult& r : results) {
        if (r.code == kExitInterrupted) ++interrupted;
        else if (r.code != kExitOk) ++failed;
        if (r.code != kExitOk && code == kExitOk) code = r.code;
    }
    if (interrupted) code = kExitInterrupted;
    if (batch) {
        removeEmptyMadeDirectories();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "tamrisk-render: %zu input(s): %zu done, %zu failed%s (%.1f s)\n",
                     jobs.size() + early.size(), jobs.size() - (failed - early.size()) - interrupted, failed,
                     interrupted ? (", " + std::to_string(interrupted) + " interrupted").c_str() : "", seconds);
    } else if (interrupted) {
        std::fprintf(stderr, "tamrisk-render: interrupted; nothing was written\n");
    }
    return code;
}
