// Real frames against every writer of the graph: a render thread draws
// into its own offscreen context while the analysis hands rows off, host
// threads change parameters, rates and FFT lengths (so the history is
// rebuilt), and another thread sets limits, ticks and units directly; then
// the plug-in's teardown runs with frames still being drawn. Meant for the
// sanitizer builds: AddressSanitizer (native) and ThreadSanitizer
// (native-tsan) see the real frame, not a stand-in for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzerRig.h"
#include "graph3d/Frame.h"
#include "platform/OffscreenGl.h"

using namespace tamrisk;
using tamrisk::test::FakeHostLink;

namespace {

constexpr int32_t kW = 579, kH = 412;

// Pixels of a picture in a colour of the colour map: no grey (row lines),
// white (box, labels) or background has equal components.
int32_t surfacePixels(const std::vector<uint8_t>& rgb) {
    int32_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += !(rgb[i] == rgb[i + 1] && rgb[i + 1] == rgb[i + 2]);
    return n;
}

// The render thread of a headless graph, in the place of the window's:
// it makes and binds its own context, sets GL up, paints until it is
// stopped and releases its GL objects, all on its own thread. Like the
// window's thread it also takes size changes (some to nothing), drag steps
// and wheel notches between frames.
class RenderThread {
public:
    explicit RenderThread(Graph3D& graph) : graph_(graph), thread_([this] { run(); }) {
        while (!ready_.load()) std::this_thread::yield();
    }
    ~RenderThread() { stop(); }
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    // Ends the thread, as the graph's destructor ends the window's.
    void stop() {
        if (!thread_.joinable()) return;
        stop_.store(true);
        thread_.join();
    }
    bool contextMade() const { return contextMade_.load(); }
    int64_t frames() const { return frames_.load(); }
    int64_t surfaceFrames() const { return surfaceFrames_.load(); }

private:
    void run() {
        OffscreenGl gl(kW, kH);
        if (!gl.makeCurrent()) {
            ready_.store(true);
            return;
        }
        contextMade_.store(true);
        graph_.initGl(kW, kH);
        ready_.store(true);
        std::mt19937 rng(11);
        std::vector<uint8_t> rgb;
        const int32_t sizes[][2] = {{kW, kH}, {kW / 2, kH}, {kW, kH / 2}, {0, 0}, {0, kH}, {kW, 0}};
        while (!stop_.load()) {
            switch (rng() % 24) {
                case 0: {
                    // Mostly back to the full size, so that most frames show.
                    const auto& s = sizes[rng() % 3 == 0 ? rng() % 6 : 0];
                    graph_.width = s[0];
                    graph_.height = s[1];
                    graph_.resizeViewport(s[0], s[1]);
                    break;
                }
                case 1: {
                    const int32_t dx = static_cast<int32_t>(rng() % 41) - 20;
                    const int32_t dy = static_cast<int32_t>(rng() % 41) - 20;
                    graph_.dragRotate(200, 200, 200 + dx, 200 + dy);
                    break;
                }
                case 2: graph_.wheelZoom(rng() % 2 ? 120 : -120); break;
                default: break;
            }
            graph_.onPaint();
            const int64_t n = frames_.fetch_add(1) + 1;
            if (n % 4 == 0) {
                gl.readRgb(rgb);
                if (surfacePixels(rgb) > 1000) surfaceFrames_.fetch_add(1);
            }
        }
        graph_.releaseGl();
    }

    Graph3D& graph_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> contextMade_{false};
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> surfaceFrames_{0};
    std::thread thread_;  // last: it starts once everything above exists
};

// One random host operation that changes what the graph draws.
void hostOperation(Analyzer& a, std::mt19937& rng) {
    switch (rng() % 10) {
        case 0: {
            const int32_t lengths[] = {1024, 2048, 4096, 8192};
            const int32_t v = lengths[rng() % 4];
            a.setParameterWithoutWriteBack(kParamFftLength, &v);
            break;
        }
        case 1: {
            double v[6] = {0.0, 5.0, 20.0, 24000.0, -120.0, 0.0};
            v[1] = 1.0 + static_cast<double>(rng() % 5);
            v[4] = -200.0 + static_cast<double>(rng() % 150);
            a.setParameter(kParamAxisRanges, static_cast<void*>(v));
            break;
        }
        case 2: {
            const double v = -200.0 + static_cast<double>(rng() % 190);
            a.setParameterWithoutWriteBack(kParamZMin, &v);
            break;
        }
        case 3: {
            const double v = -100.0 + static_cast<double>(rng() % 110);
            a.setParameterWithoutWriteBack(kParamZMax, &v);
            break;
        }
        case 4: {
            const int32_t v = static_cast<int32_t>(rng() % 2);
            a.setParameterWithoutWriteBack(kParamAutoscale, &v);
            break;
        }
        case 5: {
            const int32_t rates[] = {8000, 22050, 44100, 48000};
            a.setSampleRate(rates[rng() % 4], 1);
            break;
        }
        case 6: a.start(); break;
        case 7: a.autoscaleStep(); break;
        default: {
            unsigned char out[64];
            a.getParameter(static_cast<int32_t>(rng() % 7), out);
            break;
        }
    }
}

// The graph's own setters, each under the graph lock as its callers hold
// it; replaced tick arrays are freed after the lock is released.
void graphSetterOperation(Graph3D& g, std::mt19937& rng) {
    double* replaced = nullptr;
    {
        std::lock_guard<GraphLock> hold(g.lock);
        switch (rng() % 3) {
            case 0: {
                // Drawn one by one: a seed gives every compiler the same limits.
                const double zMin = -200.0 + static_cast<double>(rng() % 150);
                const double xMax = 1.0 + static_cast<double>(rng() % 5);
                const double yMax = 1000.0 + static_cast<double>(rng() % 23000);
                const double zMax = zMin + 10.0 + static_cast<double>(rng() % 60);
                g.setDataLimits(0.0, xMax, 20.0, yMax, zMin, zMax);
                break;
            }
            case 1: {
                const int32_t count = 1 + static_cast<int32_t>(rng() % 12);
                auto* ticks = new double[static_cast<size_t>(count)];
                for (int32_t i = 0; i < count; ++i) ticks[i] = -90.0 + 10.0 * i;
                const Axis axis = static_cast<Axis>(rng() % 3);
                replaced = g.replaceTicks(axis, ticks, count, axis == Axis::Z ? "%.0f" : "%.1f");
                break;
            }
            default: {
                const size_t length = rng() % 300;
                const char letter = static_cast<char>('a' + rng() % 26);
                const std::string unit(length, letter);
                g.setUnit(static_cast<Axis>(rng() % 3), unit.c_str());
                break;
            }
        }
    }
    delete[] replaced;
}

}  // namespace

TEST(GraphConcurrency, RealFramesAgainstWritersRebuildsAndTeardown) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FakeHostLink host;
        auto graph = std::make_unique<Graph3D>("GRAPH0", kW, kH);
        auto analyzer = std::make_unique<Analyzer>(host, 512, 48000, 0);
        analyzer->attachGraph(graph.get());
        ASSERT_TRUE(analyzer->setupFft());

        std::atomic<bool> stop{false};
        std::atomic<int64_t> blocks{0};
        std::thread audio([&] {
            // A tone that wanders, loud enough to lift the surface.
            std::vector<double> in(512), out(512);
            double phase = 0.0;
            int64_t n = 0;
            while (!stop.load()) {
                const double step = 0.02 + 0.5 * (0.5 + 0.5 * std::sin(1e-4 * static_cast<double>(n)));
                for (double& x : in) {
                    x = 20000.0 * std::sin(phase);
                    phase += step;
                }
                analyzer->processBlock(in.data(), 512, out.data(), 512);
                n += 512;
                blocks.fetch_add(1);
            }
        });
        std::vector<std::thread> writers;
        for (unsigned seed : {2u, 3u}) {
            writers.emplace_back([&, seed] {
                std::mt19937 rng(seed + 10u * static_cast<unsigned>(round));
                while (!stop.load()) {
                    hostOperation(*analyzer, rng);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        writers.emplace_back([&] {
            std::mt19937 rng(5u + static_cast<unsigned>(round));
            while (!stop.load()) {
                graphSetterOperation(*graph, rng);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });

        // The render thread comes up while the writers are busy, as the
        // window's thread does while construction sets up the axes and the
        // host starts calling.
        auto render = std::make_unique<RenderThread>(*graph);
        const bool contextMade = render->contextMade();
        // At least 0.9 s and 32 paints (a sanitizer build draws far more
        // slowly); the bound only keeps a hung render thread from hanging
        // the test.
        const auto began = std::chrono::steady_clock::now();
        bool hung = false;
        while (contextMade) {
            const auto elapsed = std::chrono::steady_clock::now() - began;
            if (elapsed >= std::chrono::milliseconds(900) && render->frames() >= 32) break;
            if (elapsed >= std::chrono::seconds(120)) {
                hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.store(true);
        audio.join();
        for (auto& t : writers) t.join();
        ASSERT_TRUE(contextMade);
        ASSERT_FALSE(hung) << render->frames() << " paints in 120 s";

        // The plug-in's teardown, frames still coming: FFT state and ticks,
        // the graph's detachment, then the graph (its render thread first),
        // then the history.
        const int64_t framesBefore = render->frames();
        analyzer->releaseFft();
        analyzer->detachGraph();
        while (render->frames() < framesBefore + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        render->stop();
        graph.reset();
        analyzer->releaseHistory();
        analyzer.reset();

        EXPECT_GT(blocks.load(), 0);
        EXPECT_GT(render->surfaceFrames(), 0) << "no frame showed the surface";
    }
    EXPECT_EQ(lastFrameGlError(), 0u);
}

// Destruction while a frame holds the graph lock to copy the tick lists:
// the graph's tick arrays must still be there for it. The probe below
// takes the lock as the frame's copy does and reads the ticks a while
// later, while the owner destroys the graph.
TEST(GraphConcurrency, DestructionWaitsForAFrameCopyingTheTicks) {
    auto* graph = new Graph3D("GRAPH0", kW, kH);
    {
        std::lock_guard<GraphLock> hold(graph->lock);
        const Axis axes[] = {Axis::X, Axis::Y, Axis::Z};
        for (Axis axis : axes) {
            auto* ticks = new double[64];
            for (int i = 0; i < 64; ++i) ticks[i] = 1000.0 + i;
            delete[] graph->replaceTicks(axis, ticks, 64, "%.0f");
        }
    }
    std::atomic<bool> holding{false};
    std::atomic<int> wrong{0};
    std::thread frame([&] {
        graph->lock.lock();
        holding.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const double* lists[] = {graph->xTicks(), graph->yTicks(), graph->zTicks()};
        for (const double* ticks : lists)
            for (int i = 0; i < 64; ++i)
                if (!ticks || ticks[i] != 1000.0 + i) wrong.fetch_add(1);
        graph->lock.unlock();
    });
    while (!holding.load()) std::this_thread::yield();
    delete graph;
    frame.join();
    EXPECT_EQ(wrong.load(), 0);
}
