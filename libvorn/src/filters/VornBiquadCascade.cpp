#include "filters/VornBiquadCascade.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "accelerate/FloatingPointMode.h"

#include <algorithm>

namespace Vorn {

BiquadCascade::BiquadCascade(unsigned int stages) : numStages(stages), gain(1.0f)
{
    order = 2 * stages;
    taps.assign(4 * stages, 0.0f);
    state.assign(4 * stages, 0.0f);
}

void BiquadCascade::Process(float* out, float* in, unsigned long n)
{
    accelerate::EnableFlushToZero();
    unsigned int const stages = numStages;
    float const g = gain;
    float* const st = state.data();
    float const* const c = taps.data();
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

#if defined(__SSE2__)
void BiquadCascade::ProcessFour(BiquadCascade* const* cascades, float* const* outputs, float const* const* inputs,
                                unsigned long n)
{
    accelerate::EnableFlushToZero();
    unsigned int const stages = cascades[0]->numStages;
    constexpr unsigned int MaxStages = 32;
    if (stages > MaxStages) {
        for (unsigned int l = 0; l < 4; ++l)
            cascades[l]->Process(outputs[l], const_cast<float*>(inputs[l]), n);
        return;
    }
    // Lane l of every register is cascade l.
    __m128 t[MaxStages][4];
    __m128 st[MaxStages][4];
    for (unsigned int k = 0; k < stages; ++k)
        for (unsigned int j = 0; j < 4; ++j) {
            t[k][j] = _mm_setr_ps(cascades[0]->taps[4 * k + j], cascades[1]->taps[4 * k + j],
                                  cascades[2]->taps[4 * k + j], cascades[3]->taps[4 * k + j]);
            st[k][j] = _mm_setr_ps(cascades[0]->state[4 * k + j], cascades[1]->state[4 * k + j],
                                   cascades[2]->state[4 * k + j], cascades[3]->state[4 * k + j]);
        }
    __m128 const g = _mm_setr_ps(cascades[0]->gain, cascades[1]->gain, cascades[2]->gain, cascades[3]->gain);
    // The scalar loop's operations in its order: y = t1 s1 + t0 s0 + t2 s2 + t3 s3 + x.
    auto step = [&](__m128 x) {
        x = _mm_mul_ps(x, g);
        for (unsigned int k = 0; k < stages; ++k) {
            __m128* s = st[k];
            __m128 const* c = t[k];
            __m128 y = _mm_add_ps(_mm_mul_ps(c[1], s[1]), _mm_mul_ps(c[0], s[0]));
            y = _mm_add_ps(y, _mm_mul_ps(c[2], s[2]));
            y = _mm_add_ps(y, _mm_mul_ps(c[3], s[3]));
            y = _mm_add_ps(y, x);
            s[3] = s[2];
            s[2] = y;
            s[1] = s[0];
            s[0] = x;
            x = y;
        }
        return x;
    };
    unsigned long i = 0;
    // Four frames of the four lanes at a time, transposed in and out.
    for (; i + 4 <= n; i += 4) {
        __m128 r0 = _mm_loadu_ps(inputs[0] + i), r1 = _mm_loadu_ps(inputs[1] + i);
        __m128 r2 = _mm_loadu_ps(inputs[2] + i), r3 = _mm_loadu_ps(inputs[3] + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        r0 = step(r0);
        r1 = step(r1);
        r2 = step(r2);
        r3 = step(r3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(outputs[0] + i, r0);
        _mm_storeu_ps(outputs[1] + i, r1);
        _mm_storeu_ps(outputs[2] + i, r2);
        _mm_storeu_ps(outputs[3] + i, r3);
    }
    for (; i < n; ++i) {
        alignas(16) float y[4];
        _mm_store_ps(y, step(_mm_setr_ps(inputs[0][i], inputs[1][i], inputs[2][i], inputs[3][i])));
        for (unsigned int l = 0; l < 4; ++l)
            outputs[l][i] = y[l];
    }
    for (unsigned int k = 0; k < stages; ++k)
        for (unsigned int j = 0; j < 4; ++j) {
            alignas(16) float v[4];
            _mm_store_ps(v, st[k][j]);
            for (unsigned int l = 0; l < 4; ++l)
                cascades[l]->state[4 * k + j] = v[l];
        }
}
#else
void BiquadCascade::ProcessFour(BiquadCascade* const* cascades, float* const* outputs, float const* const* inputs,
                                unsigned long n)
{
    for (unsigned int l = 0; l < 4; ++l)
        cascades[l]->Process(outputs[l], const_cast<float*>(inputs[l]), n);
}
#endif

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
