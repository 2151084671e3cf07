// UnLoadEffect where the object cannot go at once: from another thread
// while the creator's thread is busy, and from inside one of the plug-in's
// own requests to the host. The destruction must happen all the same (the
// dialog, its timer and the render thread end once the creator's thread
// runs again), nothing may use the object once it is freed, and no request
// may reach the host from an effect the host has unloaded.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

using itest::ThreadWatch;

// The host's side for these tests: it answers construction's requests and,
// when armed, unloads the effect from inside the request it is armed for.
struct CallbackHost {
    std::atomic<void*> effect{nullptr};
    std::atomic<int32_t> unloadOnCode{-1};
    std::atomic<bool> unloaded{false};
    std::atomic<int> afterUnload{0};  // requests the effect sent after that
    std::atomic<int32_t> lateCode{0};
};
CallbackHost gHost;

int32_t __cdecl callback(void* effect, int32_t code, int32_t a, intptr_t) {
    if (effect && effect == gHost.effect.load() && gHost.unloaded.load()) {
        ++gHost.afterUnload;
        gHost.lateCode = code;
        return 0;
    }
    if (effect && effect == gHost.effect.load() && code == gHost.unloadOnCode.load()) {
        gHost.unloadOnCode = -1;
        gHost.unloaded = true;
        itest::library().unloadEffect(effect);
        return 0;
    }
    if (code == tamrisk::kRequestStreamQuery) return a == tamrisk::kStreamSampleRate ? 48000 : 512;
    if (code == tamrisk::kRequestSampleFormat) return tamrisk::kSampleFormat16Bit;
    return 0;
}

class UnloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(itest::library().loadEffect) << itest::library().error();
        loadShown();
    }

    void loadShown() {
        gHost.effect = nullptr;
        gHost.unloadOnCode = -1;
        gHost.unloaded = false;
        gHost.afterUnload = 0;
        effect = itest::library().loadEffect(&callback, 7, nullptr);
        ASSERT_NE(nullptr, effect);
        gHost.effect = effect;
        fx = std::make_unique<host::EffectProxy>(effect);
        graph = itest::graphOf(effect);
        dialog = static_cast<HWND>(fx->getWindow());
        ASSERT_NE(nullptr, itest::waitForGraphWindow(dialog, graph));
        renderThread = std::make_unique<ThreadWatch>(graph->windowSide().threadId);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
    }

    // Once this thread serves its messages again the object goes: the
    // dialog is destroyed, the render thread ends, and the effect asks the
    // host for nothing more.
    void expectGoneOnceTheCreatorRuns(const char* what) {
        EXPECT_TRUE(itest::pumpUntil([&] { return !IsWindow(dialog); }, 3000))
            << what << ": the dialog is still there";
        EXPECT_TRUE(renderThread->endsWithin(2000)) << what << ": the render thread still runs";
        host::pumpMessages(300);
        EXPECT_EQ(0, gHost.afterUnload.load())
            << what << ": request " << gHost.lateCode.load() << " came after the host unloaded the effect";
    }

    void* effect = nullptr;
    std::unique_ptr<host::EffectProxy> fx;
    tamrisk::Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    std::unique_ptr<ThreadWatch> renderThread;
};

TEST_F(UnloadTest, FromAnotherThreadWhileTheCreatorIsBusyTenSecondsTheObjectGoesWhenItRunsAgain) {
    itest::Watchdog dog("UnLoadEffect with the creator busy", 40000);
    int32_t on = 1;
    fx->setParameter(tamrisk::kParamAutoscale, &on);
    fx->start();
    host::pumpMessages(300);

    std::atomic<DWORD> took{0};
    std::atomic<bool> returned{false};
    std::thread other([&] {
        const DWORD start = GetTickCount();
        gHost.unloaded = true;
        itest::library().unloadEffect(effect);
        took = GetTickCount() - start;
        returned = true;
    });
    // Busy: not a single message served for 10 s.
    Sleep(10000);
    other.join();
    EXPECT_TRUE(returned.load());
    EXPECT_LT(took.load(), 8000u) << "UnLoadEffect waited for a busy creator without a bound";
    expectGoneOnceTheCreatorRuns("after the creator's busy 10 s");
}

TEST_F(UnloadTest, SeveralFromAnotherThreadWhileTheCreatorWaitsPayTheWaitOnceAndAllGoLater) {
    itest::Watchdog dog("UnLoadEffect of four effects with the creator not serving", 60000);
    // Three more effects of the same creator; the first is the fixture's.
    std::vector<void*> effects{effect};
    std::vector<HWND> dialogs{dialog};
    for (int i = 0; i < 3; ++i) {
        void* e = itest::library().loadEffect(&callback, 7, nullptr);
        ASSERT_NE(nullptr, e);
        effects.push_back(e);
        dialogs.push_back(static_cast<HWND>(host::EffectProxy(e).getWindow()));
    }
    host::pumpMessages(200);

    std::vector<DWORD> took;
    std::thread other([&] {
        for (void* e : effects) {
            const DWORD start = GetTickCount();
            itest::library().unloadEffect(e);
            took.push_back(GetTickCount() - start);
        }
    });
    // The creator waits without serving a message until all are unloaded.
    other.join();
    ASSERT_EQ(took.size(), effects.size());
    DWORD total = 0;
    for (DWORD t : took) total += t;
    std::printf("four UnLoadEffects with the creator not serving: %lu, %lu, %lu, %lu ms\n",
                static_cast<unsigned long>(took[0]), static_cast<unsigned long>(took[1]),
                static_cast<unsigned long>(took[2]), static_cast<unsigned long>(took[3]));
    // The first waits its bound for a creator that does not answer; the
    // others know by then that it does not.
    EXPECT_LT(total, 8000u) << "each UnLoadEffect waited the full bound for the same unanswering thread";
    for (size_t i = 1; i < took.size(); ++i) EXPECT_LT(took[i], 1000u) << "unload " << i;

    for (HWND d : dialogs)
        EXPECT_TRUE(itest::pumpUntil([&] { return !IsWindow(d); }, 5000))
            << "a dialog stayed once the creator served its messages again";
    EXPECT_TRUE(renderThread->endsWithin(2000));
    effect = nullptr;
}

TEST_F(UnloadTest, FromInsideTheObjectsOwnRequestTheDestructionWaitsUntilTheCallReturns) {
    // The FFT length's pin update (request 9, then 7), asked for on the
    // creator's thread or on a parameter thread.
    struct Case {
        const char* what;
        bool otherThread;
    };
    const Case cases[] = {
        {"inside request 9 of a FFT length change on the creator's thread", false},
        {"inside request 9 of a FFT length change on another thread", true},
    };
    for (const Case& c : cases) {
        if (!effect) loadShown();
        if (HasFatalFailure()) return;
        itest::Watchdog dog(c.what, 20000);
        gHost.unloadOnCode = tamrisk::kRequestPinDescriptionQuery;
        int32_t n = 1024;
        if (c.otherThread) {
            std::thread slot([&] { fx->setParameter(tamrisk::kParamFftLength, &n); });
            slot.join();
        } else {
            fx->setParameter(tamrisk::kParamFftLength, &n);
        }
        EXPECT_TRUE(gHost.unloaded.load()) << c.what << ": the request never came";
        expectGoneOnceTheCreatorRuns(c.what);
        effect = nullptr;
    }
}

TEST_F(UnloadTest, FromInsideTheTimersAutoscaleRequestTheTickEndsWithoutTheHost) {
    itest::Watchdog dog("UnLoadEffect inside the autoscale step", 20000);
    // A narrow level range below a loud tone: the autoscale step widens
    // both ends, one request each.
    double zMin = -190.0, zMax = -180.0;
    fx->setParameter(tamrisk::kParamZMin, &zMin);
    fx->setParameter(tamrisk::kParamZMax, &zMax);
    int32_t on = 1;
    fx->setParameter(tamrisk::kParamAutoscale, &on);
    fx->start();
    double samples[512], out[512];
    host::PinBuffer in{samples, {}, 512};
    host::PinBuffer outPin{out, {}, 512};
    host::PinBuffer* inputs[1] = {&in};
    host::PinBuffer* outputs[1] = {&outPin};
    for (int b = 0; b < 16; ++b) {
        for (int i = 0; i < 512; ++i) samples[i] = 16000.0 * std::sin(0.3 * (b * 512 + i));
        fx->processBlock(inputs, outputs);
    }
    gHost.unloadOnCode = tamrisk::kRequestParameterChanged;
    EXPECT_TRUE(itest::pumpUntil([&] { return gHost.unloaded.load(); }, 3000))
        << "the autoscale step asked nothing of the host";
    expectGoneOnceTheCreatorRuns("inside the autoscale step's request");
}

}  // namespace
