// The LV2 plug-in as a host loads it: the library opened with dlopen, its
// descriptors, and this test as the host, giving urid:map and (when asked)
// work:schedule, and running the worker's jobs itself when it chooses.
// The instance is the handle (as a UI with instance-access sees it), so the
// analysis behind it can be looked at directly.
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>

#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "lv2/Instance.h"

namespace {

// Allocations through operator new on a thread that counts (the test's
// "audio thread" while it runs a block). The plug-in's library binds
// operator new to this program's, which exports it.
thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};

}  // namespace

// The replacement pair is malloc and free underneath; GCC, seeing free
// called for what operator new returned, takes it for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    if (tCounting) ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace tamrisk;
using namespace tamrisk::lv2;

constexpr double kRate = 48000.0;

// The library, opened once for all tests.
struct Library {
    void* handle = nullptr;
    LV2_Descriptor_Function entry = nullptr;
    Library() {
        handle = dlopen(TAMRISK_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (handle) entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    }
};
Library& library() {
    static Library lib;
    return lib;
}

// The host side: URIDs, the worker's queue and the state's store.
struct FakeHost {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto* self = static_cast<FakeHost*>(h);
                         for (size_t i = 0; i < self->uris.size(); ++i)
                             if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
                         self->uris.emplace_back(uri);
                         return static_cast<LV2_URID>(self->uris.size());
                     }};
    std::vector<std::vector<char>> jobs;
    std::vector<std::vector<char>> responses;
    LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                     auto* self = static_cast<FakeHost*>(h);
                                     // Reserved up front: scheduling allocates nothing on the audio thread.
                                     if (self->jobs.size() == self->jobs.capacity()) return LV2_WORKER_ERR_NO_SPACE;
                                     const char* bytes = static_cast<const char*>(data);
                                     self->jobs.emplace_back();
                                     const bool was = tCounting;
                                     tCounting = false;  // the job's copy is the host's queue, not the plug-in
                                     self->jobs.back().assign(bytes, bytes + size);
                                     tCounting = was;
                                     return LV2_WORKER_SUCCESS;
                                 }};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule};
    std::vector<const LV2_Feature*> features;

    explicit FakeHost(bool worker) {
        jobs.reserve(64);
        features.push_back(&mapFeature);
        if (worker) features.push_back(&scheduleFeature);
        features.push_back(nullptr);
    }
    LV2_URID urid(const char* uri) { return map.map(this, uri); }
};

// One instance of a variant with its ports.
struct Plugin {
    FakeHost host;
    const LV2_Descriptor* d = nullptr;
    LV2_Handle h = nullptr;
    int32_t channels;
    std::vector<std::vector<float>> in, out;
    float controls[kParamTableSize] = {};
    float analysedLength = 0.0f;

    Plugin(int32_t variant, bool worker, int32_t block = 4096) : host(worker), channels(kVariants[variant].channels) {
        if (!library().entry) return;
        d = library().entry(static_cast<uint32_t>(variant));
        if (!d) return;
        h = d->instantiate(d, kRate, TAMRISK_LV2_BUNDLE, host.features.data());
        if (!h) return;
        in.assign(channels, std::vector<float>(block));
        out.assign(channels, std::vector<float>(block));
        for (int32_t c = 0; c < channels; ++c) {
            d->connect_port(h, audioInPort(c), in[c].data());
            d->connect_port(h, audioOutPort(channels, c), out[c].data());
        }
        for (int32_t row = 0; row < kParamTableSize; ++row) {
            controls[row] = static_cast<float>(controlRange(kParamTable[row].index).initial);
            d->connect_port(h, controlPort(channels, row), &controls[row]);
        }
        d->connect_port(h, analysedLengthPort(channels), &analysedLength);
    }
    ~Plugin() {
        if (h) d->cleanup(h);
    }
    Instance& instance() { return *static_cast<Instance*>(h); }
    Analyzer& analyzer() { return instance().analyzer(); }
    float& control(int32_t paramIndex) { return controls[rowOf(paramIndex)]; }

    const LV2_Worker_Interface* worker() const {
        return static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
    }
    // The audio thread's cycle, counting allocations.
    void run(uint32_t n) {
        tCounting = true;
        d->run(h, n);
        tCounting = false;
    }
    // The host's worker thread: every queued job, keeping the responses
    // for runResponses.
    void work() {
        const LV2_Worker_Interface* w = worker();
        for (auto& job : host.jobs) {
            w->work(h,
                    [](LV2_Worker_Respond_Handle rh, uint32_t size, const void* data) {
                        auto* self = static_cast<FakeHost*>(rh);
                        const char* bytes = static_cast<const char*>(data);
                        self->responses.emplace_back(bytes, bytes + size);
                        return LV2_WORKER_SUCCESS;
                    },
                    &host, static_cast<uint32_t>(job.size()), job.data());
        }
        host.jobs.clear();
    }
    void runResponses() {
        for (auto& r : host.responses)
            EXPECT_EQ(worker()->work_response(h, static_cast<uint32_t>(r.size()), r.data()), LV2_WORKER_SUCCESS);
        host.responses.clear();
    }
};

// A sine of amplitude a at f Hz, continuing from sample `start`.
void tone(std::vector<float>& v, uint32_t n, int64_t start, double f, double a) {
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<float>(a * std::sin(2 * kPi * f * (start + i) / kRate));
}

// The newest row's level at the column of f, and the loudest level of the
// columns above 4 f.
struct RowLevels {
    double atTone;
    double above;
};
RowLevels newestRow(const Analyzer& a, double f) {
    const DataSet* s = a.dataSet();
    RowLevels r{-1e9, -1e9};
    if (!s || s->rows <= 0) return r;
    int32_t nearest = 0;
    for (int32_t j = 0; j < s->cols; ++j)
        if (std::fabs(s->colCoords[j] - f) < std::fabs(s->colCoords[nearest] - f)) nearest = j;
    r.atTone = std::max({s->values[nearest], s->values[std::max(nearest - 1, 0)], s->values[std::min(nearest + 1, s->cols - 1)]});
    for (int32_t j = 0; j < s->cols; ++j)
        if (s->colCoords[j] > 4 * f) r.above = std::max(r.above, s->values[j]);
    return r;
}

TEST(Lv2Plugin, LoadsWithBothVariantsAndRefusesBadHosts) {
    ASSERT_NE(library().entry, nullptr) << dlerror();
    for (int32_t v = 0; v < kVariantCount; ++v) {
        const LV2_Descriptor* d = library().entry(static_cast<uint32_t>(v));
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->URI, kVariants[v].uri);
        EXPECT_NE(d->extension_data(LV2_STATE__interface), nullptr);
        EXPECT_NE(d->extension_data(LV2_WORKER__interface), nullptr);
        EXPECT_EQ(d->extension_data("urn:nothing"), nullptr);
    }
    EXPECT_EQ(library().entry(static_cast<uint32_t>(kVariantCount)), nullptr);

    const LV2_Descriptor* d = library().entry(0);
    FakeHost host(true);
    // Rates no analysis can run at.
    for (double rate : {0.0, -48000.0, std::nan(""), 1e12, HUGE_VAL}) {
        EXPECT_EQ(d->instantiate(d, rate, TAMRISK_LV2_BUNDLE, host.features.data()), nullptr) << rate;
    }
    // A host with no features at all (lv2apply) runs it, without a state.
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle bare = d->instantiate(d, kRate, TAMRISK_LV2_BUNDLE, none);
    ASSERT_NE(bare, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    EXPECT_EQ(state->save(bare, [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) {
        return LV2_STATE_SUCCESS;
    }, nullptr, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    d->cleanup(bare);
}

TEST(Lv2Plugin, PassesThroughBitForBitAndFillsTheHistoryWithoutAllocating) {
    for (bool inPlace : {false, true}) {
        Plugin p(0, true);
        ASSERT_NE(p.h, nullptr);
        if (inPlace) p.d->connect_port(p.h, audioOutPort(1, 0), p.in[0].data());
        p.d->activate(p.h);
        const uint32_t sizes[] = {512, 1, 4096, 333, 64, 2048};
        int64_t t = 0;
        gAllocations = 0;
        for (int round = 0; round < 30; ++round) {
            for (uint32_t n : sizes) {
                tone(p.in[0], n, t, 1000.0, 0.1);
                const std::vector<float> sent(p.in[0].begin(), p.in[0].begin() + n);
                p.run(n);
                const float* got = inPlace ? p.in[0].data() : p.out[0].data();
                ASSERT_EQ(std::memcmp(got, sent.data(), n * sizeof(float)), 0) << "block of " << n;
                t += n;
            }
        }
        EXPECT_EQ(gAllocations.load(), 0);
        // About 5 s of 1 kHz at -20 dBFS: 58 frames of 4096.
        EXPECT_GE(p.analyzer().framesAnalysed(), t / 4096 - 1);
        const RowLevels r = newestRow(p.analyzer(), 1000.0);
        EXPECT_GT(r.atTone, -30.0);
        EXPECT_GT(r.atTone, r.above + 40.0);
    }
}

TEST(Lv2Plugin, StereoPassesEachChannelAndAnalysesTheirMean) {
    // Opposite channels cancel in the mix; equal ones keep the tone.
    for (double sign : {1.0, -1.0}) {
        Plugin p(1, true);
        ASSERT_NE(p.h, nullptr);
        p.d->activate(p.h);
        int64_t t = 0;
        for (int i = 0; i < 40; ++i) {
            tone(p.in[0], 1024, t, 1000.0, 0.1);
            tone(p.in[1], 1024, t, 1000.0, 0.1 * sign);
            p.in[1][5] = 0.25f;  // the channels differ, so a swap would show
            p.run(1024);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(std::memcmp(p.out[c].data(), p.in[c].data(), 1024 * sizeof(float)), 0) << c;
            t += 1024;
        }
        const RowLevels r = newestRow(p.analyzer(), 1000.0);
        if (sign > 0)
            EXPECT_GT(r.atTone, -30.0);
        else
            EXPECT_LT(r.atTone, -60.0);
    }
}

TEST(Lv2Plugin, FftLengthChangesThroughTheWorkerAndAnalysisGoesOnMeanwhile) {
    Plugin p(0, true);
    ASSERT_NE(p.h, nullptr);
    p.d->activate(p.h);
    int64_t t = 0;
    auto play = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            tone(p.in[0], 512, t, 1000.0, 0.1);
            p.run(512);
            t += 512;
        }
    };
    play(16);
    ASSERT_EQ(p.analyzer().fftLength(), 4096);
    p.control(kParamFftLength) = 1024.0f;
    gAllocations = 0;
    play(1);
    ASSERT_EQ(p.host.jobs.size(), 1u);
    // Until the worker has run, the old length analyses on.
    const int64_t framesBefore = p.analyzer().framesAnalysed();
    play(40);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(p.analyzer().fftLength(), 4096);
    EXPECT_EQ(p.analysedLength, 4096.0f);
    EXPECT_EQ(p.analyzer().historyRows(), Analyzer::historyRowsFor(48000, 4096));
    EXPECT_EQ(p.analyzer().framesAnalysed() - framesBefore, (40 * 512 + 4096 / 2) / 4096);
    EXPECT_EQ(p.host.jobs.size(), 1u) << "one change, one job";

    p.work();
    EXPECT_EQ(p.analyzer().fftLength(), 1024);
    EXPECT_EQ(p.analyzer().historyRows(), Analyzer::historyRowsFor(48000, 1024));
    ASSERT_EQ(p.host.responses.size(), 1u);
    p.runResponses();
    gAllocations = 0;
    play(20);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(p.analysedLength, 1024.0f);
    EXPECT_EQ(p.analyzer().framesAnalysed(), 20 * 512 / 1024);
    EXPECT_GT(newestRow(p.analyzer(), 1000.0).atTone, -30.0);

    // A job the plug-in did not make is refused, and changes nothing.
    const char junk[3] = {1, 2, 3};
    EXPECT_NE(p.worker()->work(p.h, nullptr, nullptr, sizeof junk, junk), LV2_WORKER_SUCCESS);
    EXPECT_EQ(p.analyzer().fftLength(), 1024);
}

TEST(Lv2Plugin, LevelControlsTakeEffectInTheWorkerOnly) {
    Plugin p(0, true);
    ASSERT_NE(p.h, nullptr);
    p.d->activate(p.h);
    p.control(kParamZMin) = -120.0f;
    p.control(kParamZMax) = -12.0f;  // rounds to -10, as the Havrix host's value does
    gAllocations = 0;
    p.run(256);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(p.analyzer().zMin(), -90.0);
    EXPECT_EQ(p.host.jobs.size(), 2u);
    p.work();
    EXPECT_EQ(p.analyzer().zMin(), -120.0);
    EXPECT_EQ(p.analyzer().zMax(), -10.0);

    // Autoscale: the step is a job every tenth of a second of audio.
    p.control(kParamAutoscale) = 1.0f;
    p.run(256);
    p.work();
    EXPECT_EQ(p.analyzer().autoscale(), 1);
    gAllocations = 0;
    for (int i = 0; i < 19; ++i) p.run(256);  // 20 x 256 > 4800 samples
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(p.host.jobs.size(), 1u);
}

TEST(Lv2Plugin, WithoutTheWorkerControlsApplyAtActivationOnly) {
    Plugin p(0, false);
    ASSERT_NE(p.h, nullptr);
    p.control(kParamFftLength) = 2048.0f;
    p.control(kParamZMin) = -150.0f;
    p.d->activate(p.h);
    EXPECT_EQ(p.analyzer().fftLength(), 2048);
    EXPECT_EQ(p.analyzer().zMin(), -150.0);
    p.control(kParamFftLength) = 8192.0f;
    gAllocations = 0;
    for (int i = 0; i < 10; ++i) p.run(512);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(p.analyzer().fftLength(), 2048);
}

// The state's store: key to (type, bytes).
struct Store {
    std::map<LV2_URID, std::pair<LV2_URID, std::vector<char>>> values;
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                  uint32_t) {
        const char* bytes = static_cast<const char*>(value);
        static_cast<Store*>(h)->values[key] = {type, std::vector<char>(bytes, bytes + size)};
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
        auto& v = static_cast<Store*>(h)->values;
        auto it = v.find(key);
        if (it == v.end()) return nullptr;
        *size = it->second.second.size();
        *type = it->second.first;
        *flags = LV2_STATE_IS_POD;
        return it->second.second.data();
    }
};

TEST(Lv2Plugin, StateKeepsTheView) {
    Plugin a(0, true);
    ASSERT_NE(a.h, nullptr);
    // A fresh instance has the graph's starting camera.
    EXPECT_EQ(a.instance().azimuth.load(), kDefaultAzimuth);
    EXPECT_EQ(a.instance().elevation.load(), kDefaultElevation);
    EXPECT_EQ(a.instance().zoom.load(), kDefaultZoom);
    a.instance().azimuth = 2.5;
    a.instance().elevation = -0.75;
    a.instance().zoom = 3.25;
    const auto* state = static_cast<const LV2_State_Interface*>(a.d->extension_data(LV2_STATE__interface));
    Store saved;
    ASSERT_EQ(state->save(a.h, Store::store, &saved, LV2_STATE_IS_POD, nullptr), LV2_STATE_SUCCESS);

    Plugin b(0, true);
    ASSERT_NE(b.h, nullptr);
    // A different host maps the keys to other numbers: the store goes by URI.
    Store moved;
    for (auto& [key, value] : saved.values) {
        const std::string& uri = a.host.uris[key - 1];
        const std::string& type = a.host.uris[value.first - 1];
        b.host.urid("urn:shift");
        moved.values[b.host.urid(uri.c_str())] = {b.host.urid(type.c_str()), value.second};
    }
    ASSERT_EQ(state->restore(b.h, Store::retrieve, &moved, 0, nullptr), LV2_STATE_SUCCESS);
    EXPECT_EQ(b.instance().azimuth.load(), 2.5);
    EXPECT_EQ(b.instance().elevation.load(), -0.75);
    EXPECT_EQ(b.instance().zoom.load(), 3.25);

    // Values the view cannot take leave it as it was, each on its own.
    struct Bad {
        const char* key;
        const char* type;
        double value;
    } cases[] = {
        {kStateAzimuth, LV2_ATOM__Double, std::nan("")},
        {kStateAzimuth, LV2_ATOM__Double, 4.0},
        {kStateElevation, LV2_ATOM__Float, 0.5},
        {kStateZoom, LV2_ATOM__Double, 0.0},
        {kStateZoom, LV2_ATOM__Double, INFINITY},
    };
    for (const Bad& c : cases) {
        Plugin q(0, true);
        ASSERT_NE(q.h, nullptr);
        Store bad;
        std::vector<char> bytes(sizeof(double));
        std::memcpy(bytes.data(), &c.value, sizeof(double));
        bad.values[q.host.urid(c.key)] = {q.host.urid(c.type), bytes};
        EXPECT_EQ(state->restore(q.h, Store::retrieve, &bad, 0, nullptr), LV2_STATE_SUCCESS);
        EXPECT_EQ(q.instance().azimuth.load(), kDefaultAzimuth) << c.key << " " << c.value;
        EXPECT_EQ(q.instance().elevation.load(), kDefaultElevation) << c.key << " " << c.value;
        EXPECT_EQ(q.instance().zoom.load(), kDefaultZoom) << c.key << " " << c.value;
    }
}

}  // namespace
