// The Win32 side of what every graph needs, windowed or not: stopping the
// render thread, the bitmap font lists, buffer swap, redraw requests and
// debugger output. Kept apart from the window itself, which only windowed
// graphs need: a program using headless graphs links none of it.
#include <windows.h>
#include <GL/gl.h>

#include <atomic>

#include "graph3d/DriverTurn_win32.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "graph3d/ScreenCopy_win32.h"
#include "graph3d/WindowSystemGate_win32.h"
#include "graph3d/WineWorkarounds_win32.h"

namespace tamrisk {

namespace {

// How long the owner waits for the render thread to end at destruction.
constexpr DWORD kStopWaitMs = 2000;

// How often the wait looks whether the render thread has let go of its
// graph, and how long it then still waits for the thread's end, which in
// all but a stall in the driver follows at once.
constexpr DWORD kLetGoPollMs = 5;
constexpr DWORD kAfterLetGoMs = 100;

// Waits up to `milliseconds` for the thread to end or to let go of the
// graph; true once it has. Messages that other threads send to this one
// are handled while waiting: the render thread's window is a child of a
// window of this thread, and creating or destroying it notifies the parent
// and waits for the answer.
bool waitForThread(HANDLE thread, const std::atomic<bool>& letGo, DWORD milliseconds) {
    const DWORD startTick = GetTickCount();
    for (;;) {
        if (letGo.load()) {
            WaitForSingleObject(thread, kAfterLetGoMs);
            return true;
        }
        const DWORD elapsed = GetTickCount() - startTick;
        const DWORD left = elapsed < milliseconds ? milliseconds - elapsed : 0;
        const DWORD step = left < kLetGoPollMs ? left : kLetGoPollMs;
        const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, step, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (r == WAIT_FAILED) {
            Sleep(step);
        }
        if (left == 0) return letGo.load() || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    }
}

void postStop(const Graph3D& graph) {
    if (HWND window = static_cast<HWND>(graph.windowHandle()))
        if (PostMessageA(window, GRAPH_MSG_STOP, 0, 0)) return;
    // No window yet, or no more (the host may have destroyed it with its
    // parent): the loop ends on the stop as a thread message too. This
    // fails harmlessly before the thread has a queue; the thread then sees
    // stopRequested once its window exists.
    PostThreadMessageA(graph.windowSide().threadId, GRAPH_MSG_STOP, 0, 0);
}

// Wine's wglUseFontBitmapsA compiles a glyph without ink (the space) as a
// bitmap that does not move the raster position, so "50 Hz" would show as
// "50Hz". Such lists are made again here with the glyph's own advance, as
// Windows makes them; lists of glyphs with ink are left as they are.
void advanceEmptyGlyphs(HDC dc, GLuint listBase) {
    static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    static const GLubyte noInk = 0;
    for (UINT c = 32; c < 128; ++c) {
        GLYPHMETRICS metrics{};
        if (GetGlyphOutlineA(dc, c, GGO_BITMAP, &metrics, 0, nullptr, &identity) != 0) continue;
        glNewList(listBase + (c - 32), GL_COMPILE);
        glBitmap(0, 0, 0.0f, 0.0f, static_cast<GLfloat>(metrics.gmCellIncX),
                 static_cast<GLfloat>(metrics.gmCellIncY), &noInk);
        glEndList();
    }
}

// What a frame's driver work holds: the driver's turn and, inside it, the
// window-system gate (a render thread waiting for its turn is not inside
// the window system, and a parent changing meanwhile does not wait for
// it). Between the surface's slices the turn may pass to a waiting graph
// (FrameCopy::betweenSlices): the gate is left while it waits.
class FrameDriverHold {
public:
    // The driver's work a frame does in one turn before it lets a waiting
    // graph go first: long enough that passing on costs little beside it,
    // short enough that a graph behind a dozen others waits a fraction of
    // a frame's wait.
    static constexpr uint32_t kTurnPieceUs = 6000;

    // A stop ends the wait: the graph's owner waits for the thread.
    explicit FrameDriverHold(Graph3D& graph)
        : turn_(kFrameTurnWaitMs, &graph.windowSide().longestTurnWaitUs, &graph.windowSide().stopRequested) {
        inside_ = turn_.held() && gate::tryEnter();
        if (inside_) current() = this;
        frameCopyOf(graph).betweenSlices = &passBetweenSlices;
    }
    ~FrameDriverHold() {
        if (current() == this) current() = nullptr;
        if (inside_) gate::leave();
    }
    FrameDriverHold(const FrameDriverHold&) = delete;
    FrameDriverHold& operator=(const FrameDriverHold&) = delete;

    bool held() const { return inside_ && turn_.held(); }

private:
    static FrameDriverHold*& current() {
        static thread_local FrameDriverHold* hold = nullptr;
        return hold;
    }

    static bool passBetweenSlices() {
        FrameDriverHold* hold = current();
        if (!hold || !hold->held()) return false;
        if (hold->turn_.heldForUs() < kTurnPieceUs || !DriverTurn::othersWaiting()) return true;
        // The next graph's driver work must not meet ours still running.
        glFinish();
        gate::leave();
        hold->inside_ = false;
        hold->inside_ = hold->turn_.passOn(kFrameTurnWaitMs) && gate::tryEnter();
        return hold->inside_;
    }

    DriverTurn turn_;
    bool inside_ = false;
};

}  // namespace

bool Graph3D::stopRenderThread() {
    if (!window_->thread) return true;
    HANDLE renderThread = static_cast<HANDLE>(window_->thread);
    window_->stopRequested.store(true);
    // The loop also ends at the first message it takes after the request,
    // so whatever is queued ahead of the stop is not worked through.
    postStop(*this);
    // The render thread owns the context, the device context and the window
    // and releases them itself before it ends (they cannot be released from
    // here while it may still use them, nor afterwards: a thread's windows
    // go with it), or lets go of this record first and releases what is
    // left (a context waiting for its turn in the driver) on its own.
    // Halfway through the wait the stop is posted again, in case the first
    // was lost (a modal loop on the render thread drops thread messages).
    if (!waitForThread(renderThread, window_->renderThreadLetGo, kStopWaitMs / 2)) {
        postStop(*this);
        if (!waitForThread(renderThread, window_->renderThreadLetGo, kStopWaitMs / 2)) return false;
    }
    CloseHandle(renderThread);
    window_->thread = nullptr;
    gate::endChange(this);
    return true;
}

void Graph3D::shutdownWindow() {
    // The owner asks stopRenderThread first and keeps a graph whose thread
    // would not end; here the thread has ended (or never ran).
    stopRenderThread();
}

void Graph3D::buildFontLists(const char* face, int32_t pointSize) {
    if (fontListBase == 0) fontListBase = glGenLists(96);
    HDC dc = static_cast<HDC>(window_->deviceContext);
    const int h = -MulDiv(pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT font = CreateFontA(h, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, face);
    HGDIOBJ previous = SelectObject(dc, font);
    wglUseFontBitmapsA(dc, 32, 96, fontListBase);
    advanceEmptyGlyphs(dc, fontListBase);
    SelectObject(dc, previous);
    DeleteObject(font);
}

bool Graph3D::runDriverWork(void (*work)(void*), void* context) {
    // A headless graph draws into its owner's context, on its owner's
    // thread: nothing to take turns with.
    if (!window_->thread) {
        work(context);
        return true;
    }
    // Its context is still to be made (RenderWindow_win32.cpp).
    if (window_->contextPending) return false;
    FrameDriverHold hold(*this);
    if (!hold.held()) return false;
    auto* copy = static_cast<ScreenCopy*>(window_->screenCopy);
    if (window_->viewportPending) {
        window_->viewportPending = false;
        if (copy) copy->resize(width.load(), height.load());
        // It only tries the graph lock (the turn is never held around a
        // wait for a lock of ours): a busy lock leaves the size pending and
        // drops the frame, as a busy lock drops any frame.
        resizeViewport(width.load(), height.load());
        if (window_->viewportPending) return false;
    }
    work(context);
    // A frame cut short between its slices no longer holds the turn.
    if (!hold.held()) return false;
    if (copy) copy->readBack(width.load(), height.load());
    return true;
}

void Graph3D::swapBuffers() {
    if (auto* copy = static_cast<ScreenCopy*>(window_->screenCopy)) {
        // GDI into the window: outside the driver's turn, but not while a
        // parent changes.
        gate::Inside inside;
        if (inside) copy->present(static_cast<HWND>(window_->window));
        return;
    }
    SwapBuffers(static_cast<HDC>(window_->deviceContext));
}

bool Graph3D::presentKeptPicture() {
    auto* copy = static_cast<ScreenCopy*>(window_->screenCopy);
    if (!copy) return false;
    // The last frame's pixels are still in the copy: GDI alone, no driver
    // call and so no turn, but not while a parent changes.
    gate::Inside inside;
    if (!inside) return false;
    copy->present(static_cast<HWND>(window_->window));
    return true;
}

void Graph3D::requestRedraw() {
    if (drawing.load() != 0) {
        debugOutput("PLOT abort\n");
        return;
    }
    if (HWND w = static_cast<HWND>(windowHandle())) PostMessageA(w, GRAPH_MSG_REFRESH, 0, 0);
}

void debugOutput(const char* text) { OutputDebugStringA(text); }

bool Graph3D::parentChangesHoldRenderThreads() { return wineX11DeadlocksOnParentMove(); }

void Graph3D::beginParentChange() {
    if (parentChangesHoldRenderThreads()) gate::beginChange(this);
}

void Graph3D::endParentChange() {
    if (!gate::endChange(this)) return;
    if (HWND w = static_cast<HWND>(windowHandle())) PostMessageA(w, GRAPH_MSG_REFRESH, 0, 0);
}

}  // namespace tamrisk
