#include "filters/VornMixKernels.h"

#include <cstring>

#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Vorn {
namespace MixKernels {

#if VORN_AVX2_KERNELS
namespace {
typedef float WideLanes __attribute__((vector_size(32)));
}

__attribute__((target("avx2"))) unsigned long addScaledEight(float* dst, float const* src, float g, unsigned long n)
{
    WideLanes const gain = {g, g, g, g, g, g, g, g};
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes x, y;
        std::memcpy(&x, src + k, sizeof x);
        std::memcpy(&y, dst + k, sizeof y);
        y = x * gain + y;
        std::memcpy(dst + k, &y, sizeof y);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long scaleEight(float* dst, float const* src, float g, unsigned long n)
{
    WideLanes const gain = {g, g, g, g, g, g, g, g};
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes x;
        std::memcpy(&x, src + k, sizeof x);
        x = x * gain;
        std::memcpy(dst + k, &x, sizeof x);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long addAndClearEight(float* dst, float* src, unsigned long n)
{
    WideLanes const zero = {};
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes x, y;
        std::memcpy(&x, src + k, sizeof x);
        std::memcpy(&y, dst + k, sizeof y);
        y = y + x;
        std::memcpy(dst + k, &y, sizeof y);
        std::memcpy(src + k, &zero, sizeof zero);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long scaledSumEight(float* dst, float const* x, float g, float const* y,
                                                             unsigned long n)
{
    WideLanes const gain = {g, g, g, g, g, g, g, g};
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes a, b;
        std::memcpy(&a, x + k, sizeof a);
        std::memcpy(&b, y + k, sizeof b);
        a = a * gain + b;
        std::memcpy(dst + k, &a, sizeof a);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long addEight(float* dst, float const* src, unsigned long n)
{
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes x, y;
        std::memcpy(&x, src + k, sizeof x);
        std::memcpy(&y, dst + k, sizeof y);
        y = y + x;
        std::memcpy(dst + k, &y, sizeof y);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long accumulateScaledEight(float* dst, float const* const* srcs,
                                                                    float const* gains, unsigned int count,
                                                                    unsigned long n)
{
    // Thirty-two frames per pass, then eight: each source's pointer and gain
    // are loaded once for four vectors. Per element the same operations in
    // the same order.
    unsigned long k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256 y0 = _mm256_loadu_ps(dst + k), y1 = _mm256_loadu_ps(dst + k + 8);
        __m256 y2 = _mm256_loadu_ps(dst + k + 16), y3 = _mm256_loadu_ps(dst + k + 24);
        for (unsigned int m = 0; m < count; ++m) {
            float const* const x = srcs[m] + k;
            __m256 const g = _mm256_set1_ps(gains[m]);
            y0 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x), g), y0);
            y1 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 8), g), y1);
            y2 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 16), g), y2);
            y3 = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 24), g), y3);
        }
        _mm256_storeu_ps(dst + k, y0);
        _mm256_storeu_ps(dst + k + 8, y1);
        _mm256_storeu_ps(dst + k + 16, y2);
        _mm256_storeu_ps(dst + k + 24, y3);
    }
    for (; k + 8 <= n; k += 8) {
        __m256 y = _mm256_loadu_ps(dst + k);
        for (unsigned int m = 0; m < count; ++m)
            y = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(srcs[m] + k), _mm256_set1_ps(gains[m])), y);
        _mm256_storeu_ps(dst + k, y);
    }
    return k;
}

// One tap of pairAndSendEight over V vectors of frames from k: its share
// into the sum u (the first two taps start the sums), then its send.
template <unsigned int V>
__attribute__((target("avx2"), always_inline)) inline void pairAndSendTap(float const* x, float* y, float gain,
                                                                          __m256 s, bool first, __m256* u)
{
    __m256 const g = _mm256_set1_ps(gain);
    __m256 v[V];
    for (unsigned int j = 0; j < V; ++j) {
        v[j] = _mm256_loadu_ps(x + 8 * j);
        u[j] = first ? _mm256_mul_ps(v[j], g) : _mm256_add_ps(_mm256_mul_ps(v[j], g), u[j]);
    }
    for (unsigned int j = 0; j < V; ++j)
        _mm256_storeu_ps(y + 8 * j, _mm256_add_ps(_mm256_mul_ps(v[j], s), _mm256_loadu_ps(y + 8 * j)));
}

template <unsigned int V>
__attribute__((target("avx2"), always_inline)) inline unsigned long
pairAndSendPasses(float* e0, float* e1, float* const* taps, float const* gains, unsigned int numTaps,
                  float* const* sends, __m256 s, unsigned long k, unsigned long n)
{
    for (; k + 8 * V <= n; k += 8 * V) {
        __m256 a[V] = {}, b[V] = {};
        unsigned int i = 0;
        for (; i + 2 <= numTaps; i += 2) {
            pairAndSendTap<V>(taps[i] + k, sends[i] + k, gains[i], s, i == 0, a);
            pairAndSendTap<V>(taps[i + 1] + k, sends[i + 1] + k, gains[i + 1], s, i == 0, b);
        }
        if (i < numTaps)
            pairAndSendTap<V>(taps[i] + k, sends[i] + k, gains[i], s, false, a);
        for (unsigned int j = 0; j < V; ++j) {
            _mm256_storeu_ps(e0 + k + 8 * j, a[j]);
            _mm256_storeu_ps(e1 + k + 8 * j, b[j]);
        }
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long pairAndSendEight(float* e0, float* e1, float* const* taps,
                                                               float const* gains, unsigned int numTaps,
                                                               float* const* sends, float send, unsigned long n)
{
    // Thirty-two frames per pass over the taps, then eight: each tap's
    // pointers and gain are loaded once for four vectors, and both sums stay
    // in registers (taps are taken two at a time; an array indexed by i % 2
    // went through memory, each add waiting on the last store). Per element
    // the same operations in the same order; each send is written after its
    // tap is read.
    __m256 const s = _mm256_set1_ps(send);
    unsigned long const k = pairAndSendPasses<4>(e0, e1, taps, gains, numTaps, sends, s, 0, n);
    return pairAndSendPasses<1>(e0, e1, taps, gains, numTaps, sends, s, k, n);
}

#endif

}  // namespace MixKernels
}  // namespace Vorn
