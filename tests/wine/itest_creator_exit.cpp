// A host whose UI thread ends while an effect's destruction, asked for
// from another thread, still waits for that thread to serve its messages:
// the thread's windows go with it, and the posted destruction with them,
// so it is carried out as the thread ends; the render thread, its context
// and the object must not live on until the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "hostkit/Host.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"
#include "tests/wine/Watchdog.h"

namespace {

struct Creator {
    void* effect = nullptr;
    uint32_t renderThreadId = 0;
    HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

DWORD WINAPI creatorMain(LPVOID p) {
    auto* c = static_cast<Creator*>(p);
    c->effect = itest::library().loadEffect(host::HostSubstitute::callback(), 7, nullptr);
    if (c->effect) c->renderThreadId = itest::graphOf(c->effect)->windowSide().threadId;
    SetEvent(c->made);
    // Busy until told to end, serving no message: the destruction posted
    // meanwhile is still in its queue when it ends.
    WaitForSingleObject(c->end, INFINITE);
    return 0;
}

TEST(CreatorEnds, ADestructionStillPendingWhenTheCreatorEndsIsCarriedOut) {
    ASSERT_TRUE(itest::library().loadEffect) << itest::library().error();
    itest::Watchdog dog("the creator's end with a destruction pending", 60000);
    host::HostSubstitute hostSide;
    Creator c;
    HANDLE creator = CreateThread(nullptr, 0, creatorMain, &c, 0, nullptr);
    ASSERT_NE(nullptr, creator);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(c.made, 20000));
    ASSERT_NE(nullptr, c.effect);
    itest::ThreadWatch render(c.renderThreadId);
    ASSERT_TRUE(render.valid());

    const DWORD start = GetTickCount();
    itest::library().unloadEffect(c.effect);
    std::printf("UnLoadEffect with the creator busy returned after %lu ms\n",
                static_cast<unsigned long>(GetTickCount() - start));
    const DWORD told = GetTickCount();
    SetEvent(c.end);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(creator, 10000)) << "the creator did not end";
    const DWORD ended = GetTickCount();
    std::printf("the creator took %lu ms to end\n", static_cast<unsigned long>(ended - told));
    // Its end carries the destruction out; it must not wait out the render
    // thread's stop bound for a thread whose own end waits for it.
    EXPECT_LT(ended - told, 1000u) << "the creator's end waited for the render thread";
    EXPECT_TRUE(render.endsWithin(10000)) << "the render thread outlived its creator's end";
    std::printf("the render thread ended %lu ms after the creator\n",
                static_cast<unsigned long>(GetTickCount() - ended));
    CloseHandle(creator);
}

}  // namespace
