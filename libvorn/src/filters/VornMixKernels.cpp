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
#endif

}  // namespace MixKernels
}  // namespace Vorn
