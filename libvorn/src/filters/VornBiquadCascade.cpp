#include "filters/VornBiquadCascade.h"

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
