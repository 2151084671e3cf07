// Whether this build runs under the address sanitizer's leak checker
// (TAMRISK_LSAN), and its interface when it does: the few places that must
// tell it about a library's own lost blocks share one way of asking, for
// GCC spells the question differently from Clang.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAMRISK_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMRISK_LSAN 1
#endif
#endif
#ifdef TAMRISK_LSAN
#include <sanitizer/lsan_interface.h>
#endif
