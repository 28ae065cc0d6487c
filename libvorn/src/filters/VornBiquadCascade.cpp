#include "filters/VornBiquadCascade.h"

#include "accelerate/FloatingPointMode.h"
#include "filters/VornKernelForm.h"

#include <algorithm>

#if VORN_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Vorn {

BiquadCascade::BiquadCascade(unsigned int stages) : numStages(stages), gain(1.0f)
{
    order = 2 * stages;
    taps.assign(4 * stages, 0.0f);
    state.assign(4 * stages, 0.0f);
}

#if VORN_AVX2_KERNELS
namespace {

// Up to eight stages of one cascade, one stage per lane, pipelined: at step m
// lane k runs sample m - k, its input the output lane k - 1 made one step
// before. Each lane makes the scalar loop's operations in its order, so the
// output is the same to the bit; what changes is that the stages' recursions
// overlap instead of following each other sample by sample.
__attribute__((target("avx2"))) void runPipelined(float* state, float const* taps, unsigned int stages, float g,
                                                  float* out, float const* in, unsigned long n)
{
    alignas(32) float lanes[6][8] = {};  // t0..t3, then unused
    alignas(32) float st[4][8] = {};
    for (unsigned int k = 0; k < stages; ++k)
        for (int v = 0; v < 4; ++v) {
            lanes[v][k] = taps[4 * k + v];
            st[v][k] = state[4 * k + v];
        }
    __m256 const t0 = _mm256_load_ps(lanes[0]), t1 = _mm256_load_ps(lanes[1]);
    __m256 const t2 = _mm256_load_ps(lanes[2]), t3 = _mm256_load_ps(lanes[3]);
    __m256 x1 = _mm256_load_ps(st[0]), x2 = _mm256_load_ps(st[1]);
    __m256 y1 = _mm256_load_ps(st[2]), y2 = _mm256_load_ps(st[3]);
    __m256i const up = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    __m256i const laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    long const last = static_cast<long>(stages) - 1;
    long const steps = static_cast<long>(n) + last;
    __m256 x = _mm256_setzero_ps();
    alignas(32) float y[8];
    for (long m = 0; m < steps; ++m) {
        float const first = m < static_cast<long>(n) ? in[m] * g : 0.0f;
        x = _mm256_blend_ps(x, _mm256_set1_ps(first), 1);
        __m256 const r = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t1, x2), _mm256_mul_ps(t0, x1)),
                                        _mm256_mul_ps(t2, y1)),
                          _mm256_mul_ps(t3, y2)),
            x);
        if (m >= last && m < static_cast<long>(n)) {
            // Every stage on a sample of the block.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = r;
        } else {
            // Filling or draining: only lanes k with 0 <= m - k < n run.
            __m256i const lo = _mm256_set1_epi32(static_cast<int>(m - static_cast<long>(n)));
            __m256i const hi = _mm256_set1_epi32(static_cast<int>(m + 1));
            __m256 const on = _mm256_castsi256_ps(
                _mm256_and_si256(_mm256_cmpgt_epi32(laneIndex, lo), _mm256_cmpgt_epi32(hi, laneIndex)));
            x2 = _mm256_blendv_ps(x2, x1, on);
            x1 = _mm256_blendv_ps(x1, x, on);
            y2 = _mm256_blendv_ps(y2, y1, on);
            y1 = _mm256_blendv_ps(y1, r, on);
        }
        if (m >= last) {
            _mm256_store_ps(y, r);
            out[m - last] = y[last];
        }
        x = _mm256_permutevar8x32_ps(r, up);
    }
    _mm256_store_ps(st[0], x1);
    _mm256_store_ps(st[1], x2);
    _mm256_store_ps(st[2], y1);
    _mm256_store_ps(st[3], y2);
    for (unsigned int k = 0; k < stages; ++k)
        for (int v = 0; v < 4; ++v)
            state[4 * k + v] = st[v][k];
}

}  // namespace
#endif

void BiquadCascade::Process(float* out, float* in, unsigned long n)
{
    accelerate::EnableFlushToZero();
    unsigned int const stages = numStages;
    float const g = gain;
    float* const st = state.data();
    float const* const c = taps.data();
#if VORN_AVX2_KERNELS
    if (stages >= 2 && KernelForm::Current() == KernelForm::Avx2) {
        // Eight stages at a time; the gain goes with the first eight.
        for (unsigned int first = 0; first < stages; first += 8) {
            unsigned int const count = std::min(8u, stages - first);
            runPipelined(st + 4 * first, c + 4 * first, count, first == 0 ? g : 1.0f, out, first == 0 ? in : out, n);
        }
        return;
    }
#endif
    for (unsigned long i = 0; i < n; ++i) {
        float x = in[i] * g;
        for (unsigned int k = 0; k < stages; ++k) {
            float* s = st + 4 * k;
            float const* t = c + 4 * k;
            float const y = t[1] * s[1] + t[0] * s[0] + t[2] * s[2] + t[3] * s[3] + x;
            s[3] = s[2];
            s[2] = y;
            s[1] = s[0];
            s[0] = x;
            x = y;
        }
        out[i] = x;
    }
}

void BiquadCascade::SetCoefficients(float* c)
{
    gain = c[0];
    for (unsigned int k = 0; k < numStages; ++k) {
        taps[4 * k] = c[1 + 4 * k];
        taps[4 * k + 1] = c[2 + 4 * k];
        taps[4 * k + 2] = -c[3 + 4 * k];
        taps[4 * k + 3] = -c[4 + 4 * k];
    }
}

void BiquadCascade::SetState(tarnodsp::Filter const&)
{
    Clear();
}

void BiquadCascade::SetNumStages(unsigned int n)
{
    numStages = n;
    order = 2 * n;
    taps.resize(4 * n, 0.0f);
    state.resize(4 * n, 0.0f);
}

void BiquadCascade::SetOrder(unsigned int newOrder)
{
    SetNumStages(newOrder / 2);
}

void BiquadCascade::ClearTaps()
{
    std::fill(taps.begin(), taps.end(), 0.0f);
}

void BiquadCascade::Clear()
{
    std::fill(state.begin(), state.end(), 0.0f);
}

bool BiquadCascade::IsStable() const
{
    for (unsigned int k = 0; k < numStages; ++k) {
        std::vector<float> const p = {1.0f, -taps[4 * k + 2], -taps[4 * k + 3]};
        if (!DurbinStepDownRecursion(p))
            return false;
    }
    return true;
}

bool BiquadCascade::IsMinimumPhase() const
{
    for (unsigned int k = 0; k < numStages; ++k) {
        std::vector<float> const p = {1.0f, taps[4 * k], taps[4 * k + 1]};
        if (!DurbinStepDownRecursion(p))
            return false;
    }
    return true;
}

void BiquadCascade::GetCoefficients(std::vector<float>& v) const
{
    v[0] = gain;
    std::copy(taps.begin(), taps.end(), v.begin() + 1);
}

FadedBiquadCascade::FadedBiquadCascade(unsigned int stages) : numStages(stages)
{
    SetNumStages(stages);
}

void FadedBiquadCascade::SetNumStages(unsigned int n)
{
    numStages = n;
    firstFilter.SetNumStages(n);
    secondFilter.SetNumStages(n);
    pendingCoefficients.resize(4 * n + 1, 0.0f);
}

void InvertBiquadsCascades(float* c, unsigned int count)
{
    if (count == 0)
        return;
    std::vector<float> scratch(count, 0.0f);
    scratch[0] = c[0] != 0.0f ? 1.0f / c[0] : 0.0f;
    unsigned int const stages = (count - 1) / 4;
    for (unsigned int k = 0; k < stages; ++k) {
        scratch[1 + 4 * k] = c[3 + 4 * k];
        scratch[2 + 4 * k] = c[4 + 4 * k];
        scratch[3 + 4 * k] = c[1 + 4 * k];
        scratch[4 + 4 * k] = c[2 + 4 * k];
    }
    std::copy(scratch.begin(), scratch.end(), c);
}

}  // namespace Vorn
