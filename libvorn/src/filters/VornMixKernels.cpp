#include "filters/VornMixKernels.h"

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

__attribute__((target("avx2"))) unsigned long accumulateScaledEight(float* dst, float const* const* srcs,
                                                                    float const* gains, unsigned int count,
                                                                    unsigned long n)
{
    unsigned long k = 0;
    for (; k + 8 <= n; k += 8) {
        WideLanes y;
        std::memcpy(&y, dst + k, sizeof y);
        for (unsigned int m = 0; m < count; ++m) {
            WideLanes x;
            std::memcpy(&x, srcs[m] + k, sizeof x);
            float const g = gains[m];
            WideLanes const gain = {g, g, g, g, g, g, g, g};
            y = x * gain + y;
        }
        std::memcpy(dst + k, &y, sizeof y);
    }
    return k;
}

__attribute__((target("avx2"))) unsigned long pairAndSendEight(float* e0, float* e1, float* const* taps,
                                                               float const* gains, unsigned int numTaps,
                                                               float* const* sends, float send, unsigned long n)
{
    WideLanes const s = {send, send, send, send, send, send, send, send};
    unsigned long k = 0;
    // Taps taken two at a time so that both sums stay in registers (an
    // array indexed by i % 2 went through memory, each add waiting on the
    // last store); per element the same operations in the same order.
    auto tap = [&](unsigned int i, WideLanes* sum) {
        WideLanes x, y;
        std::memcpy(&x, taps[i] + k, sizeof x);
        float const g = gains[i];
        WideLanes const gain = {g, g, g, g, g, g, g, g};
        *sum = i < 2 ? x * gain : x * gain + *sum;
        std::memcpy(&y, sends[i] + k, sizeof y);
        y = x * s + y;
        std::memcpy(sends[i] + k, &y, sizeof y);
    };
    for (; k + 8 <= n; k += 8) {
        WideLanes sum0 = {}, sum1 = {};
        unsigned int i = 0;
        for (; i + 2 <= numTaps; i += 2) {
            tap(i, &sum0);
            tap(i + 1, &sum1);
        }
        if (i < numTaps)
            tap(i, &sum0);
        std::memcpy(e0 + k, &sum0, sizeof sum0);
        std::memcpy(e1 + k, &sum1, sizeof sum1);
    }
    return k;
}
#endif

}  // namespace MixKernels
}  // namespace Vorn
