// Graphs that take turns in the driver (Wine's software rasteriser): each
// has its turn first come, first served and gives it back between the
// slices of a large frame, so that no graph is starved by a busier one; a
// graph stalled inside its turn drops the others' frames for as long as it
// stalls, but holds no resize, LoadEffect or UnLoadEffect of another
// instance. Every graph is shown and played into, as while a host plays.
#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"
#include "hostkit/ImportSlots.h"
#include "hostkit/TonePlayer.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using tamrisk::Graph3D;

struct Shown {
    void* effect = nullptr;
    Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    HWND window = nullptr;
    int counter = -1;
    // Watched while the test pumps: presents and the longest time without one.
    int presentsAtStart = 0, lastPresents = 0;
    DWORD lastPresentTick = 0, longestGapMs = 0;
};

class DriverTurnTest : public itest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        counter = std::make_unique<itest::PresentCounter>(itest::library().module());
        ASSERT_TRUE(counter->installed());
    }

    void TearDown() override {
        playing.clear();
        for (Shown& s : shown) {
            host::EffectProxy(s.effect).stop();
            itest::library().unloadEffect(s.effect);
        }
        shown.clear();
        counter.reset();
    }

    // Loads an instance at `rate` with an FFT of n (1024, the shortest,
    // gives the most rows; 0 keeps the plug-in's own), shows its dialog at
    // (x, y), of w x h when given, and plays into it.
    void show(int32_t rate, int32_t n, int x, int y, int w = 0, int h = 0) {
        host::HostAnswers answers;
        answers.sampleRate = rate;
        Shown s;
        s.effect = load(answers);
        ASSERT_NE(nullptr, s.effect);
        host::EffectProxy fx(s.effect);
        if (n > 0) fx.setParameter(tamrisk::kParamFftLength, &n);
        s.graph = itest::graphOf(s.effect);
        s.dialog = static_cast<HWND>(fx.getWindow());
        s.window = itest::waitForGraphWindow(s.dialog, s.graph);
        shown.push_back(s);
        ASSERT_NE(nullptr, s.window);
        shown.back().counter = counter->watch(s.window);
        const UINT size = w > 0 ? 0 : SWP_NOSIZE;
        SetWindowPos(s.dialog, nullptr, x, y, w, h, size | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(s.dialog, SW_SHOWNOACTIVATE);
        fx.start();
        playing.push_back(std::make_unique<host::TonePlayer>(s.effect));
    }

    // Pumps for `ms`, noting each graph's presents and gaps between them.
    void watch(DWORD ms) {
        const DWORD start = GetTickCount();
        for (Shown& s : shown) {
            s.presentsAtStart = s.lastPresents = counter->presents(s.counter);
            s.lastPresentTick = start;
            s.longestGapMs = 0;
            s.graph->windowSide().longestTurnWaitUs.store(0);
        }
        for (;;) {
            host::pumpMessages(10);
            const DWORD now = GetTickCount();
            for (Shown& s : shown) {
                const int p = counter->presents(s.counter);
                if (p != s.lastPresents) {
                    s.lastPresents = p;
                    s.lastPresentTick = now;
                }
                s.longestGapMs = std::max(s.longestGapMs, now - s.lastPresentTick);
            }
            if (now - start >= ms) break;
        }
    }

    double fps(const Shown& s, DWORD ms) const {
        return (s.lastPresents - s.presentsAtStart) * 1000.0 / ms;
    }

    void print(const char* what, DWORD ms) const {
        std::printf("%s:\n", what);
        for (size_t i = 0; i < shown.size(); ++i) {
            const Shown& s = shown[i];
            std::printf("  instance %2zu: %5.1f fps, longest gap %4lu ms, longest wait for a turn %6.1f ms\n",
                        i, fps(s, ms), static_cast<unsigned long>(s.longestGapMs),
                        s.graph->windowSide().longestTurnWaitUs.load() / 1000.0);
        }
        std::fflush(stdout);
    }

    std::unique_ptr<itest::PresentCounter> counter;
    std::vector<Shown> shown;
    std::vector<std::unique_ptr<host::TonePlayer>> playing;
};

// Sixteen graphs with close to a thousand rows each: every one has its
// turn within a bound (a turn waited for in vain drops a frame) and keeps
// reaching the screen.
TEST_F(DriverTurnTest, SixteenGraphsAt192kHzEachHaveTheirTurnInTimeAndKeepPresenting) {
    constexpr DWORD kWatchMs = 5000;
    // With turns served in order a graph waits for a piece of the frame of
    // each graph ahead of it (measured: 120-150 ms on 15 cores, up to 240
    // ms on 2, up to 320 with a tone player each), never for whole frames;
    // a wait that ran out, as a graph passed over does, counts the frame's
    // whole wait (500 ms).
    constexpr double kLongestWaitMs = 450.0;
    itest::Watchdog dog("16 graphs taking turns", 120000);
    for (int i = 0; i < 16; ++i) show(192000, 1024, 60 * (i % 8), 40 + 300 * (i / 8));
    if (HasFatalFailure()) return;
    host::pumpMessages(1000);
    watch(kWatchMs);
    print("16 instances at 192 kHz, N 1024", kWatchMs);
    for (size_t i = 0; i < shown.size(); ++i) {
        const Shown& s = shown[i];
        EXPECT_LT(s.graph->windowSide().longestTurnWaitUs.load() / 1000.0, kLongestWaitMs) << "instance " << i;
        EXPECT_LT(s.longestGapMs, 1000u) << "instance " << i << " went a second without a frame";
        // 3.2-4.2 fps measured on 15 cores, 1.6-2.8 on 2.
        EXPECT_GE(fps(s, kWatchMs), 1.5) << "instance " << i;
    }
}

// A graph of close to four thousand rows in a big window beside three
// ordinary ones: they keep their frame rate, it keeps drawing.
TEST_F(DriverTurnTest, BesideA768kHzGraphInABigWindowThreeAt48kHzKeepTheirFrameRate) {
    constexpr DWORD kWatchMs = 4000;
    itest::Watchdog dog("a 768 kHz graph beside three at 48 kHz", 60000);
    show(768000, 1024, 0, 0, 1200, 900);
    for (int i = 0; i < 3; ++i) show(48000, 0, 400 * i, 600);
    if (HasFatalFailure()) return;
    host::pumpMessages(1000);
    watch(kWatchMs);
    print("one instance at 768 kHz in 1200 x 900 beside three at 48 kHz", kWatchMs);
    EXPECT_GE(fps(shown[0], kWatchMs), 1.0) << "the 768 kHz graph";
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_LT(shown[i].longestGapMs, 1000u) << "instance " << i << " went a second without a frame";
    // The dialog asks for 10 frames a second; measured 9-10 on 15 cores
    // and on 2. The margin is a loaded machine's.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(fps(shown[i], kWatchMs), 6.0) << "instance " << i;
}

// A render thread that stalls inside the driver, holding its turn (its
// frame's read-back does not come back for seconds), as Mesa stuck under
// Wine does.
class DriverStall {
public:
    explicit DriverStall(HMODULE dll) : slot_(host::importSlot(dll, "opengl32.dll", "glReadPixels")) {
        original() = host::replaceSlot(slot_, reinterpret_cast<void*>(&stalling));
    }
    ~DriverStall() {
        host::replaceSlot(slot_, original());
        while (inside().load()) Sleep(10);
    }
    DriverStall(const DriverStall&) = delete;
    DriverStall& operator=(const DriverStall&) = delete;

    bool installed() const { return slot_ != nullptr; }
    // The next read-back on that thread stalls for ms.
    void arm(uint32_t threadId, DWORD ms) {
        stallMs() = ms;
        target().store(threadId);
    }
    static bool stalled() { return inside().load(); }

private:
    using ReadPixelsFn = void(WINAPI*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);

    static std::atomic<uint32_t>& target() {
        static std::atomic<uint32_t> id{0};
        return id;
    }
    static std::atomic<bool>& inside() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static DWORD& stallMs() {
        static DWORD ms = 0;
        return ms;
    }
    static void*& original() {
        static void* fn = nullptr;
        return fn;
    }

    static void WINAPI stalling(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels) {
        uint32_t self = GetCurrentThreadId();
        if (target().compare_exchange_strong(self, 0)) {
            inside().store(true);
            Sleep(stallMs());
            inside().store(false);
        }
        reinterpret_cast<ReadPixelsFn>(original())(x, y, w, h, format, type, pixels);
    }

    void** slot_;
};

TEST_F(DriverTurnTest, AStallInsideTheDriversTurnHoldsNoResizeLoadOrUnloadOfAnother) {
    constexpr DWORD kStallMs = 4000;
    constexpr DWORD kCallBoundMs = 1000;
    itest::Watchdog dog("a stall inside the driver's turn", 60000);
    for (int i = 0; i < 3; ++i) show(48000, 0, 400 * i, 40);
    if (HasFatalFailure()) return;
    host::pumpMessages(500);
    DriverStall stall(itest::library().module());
    ASSERT_TRUE(stall.installed()) << "the DLL imports no glReadPixels to stall";
    stall.arm(shown[0].graph->windowSide().threadId, kStallMs);
    ASSERT_TRUE(itest::pumpUntil([] { return DriverStall::stalled(); }, 3000)) << "the stall never began";
    const DWORD stallStart = GetTickCount();
    // Every other graph now waits for the turn, and drops its frames; its
    // render thread waits at most a frame's wait at a time, and answers in
    // between.
    host::pumpMessages(300);
    {
        const DWORD start = GetTickCount();
        DWORD_PTR answer = 0;
        EXPECT_NE(0, SendMessageTimeoutA(shown[1].window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &answer));
        EXPECT_LT(GetTickCount() - start, kCallBoundMs) << "another graph's render thread during the stall";
    }

    // Another instance's dialog resizes, and its graph takes the size.
    {
        Shown& other = shown[1];
        RECT r{};
        GetWindowRect(other.dialog, &r);
        const DWORD start = GetTickCount();
        SetWindowPos(other.dialog, nullptr, 0, 0, r.right - r.left + 40, r.bottom - r.top + 30,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_LT(GetTickCount() - start, kCallBoundMs) << "resizing another dialog during the stall";
    }
    // A new instance is made, and given back.
    {
        const DWORD start = GetTickCount();
        void* extra = load();
        const DWORD took = GetTickCount() - start;
        EXPECT_NE(nullptr, extra) << "LoadEffect during the stall";
        EXPECT_LT(took, kCallBoundMs) << "LoadEffect during the stall";
        if (extra) {
            const DWORD unloadStart = GetTickCount();
            itest::library().unloadEffect(extra);
            EXPECT_LT(GetTickCount() - unloadStart, kCallBoundMs) << "UnLoadEffect of a new instance during the stall";
        }
    }
    // A drawing instance goes, its render thread with it once its context
    // has had its turn.
    {
        Shown gone = shown[2];
        shown.pop_back();
        playing.pop_back();
        itest::ThreadWatch thread(gone.graph->windowSide().threadId);
        ASSERT_TRUE(thread.valid());
        host::EffectProxy(gone.effect).stop();
        const DWORD start = GetTickCount();
        itest::library().unloadEffect(gone.effect);
        EXPECT_LT(GetTickCount() - start, kCallBoundMs) << "UnLoadEffect of a drawing instance during the stall";
        ASSERT_TRUE(DriverStall::stalled()) << "the stall ended before everything was tried";
        EXPECT_TRUE(thread.endsWithin(kStallMs + 5000)) << "the unloaded instance's render thread was left behind";
    }
    EXPECT_TRUE(itest::pumpUntil([] { return !DriverStall::stalled(); }, kStallMs + 2000));
    std::printf("the stall lasted %lu ms\n", static_cast<unsigned long>(GetTickCount() - stallStart));

    // Afterwards both remaining graphs draw again, the resized one at its
    // new size.
    watch(1500);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_GT(shown[i].lastPresents, shown[i].presentsAtStart) << "instance " << i << " after the stall";
    RECT client{};
    GetClientRect(shown[1].window, &client);
    EXPECT_EQ(client.right, shown[1].graph->width.load());
}

// Sixteen graphs of close to four thousand rows each: no render thread
// hangs, a new instance is served at once, and all of them go when asked.
TEST_F(DriverTurnTest, SixteenAt768kHzHangNothingAndLoadAndUnloadInTime) {
    itest::Watchdog dog("16 graphs at 768 kHz", 120000);
    for (int i = 0; i < 16; ++i) show(768000, 1024, 60 * (i % 8), 40 + 300 * (i / 8));
    if (HasFatalFailure()) return;
    watch(3000);
    print("16 instances at 768 kHz, N 1024", 3000);
    for (size_t i = 0; i < shown.size(); ++i) {
        DWORD_PTR answer = 0;
        EXPECT_NE(0, SendMessageTimeoutA(shown[i].window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer))
            << "the render thread of instance " << i << " no longer answers";
        EXPECT_GT(shown[i].lastPresents, shown[i].presentsAtStart) << "instance " << i << " never drew";
    }
    const DWORD start = GetTickCount();
    void* extra = load();
    const DWORD took = GetTickCount() - start;
    EXPECT_NE(nullptr, extra);
    EXPECT_LT(took, 2000u) << "LoadEffect beside 16 busy graphs";
    if (extra) itest::library().unloadEffect(extra);
    playing.clear();
    DWORD longestUnload = 0;
    for (Shown& s : shown) {
        host::EffectProxy(s.effect).stop();
        const DWORD unloadStart = GetTickCount();
        itest::library().unloadEffect(s.effect);
        longestUnload = std::max(longestUnload, GetTickCount() - unloadStart);
    }
    shown.clear();
    std::printf("LoadEffect took %lu ms; the longest UnLoadEffect %lu ms\n", static_cast<unsigned long>(took),
                static_cast<unsigned long>(longestUnload));
    EXPECT_LT(longestUnload, 2000u);
}

}  // namespace
