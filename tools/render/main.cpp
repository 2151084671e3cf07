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
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ParamTable.h"
#include "tools/render/AudioInput.h"
#include "tools/render/Output.h"
#include "tools/render/Render.h"

#ifndef TAMRISK_VERSION
// A build that does not define the version gets this fallback, which --version then prints as it
// stands.
#define TAMRISK_VERSION "unknown"
#endif

using namespace render;

namespace {

// The ranges, defaults and exit codes quoted here are typed by hand, while the checks live in
// parseOptions and the constants below, so a changed limit has to be changed in both places. The
// text goes out through fputs, so a percent sign in it needs no doubling.
const char kUsage[] =
    "usage: tamrisk-render [options] [INPUT]\n"
    "       tamrisk-render [options] --out-dir DIR INPUT... (files and directories)\n"
    "\n"
    "INPUT is an audio file libsndfile reads (WAV, FLAC, Ogg Vorbis and Opus, MP3, AIFF, ...),\n"
    "- for standard input; without one, the built-in demo signal. The whole input's flat\n"
    "spectrogram draws a panel per channel; the live view and the waterfalls show the mean of\n"
    "the channels (as the plug-in sees what the host mixes). --channel N picks one.\n"
    "\n"
    "what to write (FILE may be - for standard output):\n"
    "  --png FILE        the picture (579x412 unless --size WxH)\n"
    "  --csv FILE        the levels behind it. The live view: a header 'age_s' and the 150\n"
    "                    column frequencies in Hz, then one line per row, newest first: its age\n"
    "                    in seconds before the newest row and its 150 levels in dBFS. A file\n"
    "                    view: the grid it shows, a header 'time_s' and each frequency row's\n"
    "                    centre in Hz, then one line per time column, oldest first: its start\n"
    "                    in the file and each row's level (17 significant digits)\n"
    "  --json FILE       a summary: input, rate, channels, FFT length, frames, time range,\n"
    "                    level range and the loudest cell with its time and frequency; with a\n"
    "                    waterfall picture also each tick label's text and pixel box\n"
    "  --frames DIR      numbered pictures frame_NNNNNN.png, --fps F per second of input\n"
    "                    (default 10); DIR holds nothing else afterwards\n"
    "  --html FILE       one page that works offline and alone: the waterfall to turn (drag)\n"
    "                    and zoom (wheel) in a browser, a flat spectrogram of the same grid,\n"
    "                    Z Min and Z Max, and the time, frequency and level under the pointer;\n"
    "                    it shows the whole input (as --overview) unless --at is given\n"
    "several inputs:\n"
    "  --out-dir DIR     one set of outputs per input in DIR, named after the input (the\n"
    "                    files under a directory keep their relative paths); --png, --csv,\n"
    "                    --json, --frames and --html then take no value and choose what is written\n"
    "                    (default: --png)\n"
    "  --jobs N          threads at work at once (default and at most: one per core; fewer\n"
    "                    inputs at once when memory is short): a batch analyses that many\n"
    "                    inputs at once, one input shares its frames among them (the\n"
    "                    outputs are the same with --jobs 1)\n"
    "\n"
    "what is shown: by default the whole input (or --start S to --end S) as a flat\n"
    "spectrogram: time across, log frequency up, a colour bar in dBFS.\n"
    "  --live            what the plug-in's dialog would show at the end of the input: its\n"
    "                    live view, the 3D waterfall of the last 5 s of history, analysed as\n"
    "                    the plug-in analyses (with --view spectrogram: those 5 s, flat)\n"
    "  --at SECONDS      what the dialog would show at this moment of the input (--live there)\n"
    "  --overview        the whole input as one 3D waterfall: every frame, reduced to the time\n"
    "                    columns that fit (--rows N) by keeping each row's loudest value; the\n"
    "                    CSV and JSON describe that grid\n"
    "  --view waterfall|spectrogram   the 3D waterfall or the flat spectrogram (default: the\n"
    "                    spectrogram for the whole input, but the waterfall for a page, --html,\n"
    "                    and for the live view)\n"
    "  --size WxH        picture size, 16 ... 8192 each; labels grow with it, and ticks\n"
    "                    whose labels have no room are left out\n"
    "  --azimuth DEG --elevation DEG --zoom Z   waterfall camera: the live view's -45, 15\n"
    "                    and 1 (larger zoom is closer, 0.3 ... 1000); without --zoom the\n"
    "                    camera backs away from a small picture until each axis has two labels\n"
    "\n"
    "the live view's analysis (the plug-in's): non-overlapping frames of --fft N samples\n"
    "(1024, 2048, 4096 or 8192; default 4096), Hamming window, level per bin in dBFS reduced\n"
    "to 150 columns and smoothed over time in dB: each frame keeps 0.8 of the previous level\n"
    "and adds 0.2 of its own; the history starts at Z Min. A short loud event therefore reads\n"
    "below its true level there.\n"
    "the file views' analysis (the default, --overview, --view spectrogram): overlapping\n"
    "frames, every bin into a frequency row per pixel row (or into the waterfall's 150\n"
    "columns), each frame's own level in dBFS, unsmoothed unless --smoothing is given.\n"
    "  --fft N           file views: a power of two, 256 ... 32768 (default: about 85 ms at the\n"
    "                    input's rate, 4096 at 48 kHz)\n"
    "  --hop N           file views: samples between frames (default: as the picture needs,\n"
    "                    at most a quarter frame)\n"
    "  --window hann|hamming|blackman-harris   file views' window (default hann)\n"
    "  --range DB        file views: levels shown below Z Max (default 96 for 16-bit inputs,\n"
    "                    120 for others)\n"
    "  --freq-scale log|linear   the flat spectrogram's frequency axis (default log)\n"
    "  --colors inferno|plugin   the flat spectrogram's colours: black to pale yellow\n"
    "                    (default), or the plug-in's dark blue to dark red\n"
    "  --smoothing A     weight of the previous level, 0 ... 0.99 (default 0.8 in the live\n"
    "                    view, 0 in the file views; 0 shows each frame as it is)\n"
    "  --peak            each cell the loudest unsmoothed level it has seen since the start\n"
    "                    (a peak hold); a column is the loudest of its bins, as in the plug-in\n"
    "  --zmin DB --zmax DB   level range shown (default -90 ... 0; -180 with --format 32)\n"
    "  --autoscale       widen the level range to the data, as the plug-in's Autoscale\n"
    "  --format 16|32    sample format (full scale 32768 or 2147483392)\n"
    "  --block N         samples per processing call (default 512)\n"
    "  --channel N       use channel N (1 = first) instead of the mix-down or the panels\n"
    "  --channels each|mix   the whole input's flat spectrogram: a panel per channel, stacked\n"
    "                    (default; each at least 160 pixels high), or one of their mean\n"
    "  --passes sse2|avx2   build of the analysis's per-frame passes (default: the widest\n"
    "                    this processor runs, as the plug-in chooses)\n"
    "\n"
    "  --version         the version    --help   this text    --   ends the options\n"
    "\n"
    "exit codes: 0 success (warnings, such as a truncated input, go to standard error);\n"
    "1 out of memory or another internal failure; 2 a bad option or value; 3 an input that is\n"
    "missing, unreadable, not audio or holds no samples; 4 an output that cannot be written\n"
    "(nothing partial is left behind); 5 no OpenGL context; 130 interrupted. With several\n"
    "inputs the rest are still done, and the code is that of the first input that failed.\n";

// Thrown by bad() while the command line is read and caught in main, which prints the message and
// returns kExitUsage. That catch surrounds parseOptions alone, so code that runs later must not
// report its errors this way.
struct Fail {
    std::string message;
};

// Being noreturn, it can end an if/else chain or a lambda branch with no return after it: whatever
// follows a call may rely on the value having passed the check.
[[noreturn]] void bad(const std::string& message) { throw Fail{message}; }

// The level options take what "Z Min" and "Z Max" take: the level range of
// the parameter table, each end one step clear of the other's.
constexpr double kZMinLowest = tamrisk::kLevelBottom;
constexpr double kZMinHighest = tamrisk::kLevelTop - tamrisk::kLevelStep;
constexpr double kZMaxLowest = tamrisk::kLevelBottom + tamrisk::kLevelStep;
constexpr double kZMaxHighest = tamrisk::kLevelTop;

// Rows of a page's overview unless --rows says otherwise: a turnable view
// is looked at closely, and 1000 rows of 150 levels are 400 KB of page.
constexpr int32_t kPageRows = 1000;

// FFT lengths of the file views.
constexpr int32_t kFileFftShortest = 256;
// This is also the upper limit of --hop, whatever frame length is in use.
constexpr int32_t kFileFftLongest = 32768;

// %g drops trailing zeros, so a limit reads "-90" in a message and not "-90.000000".
std::string levelText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string levelRangeText(double lo, double hi) { return levelText(lo) + " ... " + levelText(hi) + " dB"; }

// "1024, 2048, 4096 or 8192".
std::string fftChoicesText() {
    std::string text;
    for (int32_t i = 0; i < tamrisk::kFftLengthChoiceCount; ++i) {
        // The separator goes before each entry but the first, and the last one gets " or ". With
        // four choices, i = 3 gives i + 1 = 4, which is not below the count, so the text ends in
        // "4096 or 8192".
        if (i > 0) text += i + 1 < tamrisk::kFftLengthChoiceCount ? ", " : " or ";
        text += std::to_string(tamrisk::kFftLengthChoices[i]);
    }
    return text;
}

// Takes the whole text or nothing: an empty text, trailing characters ("10s"), a value out of
// double's range, and the "nan" and "inf" that strtod itself accepts all end in bad(). Refusing
// NaN matters beyond the arithmetic, because the level options are tested with isnan to see
// whether they were given.
double parseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || errno == ERANGE || !std::isfinite(v))
        bad("bad value for " + option + ": '" + text + "'");
    return v;
}

// Base 10 throughout, so "010" is ten and "0x10" is refused at the x. The bounds are inclusive and
// must themselves fit in int32_t, since they are what makes the final cast lossless.
int32_t parseInt(const std::string& option, const std::string& text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno == ERANGE || v < lo || v > hi)
        bad("bad value for " + option + ": '" + text + "' (" + std::to_string(lo) + " ... " + std::to_string(hi) + ")");
    return static_cast<int32_t>(v);
}

// Works in three stages: a scan for --out-dir, a pass that stores each option and checks it alone,
// and then the checks between options. Those come last because options may be given in any order,
// so no pair can be judged until all are read. An error leaves through bad(); --help and --version
// end the process from inside the loop.
Options parseOptions(int argc, char** argv) {
    Options o;
    // With --out-dir the output options are switches, so it is found first.
    for (int i = 1; i < argc; ++i) {
        // The scan stops at "--" just as the main pass does, so a file called "--out-dir" after it
        // is an input and does not turn on batch mode. The "?" is a mere marker and is cleared
        // again below; the real directory is stored when the main pass reaches the option.
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "--out-dir" || a.rfind("--out-dir=", 0) == 0) o.outDir = "?";
    }
    const bool batch = !o.outDir.empty();
    o.outDir.clear();
    // These flags record that an option was given, which the stored value alone cannot tell when
    // it equals the default. The checks after the loop rest on them.
    bool optionsEnded = false, atSet = false, liveSet = false, viewSet = false;
    bool startSet = false, endSet = false, rowsSet = false;
    bool hopSet = false, freqScaleSet = false;
    std::string fileOnly;  // the first option that only the file views take
    std::set<std::string> given;  // the options that took a value
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is standard input and counts as an input, as does everything after "--". A
        // negative number such as the -90 in "--zmin -90" does not reach this test, because
        // value() has already stepped past it.
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        const size_t eq = a.find('=');
        // Splits "--fft=2048" into the name and its value at the first '=', so the value may
        // contain further '=' signs. From here on a holds the bare name, which the comparisons,
        // the messages and the repeat check in value() all use.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasInline = true;
        }
        // Fetches the current option's value, from after the '=' or from the next argument, and
        // advances i in the second case. It must be called once per option: a second call would
        // report the option as given twice. The next argument is taken whatever it looks like,
        // which lets negative numbers through.
        auto value = [&]() -> std::string {
            // A second value would silently win over the first.
            if (!given.insert(a).second) bad(a + " is given twice; it takes one value");
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) bad("missing value for " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        } else if (a == "--version") {
            std::printf("tamrisk-render %s\n", TAMRISK_VERSION);
            std::exit(kExitOk);
        } else if (a == "--png" || a == "--csv" || a == "--json" || a == "--frames" || a == "--html") {
            if (batch) {
                // In a batch these are switches that must not consume the next argument, since
                // that is probably an input. They skip value() and its repeat check, so giving one
                // twice is harmless.
                if (hasInline) bad(a + " takes no value with --out-dir: the names come from the inputs");
                (a == "--png"    ? o.wantPng
                 : a == "--csv"  ? o.wantCsv
                 : a == "--json" ? o.wantJson
                 : a == "--html" ? o.wantHtml
                                 : o.wantFrames) = true;
            } else {
                (a == "--png"    ? o.png
                 : a == "--csv"  ? o.csv
                 : a == "--json" ? o.json
                 : a == "--html" ? o.html
                                 : o.framesDir) = value();
            }
        } else if (a == "--out-dir") {
            o.outDir = value();
            if (o.outDir.empty()) bad("bad value for --out-dir: ''");
        } else if (a == "--jobs") {
            o.jobs = parseInt(a, value(), 1, 1024);
        } else if (a == "--fps") {
            o.fps = parseNumber(a, value());
            // Written as a negated condition with zero excluded, since a rate of no pictures per
            // second has no spacing between them.
            if (!(o.fps > 0 && o.fps <= 1000)) bad("bad value for --fps: must lie in (0, 1000]");
        } else if (a == "--at") {
            o.at = parseNumber(a, value());
            if (o.at < 0) bad("bad value for --at: must not be negative");
            atSet = true;
        } else if (a == "--start") {
            o.start = parseNumber(a, value());
            if (o.start < 0) bad("bad value for --start: must not be negative");
            startSet = true;
        } else if (a == "--end") {
            o.end = parseNumber(a, value());
            if (o.end <= 0) bad("bad value for --end: must be positive");
            endSet = true;
        } else if (a == "--overview") {
            o.overview = true;
        } else if (a == "--live") {
            liveSet = true;
        } else if (a == "--rows") {
            o.rows = parseInt(a, value(), 1, 100000);
            rowsSet = true;
        } else if (a == "--view") {
            const std::string v = value();
            if (v == "waterfall")
                o.view = View::Waterfall;
            else if (v == "spectrogram")
                o.view = View::Spectrogram;
            else
                bad("bad value for --view: '" + v + "' (waterfall or spectrogram)");
            viewSet = true;
        } else if (a == "--smoothing") {
            o.smoothing = parseNumber(a, value());
            if (o.smoothing < 0 || o.smoothing > 0.99) bad("bad value for --smoothing: 0 ... 0.99");
            o.smoothingSet = true;
        } else if (a == "--peak") {
            o.peak = true;
        } else if (a == "--size") {
            const std::string s = value();
            int w = 0, h = 0;
            char tail = 0;
            // The trailing %c is there to catch leftovers: "640x480" converts two items and
            // passes, while "640x480p" converts three and is refused. Without it the extra text
            // would go unnoticed.
            if (std::sscanf(s.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192)
                bad("bad value for --size: '" + s + "' (WxH, 16 ... 8192 each)");
            o.width = w;
            o.height = h;
        } else if (a == "--azimuth") {
            o.azimuthDeg = parseNumber(a, value());
            if (o.azimuthDeg < -180 || o.azimuthDeg > 180) bad("bad value for --azimuth: -180 ... 180");
        } else if (a == "--elevation") {
            o.elevationDeg = parseNumber(a, value());
            if (o.elevationDeg < -90 || o.elevationDeg > 90) bad("bad value for --elevation: -90 ... 90");
        } else if (a == "--zoom") {
            o.zoom = parseNumber(a, value());
            o.zoomSet = true;
            if (o.zoom < 0.3 || o.zoom > 1000) bad("bad value for --zoom: 0.3 ... 1000");
        } else if (a == "--fft") {
            // parseInt only applies a wide limit here, so that numbers outside the real range get
            // the fuller message below, which lists the live view's lengths too. A power of two
            // shares no bit with the number below it: 4096 & 4095 is 0, whereas 3000 & 2999 is
            // 2992.
            o.fft = parseInt(a, value(), 1, 1 << 20);
            o.fftSet = true;
            if (o.fft < kFileFftShortest || o.fft > kFileFftLongest || (o.fft & (o.fft - 1)) != 0)
                bad("bad value for --fft: a power of two, " + std::to_string(kFileFftShortest) + " ... " +
                    std::to_string(kFileFftLongest) + " (the live view: " + fftChoicesText() + ")");
        } else if (a == "--hop") {
            // Compared with --fft only after the loop, as --fft may still follow on the command
            // line.
            o.hop = parseInt(a, value(), 1, kFileFftLongest);
            hopSet = true;
        } else if (a == "--window") {
            const std::string v = value();
            if (v == "hann")
                o.window = WindowShape::Hann;
            else if (v == "hamming")
                o.window = WindowShape::Hamming;
            else if (v == "blackman-harris")
                o.window = WindowShape::BlackmanHarris;
            else
                bad("bad value for --window: '" + v + "' (hann, hamming or blackman-harris)");
            // Keeps the first such option, so the message about a wrong view names the one that
            // comes first on the command line. --hop has its own flag because it is also checked
            // against --fft.
            fileOnly = fileOnly.empty() ? a : fileOnly;
        } else if (a == "--range") {
            o.range = parseNumber(a, value());
            // At least one level step and at most the whole span from the lowest Z Min to the
            // highest Z Max.
            if (o.range < tamrisk::kLevelStep || o.range > kZMaxHighest - kZMinLowest)
                bad("bad value for --range: " + levelRangeText(tamrisk::kLevelStep, kZMaxHighest - kZMinLowest));
            fileOnly = fileOnly.empty() ? a : fileOnly;
        } else if (a == "--colors") {
            const std::string v = value();
            if (v == "inferno")
                o.colors = ColorScheme::Inferno;
            else if (v == "plugin")
                o.colors = ColorScheme::PlugIn;
            else
                bad("bad value for --colors: '" + v + "' (inferno or plugin)");
        } else if (a == "--freq-scale") {
            const std::string v = value();
            if (v == "log")
                o.logFrequency = true;
            else if (v == "linear")
                o.logFrequency = false;
            else
                bad("bad value for --freq-scale: '" + v + "' (log or linear)");
            freqScaleSet = true;
        } else if (a == "--zmin") {
            o.zMin = parseNumber(a, value());
            if (o.zMin < kZMinLowest || o.zMin > kZMinHighest)
                bad("bad value for --zmin: " + levelRangeText(kZMinLowest, kZMinHighest));
        } else if (a == "--zmax") {
            o.zMax = parseNumber(a, value());
            if (o.zMax < kZMaxLowest || o.zMax > kZMaxHighest)
                bad("bad value for --zmax: " + levelRangeText(kZMaxLowest, kZMaxHighest));
        } else if (a == "--autoscale") {
            o.autoscale = true;
        } else if (a == "--format") {
            // The bounds alone would let 17 to 31 through, hence the second test.
            o.format = parseInt(a, value(), 16, 32);
            if (o.format != 16 && o.format != 32) bad("bad value for --format: 16 or 32");
        } else if (a == "--block") {
            o.block = parseInt(a, value(), 1, 1 << 20);
        } else if (a == "--channel") {
            o.channel = parseInt(a, value(), 1, 1024);
        } else if (a == "--channels") {
            const std::string v = value();
            if (v == "mix")
                o.mixChannels = true;
            else if (v == "each")
                o.mixChannels = false;
            else
                bad("bad value for --channels: '" + v + "' (each or mix)");
        } else if (a == "--passes") {
            const std::string v = value();
            if (v == "sse2") {
                o.passes = tamrisk::dsp::Isa::Sse2;
            } else if (v == "avx2") {
                // Asked for by name, so that a comparison never measures
                // the baseline twice without saying so.
                if (!tamrisk::dsp::cpuHasAvx2Fma()) bad("--passes avx2: this processor has no AVX2 and FMA");
                o.passes = tamrisk::dsp::Isa::Avx2Fma;
            } else {
                bad("bad value for --passes: '" + v + "' (sse2 or avx2)");
            }
        } else {
            bad("unknown option " + a + " (tamrisk-render --help lists them)");
        }
    }
    if (batch) {
        // Done after the loop, because only then is it known that no output switch was given.
        if (!o.wantPng && !o.wantCsv && !o.wantJson && !o.wantFrames && !o.wantHtml) o.wantPng = true;
    } else {
        if (o.inputs.size() > 1)
            bad("several inputs need --out-dir DIR for their outputs ('" + o.inputs[0] + "' and '" + o.inputs[1] + "')");
        if (o.png.empty() && o.csv.empty() && o.json.empty() && o.framesDir.empty() && o.html.empty())
            bad("nothing to write: give --png, --csv, --json, --frames or --html (tamrisk-render --help)");
        // Each comparison adds 0 or 1. Two documents written to one stream would run into each
        // other, so a sum of 2 or more is refused. The frames directory is not part of the sum,
        // being a folder of numbered pictures.
        int toStdout = (o.png == "-") + (o.csv == "-") + (o.json == "-") + (o.html == "-");
        if (toStdout > 1) bad("only one output can go to standard output");
    }
    // NaN marks a level that was not given, so the gap is checked here only when both ends come
    // from the command line. Each end already lies in its own range, but --zmin -20 with --zmax
    // -40 passes those tests and is caught only here.
    if (!std::isnan(o.zMin) && !std::isnan(o.zMax) && o.zMax - o.zMin < tamrisk::kLevelStep)
        bad("--zmax must lie at least " + levelText(tamrisk::kLevelStep) + " dB above --zmin");
    // A picture of a file shows the whole file, as a file analyser's does;
    // the plug-in's view of one moment is asked for (--live, --at, and
    // --frames, a sequence of such moments). A measurement reads a flat
    // spectrogram; a page is for turning a waterfall.
    const bool html = !o.html.empty() || o.wantHtml;
    const bool frames = !o.framesDir.empty() || o.wantFrames;
    if (o.overview && atSet) bad("--at picks a moment of the live view; --overview shows --start ... --end");
    if (o.overview && liveSet) bad("--live shows the plug-in's view of one moment; --overview shows the whole input");
    if (o.overview && frames) bad("--frames shows the live view; it does not combine with --overview");
    // With no --live, --at or --frames the run becomes a whole-input view. The flat spectrogram is
    // chosen only if neither --overview, --view nor a page was asked for; otherwise o.view stays
    // as it is. This has to happen before the checks below, which read o.overview and o.view as
    // settled values.
    if (!liveSet && !atSet && !frames) {
        if (!o.overview && !viewSet && !html) o.view = View::Spectrogram;
        o.overview = true;
    }
    // Sets o.rows but not rowsSet, which keeps meaning that the user gave --rows.
    if (html && o.overview && !rowsSet && o.rows == 0) o.rows = kPageRows;
    if (!o.overview && (startSet || endSet || rowsSet))
        bad("--start, --end and --rows apply to the whole input's views, not to --live, --at or --frames");
    if (endSet && o.end <= o.start) bad("--end must lie after --start");
    if (o.peak && o.smoothingSet) bad("--peak shows unsmoothed levels; it does not combine with --smoothing");
    // The live view is the plug-in's analysis, as the dialog shows it.
    const bool fileView = o.overview || o.view == View::Spectrogram;
    const bool live = !o.overview && (o.view == View::Waterfall || !o.framesDir.empty() || o.wantFrames);
    if (live && !tamrisk::isFftLengthChoice(o.fft))
        bad("--fft " + std::to_string(o.fft) + ": the live view (and --frames) takes " + fftChoicesText() +
            "; the other lengths are for the file views (the default, --overview and --view spectrogram)");
    if (!fileView && (hopSet || !fileOnly.empty()))
        bad((hopSet ? std::string("--hop") : fileOnly) + " applies to the file views (the default, --overview and --view spectrogram), not to the live waterfall");
    // Checked only when both were given. Without --fft the frame length depends on the input's
    // rate, which is not known while options are read.
    if (hopSet && o.fftSet && o.hop > o.fft) bad("--hop must not exceed --fft (" + std::to_string(o.fft) + ")");
    if (freqScaleSet && o.view != View::Spectrogram) bad("--freq-scale applies to --view spectrogram");
    // The range is counted down from Z Max, so together with --zmin it would fix the bottom of the
    // scale twice.
    if (!std::isnan(o.range) && !std::isnan(o.zMin)) bad("--range and --zmin both set the bottom of the levels: give one");
    int stdinInputs = 0;
    // Counts every "-", including those named in a batch, since the first job to read the stream
    // would leave nothing for a second.
    for (const std::string& in : o.inputs) stdinInputs += in == "-";
    if (stdinInputs > 1) bad("standard input can be read only once");
    return o;
}

// The directories a batch made, in the order made: those that stay empty
// (every output failed, a full disk) are taken away again at the end.
std::vector<std::string> gMadeDirectories;

// Creates each prefix of the path in turn: "out/x/y" makes "out", then "out/x", then "out/x/y".
// Only directories that mkdir really created are recorded, so ones that were there before are
// never candidates for removal. The search starts at the second character, which steps over the
// root slash of an absolute path.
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
    // EEXIST also comes back when a plain file has the name, so the result rests on what the full
    // path turns out to be and not on the mkdir calls.
    return isDirectory(path);
}

// Goes backwards because parents were recorded before their children, and a parent can only be
// empty once its children are gone. rmdir refuses a directory that still holds something, so its
// failures are ignored on purpose and finished outputs stay where they are.
void removeEmptyMadeDirectories() {
    for (auto it = gMadeDirectories.rbegin(); it != gMadeDirectories.rend(); ++it) rmdir(it->c_str());
}

// Cuts the extension off the last path component. A dot in a folder name does not count ("a.b/c"
// stays whole), nor does one that starts the file name (".wav" and "x/.wav" stay whole), as
// cutting there would leave an empty name.
std::string stemOf(const std::string& name, bool keepExtension) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (keepExtension || dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return name;
    return name.substr(0, dot);
}

// Trailing slashes are dropped first, so "takes/" gives "takes" and not an empty name.
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path given on the command line as a path inside the output directory:
// no root, no "." and ".." made "_", so that nothing lands outside it.
std::string insidePath(const std::string& path) {
    // Rebuilds the path component by component. Empty parts, which come from a leading or doubled
    // slash, and "." disappear, and ".." becomes "_": "../x//a.wav" turns into "_/x/a.wav".
    // Joining only what is kept is also what removes the root of an absolute path.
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
    // An empty input string stands for the built-in demo signal, here as in a single run;
    // displayName reads it the same way.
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
            // The files found are relative to the directory given, so f serves as the output name
            // and the directory is put in front only to open the file. This is what carries the
            // subfolders over into the output directory.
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
    // Counted without extensions, since that is where a.wav and a.flac clash: both give "a", the
    // count is 2, and each keeps its extension, so the pictures are a.wav.png and a.flac.png.
    for (const Item& it : items) ++uses[stemOf(it.rel, false)];
    std::map<std::string, int> taken;
    std::vector<Job> jobs;
    for (const Item& it : items) {
        std::string stem = stemOf(it.rel, uses[stemOf(it.rel, false)] > 1);
        // Numbers what still coincides, starting with the second. The input a.wav named twice
        // gives the stems "a.wav" and "a.wav-2".
        const int n = ++taken[stem];
        if (n > 1) stem += "-" + std::to_string(n);
        Job j;
        j.input = it.input;
        const std::string base = o.outDir + "/" + stem;
        // Paths of outputs that were not asked for stay empty, and main skips the empty ones when
        // it makes directories.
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
    // Reads Linux's /proc/meminfo line by line until the MemAvailable entry matches. Where the
    // file or the entry is missing the result is 0, which workerCount takes as no limit rather
    // than as no memory.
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
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of one. It
    // also keeps the result fit to be a divisor.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return o.jobs > 0 ? std::min(static_cast<unsigned>(o.jobs), cores) : cores;
}

// Inputs analysed at once: what was asked (by default one per core), but
// never more than the cores, which a worker each keeps busy, nor more than
// half the available memory holds, each worker with its offscreen context,
// its picture and its history.
unsigned workerCount(const Options& o, size_t inputs) {
    unsigned workers = coreBudget(o);
    // Estimates 32 MiB plus 16 bytes per picture pixel for each worker. At 579x412 that is
    // 37,371,200 bytes, so 1 GiB available, of which half is used, allows 14 workers; a bigger
    // --size lowers the number.
    const uint64_t perWorker = (uint64_t{32} << 20) + uint64_t{16} * static_cast<uint64_t>(o.width) * o.height;
    if (const uint64_t available = availableMemory())
        workers = static_cast<unsigned>(std::min<uint64_t>(workers, std::max<uint64_t>(1, available / 2 / perWorker)));
    // More workers than inputs would find nothing to do. The floor of one also covers a batch that
    // ended up with no jobs: the single worker then finds the list exhausted and returns at once.
    return std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(inputs)));
}

// Only sets the flag. Workers look at it before each job, and the orderly end is left to ordinary
// code, as little else may be done inside a signal handler.
void onSignal(int) { gInterrupted.store(true); }

std::string displayName(const Job& j) { return j.input.empty() ? "the demo signal" : j.input == "-" ? "standard input" : j.input; }

}  // namespace

int main(int argc, char** argv) {
    initOutputs();
    Options o;
    try {
        o = parseOptions(argc, argv);
    } catch (const Fail& f) {
        std::fprintf(stderr, "tamrisk-render: %s\n", f.message.c_str());
        return kExitUsage;
    }
    // Kernels are built for the preferred set of the moment: capped here,
    // before any job makes one.
    tamrisk::dsp::limitIsa(o.passes);
    struct sigaction action {};
    // The same action serves both signals, but SA_RESETHAND acts on each separately: after one
    // SIGINT, a first SIGTERM still only sets the flag.
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::vector<Job> jobs;
    std::vector<JobResult> early;
    std::vector<std::string> earlyNames;
    // Reliable as a test, because parseOptions refuses an empty value for --out-dir.
    const bool batch = !o.outDir.empty();
    if (batch) {
        jobs = batchJobs(o, early, earlyNames);
        if (!makeDirectories(o.outDir)) {
            removeEmptyMadeDirectories();
            std::fprintf(stderr, "tamrisk-render: cannot write into '%s': %s\n", o.outDir.c_str(), std::strerror(errno));
            return kExitOutput;
        }
        // Output names can contain subfolders, so each file's parent is made ahead of the workers,
        // and for frames the directory itself. Every path here starts with the output directory
        // and a slash, so find_last_of finds one. Doing this on one thread matters, since
        // gMadeDirectories has no lock.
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
    // Full size from the start, so the vector never reallocates while workers write to it. Each
    // index belongs to one worker, which is why no lock guards the elements.
    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0};
    // Collects a job's warnings and error into one string and hands it over in one call, so the
    // lines of one job stay together. An interrupted job gets no error line; the closing message
    // speaks for all of them. The input's name is added only in a batch, where it is needed to
    // tell the errors apart.
    auto report = [&](size_t i) {
        std::string lines;
        for (const std::string& w : results[i].warnings) lines += "tamrisk-render: warning: " + w + "\n";
        if (results[i].code != kExitOk && results[i].code != kExitInterrupted)
            lines += "tamrisk-render: " + (batch ? displayName(jobs[i]) + ": " : std::string()) + results[i].error + "\n";
        if (!lines.empty()) progress.say(lines);
    };
    auto worker = [&]() {
        // One workspace per worker, passed to every job that worker runs and never shared between
        // threads.
        Workspace workspace;
        for (;;) {
            // fetch_add hands out each index exactly once, which is all the coordination the
            // workers need. A slow input holds up only its own worker while the others go on
            // taking jobs.
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            // Continues instead of returning, so that every job not yet started is still drawn and
            // marked as interrupted. Otherwise those results would keep their initial state and
            // the final count would be off.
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
    if (workers > 1) {
        // Several pictures at once: each offscreen context rasterises on
        // its own thread instead of spawning one helper per core.
        setenv("LP_NUM_THREADS", "1", 0);
        std::vector<std::thread> pool;
        // Each thread gets its own copy of the lambda, but the captures are references, so all of
        // them draw from the same counter and fill the same results. Those locals outlive the
        // threads because of the joins right below.
        for (unsigned k = 0; k < workers; ++k) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
    } else {
        // A single worker runs on the main thread, with no pool and LP_NUM_THREADS untouched.
        worker();
    }
    progress.clear();

    // These inputs never became jobs, so no worker has reported them.
    for (size_t i = 0; i < early.size(); ++i)
        std::fprintf(stderr, "tamrisk-render: %s\n", early[i].error.c_str());
    int code = early.empty() ? kExitOk : early[0].code;
    size_t failed = early.size(), interrupted = 0;
    for (const JobResult& r : results) {
        if (r.code == kExitInterrupted) ++interrupted;
        else if (r.code != kExitOk) ++failed;
        // Goes through the results in job order, not in the order the jobs finished, so the exit
        // code does not depend on how the threads happened to be scheduled.
        if (r.code != kExitOk && code == kExitOk) code = r.code;
    }
    // An interruption outranks any failure found before it.
    if (interrupted) code = kExitInterrupted;
    if (batch) {
        // Has to wait until the workers are done, since a directory made in advance is empty until
        // its job writes into it.
        removeEmptyMadeDirectories();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // failed already includes the early ones, which are not jobs, so they are taken out again
        // before the finished jobs are counted. With 3 jobs of which 1 failed, plus 1 early
        // failure, it reads 4 inputs, 3 - (2 - 1) - 0 = 2 done and 2 failed. The temporary string
        // behind c_str() lives until the call has returned.
        std::fprintf(stderr, "tamrisk-render: %zu input(s): %zu done, %zu failed%s (%.1f s)\n",
                     jobs.size() + early.size(), jobs.size() - (failed - early.size()) - interrupted, failed,
                     interrupted ? (", " + std::to_string(interrupted) + " interrupted").c_str() : "", seconds);
    } else if (interrupted) {
        std::fprintf(stderr, "tamrisk-render: interrupted; nothing was written\n");
    }
    return code;
}
