// The plug-in's dialog: hosts the graph window, follows resizing, and runs
// the 100 ms redraw timer. Runs on the thread that created it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace tamrisk {

constexpr UINT_PTR kRedrawTimer = 1;
constexpr UINT kRedrawPeriodMs = 100;

// The dialog procedure. Its exit may drop a hold on the library as the
// last thing it runs (frame/LibraryHold.h).
extern "C" INT_PTR CALLBACK displayDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam);

// For a dialog detached from its object whose graph window still belongs
// to a render thread that did not stop: hidden now, destroyed by its own
// thread once the graph window has gone (destroying it before would wait
// for the render thread).
void leaveDialogBehind(HWND dialog);

}  // namespace tamrisk
