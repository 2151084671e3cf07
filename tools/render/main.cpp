// tamrisk-render: runs the plug-in's analysis and graph over an audio file
// (or the built-in demo signal) and writes what the dialog would show.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "platform/Dsp.h"
#include "platform/OffscreenGl.h"
#include "tools/demo/DemoSignal.h"

using namespace tamrisk;

namespace {

const char kUsage[] =
    "usage: tamrisk-render [options] [INPUT]\n"
    "  INPUT            audio file (WAV, FLAC, AIFF, ...); without it the built-in demo signal\n"
    "  --png FILE       picture at --at (579x412 unless --size WxH)\n"
    "  --csv FILE       history at --at: age_s and 150 levels in dBFS per row, newest first\n"
    "  --frames DIR     numbered PNG pictures, --fps F per second of input (default 10)\n"
    "  --at SECONDS     moment shown (default: end of input)\n"
    "  --azimuth DEG --elevation DEG --zoom Z   camera (defaults of the live view)\n"
    "  --fft N (1024|2048|4096|8192)  --zmin DB --zmax DB  --autoscale\n"
    "  --format 16|32   sample format (full scale 32768 or 2147483392)\n"
    "  --block N        samples per processing call (default 512)\n"
    "  --channel N      use channel N (1 = first) instead of the mono mix-down\n"
    "  --passes sse2|avx2  build of the analysis's per-frame passes (default: the widest\n"
    "                   this processor runs, as the plug-in chooses)\n";

// The host answers nothing the tool needs: parameter notices go nowhere.
class SilentHost final : public HostLink {
public:
    void parameterChanged(int32_t) override {}
    void setParameterEnabled(int32_t, bool) override {}
    void setOutputPinSize(int32_t) override {}
    void registerParameter(void*) override {}
};

struct Options {
    std::string input, png, csv, framesDir;
    int32_t width = 579, height = 412;
    double azimuthDeg = -45.0, elevationDeg = 15.0, zoom = 1.4142135623730951;
    bool azimuthSet = false, elevationSet = false, zoomSet = false;
    double fps = 10.0;
    double at = -1.0;
    int32_t fft = 4096;
    double zMin = NAN, zMax = NAN;
    bool autoscale = false;
    int32_t format = 16;
    int32_t block = 512;
    int32_t channel = 0;  // 0: mix-down
    dsp::Isa passes = dsp::preferredIsa();
};

[[noreturn]] void fail(const std::string& message, int code = 2) {
    std::fprintf(stderr, "tamrisk-render: %s\n", message.c_str());
    std::exit(code);
}

double parseNumber(const char* option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (!text[0] || *end || errno == ERANGE || !std::isfinite(v))
        fail(std::string("bad value for ") + option + ": '" + text + "'");
    return v;
}

int32_t parseInt(const char* option, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || errno == ERANGE || v < lo || v > hi)
        fail(std::string("bad value for ") + option + ": '" + text + "' (" + std::to_string(lo) + " ... " +
             std::to_string(hi) + ")");
    return static_cast<int32_t>(v);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--png") {
            o.png = value();
        } else if (a == "--csv") {
            o.csv = value();
        } else if (a == "--frames") {
            o.framesDir = value();
        } else if (a == "--fps") {
            o.fps = parseNumber("--fps", value());
            if (!(o.fps > 0 && o.fps <= 1000)) fail("bad value for --fps: must lie in (0, 1000]");
        } else if (a == "--at") {
            o.at = parseNumber("--at", value());
            if (o.at < 0) fail("bad value for --at: must not be negative");
        } else if (a == "--size") {
            const char* s = value();
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(s, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192)
                fail(std::string("bad value for --size: '") + s + "' (WxH, 16 ... 8192 each)");
            o.width = w;
            o.height = h;
        } else if (a == "--azimuth") {
            o.azimuthDeg = parseNumber("--azimuth", value());
            if (o.azimuthDeg < -180 || o.azimuthDeg > 180) fail("bad value for --azimuth: -180 ... 180");
            o.azimuthSet = true;
        } else if (a == "--elevation") {
            o.elevationDeg = parseNumber("--elevation", value());
            if (o.elevationDeg < -90 || o.elevationDeg > 90) fail("bad value for --elevation: -90 ... 90");
            o.elevationSet = true;
        } else if (a == "--zoom") {
            o.zoom = parseNumber("--zoom", value());
            if (o.zoom < 0.001 || o.zoom > 5.0) fail("bad value for --zoom: 0.001 ... 5");
            o.zoomSet = true;
        } else if (a == "--fft") {
            o.fft = parseInt("--fft", value(), 1, 1 << 20);
            if (o.fft != 1024 && o.fft != 2048 && o.fft != 4096 && o.fft != 8192)
                fail("bad value for --fft: 1024, 2048, 4096 or 8192");
        } else if (a == "--zmin") {
            o.zMin = parseNumber("--zmin", value());
            if (o.zMin < -200 || o.zMin > 0) fail("bad value for --zmin: -200 ... 0 dB");
        } else if (a == "--zmax") {
            o.zMax = parseNumber("--zmax", value());
            if (o.zMax < -190 || o.zMax > 10) fail("bad value for --zmax: -190 ... 10 dB");
        } else if (a == "--autoscale") {
            o.autoscale = true;
        } else if (a == "--format") {
            o.format = parseInt("--format", value(), 16, 32);
            if (o.format != 16 && o.format != 32) fail("bad value for --format: 16 or 32");
        } else if (a == "--block") {
            o.block = parseInt("--block", value(), 1, 1 << 20);
        } else if (a == "--passes") {
            const std::string v = value();
            if (v == "sse2") {
                o.passes = dsp::Isa::Sse2;
            } else if (v == "avx2") {
                // Asked for by name, so that a comparison never measures
                // the baseline twice without saying so.
                if (!dsp::cpuHasAvx2Fma()) fail("--passes avx2: this processor has no AVX2 and FMA");
                o.passes = dsp::Isa::Avx2Fma;
            } else {
                fail("bad value for --passes: '" + v + "' (sse2 or avx2)");
            }
        } else if (a == "--channel") {
            o.channel = parseInt("--channel", value(), 1, 1024);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            fail("unknown option " + a + "\n" + kUsage);
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            fail("more than one input: '" + o.input + "' and '" + a + "'");
        }
    }
    if (o.png.empty() && o.csv.empty() && o.framesDir.empty())
        fail(std::string("nothing to write: give --png, --csv or --frames\n") + kUsage);
    if (!std::isnan(o.zMin) && !std::isnan(o.zMax) && o.zMax - o.zMin < 10)
        fail("--zmax must lie at least 10 dB above --zmin");
    return o;
}

struct Audio {
    std::vector<double> samples;  // mono, relative to full scale (-1 ... 1)
    int32_t rate = 48000;
};

Audio readAudio(const Options& o) {
    Audio a;
    if (o.input.empty()) {
        if (o.channel > 1) fail("--channel " + std::to_string(o.channel) + ": the demo signal has one channel");
        a.samples = demo::demoSignal(a.rate);
        return a;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(o.input.c_str(), SFM_READ, &info);
    if (!file) fail("cannot read '" + o.input + "': " + sf_strerror(nullptr), 3);
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        fail("'" + o.input + "' holds no audio", 3);
    }
    if (o.channel > info.channels) {
        sf_close(file);
        fail("--channel " + std::to_string(o.channel) + ": '" + o.input + "' has " +
             std::to_string(info.channels) + " channel(s)");
    }
    if (info.samplerate < 1639) {
        sf_close(file);
        fail("'" + o.input + "': sample rate " + std::to_string(info.samplerate) + " Hz is too low for a history");
    }
    a.rate = info.samplerate;
    std::vector<double> frame(static_cast<size_t>(info.channels) * 4096);
    for (;;) {
        const sf_count_t got = sf_readf_double(file, frame.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const double* f = &frame[static_cast<size_t>(i) * info.channels];
            if (o.channel > 0) {
                a.samples.push_back(f[o.channel - 1]);
            } else {
                double sum = 0;
                for (int c = 0; c < info.channels; ++c) sum += f[c];
                a.samples.push_back(sum / info.channels);
            }
        }
    }
    const int err = sf_error(file);
    sf_close(file);
    if (err != SF_ERR_NO_ERROR) fail("error reading '" + o.input + "': " + sf_error_number(err), 3);
    return a;
}

// Writes through a temporary name and renames, so a failure leaves no
// partial file.
template <typename Writer>
void writeAtomically(const std::string& path, Writer writer) {
    const std::string temp = path + ".part" + std::to_string(getpid());
    if (!writer(temp)) {
        std::remove(temp.c_str());
        fail("cannot write '" + path + "'", 4);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        fail("cannot write '" + path + "': " + std::strerror(errno), 4);
    }
}

void writePng(const std::string& path, OffscreenGl& gl) {
    std::vector<uint8_t> rgb;
    gl.readRgb(rgb);
    writeAtomically(path, [&](const std::string& temp) {
        return stbi_write_png(temp.c_str(), gl.width(), gl.height(), 3, rgb.data(), gl.width() * 3) != 0;
    });
}

void writeCsv(const std::string& path, Graph3D& graph) {
    writeAtomically(path, [&](const std::string& temp) {
        FILE* out = std::fopen(temp.c_str(), "w");
        if (!out) return false;
        {
            std::lock_guard<GraphLock> guard(graph.lock);
            const DataSet* d = graph.currentDataSet;
            std::fputs("age_s", out);
            if (d)
                for (int32_t j = 0; j < d->cols; ++j) std::fprintf(out, ",%.17g", d->colCoords[j]);
            std::fputc('\n', out);
            if (d && d->values)
                for (int32_t r = 0; r < d->rows; ++r) {
                    std::fprintf(out, "%.17g", d->rowCoords[r]);
                    for (int32_t j = 0; j < d->cols; ++j)
                        std::fprintf(out, ",%.17g", d->values[static_cast<size_t>(r) * d->cols + j]);
                    std::fputc('\n', out);
                }
        }
        const bool ok = !std::ferror(out);
        return std::fclose(out) == 0 && ok;
    });
}

void progress(bool shown, double done) {
    if (!shown) return;
    const int width = 40;
    const int filled = static_cast<int>(done * width + 0.5);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", static_cast<int>(done * 100 + 0.5));
    if (done >= 1.0) std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    const Audio audio = readAudio(o);
    const double seconds = static_cast<double>(audio.samples.size()) / audio.rate;
    if (o.at > seconds + 1e-9)
        fail("--at " + std::to_string(o.at) + " lies beyond the end of the input (" + std::to_string(seconds) +
             " s)");
    if (!o.framesDir.empty()) {
        struct stat st;
        if (stat(o.framesDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fail("--frames: '" + o.framesDir + "' is not a directory");
    }
    const size_t endSample =
        o.at < 0 ? audio.samples.size()
                 : std::min(audio.samples.size(), static_cast<size_t>(std::llround(o.at * audio.rate)));

    OffscreenGl gl(o.width, o.height);
    if (!gl.makeCurrent()) fail("no offscreen OpenGL context", 5);

    SilentHost host;
    Graph3D graph("GRAPH0", o.width, o.height);
    // The analyzer builds its kernels for the preferred set of the moment.
    dsp::limitIsa(o.passes);
    Analyzer analyzer(host, o.block, audio.rate, o.format == 32 ? 2 : 0);
    analyzer.attachGraph(&graph);
    if (!analyzer.setupFft()) fail("out of memory", 5);
    if (o.fft != 4096) analyzer.setParameter(0, &o.fft);
    // Z Max first when it rises, Z Min first when it falls, so the pair
    // never crosses on the way.
    if (!std::isnan(o.zMax) && o.zMax > analyzer.zMax()) analyzer.setParameter(4, &o.zMax);
    if (!std::isnan(o.zMin)) analyzer.setParameter(3, &o.zMin);
    if (!std::isnan(o.zMax)) analyzer.setParameter(4, &o.zMax);
    if (o.autoscale) {
        const int32_t on = 1;
        analyzer.setParameter(5, &on);
    }
    analyzer.start();

    graph.initGl(o.width, o.height);
    graph.azimuth = o.azimuthDeg * kPi / 180.0;
    double elevation = o.elevationDeg * kPi / 180.0;
    if (o.elevationDeg == 90.0 || elevation > kTopViewSnap) elevation = kHalfPi;
    graph.elevation = elevation;
    graph.zoom = o.zoom;

    const bool showProgress = isatty(STDERR_FILENO) != 0;
    const double scale = analyzer.fullScale();
    std::vector<double> block(static_cast<size_t>(o.block));
    const size_t tickSamples = static_cast<size_t>(audio.rate / 10);  // the dialog's 100 ms timer
    size_t nextTick = tickSamples;
    size_t nextFrame = 0;
    int frameNumber = 0;
    auto frameDue = [&](size_t pos) {
        return !o.framesDir.empty() && pos >= nextFrame;
    };
    auto writeFrame = [&]() {
        graph.onPaint();
        char name[64];
        std::snprintf(name, sizeof name, "/frame_%06d.png", frameNumber++);
        writePng(o.framesDir + name, gl);
        nextFrame = static_cast<size_t>(std::llround(frameNumber * audio.rate / o.fps));
    };

    for (size_t pos = 0; pos < endSample;) {
        const size_t n = std::min(static_cast<size_t>(o.block), endSample - pos);
        for (size_t i = 0; i < n; ++i) block[i] = audio.samples[pos + i] * scale;
        analyzer.processBlock(block.data(), static_cast<int32_t>(n), nullptr, 0);
        pos += n;
        while (pos >= nextTick) {
            if (o.autoscale) analyzer.autoscaleStep();
            nextTick += tickSamples;
        }
        if (frameDue(pos)) writeFrame();
        progress(showProgress && (pos / o.block) % 64 == 0, static_cast<double>(pos) / endSample);
    }
    progress(showProgress, 1.0);

    if (!o.png.empty()) {
        graph.onPaint();
        writePng(o.png, gl);
    }
    if (!o.csv.empty()) writeCsv(o.csv, graph);

    graph.releaseGl();
    analyzer.releaseFft();
    analyzer.detachGraph();
    analyzer.releaseHistory();
    return 0;
}
