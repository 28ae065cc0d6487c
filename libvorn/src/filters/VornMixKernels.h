#pragma once
// Element-wise mixing loops of the renderer's busiest paths. Where the
// processor has AVX2 (KernelForm) they run eight frames a step, elsewhere
// four: element by element the same arithmetic (x * g + y, no fused
// multiply-add), so the same results. Real-time safe.

#include "filters/VornKernelForm.h"

#include <cstdint>
#include <cstring>

namespace Vorn {
namespace MixKernels {

#if VORN_AVX2_KERNELS
// The eight-frame steps: each returns how many frames it did (a multiple of 8).
unsigned long scaleEight(float* dst, float const* src, float g, unsigned long n);
unsigned long addAndClearEight(float* dst, float* src, unsigned long n);
unsigned long addEight(float* dst, float const* src, unsigned long n);
unsigned long scaledSumEight(float* dst, float const* x, float g, float const* y, unsigned long n);
unsigned long accumulateScaledEight(float* dst, float const* const* srcs, float const* gains, unsigned int count,
                                    unsigned long n);
bool accumulateScaledRunsEight(float* const* dsts, unsigned char const* outputs, unsigned char const* counts,
                               unsigned int numOutputs, float const* const* srcs, unsigned char const* inputs,
                               float const* gains, unsigned long n);
unsigned long pairAndSendEight(float* e0, float* e1, float* const* taps, float const* gains, unsigned int numTaps,
                               float* const* sends, float send, float* const* diffuse, float const* diffuseGains,
                               unsigned long n);
bool allFiniteEight(float const* x, unsigned long n);
bool allChannelsFiniteEight(float const* const* xs, short const* active, unsigned int count, unsigned long n);
#endif

typedef float Lanes __attribute__((vector_size(16)));

// dst = src * g + dst.
inline void AddScaled(float* dst, float const* src, float g, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = scaledSumEight(dst, src, g, dst, n);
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

// AddScaled(dst, srcs[m], gains[m], n) for m = 0 .. count - 1, in one pass
// over dst: the same sums. No source may be dst.
inline void AccumulateScaled(float* dst, float const* const* srcs, float const* gains, unsigned int count,
                             unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = accumulateScaledEight(dst, srcs, gains, count, n);
#endif
    for (; k + 4 <= n; k += 4) {
        Lanes y;
        std::memcpy(&y, dst + k, sizeof y);
        for (unsigned int m = 0; m < count; ++m) {
            Lanes x;
            std::memcpy(&x, srcs[m] + k, sizeof x);
            Lanes const gain = {gains[m], gains[m], gains[m], gains[m]};
            y = x * gain + y;
        }
        std::memcpy(dst + k, &y, sizeof y);
    }
    for (; k < n; ++k) {
        float y = dst[k];
        for (unsigned int m = 0; m < count; ++m)
            y = srcs[m][k] * gains[m] + y;
        dst[k] = y;
    }
}

// AccumulateScaled into several outputs in turn, each with a run of the
// shares: output t is dsts[outputs[t]], and its counts[t] (at most 8) shares
// are the next ones of srcs[inputs[m]] times gains[m]. The same sums, output
// by output. No source may be an output.
inline void AccumulateScaledRuns(float* const* dsts, unsigned char const* outputs, unsigned char const* counts,
                                 unsigned int numOutputs, float const* const* srcs, unsigned char const* inputs,
                                 float const* gains, unsigned long n)
{
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2 &&
        accumulateScaledRunsEight(dsts, outputs, counts, numOutputs, srcs, inputs, gains, n))
        return;
#endif
    unsigned int m = 0;
    for (unsigned int t = 0; t < numOutputs; ++t) {
        float const* xs[8];
        unsigned int const c = counts[t];
        for (unsigned int i = 0; i < c; ++i)
            xs[i] = srcs[inputs[m + i]];
        AccumulateScaled(dsts[outputs[t]], xs, gains + m, c, n);
        m += c;
    }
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

// dst = x * g + y; dst may be x or y.
inline void ScaledSum(float* dst, float const* x, float g, float const* y, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = scaledSumEight(dst, x, g, y, n);
#endif
    for (; k < n; ++k)
        dst[k] = x[k] * g + y[k];
}

// dst = dst + src.
inline void Add(float* dst, float const* src, unsigned long n)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = addEight(dst, src, n);
#endif
    for (; k < n; ++k)
        dst[k] = dst[k] + src[k];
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

// Two sums of numTaps (at least 2) taps and each tap's send, in one pass
// over the taps: e0 = taps[0] * gains[0], e1 = taps[1] * gains[1], then
// tap i added into e(i mod 2) with gains[i], in tap order; and sends[i] =
// taps[i] * send + sends[i]; with diffuse, also diffuse[i] = taps[i] *
// diffuseGains[i] + diffuse[i]. Element by element the arithmetic of Scale
// and AddScaled done one after the other.
inline void PairAndSend(float* e0, float* e1, float* const* taps, float const* gains, unsigned int numTaps,
                        float* const* sends, float send, unsigned long n, float* const* diffuse = nullptr,
                        float const* diffuseGains = nullptr)
{
    unsigned long k = 0;
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        k = pairAndSendEight(e0, e1, taps, gains, numTaps, sends, send, diffuse, diffuseGains, n);
#endif
    if (k == n)
        return;
    Scale(e0 + k, taps[0] + k, gains[0], n - k);
    Scale(e1 + k, taps[1] + k, gains[1], n - k);
    for (unsigned int i = 2; i < numTaps; ++i)
        AddScaled(i % 2 ? e1 + k : e0 + k, taps[i] + k, gains[i], n - k);
    for (unsigned int i = 0; i < numTaps; ++i)
        AddScaled(sends[i] + k, taps[i] + k, send, n - k);
    for (unsigned int i = 0; diffuse != nullptr && i < numTaps; ++i)
        AddScaled(diffuse[i] + k, taps[i] + k, diffuseGains[i], n - k);
}

// No sample of x[0 .. n) is a NaN or an infinity (all exponent bits set).
// Decided on the bits, so that neither fast-math nor the vectoriser changes it.
inline bool AllFinite(float const* x, unsigned long n)
{
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        return allFiniteEight(x, n);
#endif
    uint32_t acc = 0;
    for (unsigned long i = 0; i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, x + i, sizeof u);
        acc |= (u & 0x7f800000u) + 0x00800000u;
    }
    return (acc & 0x80000000u) == 0;
}

// AllFinite for each of count channels whose flag is set (every channel
// where active is null), in one pass.
inline bool AllFinite(float const* const* xs, short const* active, unsigned int count, unsigned long n)
{
#if VORN_AVX2_KERNELS
    if (KernelForm::Current() == KernelForm::Avx2)
        return allChannelsFiniteEight(xs, active, count, n);
#endif
    for (unsigned int m = 0; m < count; ++m)
        if ((active == nullptr || active[m] != 0) && !AllFinite(xs[m], n))
            return false;
    return true;
}

}  // namespace MixKernels
}  // namespace Vorn
