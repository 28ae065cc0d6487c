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
    for (; k + 8 <= n; k += 8) {
        WideLanes sum[2];
        for (unsigned int i = 0; i < numTaps; ++i) {
            WideLanes x, y;
            std::memcpy(&x, taps[i] + k, sizeof x);
            float const g = gains[i];
            WideLanes const gain = {g, g, g, g, g, g, g, g};
            sum[i % 2] = i < 2 ? x * gain : x * gain + sum[i % 2];
            std::memcpy(&y, sends[i] + k, sizeof y);
            y = x * s + y;
            std::memcpy(sends[i] + k, &y, sizeof y);
        }
        std::memcpy(e0 + k, &sum[0], sizeof sum[0]);
        std::memcpy(e1 + k, &sum[1], sizeof sum[1]);
    }
    return k;
}
#endif

}  // namespace MixKernels
}  // namespace Vorn
