#include "TarnoDspFFT.h"

#include "../TarnoDspVectorUtils.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNODSP_FFT_AVX2 1
#include <immintrin.h>
#else
#define TARNODSP_FFT_AVX2 0
#endif

namespace tarnodsp {

BitReversal::BitReversal(unsigned int size_) : table(size_, 0u), size(size_)
{
    initBitReverseTable();
}

BitReversal::~BitReversal() = default;

void BitReversal::SetSize(unsigned int size_)
{
    size = size_;
    table.resize(size, 0u);
    initBitReverseTable();
}

void BitReversal::initBitReverseTable()
{
    if (table.empty())
        return;
    table[0] = 0;
    if (size <= 1)
        return;
    for (unsigned int a = 1; a < size; a *= 2) {
        for (unsigned int i = 0; i < a; ++i) {
            unsigned int const v = table[i];
            table[i] = 2 * v;
            if (i + a < size)  // guards a size that is not a power of two
                table[i + a] = 2 * v + 1;
        }
    }
}

void BitReversal::GetBitReverseTable(unsigned int* dst) const
{
    Copy(dst, table.data(), size);
}

namespace {

std::atomic<int> forcedKernels{0};  // FFT::Kernels as int

bool cpuHasAvx2()
{
#if TARNODSP_FFT_AVX2
    static bool const has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

// The passes as the transform runs them: spans (2h, h) of each radix-4 pass.
unsigned int firstRadix4Half(unsigned int n, unsigned int log2n)
{
    // h of the first radix-4 pass: N/4, or N/8 after the leading radix-2 pass.
    return (log2n % 2 == 0) ? n / 4 : n / 8;
}

// The blocked bit reversal moves tiles of 2^tileBits x 2^tileBits points.
constexpr unsigned int tileBits = 3;
constexpr unsigned int tile = 1u << tileBits;
constexpr unsigned char reverse3[tile] = {0, 4, 2, 6, 1, 5, 3, 7};

// Point (a, m, c) (top three bits a, middle bits m, low three bits c) goes to
// (rev c, rev m, rev a). The tiles of m and rev m are read whole, then each
// written into the other's place, rows of eight neighbouring points at a time.
// Points move as 64-bit words: a complex float is two floats, moved unchanged.
using Word = std::uint64_t __attribute__((may_alias));

inline void blockedBitReverse(Word* x, unsigned int log2n, std::vector<unsigned int> const& middleReversal)
{
    unsigned int const rowShift = log2n - tileBits;
    unsigned int const middles = static_cast<unsigned int>(middleReversal.size());
    std::uint64_t a[tile][tile];
    std::uint64_t b[tile][tile];
    for (unsigned int m = 0; m < middles; ++m) {
        unsigned int const rm = middleReversal[m];
        if (rm < m)
            continue;
        for (unsigned int r = 0; r < tile; ++r) {
            Word const* pa = x + ((r << rowShift) | (m << tileBits));
            Word const* pb = x + ((r << rowShift) | (rm << tileBits));
            for (unsigned int c = 0; c < tile; ++c) {
                a[reverse3[c]][reverse3[r]] = pa[c];
                b[reverse3[c]][reverse3[r]] = pb[c];
            }
        }
        for (unsigned int r = 0; r < tile; ++r) {
            Word* qa = x + ((r << rowShift) | (rm << tileBits));
            Word* qb = x + ((r << rowShift) | (m << tileBits));
            for (unsigned int s = 0; s < tile; ++s) {
                qa[s] = a[r][s];
                qb[s] = b[r][s];
            }
        }
    }
}

// Scalar complex helpers, written so that the 8-lane code can do exactly the
// same operations in the same order.
template <typename T>
inline void cmul(T& r, T& i, T wr, T wi)
{
    T const pr = r * wr - i * wi;
    T const pi = i * wr + r * wi;
    r = pr;
    i = pi;
}

// One radix-4 butterfly on the points at p[0], p[h], p[2h], p[3h] (interleaved
// re, im; h in complex points). The twiddles turn points 1, 2 and 3; the
// quarter turn is -i forward and +i inverse.
template <typename T>
inline void radix4(T* p0, T* p1, T* p2, T* p3, T const* w1, T const* w2, T const* w3, T sign, bool twiddled)
{
    T x1r = p1[0], x1i = p1[1], x2r = p2[0], x2i = p2[1], x3r = p3[0], x3i = p3[1];
    if (twiddled) {
        cmul(x1r, x1i, w1[0], sign * w1[1]);
        cmul(x2r, x2i, w2[0], sign * w2[1]);
        cmul(x3r, x3i, w3[0], sign * w3[1]);
    }
    T const a0r = p0[0] + x2r, a0i = p0[1] + x2i;
    T const a1r = p0[0] - x2r, a1i = p0[1] - x2i;
    T const b0r = x1r + x3r, b0i = x1i + x3i;
    T const b1r = x1r - x3r, b1i = x1i - x3i;
    p0[0] = a0r + b0r;
    p0[1] = a0i + b0i;
    p1[0] = a0r - b0r;
    p1[1] = a0i - b0i;
    // Forward: a1 -+ i b1 for points 2 and 3; inverse the other way round.
    if (sign > 0) {
        p2[0] = a1r + b1i;
        p2[1] = a1i - b1r;
        p3[0] = a1r - b1i;
        p3[1] = a1i + b1r;
    } else {
        p2[0] = a1r - b1i;
        p2[1] = a1i + b1r;
        p3[0] = a1r + b1i;
        p3[1] = a1i - b1r;
    }
}

}  // namespace

template <typename T>
FFT<T>::FFT(unsigned int size, T forwardStage, T forwardFinal, T inverseStage, T inverseFinal)
    : bitReversal(2),
      size_(size),
      log2Size_(checkedLog2(size)),
      forwardScale_(forwardFinal),
      inverseScale_(inverseFinal)
{
    // s^(log2 N) * t in double, rounded once.
    double fs = static_cast<double>(forwardFinal), is = static_cast<double>(inverseFinal);
    for (unsigned int k = 0; k < log2Size_; ++k) {
        fs *= static_cast<double>(forwardStage);
        is *= static_cast<double>(inverseStage);
    }
    forwardScale_ = static_cast<T>(fs);
    inverseScale_ = static_cast<T>(is);
    if (size == 1) {
        bitReversal.SetSize(1);
        return;
    }
    bitReversal.SetSize(size);
    std::vector<unsigned int> const& rev = bitReversal.GetTable();
    // The radix-2 stage of span h has one twiddle per group of 2h points,
    // e^(-i pi rev(2g) / (N/2)) for group g; two stages in one pass use, for
    // group G of 4h points, w2 = that of the span-2h stage's group G and
    // w1 = that of the span-h stage's group 2G (the group 2G+1 has w1 * -i).
    double const pi = 3.14159265358979323846;
    auto angleOf = [&](unsigned int g) { return pi * static_cast<double>(rev[2 * g]) / static_cast<double>(size / 2); };
    for (unsigned int h = firstRadix4Half(size, log2Size_); h >= 1 && 4 * h <= size; h /= 4) {
        unsigned int const groups = size / (4 * h);
        twiddleOffsets_.push_back(static_cast<unsigned int>(twiddles_.size()));
        std::size_t const base = twiddles_.size();
        twiddles_.resize(base + 6 * static_cast<std::size_t>(groups));
        T* w1 = twiddles_.data() + base;
        T* w2 = w1 + 2 * groups;
        T* w3 = w2 + 2 * groups;
        for (unsigned int g = 0; g < groups; ++g) {
            double const a1 = angleOf(2 * g), a2 = angleOf(g);
            w1[2 * g] = static_cast<T>(std::cos(a1));
            w1[2 * g + 1] = static_cast<T>(-std::sin(a1));
            w2[2 * g] = static_cast<T>(std::cos(a2));
            w2[2 * g + 1] = static_cast<T>(-std::sin(a2));
            w3[2 * g] = static_cast<T>(std::cos(a1 + a2));
            w3[2 * g + 1] = static_cast<T>(-std::sin(a1 + a2));
        }
        if (h == 1)
            break;
    }
    if (log2Size_ >= 2 * tileBits) {
        BitReversal middle(1u << (log2Size_ - 2 * tileBits));
        middleReversal_ = middle.GetTable();
    } else {
        for (unsigned int j = 0; j < size; ++j)
            if (rev[j] < j)
                swaps_.emplace_back(j, rev[j]);
    }
}

template <typename T>
bool FFT<T>::Avx2Available()
{
    return cpuHasAvx2();
}

template <typename T>
void FFT<T>::ForceKernels(Kernels kernels)
{
    forcedKernels.store(static_cast<int>(kernels), std::memory_order_relaxed);
}

template <typename T>
void FFT<T>::processScalar(T* x, bool inverse) const
{
    unsigned int const n = size_;
    T const scale = inverse ? inverseScale_ : forwardScale_;
    T const sign = inverse ? T(-1) : T(1);
    unsigned int h = firstRadix4Half(n, log2Size_);
    bool scaled = false;
    if (log2Size_ % 2 == 1) {  // leading radix-2 stage, span N/2, no twiddles
        unsigned int const half = n / 2;
        for (unsigned int k = 0; k < half; ++k) {
            T* a = x + 2 * k;
            T* b = x + 2 * (k + half);
            T const ar = a[0] * scale, ai = a[1] * scale, br = b[0] * scale, bi = b[1] * scale;
            a[0] = ar + br;
            a[1] = ai + bi;
            b[0] = ar - br;
            b[1] = ai - bi;
        }
        scaled = true;
    }
    unsigned int pass = 0;
    for (; h >= 1 && 4 * h <= n; h /= 4, ++pass) {
        unsigned int const groups = n / (4 * h);
        T const* w1 = twiddles_.data() + twiddleOffsets_[pass];
        T const* w2 = w1 + 2 * groups;
        T const* w3 = w2 + 2 * groups;
        for (unsigned int g = 0; g < groups; ++g) {
            T* p = x + 2 * (4 * h * g);
            for (unsigned int j = 0; j < h; ++j) {
                T* p0 = p + 2 * j;
                if (!scaled) {  // the first pass carries the scale
                    for (unsigned int q = 0; q < 4; ++q) {
                        p0[2 * q * h] *= scale;
                        p0[2 * q * h + 1] *= scale;
                    }
                }
                radix4(p0, p0 + 2 * h, p0 + 4 * h, p0 + 6 * h, w1 + 2 * g, w2 + 2 * g, w3 + 2 * g, sign, g != 0);
            }
        }
        scaled = true;
        if (h == 1)
            break;
    }
}

#if TARNODSP_FFT_AVX2
namespace {

// Four complex values per register, interleaved (re, im).
__attribute__((target("avx2"))) inline __m256 swapPairs(__m256 v)
{
    return _mm256_permute_ps(v, 0xB1);
}

// v * w with w's real and imaginary parts in every lane pair (wr, wi).
__attribute__((target("avx2"))) inline __m256 cmulv(__m256 v, __m256 wr, __m256 wi)
{
    return _mm256_addsub_ps(_mm256_mul_ps(v, wr), _mm256_mul_ps(swapPairs(v), wi));
}

// The butterfly of radix4() on four lanes; x1..x3 already turned.
__attribute__((target("avx2"))) inline void butterfly4(__m256& x0, __m256& x1, __m256& x2, __m256& x3, __m256 oddSign,
                                                       bool forward)
{
    __m256 const a0 = _mm256_add_ps(x0, x2);
    __m256 const a1 = _mm256_sub_ps(x0, x2);
    __m256 const b0 = _mm256_add_ps(x1, x3);
    __m256 const b1 = _mm256_sub_ps(x1, x3);
    x0 = _mm256_add_ps(a0, b0);
    x1 = _mm256_sub_ps(a0, b0);
    // sb = (b1i, b1r): addsub gives (a1r - b1i, a1i + b1r), the other sign an add
    // of (b1i, -b1r).
    __m256 const sb = swapPairs(b1);
    __m256 const plus = _mm256_addsub_ps(a1, sb);
    __m256 const minus = _mm256_add_ps(a1, _mm256_xor_ps(sb, oddSign));
    x2 = forward ? minus : plus;
    x3 = forward ? plus : minus;
}

// A radix-4 pass whose groups are at least 4 points apart (h >= 4): four
// consecutive butterflies per register, one twiddle triple per group.
__attribute__((target("avx2"))) void passWide(float* x, unsigned int n, unsigned int h, float const* w1, float const* w2,
                                              float const* w3, float scale, bool scaled, bool forward)
{
    unsigned int const groups = n / (4 * h);
    __m256 const oddSign = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
    __m256 const vscale = _mm256_set1_ps(scale);
    float const sign = forward ? 1.0f : -1.0f;
    for (unsigned int g = 0; g < groups; ++g) {
        float* p = x + 2 * (4 * h * g);
        bool const twiddled = g != 0;
        __m256 const w1r = _mm256_set1_ps(w1[2 * g]), w1i = _mm256_set1_ps(sign * w1[2 * g + 1]);
        __m256 const w2r = _mm256_set1_ps(w2[2 * g]), w2i = _mm256_set1_ps(sign * w2[2 * g + 1]);
        __m256 const w3r = _mm256_set1_ps(w3[2 * g]), w3i = _mm256_set1_ps(sign * w3[2 * g + 1]);
        for (unsigned int j = 0; j < h; j += 4) {
            float* p0 = p + 2 * j;
            __m256 x0 = _mm256_loadu_ps(p0);
            __m256 x1 = _mm256_loadu_ps(p0 + 2 * h);
            __m256 x2 = _mm256_loadu_ps(p0 + 4 * h);
            __m256 x3 = _mm256_loadu_ps(p0 + 6 * h);
            if (!scaled) {
                x0 = _mm256_mul_ps(x0, vscale);
                x1 = _mm256_mul_ps(x1, vscale);
                x2 = _mm256_mul_ps(x2, vscale);
                x3 = _mm256_mul_ps(x3, vscale);
            }
            if (twiddled) {
                x1 = cmulv(x1, w1r, w1i);
                x2 = cmulv(x2, w2r, w2i);
                x3 = cmulv(x3, w3r, w3i);
            }
            butterfly4(x0, x1, x2, x3, oddSign, forward);
            _mm256_storeu_ps(p0, x0);
            _mm256_storeu_ps(p0 + 2 * h, x1);
            _mm256_storeu_ps(p0 + 4 * h, x2);
            _mm256_storeu_ps(p0 + 6 * h, x3);
        }
    }
}

// Transposes four registers of four complex values each (64-bit elements).
__attribute__((target("avx2"))) inline void transpose4(__m256& a, __m256& b, __m256& c, __m256& d)
{
    __m256d const t0 = _mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
    __m256d const t1 = _mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
    __m256d const t2 = _mm256_unpacklo_pd(_mm256_castps_pd(c), _mm256_castps_pd(d));
    __m256d const t3 = _mm256_unpackhi_pd(_mm256_castps_pd(c), _mm256_castps_pd(d));
    a = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    b = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    c = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    d = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

// The last radix-4 pass (h = 1): groups of four neighbouring points, four
// groups at a time, transposed so that each register holds one point of four
// groups, with each group's own twiddles in its lane.
__attribute__((target("avx2"))) void passLast(float* x, unsigned int n, float const* w1, float const* w2,
                                              float const* w3, float scale, bool scaled, bool forward)
{
    unsigned int const groups = n / 4;
    __m256 const oddSign = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
    __m256 const conj = forward ? _mm256_setzero_ps() : oddSign;
    __m256 const vscale = _mm256_set1_ps(scale);
    for (unsigned int g = 0; g < groups; g += 4) {
        float* p = x + 8 * g;
        __m256 x0 = _mm256_loadu_ps(p);
        __m256 x1 = _mm256_loadu_ps(p + 8);
        __m256 x2 = _mm256_loadu_ps(p + 16);
        __m256 x3 = _mm256_loadu_ps(p + 24);
        transpose4(x0, x1, x2, x3);
        if (!scaled) {
            x0 = _mm256_mul_ps(x0, vscale);
            x1 = _mm256_mul_ps(x1, vscale);
            x2 = _mm256_mul_ps(x2, vscale);
            x3 = _mm256_mul_ps(x3, vscale);
        }
        __m256 const t1 = _mm256_xor_ps(_mm256_loadu_ps(w1 + 2 * g), conj);
        __m256 const t2 = _mm256_xor_ps(_mm256_loadu_ps(w2 + 2 * g), conj);
        __m256 const t3 = _mm256_xor_ps(_mm256_loadu_ps(w3 + 2 * g), conj);
        __m256 const y1 = cmulv(x1, _mm256_moveldup_ps(t1), _mm256_movehdup_ps(t1));
        __m256 const y2 = cmulv(x2, _mm256_moveldup_ps(t2), _mm256_movehdup_ps(t2));
        __m256 const y3 = cmulv(x3, _mm256_moveldup_ps(t3), _mm256_movehdup_ps(t3));
        // Group 0's twiddles are 1: its lane keeps the untouched points, as the
        // scalar form skips the products there.
        if (g == 0) {
            __m256 const keep0 = _mm256_castsi256_ps(_mm256_set_epi32(0, 0, 0, 0, 0, 0, -1, -1));
            x1 = _mm256_blendv_ps(y1, x1, keep0);
            x2 = _mm256_blendv_ps(y2, x2, keep0);
            x3 = _mm256_blendv_ps(y3, x3, keep0);
        } else {
            x1 = y1;
            x2 = y2;
            x3 = y3;
        }
        butterfly4(x0, x1, x2, x3, oddSign, forward);
        transpose4(x0, x1, x2, x3);
        _mm256_storeu_ps(p, x0);
        _mm256_storeu_ps(p + 8, x1);
        _mm256_storeu_ps(p + 16, x2);
        _mm256_storeu_ps(p + 24, x3);
    }
}

// blockedBitReverse() with the tiles in registers: reading the rows of a tile
// in bit-reversed order and transposing it puts each point where the
// permutation wants it, the rows then being stored in bit-reversed order.
__attribute__((target("avx2"))) inline void loadTile(__m256 (&t)[tile][2], float const* x, unsigned int rowShift,
                                                     unsigned int m)
{
    for (unsigned int r = 0; r < tile; ++r) {
        float const* p = x + 2 * ((static_cast<unsigned int>(reverse3[r]) << rowShift) | (m << tileBits));
        t[r][0] = _mm256_loadu_ps(p);
        t[r][1] = _mm256_loadu_ps(p + 8);
    }
    // 8 x 8 transpose as four 4 x 4 ones, the off-diagonal blocks exchanged.
    for (unsigned int hr = 0; hr < 2; ++hr)
        for (unsigned int hc = 0; hc < 2; ++hc)
            transpose4(t[4 * hr][hc], t[4 * hr + 1][hc], t[4 * hr + 2][hc], t[4 * hr + 3][hc]);
    for (unsigned int r = 0; r < 4; ++r)
        std::swap(t[r][1], t[r + 4][0]);
}

__attribute__((target("avx2"))) inline void storeTile(__m256 const (&t)[tile][2], float* x, unsigned int rowShift,
                                                      unsigned int m)
{
    for (unsigned int r = 0; r < tile; ++r) {
        float* p = x + 2 * ((static_cast<unsigned int>(reverse3[r]) << rowShift) | (m << tileBits));
        _mm256_storeu_ps(p, t[r][0]);
        _mm256_storeu_ps(p + 8, t[r][1]);
    }
}

__attribute__((target("avx2"))) void bitReverseAvx2(float* x, unsigned int log2n,
                                                    std::vector<unsigned int> const& middleReversal)
{
    unsigned int const rowShift = log2n - tileBits;
    unsigned int const middles = static_cast<unsigned int>(middleReversal.size());
    __m256 a[tile][2];
    __m256 b[tile][2];
    for (unsigned int m = 0; m < middles; ++m) {
        unsigned int const rm = middleReversal[m];
        if (rm < m)
            continue;
        loadTile(a, x, rowShift, m);
        if (rm == m) {
            storeTile(a, x, rowShift, m);
            continue;
        }
        loadTile(b, x, rowShift, rm);
        storeTile(a, x, rowShift, rm);
        storeTile(b, x, rowShift, m);
    }
}

// The leading radix-2 stage (odd log2 N), carrying the scale.
__attribute__((target("avx2"))) void passRadix2(float* x, unsigned int n, float scale)
{
    unsigned int const half = n / 2;
    __m256 const vscale = _mm256_set1_ps(scale);
    float* b = x + 2 * half;
    for (unsigned int k = 0; k < 2 * half; k += 8) {
        __m256 const a = _mm256_mul_ps(_mm256_loadu_ps(x + k), vscale);
        __m256 const c = _mm256_mul_ps(_mm256_loadu_ps(b + k), vscale);
        _mm256_storeu_ps(x + k, _mm256_add_ps(a, c));
        _mm256_storeu_ps(b + k, _mm256_sub_ps(a, c));
    }
}

}  // namespace
#endif

template <typename T>
void FFT<T>::processAvx2(T* x, bool inverse) const
{
#if TARNODSP_FFT_AVX2
    if constexpr (std::is_same<T, float>::value) {
        unsigned int const n = size_;
        float const scale = inverse ? inverseScale_ : forwardScale_;
        bool const forward = !inverse;
        bool scaled = false;
        if (log2Size_ % 2 == 1) {
            passRadix2(x, n, scale);
            scaled = true;
        }
        unsigned int pass = 0;
        for (unsigned int h = firstRadix4Half(n, log2Size_); h >= 1; h /= 4, ++pass) {
            unsigned int const groups = n / (4 * h);
            float const* w1 = twiddles_.data() + twiddleOffsets_[pass];
            float const* w2 = w1 + 2 * groups;
            float const* w3 = w2 + 2 * groups;
            if (h >= 4)
                passWide(x, n, h, w1, w2, w3, scale, scaled, forward);
            else
                passLast(x, n, w1, w2, w3, scale, scaled, forward);
            scaled = true;
            if (h == 1)
                break;
        }
        if (!middleReversal_.empty())
            bitReverseAvx2(x, log2Size_, middleReversal_);
        return;
    }
#endif
    processScalar(x, inverse);
}

template <typename T>
void FFT<T>::process(std::complex<T>* data, FftTransform direction) const
{
    bool const inverse = direction == Inverse;
    unsigned int const n = size_;
    T* x = reinterpret_cast<T*>(data);  // interleaved re, im

    if (n == 1) {
        T const t = inverse ? inverseScale_ : forwardScale_;
        x[0] *= t;
        x[1] *= t;
        return;
    }
    int const forced = forcedKernels.load(std::memory_order_relaxed);
    bool const avx2 = n >= 16 && cpuHasAvx2() && forced != static_cast<int>(Kernels::Scalar);
    if (avx2) {
        processAvx2(x, inverse);
    } else {
        processScalar(x, inverse);
        if (!middleReversal_.empty())
            blockedBitReverse(reinterpret_cast<Word*>(data), log2Size_, middleReversal_);
    }
    for (auto const& pair : swaps_)
        std::swap(data[pair.first], data[pair.second]);
}

template class FFT<float>;

}  // namespace tarnodsp
