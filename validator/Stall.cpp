// One render thread stalled for 5 s where a frame goes to the screen (the
// library's call of SetDIBitsToDevice or SwapBuffers for that graph's
// window, pointed at a stand-in that sleeps first): the other graphs keep
// presenting, every dialog resizes at once, and a new instance is made.
#include "hostkit/ImportSlots.h"
#include "validator/Groups.h"

namespace host::validate {

namespace {

// Length of the stall in ms; the measuring window below ends about a second short of it.
constexpr DWORD kStallMs = 5000;
constexpr int kShown = 4;

using SetDIBitsFn = int(WINAPI*)(HDC, int, int, DWORD, DWORD, int, int, UINT, UINT, const void*,
                                 const BITMAPINFO*, UINT);
using SwapBuffersFn = BOOL(WINAPI*)(HDC);

std::atomic<HWND> gWindows[kShown] = {};
std::atomic<int> gPresents[kShown] = {};
std::atomic<HWND> gStalled{nullptr};  // cleared once its stall has begun
void* gSetDIBits = nullptr;
void* gSwapBuffers = nullptr;

// Runs on the thread that draws the frame. The count goes up before the sleep, so the frame that
// stalls is counted too.
void presented(HDC dc) {
    HWND window = WindowFromDC(dc);
    for (int i = 0; i < kShown; ++i)
        if (gWindows[i].load() == window) ++gPresents[i];
    // A failed exchange overwrites its expected value, hence the copy. A successful one clears
    // gStalled before the sleep, so just one frame stalls and groupStall can see that it has
    // begun.
    HWND stalled = window;
    if (window && gStalled.compare_exchange_strong(stalled, nullptr)) Sleep(kStallMs);
}

int WINAPI stallingSetDIBits(HDC dc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start, UINT lines,
                             const void* bits, const BITMAPINFO* info, UINT use) {
    presented(dc);
    return reinterpret_cast<SetDIBitsFn>(gSetDIBits)(dc, x, y, w, h, sx, sy, start, lines, bits, info, use);
}

BOOL WINAPI stallingSwapBuffers(HDC dc) {
    presented(dc);
    return reinterpret_cast<SwapBuffersFn>(gSwapBuffers)(dc);
}

}  // namespace

void groupStall(const GroupContext&) {
    // These are slots in the library's own import table, so calls that other modules make through
    // their own imports are not diverted.
    void** dibSlot = importSlot(gLibrary->module(), "gdi32.dll", "SetDIBitsToDevice");
    void** swapSlot = importSlot(gLibrary->module(), "gdi32.dll", "SwapBuffers");
    if (!check(dibSlot && swapSlot, "stall: the library imports no SetDIBitsToDevice or SwapBuffers")) return;
    // Done before this group makes an instance, so its render threads find the forwarding pointer
    // already set.
    gSetDIBits = replaceSlot(dibSlot, reinterpret_cast<void*>(&stallingSetDIBits));
    gSwapBuffers = replaceSlot(swapSlot, reinterpret_cast<void*>(&stallingSwapBuffers));
    {
        std::vector<std::unique_ptr<Fx>> fxs;
        // Every graph has a new picture to draw at each tick; the stalled
        // one's player waits behind its stall as a host's thread would.
        std::vector<std::unique_ptr<TonePlayer>> playing;
        for (int i = 0; i < kShown; ++i) {
            fxs.push_back(std::make_unique<Fx>(answersFor(48000, 512)));
            // A failed instance stays in the vector, which is why the test after the loop asks for
            // ok() as well as for the size.
            if (!fxs.back()->ok()) break;
            gWindows[i] = fxs.back()->graph();
            SetWindowPos(fxs.back()->dialog(), nullptr, 300 * i, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            fxs.back()->show();
            fxs.back()->fx().start();
            playing.push_back(std::make_unique<TonePlayer>(fxs.back()->fx().object()));
        }
        if (fxs.size() == kShown && fxs.back()->ok()) {
            pumpFor(1000);
            gStalled = fxs[0]->graph();
            // The stall begins somewhere in these 300 ms, so it ends 4.7 to 5 s after them.
            pumpFor(300);
            ++gTally.cases;
            check(gStalled.load() == nullptr, "stall: the first graph presented nothing to stall in");
            int before[kShown];
            for (int i = 0; i < kShown; ++i) before[i] = gPresents[i].load();
            const DWORD start = GetTickCount();
            // Dialog 0 is resized as well, although its own render thread is the sleeping one.
            for (int i = 0; i < kShown; ++i) {
                ++gTally.cases;
                const DWORD took = host::resizeBy(fxs[i]->dialog(), 20, 20);
                check(took < 500, "stall: resizing dialog %d took %lu ms beside a stalled render thread", i + 1,
                      static_cast<unsigned long>(took));
                pumpFor(50);
            }
            {
                ++gTally.cases;
                const DWORD loadStart = GetTickCount();
                Fx extra(answersFor(48000, 512));
                const DWORD took = GetTickCount() - loadStart;
                check(extra.ok() && took < 3000, "stall: a new instance took %lu ms beside a stalled render thread",
                      static_cast<unsigned long>(took));
            }
            const DWORD elapsed = GetTickCount() - start;
            // Fills the window up to 4 s: after 700 ms of resizing and loading it pumps 3300 ms
            // more. The test keeps the unsigned subtraction from wrapping.
            if (elapsed < kStallMs - 1000) pumpFor(kStallMs - 1000 - elapsed);
            const double seconds = (GetTickCount() - start) / 1000.0;
            // Starts at 1 because instance 0 is stalled. Over 4.0 s, 5 frames a second means at
            // least 20 frames.
            for (int i = 1; i < kShown; ++i) {
                ++gTally.cases;
                const int frames = gPresents[i].load() - before[i];
                check(frames / seconds >= 5.0, "stall: instance %d presented %d frames in %.1f s beside a stalled one",
                      i + 1, frames, seconds);
            }
            say("stall: while one render thread was stalled for %lu ms, the others presented %d, %d and %d frames",
                static_cast<unsigned long>(kStallMs), gPresents[1].load() - before[1], gPresents[2].load() - before[2],
                gPresents[3].load() - before[3]);
            // Outlasts what is left of the stall, so the sleeping thread can return before its
            // instance is stopped and destroyed.
            pumpFor(kStallMs);
        }
        // The players hold pointers to the effect objects, so they go before the effects are
        // stopped.
        playing.clear();
        for (auto& f : fxs) {
            f->fx().stop();
            f->destroy(true);
        }
    }
    for (auto& w : gWindows) w = nullptr;
    // The slots go back after the instances are destroyed at the end of the block above.
    replaceSlot(dibSlot, gSetDIBits);
    replaceSlot(swapSlot, gSwapBuffers);
}

}  // namespace host::validate
