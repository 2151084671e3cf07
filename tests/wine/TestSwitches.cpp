// The switches of the plug-in's test build (never part of the shipped
// library): exports a test calls to try paths the system it runs on would
// not take.
#include "graph3d/WineWorkarounds_win32.h"
#include "platform/Wgl_win32.h"

// Wine's workarounds (the frame copy to the screen, the driver's turn, the
// window-system gate) on or off for the graphs made from then on.
extern "C" __declspec(dllexport) void __cdecl TamriskTestSetWinePaths(int on) {
    tamrisk::setWinePathsForTesting(on != 0);
}

// Every pixel format refused from then on, as by a driver that has none.
extern "C" __declspec(dllexport) void __cdecl TamriskTestRefusePixelFormats(int refuse) {
    tamrisk::wgl::refusePixelFormatsForTesting(refuse != 0);
}
