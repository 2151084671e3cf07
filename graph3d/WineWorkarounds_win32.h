// The workarounds this graph needs under Wine only, each switched by the
// Wine behaviour it answers. All three are on where the library runs under
// Wine (known by ntdll's wine_get_version export) and off on Windows
// itself, where none of these behaviours exists; the plug-in's test build
// turns them off under Wine to try the paths Windows takes.
#pragma once

namespace tamrisk {

// Wine renders a GL child window offscreen, and its copy into the parent's
// surface never shows, whatever the pixel format: frames reach the screen
// through a framebuffer object copied into the window with GDI
// (ScreenCopy_win32.h).
bool wineChildGlMissesScreen();

// Wine's Mesa software rasteriser can deadlock when two threads draw at
// once, each with its own context: the graphs of the process take turns
// in the driver (DriverTurn_win32.h).
bool wineDriverDeadlocksOnConcurrentContexts();

// Wine's X11 driver rebuilds a top-level window's surface with the X
// display locked while the window moves or resizes, and an X error on any
// other thread's GL call meanwhile deadlocks libX11: render threads keep
// out of the window system while a parent changes
// (WindowSystemGate_win32.h).
bool wineX11DeadlocksOnParentMove();

// For the plug-in's test build only (no shipped export reaches it): turns
// all three on or off for graphs made from then on.
void setWinePathsForTesting(bool on);

}  // namespace tamrisk
