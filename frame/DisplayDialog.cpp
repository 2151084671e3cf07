#include "frame/DisplayDialog.h"

#include "frame/Module.h"
#include "frame/PlugIn.h"
#include "frame/resource.h"

namespace tamrisk {

INT_PTR CALLBACK displayDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    auto* plugIn = reinterpret_cast<PlugIn*>(GetWindowLongA(dialog, GWL_USERDATA));
    if (message == WM_INITDIALOG) {
        SetWindowLongA(dialog, GWL_USERDATA, static_cast<LONG>(lParam));
        HICON icon = LoadIconA(static_cast<HINSTANCE>(moduleInstance()),
                               MAKEINTRESOURCEA(IDI_TAMRISK));
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        return TRUE;
    }
    if (!plugIn) return FALSE;
    return FALSE;
}

}  // namespace tamrisk
