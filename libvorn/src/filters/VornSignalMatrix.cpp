#include "filters/VornSignalMatrix.h"

#include "accelerate/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {
// Sample counts from times, truncated, never below one sample (a period of
// 0 samples would never end) and never beyond 32-bit range.
int periodLength(float samples)
{
    if (!(samples >= 1.0f))
        return 1;
    if (samples >= 2147483520.0f)
        return 2147483520;
    return static_cast<int>(samples);
}
}  // namespace

SignalMatrix::SignalMatrix(unsigned int nIn, unsigned int nOut)
    : startGains(static_cast<std::size_t>(nIn) * nOut, 0.0f), targetGains(startGains.size(), 0.0f),
      pendingGains(startGains.size(), 0.0f), rampPosition(0), rampLength(0)
{
    numInputs = nIn;
    numOutputs = nOut;
    rampLength = periodLength(0.03f * samplerate);
}

void SignalMatrix::SetGain(unsigned int input, unsigned int output, float gain)
{
    pendingGains[static_cast<std::size_t>(input) * numOutputs + output] = gain;
}

void SignalMatrix::SetGains(float gain)
{
    std::fill(pendingGains.begin(), pendingGains.end(), gain);
}

void SignalMatrix::SetGains(float* gains)
{
    std::copy(gains, gains + pendingGains.size(), pendingGains.begin());
}

void SignalMatrix::SetGains(tarnodsp::Matrix<float> const& gains)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int o = 0; o < numOutputs; ++o)
            pendingGains[static_cast<std::size_t>(i) * numOutputs + o] = gains[i][o];
}

void SignalMatrix::SetRowGains(unsigned int input, float* gains)
{
    if (input >= numInputs)
        return;
    std::copy(gains, gains + numOutputs, pendingGains.begin() + static_cast<std::size_t>(input) * numOutputs);
}

void SignalMatrix::SetColumnGains(unsigned int output, float* gains)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        pendingGains[static_cast<std::size_t>(i) * numOutputs + output] = gains[i];
}

void SignalMatrix::GetGains(tarnodsp::Matrix<float>& gains) const
{
    if (gains.GetNumRows() != numInputs || gains.GetNumColumns() != numOutputs)
        gains.Resize(numInputs, numOutputs);
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int o = 0; o < numOutputs; ++o)
            gains[i][o] = targetGains[static_cast<std::size_t>(i) * numOutputs + o];
}

void SignalMatrix::SetRampTime(float ms)
{
    rampLength = periodLength(0.001f * samplerate * ms);
}

void SignalMatrix::SetSamplerate(float newRate)
{
    float const oldRate = samplerate;
    float const position = 0.001f * newRate * (static_cast<float>(rampPosition) * 1000.0f / oldRate);
    rampPosition = position >= 0.0f && position < 2147483520.0f ? static_cast<int>(position) : 0;
    rampLength = periodLength((static_cast<float>(rampLength) * 1000.0f / oldRate) * newRate * 0.001f);
    samplerate = newRate;
}

void SignalMatrix::advancePeriodIfComplete()
{
    if (rampPosition < rampLength)
        return;
    startGains.swap(targetGains);
    std::copy(pendingGains.begin(), pendingGains.end(), targetGains.begin());
    rampPosition = 0;
}

void SignalMatrix::ProcessAdding(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    mix(outputs, inputs, numFrames, activeInputs, false);
}

void SignalMatrix::Process(float** outputs, float** inputs, unsigned long numFrames, short const*)
{
    mix(outputs, inputs, numFrames, tarnodsp::allActiveInputs, true);
}

void SignalMatrix::mix(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs,
                       bool clearing)
{
    if (numFrames == 0)
        return;
    unsigned int first = numInputs;
    if (clearing) {
        for (unsigned int i = 0; i < numInputs; ++i) {
            if (tarnodsp::IsInputActive(activeInputs, i)) {
                first = i;
                break;
            }
        }
        if (first == numInputs) {
            for (unsigned int o = 0; o < numOutputs; ++o)
                vDSP_vclr(outputs[o], 1, numFrames);
            return;
        }
    }
    // A period shortened below the position reached counts as complete.
    advancePeriodIfComplete();

    unsigned long offset = 0;
    unsigned long remaining = numFrames;
    while (remaining > 0) {
        unsigned long const count =
            std::min(static_cast<unsigned long>(rampLength - rampPosition), remaining);
        float const inverseLength = 1.0f / static_cast<float>(rampLength);
        float const p0 = static_cast<float>(rampPosition);
        float const p1 = static_cast<float>(rampPosition + static_cast<long>(count));
        for (unsigned int i = 0; i < numInputs; ++i) {
            if (!tarnodsp::IsInputActive(activeInputs, i))
                continue;
            bool const writing = clearing && i == first;
            float const* in = inputs[i] + offset;
            for (unsigned int o = 0; o < numOutputs; ++o) {
                std::size_t const index = static_cast<std::size_t>(i) * numOutputs + o;
                float const a = startGains[index];
                float const b = targetGains[index];
                float* out = outputs[o] + offset;
                if (a == b) {
                    if (writing) {
                        vDSP_vsmul(in, 1, &b, out, 1, count);
                    } else if (b != 0.0f) {
                        vDSP_vsma(in, 1, &b, out, 1, out, 1, count);
                    }
                    continue;
                }
                float const g0 = p0 * inverseLength * (b - a) + a;
                float const g1 = p1 * inverseLength * (b - a) + a;
                float const step = count > 1 ? (g1 - g0) / static_cast<float>(count - 1) : 0.0f;
                // g0 + k * step rather than a running sum: no rounding
                // drift over long periods, and the loop vectorises.
                int const pieceLength = static_cast<int>(count);  // within one period
                if (writing) {
                    for (int k = 0; k < pieceLength; ++k)
                        out[k] = (g0 + static_cast<float>(k) * step) * in[k];
                } else {
                    for (int k = 0; k < pieceLength; ++k)
                        out[k] += (g0 + static_cast<float>(k) * step) * in[k];
                }
            }
        }
        rampPosition += static_cast<int>(count);
        advancePeriodIfComplete();
        remaining -= count;
        offset += count;
    }
}

}  // namespace Vorn
