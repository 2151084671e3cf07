// The plug-in's dialog: hosts the graph window, follows resizing, and runs
// the 100 ms redraw timer. Runs on the thread that created it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tamrisk {

constexpr UINT_PTR kRedrawTimer = 1;
constexpr UINT kRedrawPeriodMs = 100;

INT_PTR CALLBACK displayDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tamrisk
