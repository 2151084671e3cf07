// A graph whose pixel format cannot be had shows its "Error" message box
// and waits there for the user; the other graphs of the process go on
// drawing meanwhile, and the instance that failed is refused (LoadEffect
// returns null) without waiting for the box. The driver's refusal is the
// test build's switch.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "hostkit/TonePlayer.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/Watchdog.h"

namespace {

using SwitchFn = void(__cdecl*)(int);

SwitchFn exported(HMODULE module, const char* name) {
    return reinterpret_cast<SwitchFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(PixelFormatFailure, TheMessageBoxHoldsNoOtherGraphAndTheInstanceIsRefused) {
    itest::Watchdog dog("a failed pixel format", 60000);
    host::PluginLibrary library;
    ASSERT_TRUE(library.load(host::programDirectory() + "Tamrisk3D_failing_new.dll")) << library.error();
    SwitchFn refuse = exported(library.module(), "TamriskTestRefusePixelFormats");
    ASSERT_NE(nullptr, refuse) << "the test build cannot refuse pixel formats";
    host::HostSubstitute hostSide;
    hostSide.setRecording(false);

    itest::PresentCounter counter(library.module());
    ASSERT_TRUE(counter.installed());
    std::vector<void*> effects;
    std::vector<int> watched;
    std::vector<std::unique_ptr<host::TonePlayer>> playing;
    for (int i = 0; i < 2; ++i) {
        void* effect = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
        ASSERT_NE(nullptr, effect);
        effects.push_back(effect);
        host::EffectProxy fx(effect);
        HWND dialog = static_cast<HWND>(fx.getWindow());
        HWND window = itest::waitForGraphWindow(dialog, itest::graphOf(effect));
        ASSERT_NE(nullptr, window);
        watched.push_back(counter.watch(window));
        SetWindowPos(dialog, nullptr, 40 + 320 * i, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        fx.start();
        playing.push_back(std::make_unique<host::TonePlayer>(effect));
    }
    host::pumpMessages(500);

    // A third instance, made on a thread of its own as another host window
    // would, meets a driver without formats.
    refuse(1);
    std::atomic<bool> returned{false};
    std::atomic<void*> third{reinterpret_cast<void*>(1)};
    std::thread maker([&] {
        third = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
        returned = true;
    });
    HWND box = nullptr;
    ASSERT_TRUE(itest::pumpUntil([&] { return (box = FindWindowA("#32770", "Error")) != nullptr; }, 5000))
        << "no \"Error\" message box";
    refuse(0);

    // With the box up: the other graphs draw, and the failed LoadEffect
    // returns without waiting for it.
    int before[2];
    for (int i = 0; i < 2; ++i) before[i] = counter.presents(watched[i]);
    host::pumpMessages(2000);
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(counter.presents(watched[i]) - before[i], 8)
            << "instance " << i << " hardly drew while the message box was up";
    EXPECT_TRUE(itest::pumpUntil([&] { return returned.load(); }, 5000))
        << "LoadEffect waited for the message box";
    EXPECT_EQ(nullptr, third.load()) << "an instance without a pixel format was handed out";

    // The user answers the box; everything ends.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(itest::pumpUntil([&] { return !IsWindow(box); }, 3000));
    maker.join();
    playing.clear();
    for (void* effect : effects) {
        host::EffectProxy(effect).stop();
        library.unloadEffect(effect);
    }
}

}  // namespace
