// The signal-processing kit: vector operations on doubles and a real FFT.
//
// Everything here is free of host and UI types. The vector operations
// allocate nothing; RealFft allocates and plans once, in its constructor.
#pragma once

#include <cstdint>
#include <cstring>

namespace tamrisk::dsp {

// Instruction sets the per-frame passes are built for. Sse2 is the baseline
// of both targets (x86-64, and i686 built with -msse2); Avx2Fma needs a
// processor, and an operating system that saves the 256-bit registers.
enum class Isa : int32_t { Sse2 = 0, Avx2Fma = 1 };

const char* isaName(Isa isa);  // "SSE2", "AVX2+FMA"

// True when this processor and operating system run AVX2 and FMA code
// (CPUID and XGETBV). Asked of the processor on the first call; later
// calls read the stored answer.
bool cpuHasAvx2Fma();

// The widest set the passes of an object made now should use: Avx2Fma
// where the processor has it, Sse2 otherwise, never above the ceiling of
// limitIsa. Called where such objects are built, never on the audio
// thread.
Isa preferredIsa();

// For benchmarks and tests: caps preferredIsa for objects made from now
// on (Isa::Avx2Fma lifts the cap). Objects already built keep their set.
void limitIsa(Isa ceiling);

// Status codes of log10Vector.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusZeroArgument = 18;
constexpr int32_t kStatusNegativeArgument = 19;
constexpr int32_t kStatusBadLength = -6;

// v[i] *= value, i = 0 ... n - 1. Nothing for n < 1.
void multiplyConst(double value, double* v, int32_t n);
// v[i] *= 0.54 - 0.46 cos(2 pi i / (n - 1)): the symmetric Hamming window.
// Nothing for n < 2 (the window is undefined there).
void hammingWindow(double* v, int32_t n);
// The Hamming coefficients themselves, into w[0 ... n - 1].
void hammingCoefficients(double* w, int32_t n);
// Every element below level becomes level. A NaN is left as it is.
void thresholdBelow(double* v, int32_t n, double level);
void fill(double value, double* v, int32_t n);
// Smallest and largest element (NaNs are skipped unless all are NaN).
// Nothing is written for n < 1.
void minMax(const double* v, int32_t n, double* minimum, double* maximum);

// dst[i] = log10(src[i]); src and dst may be the same array.
// Returns kStatusOk, or for the first element that is zero (result -inf)
// kStatusZeroArgument and for the first negative one (result NaN)
// kStatusNegativeArgument; every element is computed either way.
// kStatusBadLength and nothing written for n < 1.
int32_t log10Vector(const double* src, double* dst, int32_t n);

// Natural logarithm of a positive, normal, finite x (anything else gives a
// meaningless but finite or NaN result: screen such input first).
// Exponent split and the classic minimax polynomial for log(1 + f) on
// [sqrt(2)/2 - 1, sqrt(2) - 1]: below one ulp of error, no branches, no
// tables, so a loop around it vectorises. Inline for that reason.
inline double logPositive(double x) {
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kLg1 = 6.666666666666735130e-01;
    constexpr double kLg2 = 3.999999999940941908e-01;
    constexpr double kLg3 = 2.857142874366239149e-01;
    constexpr double kLg4 = 2.222219843214978396e-01;
    constexpr double kLg5 = 1.818357216161805012e-01;
    constexpr double kLg6 = 1.531383769920937332e-01;
    constexpr double kLg7 = 1.479819860511658591e-01;

    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Bias the exponent so that mantissas from sqrt(2)/2 up land in the
    // next binade: x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)).
    bits += uint64_t{0x3ff00000 - 0x3fe6a09e} << 32;
    // k as a double without an int64 -> double conversion (which SSE2 has
    // no vector form of): plant the exponent field into the mantissa of
    // 2^52 and subtract.
    const uint64_t kBits = (bits >> 52) | 0x4330000000000000ull;
    double k;
    std::memcpy(&k, &kBits, sizeof k);
    k -= 4503599627370496.0 + 1023.0;
    const uint64_t mBits = (bits & 0x000fffffffffffffull) + (uint64_t{0x3fe6a09e} << 32);
    double m;
    std::memcpy(&m, &mBits, sizeof m);

    const double f = m - 1.0;
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const double r = t2 + t1;
    return k * kLn2Hi - ((hfsq - (s * (hfsq + r) + k * kLn2Lo)) - f);
}

// log10 for a positive, normal, finite x; the same caveats as logPositive.
inline double log10Positive(double x) {
    constexpr double kInvLn10 = 0.43429448190325182765;
    return logPositive(x) * kInvLn10;
}

// A forward real FFT of one length, planned once at construction.
//
// The caller writes the frame into input() and calls execute(); the
// unscaled DFT X_k = sum x[n] e^(-2 pi i k n / N), k = 0 ... N/2, is then in
// output() as interleaved (re, im) pairs. execute() may run on any thread,
// also concurrently with other RealFft objects being built or destroyed:
// only planning and plan destruction go through a process-wide lock.
// Frees what FFTW's planner keeps between plans (its tables and the plans
// it remembers) once no plan of ours is left; nothing otherwise. For the
// library's unload: a host that loads and frees the library again and
// again would grow by that state each time.
void releasePlannerState();

class RealFft {
public:
    // length: a power of two >= 2. Throws std::bad_alloc when the buffers
    // or the plan cannot be made; nothing is left behind then.
    explicit RealFft(int32_t length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int32_t length() const { return length_; }
    int32_t binCount() const { return length_ / 2 + 1; }
    double* input() { return input_; }
    const double* output() const { return output_; }
    // Bytes of the transform's own work memory (the output buffer).
    size_t workSize() const;

    void execute();

    // In-place transform of data (length doubles) into the packed layout:
    // data[0] = Re 0; data[2k - 1], data[2k] = Re k, Im k for
    // 1 <= k < N/2; data[N - 1] = Re N/2. Uses input() and output().
    void forwardPacked(double* data);

private:
    int32_t length_ = 0;
    double* input_ = nullptr;   // length doubles, FFTW-aligned
    double* output_ = nullptr;  // 2 * binCount doubles, FFTW-aligned
    void* plan_ = nullptr;      // fftw_plan
};

}  // namespace tamrisk::dsp
