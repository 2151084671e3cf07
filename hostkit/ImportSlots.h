// A loaded module's import address table, read and patched in place: how
// the validator and the Wine tests put a stand-in between the plug-in and
// a system function (the GDI calls that put a frame on the screen, the C
// runtime's malloc) without touching anything else in the process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace host {

// The import address table entry of `function` from `library` in
// `module`, or null when the module does not import it by name.
inline void** importSlot(HMODULE module, const char* library, const char* function) {
    if (!module) return nullptr;
    auto* base = reinterpret_cast<uint8_t*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), library) != 0) continue;
        auto* names =
            reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Points `slot` at `with` and returns what it held (null for no slot).
inline void* replaceSlot(void** slot, void* with) {
    if (!slot) return nullptr;
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    void* was = *slot;
    *slot = with;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return was;
}

}  // namespace host
