// The floating-point environment of the analysis, for the duration of a
// block: subnormals flushed to zero and every floating-point exception
// masked, on SSE and on the x87 unit alike. At the end of the scope the
// host thread's control words and exception flags are put back exactly as
// they were.
//
// Flushing: subnormal samples or intermediate results (far below any level
// the display shows) cost no microcode assists. Masking: a host may run its
// threads with exceptions unmasked; input the analysis copes with (an
// infinite or NaN sample, a sample near the largest double whose power
// overflows) must not trap in the middle of the block.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define TAMRISK_HAVE_MXCSR 1
#endif
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
// The x87 unit is still used on i686 beside SSE2 (values returned in
// st(0), library routines); on x86-64 only for long double.
#define TAMRISK_HAVE_X87 1
#endif

namespace tamrisk {

// Whether subnormals are flushed inside the scope: the block path flushes
// them; the other slots only mask exceptions, so that what they compute is
// what the same code computes anywhere else.
enum class Subnormals { Flush, Keep };

class BlockFloatingPoint {
public:
    explicit BlockFloatingPoint(Subnormals subnormals = Subnormals::Flush) {
#ifdef TAMRISK_HAVE_MXCSR
        savedCsr_ = _mm_getcsr();
        const unsigned flush = subnormals == Subnormals::Flush ? kFlushToZero | kDenormalsAreZero : 0u;
        _mm_setcsr((savedCsr_ & ~(kFlushToZero | kDenormalsAreZero)) | flush | kSseExceptionMasks);
#else
        (void)subnormals;
#endif
#ifdef TAMRISK_HAVE_X87
        __asm__ __volatile__("fnstcw %0" : "=m"(savedControl_) : : "memory");
        __asm__ __volatile__("fnstsw %0" : "=m"(savedStatus_) : : "memory");
        const uint16_t masked = savedControl_ | kX87ExceptionMasks;
        __asm__ __volatile__("fldcw %0" : : "m"(masked) : "memory");
#endif
    }

    ~BlockFloatingPoint() {
#ifdef TAMRISK_HAVE_MXCSR
        // The saved word carries the host's exception flags too: whatever
        // the block raised is gone with it.
        _mm_setcsr(savedCsr_);
#endif
#ifdef TAMRISK_HAVE_X87
        uint16_t status;
        __asm__ __volatile__("fnstsw %0" : "=m"(status) : : "memory");
        if (((status ^ savedStatus_) & kX87HostStatusBits) == 0) {
            __asm__ __volatile__("fldcw %0" : : "m"(savedControl_) : "memory");
        } else {
            // A flag the block raised would trap at the next x87
            // instruction once the host's unmasked control word is back.
            // The environment brings back the host's flags with its control
            // word while keeping the register stack as it is now.
            X87Environment env;
            __asm__ __volatile__("fnstenv %0" : "=m"(env) : : "memory");
            env.control = savedControl_;
            env.status = static_cast<uint16_t>((env.status & ~kX87HostStatusBits) |
                                               (savedStatus_ & kX87HostStatusBits));
            __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
        }
#endif
    }

    BlockFloatingPoint(const BlockFloatingPoint&) = delete;
    BlockFloatingPoint& operator=(const BlockFloatingPoint&) = delete;

private:
#ifdef TAMRISK_HAVE_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    // Invalid, denormal, divide by zero, overflow, underflow, precision.
    static constexpr unsigned kSseExceptionMasks = 0x1F80;
    unsigned savedCsr_ = 0;
#endif
#ifdef TAMRISK_HAVE_X87
    // The same six in the x87 control word.
    static constexpr uint16_t kX87ExceptionMasks = 0x003F;
    // Status bits that are the host's: the six exception flags, stack
    // fault, error summary and busy. Condition codes and the stack top
    // belong to the code running now.
    static constexpr uint16_t kX87HostStatusBits = 0x80FF;
    // FNSTENV's 28-byte image in 32-bit operand size (x86-64 included).
    struct X87Environment {
        uint16_t control, unused0;
        uint16_t status, unused1;
        uint16_t tag, unused2;
        uint32_t rest[4];
    };
    static_assert(sizeof(X87Environment) == 28, "x87 environment image");
    uint16_t savedControl_ = 0;
    uint16_t savedStatus_ = 0;
#endif
};

// A slot other than the block path (parameters, rates, construction, the
// dialog's handlers): the host's exceptions masked, subnormals kept, the
// host's words given back at the end.
class SlotFloatingPoint : public BlockFloatingPoint {
public:
    SlotFloatingPoint() : BlockFloatingPoint(Subnormals::Keep) {}
};

}  // namespace tamrisk
