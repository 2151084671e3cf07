// The LV2 plug-in's run() (the bundle's library, opened as a host opens
// it) against the Havrix block path (Analyzer::processBlock on the host's
// double samples) at each FFT length: 48 kHz in blocks of 512, 60 s of
// audio per run, the two taking turns run after run so that other load
// falls on both alike. Prints ns per sample, minimum and median.
//
//   taskset -c 2 build/native-release/bench/lv2/bench_lv2 [runs]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "analysis/SilentHostLink.h"
#include "lv2/PortTable.h"

namespace {

using namespace tamrisk;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 512;
constexpr int64_t kSamples = 60LL * kRate;

// The demo's kind of signal: a tone over quiet noise.
std::vector<float> signal() {
    std::vector<float> s(static_cast<size_t>(kRate));
    uint32_t seed = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 6e-4;
        s[i] = static_cast<float>(0.1 * std::sin(2 * 3.141592653589793 * 1000.0 * i / kRate) + noise);
    }
    return s;
}

// The worker run at once, as a host without a worker thread does; only
// used at set-up, when the FFT length is chosen.
struct Host {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto* self = static_cast<Host*>(h);
                         self->uris.emplace_back(uri);
                         return static_cast<LV2_URID>(self->uris.size());
                     }};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[2] = {&mapFeature, nullptr};
};

double lv2Run(const LV2_Descriptor* d, int32_t length, const std::vector<float>& input) {
    Host host;
    LV2_Handle h = d->instantiate(d, kRate, TAMRISK_LV2_BUNDLE, host.features);
    if (!h) {
        std::fprintf(stderr, "bench_lv2: the plug-in did not instantiate\n");
        std::exit(1);
    }
    std::vector<float> out(kBlock);
    float controls[kParamTableSize];
    for (int32_t row = 0; row < kParamTableSize; ++row) {
        controls[row] = static_cast<float>(lv2::controlRange(kParamTable[row].index).initial);
        d->connect_port(h, lv2::controlPort(1, row), &controls[row]);
    }
    controls[lv2::rowOf(kParamFftLength)] = static_cast<float>(length);
    d->connect_port(h, lv2::audioOutPort(1, 0), out.data());
    d->activate(h);  // without a worker the length is taken here
    const auto t0 = Clock::now();
    for (int64_t done = 0; done < kSamples; done += kBlock) {
        d->connect_port(h, lv2::audioInPort(0), const_cast<float*>(input.data() + done % kRate));
        d->run(h, kBlock);
    }
    const auto t1 = Clock::now();
    d->cleanup(h);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kSamples;
}

double havrixBlock(int32_t length, const std::vector<float>& input) {
    tamrisk::SilentHostLink host;
    Analyzer a(host, kBlock, kRate, lv2::kSampleFormat);
    if (!a.setupFft()) std::exit(1);
    a.changeFftLength(length);
    // The host's samples: doubles on the 16-bit scale, made before the clock.
    std::vector<double> in(input.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = input[i] * lv2::kSampleScale;
    std::vector<double> out(kBlock);
    const auto t0 = Clock::now();
    for (int64_t done = 0; done < kSamples; done += kBlock)
        a.processBlock(in.data() + done % kRate, kBlock, out.data(), kBlock);
    const auto t1 = Clock::now();
    a.releaseFft();
    a.releaseHistory();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kSamples;
}

struct Figure {
    double min;
    double median;
};
Figure figure(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    void* lib = dlopen(TAMRISK_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor")) : nullptr;
    const LV2_Descriptor* d = entry ? entry(0) : nullptr;
    if (!d) {
        std::fprintf(stderr, "bench_lv2: cannot load %s: %s\n", TAMRISK_LV2_BINARY, dlerror());
        return 1;
    }
    const std::vector<float> input = signal();
    std::printf("LV2 run() against the Havrix block (Analyzer::processBlock), 48 kHz, blocks of %d, "
                "%d runs of 60 s, ns per sample (min / median)\n", kBlock, runs);
    std::printf("%6s  %17s  %17s  %s\n", "N", "LV2 run()", "Havrix block", "LV2 / Havrix (medians)");
    for (int32_t length : kFftLengthChoices) {
        std::vector<double> lv2s, havrix;
        for (int r = 0; r < runs; ++r) {
            lv2s.push_back(lv2Run(d, length, input));
            havrix.push_back(havrixBlock(length, input));
        }
        const Figure a = figure(lv2s);
        const Figure b = figure(havrix);
        std::printf("%6d  %7.2f / %7.2f  %7.2f / %7.2f  %.3f\n", length, a.min, a.median, b.min, b.median,
                    a.median / b.median);
    }
    return 0;
}
