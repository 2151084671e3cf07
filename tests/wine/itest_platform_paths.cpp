// Under Wine the graphs take paths the platform's own window system does
// not need: frames copied to the screen with GDI, drawn in turn, and held
// back while a parent window changes (a deadlock of Wine's X11 driver).
// With those paths switched off (a switch of the plug-in's test build), a
// dialog's position change holds no render thread: a frame asked for while
// the change is under way is drawn at once. With them on, as under Wine,
// that frame waits for the change to end, and is drawn right after it.
#include <gtest/gtest.h>

#include <memory>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "hostkit/TonePlayer.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/Watchdog.h"

namespace {

using SetWinePathsFn = void(__cdecl*)(int);

// Waits without serving this thread's posted messages (the dialog's note
// that its change is over stays queued) until the window has presented
// more than `count` frames or the time is up.
bool presentedBeyond(const itest::PresentCounter& counter, int index, int count, DWORD ms) {
    const DWORD start = GetTickCount();
    while (counter.presents(index) <= count) {
        if (GetTickCount() - start > ms) return false;
        Sleep(10);
    }
    return true;
}

TEST(PlatformPaths, AParentChangeHoldsFramesBackOnlyOnWinesPaths) {
    itest::Watchdog dog("the platform's paths", 60000);
    host::PluginLibrary library;
    ASSERT_TRUE(library.load(host::programDirectory() + "Tamrisk3D_failing_new.dll")) << library.error();
    auto setWinePaths = reinterpret_cast<SetWinePathsFn>(
        reinterpret_cast<void*>(GetProcAddress(library.module(), "TamriskTestSetWinePaths")));
    ASSERT_NE(nullptr, setWinePaths) << "the test build has no switch for Wine's paths";
    host::HostSubstitute hostSide;

    struct Case {
        const char* what;
        bool winePaths;
    };
    const Case cases[] = {{"the platform's own paths", false}, {"Wine's paths", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setWinePaths(c.winePaths ? 1 : 0);
        void* effect = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
        ASSERT_NE(nullptr, effect);
        host::EffectProxy fx(effect);
        // Each frame asked for has a new picture to draw.
        auto playing = std::make_unique<host::TonePlayer>(effect);
        HWND dialog = static_cast<HWND>(fx.getWindow());
        HWND window = itest::waitForGraphWindow(dialog, itest::graphOf(effect));
        ASSERT_NE(nullptr, window);
        itest::PresentCounter counter(library.module());
        ASSERT_TRUE(counter.installed());
        const int watched = counter.watch(window);
        SetWindowPos(dialog, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(dialog, SW_SHOWNOACTIVATE);
        PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        host::pumpMessages(300);
        ASSERT_TRUE(presentedBeyond(counter, watched, 0, 3000)) << "the graph never drew";

        // The dialog is told its position is about to change, as the window
        // system tells it, and this thread then serves nothing.
        RECT r{};
        GetWindowRect(dialog, &r);
        WINDOWPOS to{dialog, nullptr, r.left + 60, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE};
        SendMessageA(dialog, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&to));
        const int before = counter.presents(watched);
        PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        const bool drawnDuringChange = presentedBeyond(counter, watched, before, c.winePaths ? 600 : 3000);
        EXPECT_EQ(!c.winePaths, drawnDuringChange)
            << (c.winePaths ? "a frame was drawn while the parent changed"
                            : "a parent's change held the frame back");

        // The change over (the dialog's thread back in its loop): the graph
        // draws in either case.
        const int afterChange = counter.presents(watched);
        host::pumpMessages(50);
        PostMessageA(window, tamrisk::GRAPH_MSG_REFRESH, 0, 0);
        host::pumpMessages(50);
        EXPECT_TRUE(presentedBeyond(counter, watched, afterChange, 3000)) << "no frame after the change";

        playing.reset();
        library.unloadEffect(effect);
    }
}

}  // namespace
