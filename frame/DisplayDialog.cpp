#include "frame/DisplayDialog.h"

#include "frame/PlugIn.h"
#include "frame/resource.h"
#include "graph3d/Graph3D.h"
#include "platform/Module.h"

namespace tamrisk {

namespace {

// One tick of the redraw timer. The timer is a one-shot that re-arms itself
// last, so ticks never pile up behind a slow tick, and a redraw that would
// collide with a frame still being drawn is dropped instead of queued.
void redrawTick(HWND dialog, PlugIn& plugIn, Graph3D& graph) {
    KillTimer(dialog, kRedrawTimer);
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

}  // namespace

INT_PTR CALLBACK displayDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* plugIn = reinterpret_cast<PlugIn*>(GetWindowLongA(dialog, GWL_USERDATA));
    if (message == WM_INITDIALOG) {
        SetWindowLongA(dialog, GWL_USERDATA, static_cast<LONG>(lParam));
        HICON icon = LoadIconA(static_cast<HINSTANCE>(moduleInstance()),
                               MAKEINTRESOURCEA(IDI_TAMRISK));
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        return TRUE;
    }
    if (!plugIn) return FALSE;
    Graph3D* graph = plugIn->graph();
    if (!graph) return FALSE;

    switch (message) {
    case WM_WINDOWPOSCHANGING:
        graph->beginParentChange();
        return FALSE;
    case WM_WINDOWPOSCHANGED:
        graph->endParentChange();
        return FALSE;
    case WM_SIZE: {
        // The graph keeps its origin, so its last two columns and rows lie
        // outside the client area and are clipped.
        RECT client{};
        GetClientRect(dialog, &client);
        if (HWND window = static_cast<HWND>(graph->windowHandle()))
            SetWindowPos(window, HWND_TOP, 0, 0, client.right - client.left,
                         client.bottom - client.top, SWP_NOMOVE | SWP_NOCOPYBITS);
        return FALSE;
    }
    case WM_PAINT: {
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

}  // namespace tamrisk
