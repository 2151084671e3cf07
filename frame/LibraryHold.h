// The library kept loaded while code of it may still run: for good, or
// while the dialog's thread finishes a destruction another thread waits for.
//
// A host may unload an effect from a worker thread while its UI thread
// (the dialog's) serves messages, and free the library the moment
// UnLoadEffect returns. The destruction runs on the dialog's thread and
// the worker's wait ends when it signals; the dialog's thread then still
// has library code to run (the procedure's tail, its scopes) before it is
// back in the window system. So before it signals it takes a reference of
// its own to the library, and the dialog procedure drops it as the last
// instruction of the library that thread runs: its exit jumps into
// FreeLibrary, which returns straight to the window system, as
// FreeLibraryAndExitThread does for a thread that ends.
#pragma once

namespace tamrisk {

// For the life of the process: a thread of ours, or the dialog's thread,
// will still run the library's code later on, also if the host frees the
// library meanwhile.
void pinLibrary();

// Dialog thread, inside the dialog procedure: the library stays loaded
// until that call of the procedure has returned. At most one hold per call.
void holdLibraryUntilTheDialogProcedureReturns();

}  // namespace tamrisk
