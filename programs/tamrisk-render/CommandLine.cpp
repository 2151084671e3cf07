/*
 * Turns the command line into one checked Options value and supplies the table of options that the
 * help text is printed from. A first scan of the arguments looks for --out-dir, because that
 * decides whether the output options take a file name or act as switches, and the table is built
 * with that answer. Each row's setter then checks its own value and stores it, noting in a Parsing
 * object which options were given. Rules that involve several options run last, once defaults such
 * as the flat whole-input view are settled. A refused value or combination throws Error; --help
 * and --version throw cli::Stop after printing.
 */
#include "programs/tamrisk-render/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/ParamTable.h"
#include "programs/tamrisk-render/Render.h"

#ifndef TAMRISK_VERSION
// A build that passes no version still compiles; --version then prints "tamrisk-render unknown".
#define TAMRISK_VERSION "unknown"
#endif

namespace render {

namespace {

using cli::Error;
using cli::Given;
using cli::Takes;

// Never returns, which the checks rely on: the code after a failed test would otherwise run with
// the refused value, and choice() would reach its end without a result.
[[noreturn]] void bad(const std::string& message) { throw Error{message}; }

// The level options take what "Z Min" and "Z Max" take: the level range of
// the parameter table, each end one step clear of the other's.
constexpr double kZMinLowest = tamrisk::kLevelBottom;
constexpr double kZMinHighest = tamrisk::kLevelTop - tamrisk::kLevelStep;
// These limits judge each option alone. Two values inside their own ranges can still meet or
// cross, so parseOptions compares the pair once both are known.
constexpr double kZMaxLowest = tamrisk::kLevelBottom + tamrisk::kLevelStep;
constexpr double kZMaxHighest = tamrisk::kLevelTop;

// Rows of a page's overview unless --rows says otherwise: a turnable view
// is looked at closely, and 1000 rows of 150 levels are 400 KB of page.
constexpr int32_t kPageRows = 1000;

// FFT lengths of the file views.
constexpr int32_t kFileFftShortest = 256;
// Both ends are allowed lengths. The longest one is also the upper limit for --hop.
constexpr int32_t kFileFftLongest = 32768;

// %g drops trailing zeros, so -90.0 reads "-90" and 0.5 stays "0.5"; at six significant digits the
// text fits the buffer with room to spare.
std::string levelText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string levelRangeText(double lo, double hi) { return levelText(lo) + " ... " + levelText(hi) + " dB"; }

// "1024, 2048, 4096 or 8192".
std::string fftChoicesText() {
    // The separator goes before each length but the first. With four choices, the second and third
    // are preceded by a comma and the fourth, where i + 1 equals the count, by " or ".
    std::string text;
    for (int32_t i = 0; i < tamrisk::kFftLengthChoiceCount; ++i) {
        if (i > 0) text += i + 1 < tamrisk::kFftLengthChoiceCount ? ", " : " or ";
        text += std::to_string(tamrisk::kFftLengthChoices[i]);
    }
    return text;
}

// Accepts a value only if the whole text is one finite number. Ranges are left to the caller,
// whose comparisons can count on never seeing NaN.
double parseNumber(const Given& g) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const double v = std::strtod(g.value.c_str(), &end);
    // `end` stops at the first character that is not part of the number, so "12dB" is refused at
    // the 'd'. The empty text needs its own test, because there `end` already points at the
    // terminator. "nan" must not pass: parseOptions reads NaN in zMin, zMax and range as "not
    // given".
    if (g.value.empty() || *end || errno == ERANGE || !std::isfinite(v))
        bad("bad value for " + g.name + ": '" + g.value + "'");
    return v;
}

// Reads a decimal integer in lo ... hi, both included. Callers must keep the bounds within
// int32_t, since the cast at the end relies on them.
int32_t parseInt(const Given& g, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(g.value.c_str(), &end, 10);
    // Base 10 means "010" is 10, while "0x10" stops at the 'x' and is refused, as is "4.5" at the
    // point. ERANGE covers numbers too long for a long, which strtol would otherwise clamp.
    if (g.value.empty() || *end || errno == ERANGE || v < lo || v > hi)
        bad("bad value for " + g.name + ": '" + g.value + "' (" + std::to_string(lo) + " ... " + std::to_string(hi) +
            ")");
    return static_cast<int32_t>(v);
}

// One of a few words, each with what it sets.
template <typename T>
T choice(const Given& g, std::initializer_list<std::pair<const char*, T>> words, const char* listed) {
    // The match is exact, including case: "Hann" is not "hann". `listed` is only the wording for
    // the error, so it has to be kept in step with `words` by hand.
    for (const auto& w : words)
        if (g.value == w.first) return w.second;
    bad("bad value for " + g.name + ": '" + g.value + "' (" + listed + ")");
}

// What the rows set beyond the options themselves: which were given, for
// the rules between options.
struct Parsing {
    // The table's setters hold references to this object, so it must stay in place for as long as
    // a table built from it is in use.
    Options o;
    bool batch = false;  // --out-dir: the output options are switches
    // Whether an option was given cannot be told from its value: "--start 0" equals the default,
    // yet it must still be refused together with --live.
    bool atSet = false, liveSet = false, viewSet = false;
    bool startSet = false, endSet = false, rowsSet = false;
    bool hopSet = false, freqScaleSet = false;
    std::string fileOnly;  // the first option that only the file views take
};

// A null `value` makes a switch; otherwise it is the placeholder that stands for the value in the
// help. The row gets one name, and a caller wanting an alias appends it to `names`.
cli::Option row(const char* name, const char* value, const char* help, std::function<void(const Given&)> set) {
    cli::Option r;
    r.names = {name};
    r.takes = value ? Takes::Value : Takes::Nothing;
    r.value = value ? value : "";
    r.help = help;
    r.set = std::move(set);
    return r;
}

// An output: a file to write, or with --out-dir a switch choosing what is
// written for every input.
cli::Option output(Parsing& p, const char* name, const char* help, std::string Options::*path, bool Options::*want) {
    // The two member pointers let one setter serve every output: `path` is filled for a single
    // input, `want` is raised in a batch. `p` is held by reference, so it must outlive the row.
    cli::Option r = row(name, "FILE", help, [&p, path, want](const Given& g) {
        if (!p.batch) {
            p.o.*path = g.value;
            return;
        }
        // "--png=a.png" in a batch would otherwise lose its file name without a word, since only
        // the switch is recorded.
        if (g.inlined) bad(g.name + " takes no value with --out-dir: the names come from the inputs");
        p.o.*want = true;
    });
    // Decided when the row is built, not when it is used, so p.batch must be final before tableFor
    // is called.
    if (p.batch) r.takes = Takes::Nothing;
    if (std::string(name) == "--frames") r.value = "DIR";
    return r;
}

cli::Table tableFor(Parsing& p) {
    // The setters write through these references into the caller's Parsing, so the returned table
    // must not be used after `p` is gone. The text entries between the rows are headings and notes
    // for the help.
    Options& o = p.o;
    using cli::text;
    return {
        text("usage: tamrisk-render [options] [INPUT]\n"
             "       tamrisk-render [options] --out-dir DIR INPUT... (files and directories)\n"
             "\n"
             "INPUT is an audio file libsndfile reads (WAV, FLAC, Ogg Vorbis and Opus, MP3, AIFF, ...),\n"
             "- for standard input; without one, the built-in demo signal. The whole input's flat\n"
             "spectrogram draws a panel per channel; the live view and the waterfalls show the mean of\n"
             "the channels (as the plug-in sees what the host mixes). --channel N picks one.\n"
             "\n"
             "what to write (FILE may be - for standard output):"),
        output(p, "--png", "the picture (579x412 unless --size WxH)", &Options::png, &Options::wantPng),
        output(p, "--csv",
               "the levels behind it. The live view: a header 'age_s' and the 150\n"
               "column frequencies in Hz, then one line per row, newest first: its age\n"
               "in seconds before the newest row and its 150 levels in dBFS. A file\n"
               "view: the grid it shows, a header 'time_s' and each frequency row's\n"
               "centre in Hz, then one line per time column, oldest first: its start\n"
               "in the file and each row's level (17 significant digits)",
               &Options::csv, &Options::wantCsv),
        output(p, "--json",
               "a summary: input, rate, channels, FFT length, frames, time range,\n"
               "level range and the loudest cell with its time and frequency; with a\n"
               "waterfall picture also each tick label's text and pixel box",
               &Options::json, &Options::wantJson),
        output(p, "--frames",
               "numbered pictures frame_NNNNNN.png, --fps F per second of input\n"
               "(default 10); DIR holds nothing else afterwards",
               &Options::framesDir, &Options::wantFrames),
        row("--fps", "F", "pictures per second of input for --frames: above 0, at most 1000\n(default 10)",
            [&o](const Given& g) {
                o.fps = parseNumber(g);
                // Zero is excluded and 1000 included, hence the negated form rather than two
                // separate limits.
                if (!(o.fps > 0 && o.fps <= 1000)) bad("bad value for --fps: must lie in (0, 1000]");
            }),
        output(p, "--html",
               "one page that works offline and alone: the waterfall to turn (drag)\n"
               "and zoom (wheel) in a browser, a flat spectrogram of the same grid,\n"
               "Z Min and Z Max, and the time, frequency and level under the pointer;\n"
               "it shows the whole input (as --overview) unless --at is given",
               &Options::html, &Options::wantHtml),
        text("several inputs:"),
        row("--out-dir", "DIR",
            "one set of outputs per input in DIR, named after the input (the\n"
            "files under a directory keep their relative paths); --png, --csv,\n"
            "--json, --frames and --html then take no value and choose what is written\n"
            "(default: --png)",
            [&o](const Given& g) {
                o.outDir = g.value;
                // "--out-dir=" already counts as a batch in the first scan, so an empty directory
                // has to be refused here or the batch would have nowhere to write.
                if (o.outDir.empty()) bad("bad value for --out-dir: ''");
            }),
        row("--jobs", "N",
            "threads at work at once (default and at most: one per core; fewer\n"
            "inputs at once when memory is short): a batch analyses that many\n"
            "inputs at once, one input shares its frames among them (the\n"
            "outputs are the same with --jobs 1)",
            [&o](const Given& g) { o.jobs = parseInt(g, 1, 1024); }),
        text("\n"
             "what is shown: by default the whole input (or --start S to --end S) as a flat\n"
             "spectrogram: time across, log frequency up, a colour bar in dBFS."),
        row("--start", "S", "the whole input's views from S seconds (default 0)",
            [&](const Given& g) {
                // Only the sign is checked here. Options may come in any order, so the comparison
                // with --end waits until both have been read.
                o.start = parseNumber(g);
                if (o.start < 0) bad("bad value for --start: must not be negative");
                p.startSet = true;
            }),
        row("--end", "S", "the whole input's views up to S seconds (default: its end)",
            [&](const Given& g) {
                o.end = parseNumber(g);
                // Zero is refused outright, because a range ending there holds nothing whatever
                // --start says.
                if (o.end <= 0) bad("bad value for --end: must be positive");
                p.endSet = true;
            }),
        row("--live", nullptr,
            "what the plug-in's dialog would show at the end of the input: its\n"
            "live view, the 3D waterfall of the last 5 s of history, analysed as\n"
            "the plug-in analyses (with --view spectrogram: those 5 s, flat)",
            [&](const Given&) { p.liveSet = true; }),
        row("--at", "SECONDS", "what the dialog would show at this moment of the input (--live there)",
            [&](const Given& g) {
                o.at = parseNumber(g);
                // Zero is allowed and means the very beginning of the input.
                if (o.at < 0) bad("bad value for --at: must not be negative");
                p.atSet = true;
            }),
        row("--overview", nullptr,
            "the whole input as one 3D waterfall: every frame, reduced to the time\n"
            "columns that fit (--rows N) by keeping each row's loudest value; the\n"
            "CSV and JSON describe that grid",
            [&o](const Given&) { o.overview = true; }),
        row("--rows", "N", "time columns of the whole input's views, 1 ... 100000 (default: as many\n"
            "as fit; 1000 for a page)",
            [&](const Given& g) {
                o.rows = parseInt(g, 1, 100000);
                p.rowsSet = true;
            }),
        row("--view", "waterfall|spectrogram",
            "the 3D waterfall or the flat spectrogram (default: the\n"
            "spectrogram for the whole input, but the waterfall for a page, --html,\n"
            "and for the live view)",
            [&](const Given& g) {
                o.view = choice<View>(g, {{"waterfall", View::Waterfall}, {"spectrogram", View::Spectrogram}},
                                "waterfall or spectrogram");
                // Keeps an explicit "--view waterfall" from being replaced by the flat default
                // that parseOptions picks for the whole input.
                p.viewSet = true;
            }),
        row("--size", "WxH",
            "picture size, 16 ... 8192 each; labels grow with it, and ticks\n"
            "whose labels have no room are left out",
            [&o](const Given& g) {
                int w = 0, h = 0;
                char tail = 0;
                // Exactly two conversions must succeed. "800x600" gives 2; "800" gives 1;
                // "800x600px" gives 3, because the extra %c catches the 'p'. Without `tail` the
                // last one would pass as 800x600.
                if (std::sscanf(g.value.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 ||
                    h > 8192)
                    bad("bad value for --size: '" + g.value + "' (WxH, 16 ... 8192 each)");
                o.width = w;
                o.height = h;
            }),
        row("--azimuth", "DEG", "waterfall camera: turn, -180 ... 180 (the live view's -45)",
            [&o](const Given& g) {
                o.azimuthDeg = parseNumber(g);
                if (o.azimuthDeg < -180 || o.azimuthDeg > 180) bad("bad value for --azimuth: -180 ... 180");
            }),
        row("--elevation", "DEG", "waterfall camera: height, -90 ... 90 (the live view's 15)",
            [&o](const Given& g) {
                o.elevationDeg = parseNumber(g);
                if (o.elevationDeg < -90 || o.elevationDeg > 90) bad("bad value for --elevation: -90 ... 90");
            }),
        row("--zoom", "Z",
            "waterfall camera: larger is closer, 0.3 ... 1000 (the live view's 1);\n"
            "without --zoom the camera backs away from a small picture until each\n"
            "axis has two labels",
            [&o](const Given& g) {
                o.zoom = parseNumber(g);
                // Marks the zoom as chosen, so that "--zoom 1" can be told from the default, where
                // the camera may back away to make room for labels.
                o.zoomSet = true;
                if (o.zoom < 0.3 || o.zoom > 1000) bad("bad value for --zoom: 0.3 ... 1000");
            }),
        text("\n"
             "the live view's analysis (the plug-in's): non-overlapping frames of --fft N samples\n"
             "(1024, 2048, 4096 or 8192; default 4096), Hamming window, level per bin in dBFS reduced\n"
             "to 150 columns and smoothed over time in dB: each frame keeps 0.8 of the previous level\n"
             "and adds 0.2 of its own; the history starts at Z Min. A short loud event therefore reads\n"
             "below its true level there.\n"
             "the file views' analysis (the default, --overview, --view spectrogram): overlapping\n"
             "frames, every bin into a frequency row per pixel row (or into the waterfall's 150\n"
             "columns), each frame's own level in dBFS, unsmoothed unless --smoothing is given."),
        row("--fft", "N",
            "file views: a power of two, 256 ... 32768 (default: about 85 ms at the\n"
            "input's rate, 4096 at 48 kHz)",
            [&o](const Given& g) {
                // The bound is wider than the lengths allowed, so that 65536 gets the fuller
                // message below, which also names the live view's lengths.
                o.fft = parseInt(g, 1, 1 << 20);
                o.fftSet = true;
                // A power of two has a single bit set, so n & (n - 1) is 0: 4096 & 4095 is 0,
                // while 5000 & 4999 is 4992. The live view's shorter list is checked later, when
                // the view is known.
                if (o.fft < kFileFftShortest || o.fft > kFileFftLongest || (o.fft & (o.fft - 1)) != 0)
                    bad("bad value for --fft: a power of two, " + std::to_string(kFileFftShortest) + " ... " +
                        std::to_string(kFileFftLongest) + " (the live view: " + fftChoicesText() + ")");
            }),
        row("--hop", "N",
            "file views: samples between frames (default: as the picture needs,\n"
            "at most a quarter frame)",
            [&](const Given& g) {
                // The longest FFT is the limit that holds for any choice. A hop longer than the
                // FFT actually given is refused in parseOptions.
                o.hop = parseInt(g, 1, kFileFftLongest);
                p.hopSet = true;
            }),
        row("--window", "hann|hamming|blackman-harris", "file views' window (default hann)",
            [&](const Given& g) {
                o.window = choice<WindowShape>(g,
                                  {{"hann", WindowShape::Hann},
                                   {"hamming", WindowShape::Hamming},
                                   {"blackman-harris", WindowShape::BlackmanHarris}},
                                  "hann, hamming or blackman-harris");
                // Keeps the first such option only, so that a complaint about the live waterfall
                // names the one that came first.
                if (p.fileOnly.empty()) p.fileOnly = g.name;
            }),
        row("--range", "DB",
            "file views: levels shown below Z Max (default 96 for 16-bit inputs,\n"
            "120 for others)",
            [&](const Given& g) {
                o.range = parseNumber(g);
                // At least one level step, and at most the distance from the lowest Z Min to the
                // highest Z Max.
                if (o.range < tamrisk::kLevelStep || o.range > kZMaxHighest - kZMinLowest)
                    bad("bad value for --range: " + levelRangeText(tamrisk::kLevelStep, kZMaxHighest - kZMinLowest));
                if (p.fileOnly.empty()) p.fileOnly = g.name;
            }),
        row("--freq-scale", "log|linear", "the flat spectrogram's frequency axis (default log)",
            [&](const Given& g) {
                o.logFrequency = choice<bool>(g, {{"log", true}, {"linear", false}}, "log or linear");
                p.freqScaleSet = true;
            }),
        row("--colors", "inferno|plugin",
            "the flat spectrogram's colours: black to pale yellow\n"
            "(default), or the plug-in's dark blue to dark red",
            [&o](const Given& g) {
                o.colors = choice<ColorScheme>(g, {{"inferno", ColorScheme::Inferno}, {"plugin", ColorScheme::PlugIn}},
                                  "inferno or plugin");
            }),
        row("--smoothing", "A",
            "weight of the previous level, 0 ... 0.99 (default 0.8 in the live\n"
            "view, 0 in the file views; 0 shows each frame as it is)",
            [&o](const Given& g) {
                o.smoothing = parseNumber(g);
                // The weight must stay below 1: at 1 a frame would add nothing of its own and the
                // level would never move from where it started.
                if (o.smoothing < 0 || o.smoothing > 0.99) bad("bad value for --smoothing: 0 ... 0.99");
                o.smoothingSet = true;
            }),
        row("--peak", nullptr,
            "each cell the loudest unsmoothed level it has seen since the start\n"
            "(a peak hold); a column is the loudest of its bins, as in the plug-in",
            [&o](const Given&) { o.peak = true; }),
        row("--zmin", "DB", "bottom of the level range shown (default -90; -180 with --format 32)",
            [&o](const Given& g) {
                o.zMin = parseNumber(g);
                // Until this option is given zMin is NaN, which the later rules use to tell a
                // chosen bottom from a default one.
                if (o.zMin < kZMinLowest || o.zMin > kZMinHighest)
                    bad("bad value for --zmin: " + levelRangeText(kZMinLowest, kZMinHighest));
            }),
        row("--zmax", "DB", "top of the level range shown (default 0)",
            [&o](const Given& g) {
                o.zMax = parseNumber(g);
                if (o.zMax < kZMaxLowest || o.zMax > kZMaxHighest)
                    bad("bad value for --zmax: " + levelRangeText(kZMaxLowest, kZMaxHighest));
            }),
        row("--autoscale", nullptr, "widen the level range to the data, as the plug-in's Autoscale",
            [&o](const Given&) { o.autoscale = true; }),
        row("--format", "16|32", "sample format (full scale 32768 or 2147483392)",
            [&o](const Given& g) {
                o.format = parseInt(g, 16, 32);
                // parseInt lets everything from 16 to 32 through, so 24 gets past it and is
                // refused here.
                if (o.format != 16 && o.format != 32) bad("bad value for --format: 16 or 32");
            }),
        row("--block", "N", "samples per processing call (default 512)",
            [&o](const Given& g) { o.block = parseInt(g, 1, 1 << 20); }),
        row("--channel", "N", "use channel N (1 = first) instead of the mix-down or the panels",
            [&o](const Given& g) { o.channel = parseInt(g, 1, 1024); }),
        row("--channels", "each|mix",
            "the whole input's flat spectrogram: a panel per channel, stacked\n"
            "(default; each at least 160 pixels high), or one of their mean",
            [&o](const Given& g) { o.mixChannels = choice<bool>(g, {{"mix", true}, {"each", false}}, "each or mix"); }),
        row("--passes", "sse2|avx2",
            "build of the analysis's per-frame passes (default: the widest\n"
            "this processor runs, as the plug-in chooses)",
            [&o](const Given& g) {
                o.passes = choice<tamrisk::dsp::Isa>(g, {{"sse2", tamrisk::dsp::Isa::Sse2}, {"avx2", tamrisk::dsp::Isa::Avx2Fma}},
                                  "sse2 or avx2");
                // Asked for by name, so that a comparison never measures
                // the baseline twice without saying so.
                if (o.passes == tamrisk::dsp::Isa::Avx2Fma && !tamrisk::dsp::cpuHasAvx2Fma())
                    bad("--passes avx2: this processor has no AVX2 and FMA");
            }),
        text(""),
        row("--version", nullptr, "the version",
            [](const Given&) {
                std::printf("tamrisk-render %s\n", TAMRISK_VERSION);
                // Stop leaves the parsing at once, before the rules between options run, so
                // "--version" alone does not fail for lack of an output.
                throw cli::Stop{kExitOk};
            }),
        [&] {
            // A lambda called on the spot, because this row needs a second name and an initializer
            // list has no room for the extra statement.
            cli::Option r = row("--help", nullptr, "this text", [&p](const Given&) {
                // Builds a fresh table from the same `p`, so with --out-dir on the command line
                // the help shows the outputs as switches. This does not recurse: the inner
                // tableFor only creates the setter and does not run it.
                std::fputs(cli::help(tableFor(p)).c_str(), stdout);
                throw cli::Stop{kExitOk};
            });
            r.names.push_back("-h");
            return r;
        }(),
        text("  --                ends the options\n"
             "\n"
             "exit codes: 0 success (warnings, such as a truncated input, go to standard error);\n"
             "1 out of memory or another internal failure; 2 a bad option or value; 3 an input that is\n"
             "missing, unreadable, not audio or holds no samples; 4 an output that cannot be written\n"
             "(nothing partial is left behind); 5 no OpenGL context; 130 interrupted. With several\n"
             "inputs the rest are still done, and the code is that of the first input that failed."),
    };
}

}  // namespace

cli::Table optionTable() {
    // Static because the returned table's setters refer to it after this function ends. Its
    // `batch` stays false, so the table describes the outputs as taking a file.
    static Parsing unused;
    return tableFor(unused);
}

// Works in a fixed order: find --out-dir, run the table's setters, then apply the rules between
// options. Those rules depend on their own order too, since some fill in defaults that later ones
// test.
Options parseOptions(int argc, const char* const* argv) {
    Parsing p;
    Options& o = p.o;
    // With --out-dir the output options are switches, so it is found first.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // What follows "--" is an input even if it looks like an option, so a file named
        // "--out-dir" there must not start a batch.
        if (a == "--") break;
        // rfind with position 0 tests for a prefix. Both "--out-dir DIR" and "--out-dir=DIR"
        // count, but "--out-directory" does not.
        if (a == "--out-dir" || a.rfind("--out-dir=", 0) == 0) p.batch = true;
    }
    const bool batch = p.batch;
    cli::Rules rules;
    rules.unknownHint = " (tamrisk-render --help lists them)";
    rules.inlineValues = true;
    rules.valuesOnce = true;
    // The table is a temporary that lives until this call ends, and `p` outlives it. Arguments
    // that are not options arrive in the callback and are kept in the order given.
    cli::parse(tableFor(p), rules, argc, argv, [&o](const std::string& in) { o.inputs.push_back(in); });

    if (batch) {
        // A batch with no output named writes pictures; a single input instead gets an error
        // below, as there is no file name to fall back on.
        if (!o.wantPng && !o.wantCsv && !o.wantJson && !o.wantFrames && !o.wantHtml) o.wantPng = true;
    } else {
        if (o.inputs.size() > 1)
            bad("several inputs need --out-dir DIR for their outputs ('" + o.inputs[0] + "' and '" + o.inputs[1] + "')");
        if (o.png.empty() && o.csv.empty() && o.json.empty() && o.framesDir.empty() && o.html.empty())
            bad("nothing to write: give --png, --csv, --json, --frames or --html (tamrisk-render --help)");
        // Each comparison adds 0 or 1, so "--png - --csv -" gives 2 and is refused: the two would
        // run into each other in one stream. --frames is absent because it names a directory. A
        // batch needs no such test, as its paths are never set.
        int toStdout = (o.png == "-") + (o.csv == "-") + (o.json == "-") + (o.html == "-");
        if (toStdout > 1) bad("only one output can go to standard output");
    }
    // Applies only when both ends were given. Equal values, for instance, differ by 0 and are
    // refused even if each is within its own range.
    if (!std::isnan(o.zMin) && !std::isnan(o.zMax) && o.zMax - o.zMin < tamrisk::kLevelStep)
        bad("--zmax must lie at least " + levelText(tamrisk::kLevelStep) + " dB above --zmin");
    // A picture of a file shows the whole file, as a file analyser's does;
    // the plug-in's view of one moment is asked for (--live, --at, and
    // --frames, a sequence of such moments). A measurement reads a flat
    // spectrogram; a page is for turning a waterfall.
    const bool html = !o.html.empty() || o.wantHtml;
    // A single input shows this by its path and a batch by its switch, so both are tested.
    const bool frames = !o.framesDir.empty() || o.wantFrames;
    // These three conflicts must be tested before `overview` is switched on by default below;
    // afterwards an --overview that was asked for looks the same as one that was filled in.
    if (o.overview && p.atSet) bad("--at picks a moment of the live view; --overview shows --start ... --end");
    if (o.overview && p.liveSet) bad("--live shows the plug-in's view of one moment; --overview shows the whole input");
    if (o.overview && frames) bad("--frames shows the live view; it does not combine with --overview");
    if (!p.liveSet && !p.atSet && !frames) {
        // "--png a.png" alone becomes a flat spectrogram. An explicit --overview or --view keeps
        // the view already in `o`, and so does a page, even when a picture is written beside it.
        if (!o.overview && !p.viewSet && !html) o.view = View::Spectrogram;
        o.overview = true;
    }
    // Comes after the default above, so a plain "--html p.html" counts as a whole-input page and
    // gets 1000 rows. With --at the page shows one moment and `rows` is left alone.
    if (html && o.overview && !p.rowsSet && o.rows == 0) o.rows = kPageRows;
    // Also relies on that default: "--start 5 --png a.png" is a whole-input view by now and
    // passes, while adding --live makes it fail.
    if (!o.overview && (p.startSet || p.endSet || p.rowsSet))
        bad("--start, --end and --rows apply to the whole input's views, not to --live, --at or --frames");
    // Equal values are refused as well, since "--start 10 --end 10" leaves nothing to show.
    // Without --end the input's length is the limit, and it is not known yet.
    if (p.endSet && o.end <= o.start) bad("--end must lie after --start");
    // Tests that --smoothing was given, not its value, so even "--smoothing 0" is refused beside
    // --peak.
    if (o.peak && o.smoothingSet) bad("--peak shows unsmoothed levels; it does not combine with --smoothing");
    // The live view is the plug-in's analysis, as the dialog shows it.
    const bool fileView = o.overview || o.view == View::Spectrogram;
    // Not the opposite of fileView: "--frames d --view spectrogram" makes both true, and then the
    // limits of both analyses apply.
    const bool live = !o.overview && (o.view == View::Waterfall || !o.framesDir.empty() || o.wantFrames);
    // "--live --fft 512" is refused here, while "--live --view spectrogram --fft 512" passes,
    // because that view uses the file analysis.
    if (live && !tamrisk::isFftLengthChoice(o.fft))
        bad("--fft " + std::to_string(o.fft) + ": the live view (and --frames) takes " + fftChoicesText() +
            "; the other lengths are for the file views (the default, --overview and --view spectrogram)");
    // When --hop and another such option were both given, the message names --hop.
    if (!fileView && (p.hopSet || !p.fileOnly.empty()))
        bad((p.hopSet ? std::string("--hop") : p.fileOnly) +
            " applies to the file views (the default, --overview and --view spectrogram), not to the live waterfall");
    // Compared only when --fft was given, because the default length depends on the input's rate
    // and no input has been opened at this point.
    if (p.hopSet && o.fftSet && o.hop > o.fft) bad("--hop must not exceed --fft (" + std::to_string(o.fft) + ")");
    // Tests the view after defaults, so it passes for a plain picture of a file without --view
    // being spelled out.
    if (p.freqScaleSet && o.view != View::Spectrogram) bad("--freq-scale applies to --view spectrogram");
    // --range counts down from Z Max, so together with --zmin the bottom would have two values.
    // --range with --zmax is fine.
    if (!std::isnan(o.range) && !std::isnan(o.zMin))
        bad("--range and --zmin both set the bottom of the levels: give one");
    int stdinInputs = 0;
    // Each "-" adds 1. Only a batch can reach 2 here, since several inputs without --out-dir were
    // refused above.
    for (const std::string& in : o.inputs) stdinInputs += in == "-";
    if (stdinInputs > 1) bad("standard input can be read only once");
    // `o` refers into the local `p`, so this returns a copy; the notes on which options were given
    // end here.
    return o;
}

}  // namespace render
