// The Win32 side of what every graph needs, windowed or not: stopping the
// render thread, the bitmap font lists, buffer swap, redraw requests and
// debugger output. Kept apart from the window itself, which only windowed
// graphs need: a program using headless graphs links none of it.
#include <windows.h>
#include <GL/gl.h>

#include "graph3d/Graph3D.h"
#include "graph3d/ScreenCopy_win32.h"
#include "graph3d/WindowSystemGate_win32.h"

namespace tamrisk {

namespace {

// How long the owner waits for the render thread to end at destruction.
constexpr DWORD kStopWaitMs = 2000;

// Waits up to `milliseconds` for the thread to end; true once it has.
// Messages that other threads send to this one are handled while waiting:
// the render thread's window is a child of a window of this thread, and
// creating or destroying it notifies the parent and waits for the answer.
bool waitForThread(HANDLE thread, DWORD milliseconds) {
    const DWORD startTick = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - startTick;
        const DWORD left = elapsed < milliseconds ? milliseconds - elapsed : 0;
        const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            if (left == 0) return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
            continue;
        }
        if (r == WAIT_FAILED) return WaitForSingleObject(thread, left) == WAIT_OBJECT_0;
        return false;  // timed out
    }
}

void postStop(const Graph3D& graph) {
    if (HWND window = static_cast<HWND>(graph.windowHandle()))
        if (PostMessageA(window, GRAPH_MSG_STOP, 0, 0)) return;
    // No window yet, or no more (the host may have destroyed it with its
    // parent): the loop ends on the stop as a thread message too. This
    // fails harmlessly before the thread has a queue; the thread then sees
    // stopRequested once its window exists.
    PostThreadMessageA(graph.threadId, GRAPH_MSG_STOP, 0, 0);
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

}  // namespace

bool Graph3D::stopRenderThread() {
    if (!thread) return true;
    HANDLE renderThread = static_cast<HANDLE>(thread);
    stopRequested.store(true);
    // The loop also ends at the first message it takes after the request,
    // so whatever is queued ahead of the stop is not worked through.
    postStop(*this);
    // The render thread owns the context, the device context and the window
    // and releases them itself before it ends (they cannot be released from
    // here while it may still use them, nor afterwards: a thread's windows
    // go with it). Halfway through the wait the stop is posted again, in
    // case the first was lost (a modal loop on the render thread drops
    // thread messages).
    if (!waitForThread(renderThread, kStopWaitMs / 2)) {
        postStop(*this);
        if (!waitForThread(renderThread, kStopWaitMs / 2)) return false;
    }
    CloseHandle(renderThread);
    thread = nullptr;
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
    HDC dc = static_cast<HDC>(deviceContext);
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
    if (!thread) {
        work(context);
        return true;
    }
    // The turn first, the window-system gate after it: a render thread
    // waiting for its turn is not inside the window system, and a parent
    // changing meanwhile does not wait for it.
    DriverTurn turn(kFrameTurnWaitMs);
    if (!turn.held()) return false;
    gate::Inside inside;
    if (!inside) return false;
    auto* copy = static_cast<ScreenCopy*>(screenCopy);
    if (viewportPending) {
        viewportPending = false;
        if (copy) copy->resize(width.load(), height.load());
        resizeViewport(width.load(), height.load());
    }
    work(context);
    if (copy) copy->readBack(width.load(), height.load());
    return true;
}

void Graph3D::swapBuffers() {
    if (auto* copy = static_cast<ScreenCopy*>(screenCopy)) {
        // GDI into the window: outside the driver's turn, but not while a
        // parent changes.
        gate::Inside inside;
        if (inside) copy->present(static_cast<HWND>(window));
        return;
    }
    SwapBuffers(static_cast<HDC>(deviceContext));
}

bool Graph3D::presentKeptPicture() {
    auto* copy = static_cast<ScreenCopy*>(screenCopy);
    if (!copy) return false;
    // The last frame's pixels are still in the copy: GDI alone, no driver
    // call and so no turn, but not while a parent changes.
    gate::Inside inside;
    if (!inside) return false;
    copy->present(static_cast<HWND>(window));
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

bool Graph3D::parentChangesHoldRenderThreads() { return childWindowGlMissesScreen(); }

void Graph3D::beginParentChange() {
    if (parentChangesHoldRenderThreads()) gate::beginChange(this);
}

void Graph3D::endParentChange() {
    if (!gate::endChange(this)) return;
    if (HWND w = static_cast<HWND>(windowHandle())) PostMessageA(w, GRAPH_MSG_REFRESH, 0, 0);
}

}  // namespace tamrisk
