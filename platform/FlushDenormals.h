// Flush-to-zero and denormals-are-zero for the duration of a scope, with
// the caller's floating-point control restored at its end: a host's thread
// keeps its own settings, and subnormal samples or intermediate results
// (far below any level the display shows) cost no microcode assists.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define TAMRISK_HAVE_MXCSR 1
#endif

namespace tamrisk {

class FlushDenormals {
public:
#ifdef TAMRISK_HAVE_MXCSR
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved_); }
#else
    FlushDenormals() = default;
#endif
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#ifdef TAMRISK_HAVE_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

}  // namespace tamrisk
