#pragma once
// Element-wise mixing loops of the renderer's busiest paths. Where the
// processor has AVX2 (KernelForm) they run eight frames a step, elsewhere
// four: element by element the same arithmetic (x * g + y, no fused
// multiply-add), so the same results. Real-time safe.

#include "filters/VornKernelForm.h"

#include <cstring>

namespace Vorn {
namespace MixKernels {

#if VORN_AVX2_KERNELS
// The eight-frame steps: each returns how many frames it did (a multiple of 8).
unsigned long addScaledEight(float* dst, float const* src, float g, unsigned long n);
unsigned long scaleEight(float* dst, float const* src, float g, unsigned long n);
unsigned long addAndClearEight(float* dst, float* src, unsigned long n);
#endif

typedef float Lanes __attribute__((vector_size(16)));

// dst = src * g + dst.
inline void AddScaled(float* dst, float const* src, float g, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = addScaledEight(dst, src, g, n);
#endif
    Lanes const gain = {g, g, g, g};
    for (; k + 4 <= n; k += 4) {
        Lanes x, y;
        std::memcpy(&x, src + k, sizeof x);
        std::memcpy(&y, dst + k, sizeof y);
        y = x * gain + y;
        std::memcpy(dst + k, &y, sizeof y);
    }
    for (; k < n; ++k)
        dst[k] = src[k] * g + dst[k];
}

// dst = src * g; dst may be src.
inline void Scale(float* dst, float const* src, float g, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = scaleEight(dst, src, g, n);
#endif
    Lanes const gain = {g, g, g, g};
    for (; k + 4 <= n; k += 4) {
        Lanes x;
        std::memcpy(&x, src + k, sizeof x);
        x = x * gain;
        std::memcpy(dst + k, &x, sizeof x);
    }
    for (; k < n; ++k)
        dst[k] = src[k] * g;
}

// dst += src, then src = 0; the two must not overlap.
inline void AddAndClear(float* dst, float* src, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = addAndClearEight(dst, src, n);
#endif
    for (; k < n; ++k) {
        dst[k] += src[k];
        src[k] = 0.0f;
    }
}

}  // namespace MixKernels
}  // namespace Vorn
