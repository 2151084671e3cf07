#include "frame/DisplayDialog.h"

#include "frame/PlugIn.h"
#include "frame/resource.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "platform/BlockFloatingPoint.h"
#include "platform/Module.h"

namespace tamrisk {

namespace {

// The dialog's private messages (the graph window's are its own).
// Posted to itself at a position change's announcement: once it arrives,
// the thread is back in its message loop and the change is over, whether
// or not the window system reported its end.
constexpr UINT kMsgChangeOver = WM_APP + 2;
// WM_APP + 3 and timer 2 are the deferred destruction's
// (frame/DeferredDestruction.cpp).
// Posted to a dialog left behind once its graph window has gone.
constexpr UINT kMsgDestroyLeftBehind = WM_APP + 4;

constexpr char kLeftBehind[] = "Tamrisk3D.leftBehind";  // window property

// One tick of the redraw timer. The timer is a one-shot that re-arms itself
// last, so ticks never pile up behind a slow tick, and a redraw that would
// collide with a frame still being drawn is dropped instead of queued.
void redrawTick(HWND dialog, PlugIn& plugIn, Graph3D& graph) {
    KillTimer(dialog, kRedrawTimer);
    // An object on its way out draws no more and calls the host no more.
    if (plugIn.going()) return;
    PlugIn::SlotCall inside(plugIn.destruction());
    if (plugIn.analyzer().autoscale() != 0) plugIn.analyzer().autoscaleStep();
    if (graph.drawing.load() == 0) {
        if (HWND window = static_cast<HWND>(graph.windowHandle()))
            PostMessageA(window, GRAPH_MSG_REFRESH, 0, 0);
    } else {
        OutputDebugStringA("PLOT abort\n");
    }
    MSG waiting;
    if (!PeekMessageA(&waiting, dialog, WM_TIMER, WM_TIMER, PM_NOREMOVE))
        SetTimer(dialog, kRedrawTimer, kRedrawPeriodMs, nullptr);
}

// Whether a position change will move, size, show, hide or re-frame the
// dialog: only such a change rebuilds its surface. One that would change
// nothing (the window system then announces it and never reports its end)
// or only the stacking order holds no render thread back.
bool changesPlacement(HWND dialog, const WINDOWPOS& to) {
    if (to.flags & (SWP_FRAMECHANGED | SWP_SHOWWINDOW | SWP_HIDEWINDOW)) return true;
    if ((to.flags & SWP_NOMOVE) && (to.flags & SWP_NOSIZE)) return false;
    RECT now{};
    if (!GetWindowRect(dialog, &now)) return true;
    // WINDOWPOS is in the parent's client coordinates (the screen's for a
    // top-level dialog).
    if (HWND parent = GetAncestor(dialog, GA_PARENT))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&now), 2);
    const bool moves = !(to.flags & SWP_NOMOVE) && (to.x != now.left || to.y != now.top);
    const bool sizes = !(to.flags & SWP_NOSIZE) &&
                       (to.cx != now.right - now.left || to.cy != now.bottom - now.top);
    return moves || sizes;
}

// The keyboard focus stays on the dialog itself, never on its graph window.
// That window belongs to its render thread: every focus change into or out
// of it is a message this thread, the host's, would wait on while a frame
// is drawn. The default dialog handling would put the focus there (the
// dialog's first child, having no controls) at every activation, at
// WM_SETFOCUS and at a move to the next control.
bool keepFocusHere(HWND dialog, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(dialog)) SetFocus(dialog);
        return true;
    case WM_SETFOCUS:
    case WM_NEXTDLGCTL:
        return true;
    default:
        return false;
    }
}

// What the dialog gets as the window with the focus and its graph window
// would have got in its place (the wheel, the keys) is posted on to it,
// never sent: sending would wait for the render thread. (The render
// thread's own loop translates the keys into characters.)
bool passOnInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
        if (window) PostMessageA(window, message, wParam, lParam);
        return true;
    default:
        return false;
    }
}

// A dialog without its object: what is left to it is to go once its graph
// window has gone.
INT_PTR leftBehind(HWND dialog, UINT message, WPARAM wParam) {
    if (!GetPropA(dialog, kLeftBehind)) return FALSE;
    if (message == WM_PARENTNOTIFY && LOWORD(wParam) == WM_DESTROY)
        PostMessageA(dialog, kMsgDestroyLeftBehind, 0, 0);
    if (message == kMsgDestroyLeftBehind) {
        DestroyWindow(dialog);
        return TRUE;
    }
    if (message == WM_NCDESTROY) RemovePropA(dialog, kLeftBehind);
    return FALSE;
}

INT_PTR handleDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* plugIn = reinterpret_cast<PlugIn*>(GetWindowLongA(dialog, GWL_USERDATA));
    if (message == WM_INITDIALOG) {
        SetWindowLongA(dialog, GWL_USERDATA, static_cast<LONG>(lParam));
        HICON icon = LoadIconA(static_cast<HINSTANCE>(moduleInstance()),
                               MAKEINTRESOURCEA(IDI_TAMRISK));
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        return TRUE;
    }
    if (keepFocusHere(dialog, message, wParam)) return TRUE;
    if (!plugIn) return leftBehind(dialog, message, wParam);
    // The object may be gone once its destruction has taken the message.
    if (plugIn->destruction().handle(dialog, message, wParam, lParam)) return TRUE;
    Graph3D* graph = plugIn->graph();
    if (!graph) return FALSE;

    if (passOnInput(static_cast<HWND>(graph->windowHandle()), message, wParam, lParam)) return TRUE;
    switch (message) {
    case WM_WINDOWPOSCHANGING: {
        const auto* to = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (to && Graph3D::parentChangesHoldRenderThreads() && changesPlacement(dialog, *to)) {
            graph->beginParentChange();
            PostMessageA(dialog, kMsgChangeOver, 0, 0);
        }
        return FALSE;
    }
    case WM_WINDOWPOSCHANGED:
    case kMsgChangeOver:
        graph->endParentChange();
        return message == kMsgChangeOver;
    case WM_SIZE: {
        // The graph keeps its origin, so its last two columns and rows lie
        // outside the client area and are clipped. The graph window belongs
        // to its render thread: the change is handed to that thread rather
        // than waited for, so that a render thread stalled in a frame (or a
        // driver) cannot hang this thread, the host's.
        RECT client{};
        GetClientRect(dialog, &client);
        if (HWND window = static_cast<HWND>(graph->windowHandle()))
            SetWindowPos(window, HWND_TOP, 0, 0, client.right - client.left,
                         client.bottom - client.top,
                         SWP_NOMOVE | SWP_NOCOPYBITS | SWP_ASYNCWINDOWPOS);
        return FALSE;
    }
    case WM_NCPAINT:
    case WM_ERASEBKGND:
        // The window system walks the dialog before its graph window: it
        // would send that window's frame, erase and paint to its render
        // thread and wait for the answers (when the dialog is shown,
        // resized or updated). The graph window's share goes to the render
        // thread as a posted request instead.
        graph->takeOverWindowPaint();
        return FALSE;
    case WM_PAINT: {
        graph->takeOverWindowPaint();
        PAINTSTRUCT paint;
        BeginPaint(dialog, &paint);
        EndPaint(dialog, &paint);
        return FALSE;
    }
    case WM_TIMER:
        if (wParam == kRedrawTimer) redrawTick(dialog, *plugIn, *graph);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

// No exception leaves the dialog procedure into the window system; a tick
// or a resize that failed part-way is simply over. The window system calls
// it through displayDialogProc (frame/LibraryHold.cpp).
extern "C" INT_PTR CALLBACK displayDialogProcBody(HWND dialog, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
    // The dialog runs on the host's thread, in its floating-point
    // environment: the timer's autoscale step computes with its exceptions
    // masked.
    SlotFloatingPoint floatingPoint;
    try {
        return handleDialogMessage(dialog, message, wParam, lParam);
    } catch (...) {
        return FALSE;
    }
}

void leaveDialogBehind(HWND dialog) {
    KillTimer(dialog, kRedrawTimer);
    SetPropA(dialog, kLeftBehind, reinterpret_cast<HANDLE>(1));
    ShowWindow(dialog, SW_HIDE);
    // Marked first, looked at second: a graph window that goes in between
    // is caught by its destruction notice, one gone before by this.
    if (!GetWindow(dialog, GW_CHILD)) PostMessageA(dialog, kMsgDestroyLeftBehind, 0, 0);
}

}  // namespace tamrisk
