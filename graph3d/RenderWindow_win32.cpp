// The windowed graph: its render thread, child window, pixel format and GL
// context, and the window procedure. Everything below the constructor runs
// on the render thread, which owns the window, the device context and the
// GL context from creation to its end.
#include <atomic>
#include <cstring>
#include <new>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "graph3d/ColorMap.h"
#include "graph3d/DriverTurn_win32.h"
#include "graph3d/Frame.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "graph3d/ScreenCopy_win32.h"
#include "graph3d/WindowSystemGate_win32.h"
#include "graph3d/WineWorkarounds_win32.h"
#include "platform/Module.h"
#include "platform/Wgl_win32.h"

namespace tamrisk {

namespace {

LRESULT CALLBACK graphWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posted by takeOverWindowPaint: the window system's paint of the whole
// window, frame included, which another thread took out of its own walk.
constexpr UINT kMsgRepaintWhole = WM_APP + 0x81;

// The pixel format of the window's own context; null when it is set, or
// the text of the message box the failure shows. The box is shown by the
// caller, outside everything that other graphs wait for.
const char* setupPixelFormat(HDC deviceContext) {
    switch (wgl::setGraphPixelFormat(deviceContext)) {
        case wgl::FormatResult::Set:
            return nullptr;
        case wgl::FormatResult::NoneChosen:
            return "ChoosePixelFormat failed";
        case wgl::FormatResult::NotSet:
            break;
    }
    return "SetPixelFormat failed";
}

// Rows of the surface between flushes in the graph window: the driver
// (llvmpipe under Wine above all) then bins a slice at a time instead of a
// whole history of a high sample rate, whose frame would otherwise hold
// hundreds of MB per graph.
constexpr int32_t kRowsPerFlush = 64;

// The render thread's window-system work that must not be skipped (GL
// set-up, resize, tear-down) waits, bounded, for a parent's change to end.
class WindowSystemHold {
public:
    WindowSystemHold() {
        const DWORD start = GetTickCount();
        while (!gate::tryEnter()) {
            if (GetTickCount() - start >= gate::kLimitMs) {
                gate::enter();
                return;
            }
            Sleep(1);
        }
    }
    ~WindowSystemHold() { gate::leave(); }
    WindowSystemHold(const WindowSystemHold&) = delete;
    WindowSystemHold& operator=(const WindowSystemHold&) = delete;
};

// The hidden window of the offscreen context and its copy into the
// window, where the window's own GL would not reach the screen; false where
// it is not needed or cannot be made (the window then gets its own
// context). The context itself is the driver's work, made later in a turn
// (makePendingContext): the window's creation, which the host's LoadEffect
// waits for, waits for no other graph's frame.
bool createScreenCopy(Graph3D& graph) {
    if (!wineChildGlMissesScreen()) return false;
    auto* copy = new (std::nothrow) ScreenCopy;
    if (!copy) return false;
    bool made = false;
    {
        WindowSystemHold hold;
        made = copy->createWindow(static_cast<HINSTANCE>(graph.windowSide().instance));
    }
    if (!made) {
        copy->release();
        delete copy;
        return false;
    }
    graph.windowSide().screenCopy = copy;
    graph.windowSide().deviceContext = copy->deviceContext;
    graph.windowSide().contextPending = true;
    return true;
}

// The screen copy's context, its framebuffer and the graph's GL state, in
// a turn of the driver had within waitMs; while it waits, messages sent to
// this thread are answered (a parent's notifications), and a stop ends the
// wait. False when the turn did not come or the context cannot be made:
// the graph draws nothing until a later try succeeds.
bool makePendingContext(Graph3D& graph, DWORD waitMs) {
    auto* copy = static_cast<ScreenCopy*>(graph.windowSide().screenCopy);
    if (!graph.windowSide().contextPending) return true;
    if (!copy || !copy->hiddenWindow) return false;
    constexpr DWORD kSliceMs = 50;
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD waited = GetTickCount() - start;
        if (waited >= waitMs || graph.windowSide().stopRequested.load()) return false;
        DriverTurn turn(waitMs - waited < kSliceMs ? waitMs - waited : kSliceMs, &graph.windowSide().longestTurnWaitUs);
        if (turn.held()) {
            if (!copy->createContext(graph.width.load(), graph.height.load())) {
                // It released what it had made, its hidden window too: the
                // graph shows nothing, and no later paint tries again.
                graph.windowSide().deviceContext = nullptr;
                debugOutput("graph context could not be made\n");
                return false;
            }
            graph.windowSide().contextPending = false;
            graph.windowSide().deviceContext = copy->deviceContext;
            graph.windowSide().glContext = copy->glContext;
            graph.initGl(graph.width.load(), graph.height.load());
            return true;
        }
        MSG sent;
        PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        // What was answered may have ended the window (its parent went).
        if (graph.windowSide().screenCopy != copy) return false;
    }
}

void onCreate(Graph3D& graph, HWND window) {
    __atomic_store_n(&graph.windowSide().window, static_cast<void*>(window), __ATOMIC_RELEASE);
    SetWindowLongA(window, GWL_USERDATA, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&graph)));
    frameCopyOf(graph).rowsPerFlush = kRowsPerFlush;
    if (createScreenCopy(graph)) return;
    const char* failure = nullptr;
    HDC dc = nullptr;
    {
        WindowSystemHold hold;
        dc = GetDC(window);
        graph.windowSide().deviceContext = dc;
        failure = setupPixelFormat(dc);
    }
    // Without a pixel format the thread ends at the quit message; until then
    // the window simply has no working context.
    if (failure) {
        graph.windowSide().windowState.store(-1);
        MessageBoxA(nullptr, failure, "Error", MB_OK);
        PostQuitMessage(0);
    }
    RECT client{};
    GetClientRect(window, &client);
    // Only where no screen copy could be made under Wine does this context
    // need a turn; on Windows the turn holds nothing.
    DriverTurn turn(kSetUpTurnWaitMs, &graph.windowSide().longestTurnWaitUs);
    if (!turn.held()) {
        graph.windowSide().windowState.store(-1);
        PostQuitMessage(0);
        return;
    }
    HGLRC context = wglCreateContext(dc);
    graph.windowSide().glContext = context;
    if (!context || !wglMakeCurrent(dc, context)) graph.windowSide().windowState.store(-1);
    graph.initGl(client.right, client.bottom);
}

// A screen copy whose release waits for the render thread to have let go
// of its graph (releaseLeftCopy); one per render thread.
thread_local ScreenCopy* tLeftCopy = nullptr;

// Releases, on the thread they belong to, what the window's drawing made:
// the GL objects of the context (while it is still current), the context
// and the device context. A thread that ended with its context current
// would leave it busy for good.
void releaseContext(Graph3D& graph, HWND window) {
    if (auto* copy = static_cast<ScreenCopy*>(graph.windowSide().screenCopy)) {
        // Its context goes in a turn of the driver, which a graph stalled
        // inside the driver may keep from coming for seconds: the copy is
        // released once the thread no longer touches the graph, so that the
        // graph's owner (the host's UnLoadEffect) does not wait for that
        // turn. The font lists and the framebuffer go with the context.
        graph.fontListBase = 0;
        graph.frameCopy.reset();
        graph.windowSide().screenCopy = nullptr;
        graph.windowSide().glContext = nullptr;
        graph.windowSide().deviceContext = nullptr;
        graph.windowSide().contextPending = false;
        if (!copy->glContext) {
            copy->release();  // its hidden window alone: no driver work
            delete copy;
        } else if (!tLeftCopy) {
            tLeftCopy = copy;
        } else {
            DriverTurn turn(kSetUpTurnWaitMs);
            copy->release();
            delete copy;
        }
    }
    HDC dc = static_cast<HDC>(graph.windowSide().deviceContext);
    HGLRC context = static_cast<HGLRC>(graph.windowSide().glContext);
    if (context) {
        // Released even when the turn does not come: the thread is ending,
        // and a context it kept would stay busy for good.
        DriverTurn turn(kSetUpTurnWaitMs);
        if (wglGetCurrentContext() == context) graph.releaseGl();
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        graph.windowSide().glContext = nullptr;
    }
    if (dc) {
        ReleaseDC(window, dc);
        graph.windowSide().deviceContext = nullptr;
    }
}

// After the render thread has let go of its graph: the screen copy left by
// releaseContext, in a turn of the driver, or alone once the turn has not
// come in time (kReleaseTurnWaitMs).
void releaseLeftCopy() {
    ScreenCopy* copy = tLeftCopy;
    tLeftCopy = nullptr;
    if (!copy) return;
    DriverTurn turn(kReleaseTurnWaitMs);
    copy->release();
    delete copy;
}

// The same and the window itself, which no one but its own thread can
// destroy once that thread has ended.
void releaseWindow(Graph3D& graph) {
    WindowSystemHold hold;
    HWND window = static_cast<HWND>(graph.windowSide().window);
    releaseContext(graph, window);
    if (window) {
        // Posters check for null; nothing may reach a destroyed handle that
        // the window system could hand out again.
        __atomic_store_n(&graph.windowSide().window, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
        DestroyWindow(window);
    }
}

// The window is being destroyed by someone else: the host destroyed its
// parent (or the parent's owner), or it was closed. Nothing is left to draw
// on, so the context goes while the window's device context is still
// valid, and the thread ends; the owner's stop then finds it ended.
void onDestroyedFromOutside(Graph3D& graph, HWND window) {
    if (graph.windowHandle() != window) return;  // releaseWindow's own
    WindowSystemHold hold;
    __atomic_store_n(&graph.windowSide().window, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
    releaseContext(graph, window);
    PostQuitMessage(0);
}

// Graphs whose render thread is alive, in the whole process. Each holds a
// GL context (and a window of the X server under Wine); past a few hundred
// the driver or the X server fails in ways that end the process (an X
// error on context creation) instead of failing one graph. Beyond this many
// a new graph is refused at once, and the plug-in's construction with it.
constexpr int32_t kMaxLiveGraphs = 128;
std::atomic<int32_t> gLiveGraphs{0};

DWORD runRenderThread(Graph3D& graph);

// A child of another thread's window shares that thread's input queue, in
// which input is taken in order: a pointer move over the graph window would
// hold every key and click of the host's thread back until this thread
// takes it, for as long as a frame takes. The queues are kept apart, but
// for a drag: the pointer captured for it reaches this window also beyond
// it only through the queue of the active window's thread.
void shareParentInput(HWND window, bool share) {
    HWND parent = GetAncestor(window, GA_PARENT);
    const DWORD parentThread = parent ? GetWindowThreadProcessId(parent, nullptr) : 0;
    if (parentThread && parentThread != GetCurrentThreadId())
        AttachThreadInput(GetCurrentThreadId(), parentThread, share ? TRUE : FALSE);
}

// No exception leaves the thread: one that escapes everything below it
// (the window procedure contains its own) ends the thread as a failed
// window creation does, with what it made released.
DWORD WINAPI renderThreadMain(LPVOID parameter) {
    Graph3D& graph = *static_cast<Graph3D*>(parameter);
    // The thread holds the library for itself until it has left it, and
    // lets go of the graph before its end: its owner then need not wait for
    // the thread's end, which waits for the loader (held by an owner that
    // destroys the graph as its own thread ends), nor for what is left to
    // wait for the driver's turn; the host may free the library meanwhile.
    // The reference is taken here, not at the end: taking it asks the
    // loader too.
    HMODULE library = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&renderThreadMain),
                       &library);
    DWORD code = static_cast<DWORD>(-1);
    try {
        code = runRenderThread(graph);
    } catch (...) {
        try {
            releaseWindow(graph);
        } catch (...) {
        }
    }
    if (graph.windowSide().windowState.load() == 0) graph.windowSide().windowState.store(-1);
    const bool leftCopy = tLeftCopy;
    if (!leftCopy) gLiveGraphs.fetch_sub(1);
    if (library) graph.windowSide().renderThreadLetGo.store(true);
    // The graph may be gone from here on.
    if (leftCopy) {
        releaseLeftCopy();
        gLiveGraphs.fetch_sub(1);
    }
    if (library) FreeLibraryAndExitThread(library, code);
    return code;
}

DWORD runRenderThread(Graph3D& graph) {
    HINSTANCE instance = static_cast<HINSTANCE>(graph.windowSide().instance);

    WNDCLASSEXA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = graphWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.lpszClassName = graph.className;
    if (!RegisterClassExA(&windowClass)) {
        // An earlier graph of the same name registered it; the class is
        // never unregistered. Without a class there can be no window to
        // receive the stop request, so the thread must not stay.
        WNDCLASSA existing;
        if (!GetClassInfoA(instance, graph.className, &existing)) return static_cast<DWORD>(-1);
    }

    HWND window = CreateWindowExA(0, graph.className, nullptr,
                                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER,
                                  graph.windowSide().originX, graph.windowSide().originY, graph.width.load(),
                                  graph.height.load(), static_cast<HWND>(graph.windowSide().parentWindow), nullptr,
                                  instance, &graph);
    if (!window) {
        releaseWindow(graph);
        return static_cast<DWORD>(-1);
    }
    shareParentInput(window, false);
    int32_t making = 0;
    graph.windowSide().windowState.compare_exchange_strong(making, 1);
    // The context after the owner has its window: what the set-up waits
    // for (the driver's turn) it waits for alone.
    makePendingContext(graph, kSetUpTurnWaitMs);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    // A stop that came while the window was being made had no window to go
    // to (it may have been posted to the thread, which is caught below too).
    if (graph.windowSide().stopRequested.load()) {
        releaseWindow(graph);
        return 0;
    }

    MSG msg;
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            releaseWindow(graph);
            return LOWORD(msg.wParam);
        }
        // A stop ends the loop at the first message taken after it was
        // requested: what was queued ahead of the stop (a queue of repaint
        // requests, one frame each) is not worked through first.
        if (graph.windowSide().stopRequested.load()) {
            releaseWindow(graph);
            return 0;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (msg.message == GRAPH_MSG_STOP) {
            releaseWindow(graph);
            return 0;
        }
    }
}

// What an exception that cut a frame or a handler short leaves behind is
// undone: what it had entered of the window-system gate, and the drawing
// mark, which would otherwise keep the dialog from asking for frames.
void afterContainedFailure(Graph3D* graph, int32_t gateDepth) {
    gate::leaveTo(gateDepth);
    if (graph) graph->drawing.store(0);
}

// A frame that cannot get what it needs (its buffers, above all) is
// dropped like a frame that meets a busy lock; the window keeps its last
// picture and the next request draws again.
void paintContained(Graph3D& graph) {
    const int32_t depth = gate::insideHere();
    try {
        // A context whose set-up did not have its turn in time is tried
        // again, in the frame's time.
        if (graph.windowSide().contextPending && !makePendingContext(graph, kFrameTurnWaitMs)) {
            graph.forgetPicture();
            return;
        }
        // The frame itself takes the driver's turn and the window-system
        // gate around its driver calls (runDriverWork), and drops itself
        // when it cannot have them.
        graph.onPaint();
    } catch (...) {
        afterContainedFailure(&graph, depth);
    }
}

LRESULT handleGraphMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* graph = reinterpret_cast<Graph3D*>(static_cast<LONG_PTR>(GetWindowLongA(window, GWL_USERDATA)));
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (auto* created = static_cast<Graph3D*>(create->lpCreateParams)) onCreate(*created, window);
        return 1;
    }
    case WM_SIZE:
        if (graph) {
            graph->width = LOWORD(lParam);
            graph->height = HIWORD(lParam);
            // Where graphs take turns in the driver, the next frame applies
            // the size in its own turn: the size handler waits for no other
            // graph's frame.
            if (wineDriverDeadlocksOnConcurrentContexts())
                graph->windowSide().viewportPending = true;
            else
                graph->resizeViewport(graph->width.load(), graph->height.load());
        }
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        if (graph) paintContained(*graph);
        EndPaint(window, &paint);
        return 1;
    }
    case WM_LBUTTONDOWN:
        if (graph) {
            shareParentInput(window, true);
            SetCapture(window);
            graph->camera.dragButtons |= 2;
            graph->camera.mouseX = LOWORD(lParam);
            graph->camera.mouseY = HIWORD(lParam);
            // The keyboard focus stays with the dialog's thread, the host's:
            // every focus change into or out of a window of this thread is
            // a conversation with this thread that the host's thread would
            // wait out while a frame is drawn. The dialog posts the wheel on.
        }
        return 1;
    case WM_MOUSEACTIVATE:
        // The click activates the dialog without asking it first (the
        // default asks the parent, a message sent to the host's thread).
        return MA_ACTIVATE;
    case WM_MOUSEMOVE:
        if (graph && graph->camera.dragButtons != 0) {
            graph->camera.lastMouseX = graph->camera.mouseX;
            graph->camera.lastMouseY = graph->camera.mouseY;
            // Signed: the captured pointer may be left of or above the window.
            graph->camera.mouseX = static_cast<int16_t>(LOWORD(lParam));
            graph->camera.mouseY = static_cast<int16_t>(HIWORD(lParam));
            graph->dragRotate(graph->camera.lastMouseX, graph->camera.lastMouseY, graph->camera.mouseX, graph->camera.mouseY);
            graph->requestRedraw();
        }
        return 1;
    case WM_LBUTTONUP:
        if (graph) {
            ReleaseCapture();
            graph->camera.dragButtons = 0;
        }
        shareParentInput(window, false);
        return 1;
    case WM_CAPTURECHANGED:
        shareParentInput(window, false);
        return 1;
    case WM_ERASEBKGND:
        // Every frame covers the whole client area; an erase left pending
        // would be sent here again by whichever thread walks the window
        // next, the host's among them.
        return 1;
    case kMsgRepaintWhole:
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
        return 1;
    case WM_LBUTTONDBLCLK:
        // Swallowed: the second press of a double click starts no drag.
        return 1;
    case WM_MOUSEWHEEL:
        if (graph) graph->wheelZoom(static_cast<int16_t>(HIWORD(wParam)));
        return 1;
    case GRAPH_MSG_REFRESH:
        // Our own request, with no part of the window waiting for the
        // window system's paint, may keep the picture when nothing on it
        // changed.
        if (graph && !GetUpdateRect(window, nullptr, FALSE)) graph->paintOnlyIfChanged = true;
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        if (graph) graph->paintOnlyIfChanged = false;
        return 1;
    case WM_DESTROY:
        if (graph) onDestroyedFromOutside(*graph, window);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// No exception leaves the window procedure into the window system.
LRESULT CALLBACK graphWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const int32_t depth = gate::insideHere();
    try {
        return handleGraphMessage(window, message, wParam, lParam);
    } catch (...) {
        afterContainedFailure(
            reinterpret_cast<Graph3D*>(static_cast<LONG_PTR>(GetWindowLongA(window, GWL_USERDATA))), depth);
        // A creation that failed part-way leaves no window.
        return message == WM_CREATE ? -1 : 0;
    }
}

}  // namespace

Graph3D::Graph3D(void* parent, int32_t x, int32_t y, int32_t w, int32_t h, const char* name)
    : window_(new GraphWindow) {
    window_->instance = moduleInstance();
    window_->parentWindow = parent;
    window_->originX = x;
    window_->originY = y;
    width = w;
    height = h;
    if (name) std::strncpy(className, name, sizeof className - 1);
    std::strncpy(fontFace, "Times New Roman", sizeof fontFace - 1);
    fontSize = 10;
    if (gLiveGraphs.fetch_add(1) >= kMaxLiveGraphs) {
        gLiveGraphs.fetch_sub(1);
        window_->windowState.store(-1);
        return;
    }
    DWORD id = 0;
    window_->thread = CreateThread(nullptr, 0, renderThreadMain, this, 0, &id);
    window_->threadId = id;
    if (!window_->thread) {
        gLiveGraphs.fetch_sub(1);
        window_->windowState.store(-1);
    }
}

void Graph3D::takeOverWindowPaint() {
    HWND w = static_cast<HWND>(windowHandle());
    // Nothing pending, nothing to take (GetUpdateRect without an erase asks
    // the server alone).
    if (!w || !GetUpdateRect(w, nullptr, FALSE)) return;
    // Validating everything sends nothing to the window's thread; the
    // frame and the erase go with the client area.
    RedrawWindow(w, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOERASE | RDW_NOCHILDREN);
    PostMessageA(w, kMsgRepaintWhole, 0, 0);
}

bool Graph3D::waitForWindow(uint32_t milliseconds) {
    const DWORD start = GetTickCount();
    while (window_->windowState.load() == 0) {
        if (GetTickCount() - start >= milliseconds) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
        MSG sent;
        PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return window_->windowState.load() == 1;
}

}  // namespace tamrisk
