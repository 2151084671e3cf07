#include "platform/Dsp.h"

#include <fftw3.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <new>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define TAMRISK_X86 1
#endif

namespace tamrisk::dsp {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// FFTW's planner keeps global state and is not thread-safe; several plug-in
// instances in one process may build or drop their FFTs from different host
// threads. fftw_execute on an existing plan needs no lock.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

// Plans alive, counted under the planner's lock.
int32_t gLivePlans = 0;

bool isPositiveNormal(double x) { return x >= DBL_MIN && x <= DBL_MAX; }

std::atomic<int32_t> gIsaCeiling{static_cast<int32_t>(Isa::Avx2Fma)};

bool detectAvx2Fma() {
#if defined(TAMRISK_X86)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool fma = c & bit_FMA;
    const bool osxsave = c & bit_OSXSAVE;
    const bool avx = c & bit_AVX;
    if (!(fma && osxsave && avx)) return false;
    // The operating system must save and restore the SSE and AVX register
    // state (XCR0 bits 1 and 2), or the upper halves are lost on a switch.
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6u) != 6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
#else
    return false;
#endif
}

}  // namespace

const char* isaName(Isa isa) { return isa == Isa::Avx2Fma ? "AVX2+FMA" : "SSE2"; }

bool cpuHasAvx2Fma() {
    static const bool has = detectAvx2Fma();
    return has;
}

Isa preferredIsa() {
    const bool capped = gIsaCeiling.load() < static_cast<int32_t>(Isa::Avx2Fma);
    return cpuHasAvx2Fma() && !capped ? Isa::Avx2Fma : Isa::Sse2;
}

void limitIsa(Isa ceiling) { gIsaCeiling.store(static_cast<int32_t>(ceiling)); }

void multiplyConst(double value, double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) v[i] *= value;
}

void hammingCoefficients(double* w, int32_t n) {
    if (n < 2) return;
    const double step = kTwoPi / (n - 1);
    for (int32_t i = 0; i < n; ++i) w[i] = 0.54 - 0.46 * std::cos(step * i);
}

void hammingWindow(double* v, int32_t n) {
    if (n < 2) return;
    const double step = kTwoPi / (n - 1);
    for (int32_t i = 0; i < n; ++i) v[i] *= 0.54 - 0.46 * std::cos(step * i);
}

void thresholdBelow(double* v, int32_t n, double level) {
    for (int32_t i = 0; i < n; ++i) v[i] = v[i] < level ? level : v[i];
}

void fill(double value, double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) v[i] = value;
}

void minMax(const double* v, int32_t n, double* minimum, double* maximum) {
    if (n < 1) return;
    double lo = v[0];
    double hi = v[0];
    for (int32_t i = 1; i < n; ++i) {
        // A NaN never wins a comparison; a NaN seed gives way to a number.
        if (v[i] < lo || std::isnan(lo)) lo = v[i];
        if (v[i] > hi || std::isnan(hi)) hi = v[i];
    }
    *minimum = lo;
    *maximum = hi;
}

int32_t log10Vector(const double* src, double* dst, int32_t n) {
    if (n < 1) return kStatusBadLength;
    // Out of place: one branch-free pass that vectorises, then a fix-up of
    // the rare elements the fast path does not cover (zero, negative,
    // subnormal, infinite, NaN), judged on the untouched source. In place
    // the source is gone after the first pass, so each element is judged
    // before it is overwritten.
    int32_t status = kStatusOk;
    if (src != dst) {
        for (int32_t i = 0; i < n; ++i) dst[i] = log10Positive(src[i]);
        for (int32_t i = 0; i < n; ++i) {
            if (isPositiveNormal(src[i])) continue;
            dst[i] = std::log10(src[i]);
            if (status == kStatusOk && src[i] == 0.0) status = kStatusZeroArgument;
            if (status == kStatusOk && src[i] < 0.0) status = kStatusNegativeArgument;
        }
        return status;
    }
    for (int32_t i = 0; i < n; ++i) {
        const double x = dst[i];
        if (isPositiveNormal(x)) {
            dst[i] = log10Positive(x);
            continue;
        }
        dst[i] = std::log10(x);
        if (status == kStatusOk && x == 0.0) status = kStatusZeroArgument;
        if (status == kStatusOk && x < 0.0) status = kStatusNegativeArgument;
    }
    return status;
}

RealFft::RealFft(int32_t length) : length_(length) {
    if (length < 2 || (length & (length - 1)) != 0) throw std::bad_alloc();
    input_ = static_cast<double*>(fftw_malloc(sizeof(double) * length));
    output_ = static_cast<double*>(fftw_malloc(sizeof(fftw_complex) * binCount()));
    if (input_ && output_) {
        for (int32_t i = 0; i < length; ++i) input_[i] = 0.0;
        // FFTW_ESTIMATE: planning is quick and the plan (hence every result
        // bit) is the same on every run; MEASURE would time candidate
        // plans at set-up, slow and different from run to run.
        std::lock_guard<std::mutex> hold(plannerMutex());
        plan_ = fftw_plan_dft_r2c_1d(length, input_, reinterpret_cast<fftw_complex*>(output_),
                                     FFTW_ESTIMATE);
        if (plan_) ++gLivePlans;
    }
    if (!plan_) {
        fftw_free(input_);
        fftw_free(output_);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft() {
    {
        std::lock_guard<std::mutex> hold(plannerMutex());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
        --gLivePlans;
    }
    fftw_free(input_);
    fftw_free(output_);
}

void releasePlannerState() {
    std::lock_guard<std::mutex> hold(plannerMutex());
    if (gLivePlans == 0) fftw_cleanup();
}

size_t RealFft::workSize() const { return sizeof(fftw_complex) * binCount(); }

void RealFft::execute() { fftw_execute(static_cast<fftw_plan>(plan_)); }

void RealFft::forwardPacked(double* data) {
    std::memcpy(input_, data, sizeof(double) * length_);
    execute();
    const int32_t half = length_ / 2;
    data[0] = output_[0];
    for (int32_t k = 1; k < half; ++k) {
        data[2 * k - 1] = output_[2 * k];
        data[2 * k] = output_[2 * k + 1];
    }
    data[length_ - 1] = output_[2 * half];
}

}  // namespace tamrisk::dsp
