#include "frame/LibraryHold.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tamrisk {

namespace {

// The reference the current call of the dialog procedure drops on its way
// out, on this thread.
thread_local HMODULE tHeld = nullptr;

}  // namespace

void pinLibrary() {
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&pinLibrary), &pinned);
}

void holdLibraryUntilTheDialogProcedureReturns() {
    if (tHeld) return;
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(&holdLibraryUntilTheDialogProcedureReturns), &self))
        tHeld = self;
}

// For the procedure's exit below: the hold to drop, if any, now taken.
extern "C" HMODULE tamriskTakeLibraryHold() {
    HMODULE held = tHeld;
    tHeld = nullptr;
    return held;
}

// The dialog procedure as the window system calls it (stdcall, four
// arguments): the procedure proper, then, when it took a hold, a jump
// into FreeLibrary with the stack laid out as if the window system had
// called FreeLibrary(held) itself, so that FreeLibrary returns straight
// there with the procedure's arguments gone and TRUE ("handled") as the
// result. Nothing of this library runs on the thread after that jump.
asm(R"(
    .text
    .globl _displayDialogProc@16
_displayDialogProc@16:
    pushl 16(%esp)
    pushl 16(%esp)
    pushl 16(%esp)
    pushl 16(%esp)
    call _displayDialogProcBody@16
    pushl %eax
    call _tamriskTakeLibraryHold
    testl %eax, %eax
    jnz 1f
    popl %eax
    ret $16
1:
    addl $4, %esp
    movl (%esp), %ecx
    movl %ecx, 12(%esp)
    movl %eax, 16(%esp)
    addl $12, %esp
    jmp *__imp__FreeLibrary@4
)");

}  // namespace tamrisk
