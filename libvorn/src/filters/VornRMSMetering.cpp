/*
 * Measures the level of audio channels, sample by sample, as a held peak and a smoothed mean
 * square. Coefficients are derived from the time constant and sample rate together, so changing
 * either recomputes them. The multichannel class forwards blocks and settings to its meters, and
 * converts to decibels only when the values are read.
 */
#include "filters/VornRMSMetering.h"

#include <cmath>

namespace tarnodsp {

RMSMetering::RMSMetering(float timeConstant_)
    : peak(0.f), meanSquare(0.f), samplerate(SignalProcessing::DefaultSampleRate), timeConstant(0.f), a(0.0), b(0.0),
      state(0.0)
{
    // Needs samplerate already set, since the coefficients are computed from it.
    SetTimeConstant(timeConstant_);
}

void RMSMetering::SetTimeConstant(float value)
{
    // Written so that NaN fails the first test.
    if (!(value > MinTimeConstant)) {
        value = MinTimeConstant;
    } else if (value >= MaxTimeConstant) {
        value = MaxTimeConstant;
    }
    timeConstant = value;
    computeCoefficients();
}

void RMSMetering::SetSamplerate(float rate)
{
    samplerate = rate;
    SetTimeConstant(timeConstant);
}

void RMSMetering::computeCoefficients()
{
    // With 0.1 s at 48000 Hz the exponent is -3 / 4800 = -0.000625, so 4800 silent samples scale
    // the state by 10^-3.
    const double exponent = -3.0 / (static_cast<double>(timeConstant) * samplerate);
    a = std::pow(10.0, exponent);
    // expm1 yields 1 - a directly, without the digits lost by subtracting two nearly equal
    // numbers.
    b = -std::expm1(exponent * std::log(10.0));
}

void RMSMetering::Process(float const* samples, unsigned long numFrames)
{
    float p = peak;
    double s = state;
    for (unsigned long i = 0; i < numFrames; ++i) {
        // A NaN or infinity would hold the meter there for good: counted as silence.
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.f;
        const float magnitude = std::fabs(x);
        if (magnitude > p) p = magnitude;
        // As a + b is 1, a constant input of 0.5 settles at 0.25.
        s = a * s + b * (static_cast<double>(x) * x);
    }
    peak = p;
    state = s;
    if (numFrames > 0) meanSquare = static_cast<float>(s);
}

void RMSMetering::Clear()
{
    peak = 0.f;
    meanSquare = 0.f;
    state = 0.0;
}

}  // namespace tarnodsp

namespace Vorn {

MultiRMSMetering::MultiRMSMetering(unsigned int n) : meters(n, tarnodsp::RMSMetering(0.1f)), numChannels(n) {}

void MultiRMSMetering::Configure(float samplerate, unsigned int, bool)
{
    SetSamplerate(samplerate);
}

void MultiRMSMetering::SetSamplerate(float samplerate)
{
    for (auto& m : meters) m.SetSamplerate(samplerate);
}

void MultiRMSMetering::SetTimeConstant(float timeConstant)
{
    for (auto& m : meters) m.SetTimeConstant(timeConstant);
}

void MultiRMSMetering::Clear()
{
    for (auto& m : meters) m.Clear();
}

void MultiRMSMetering::Process(float** inputs, unsigned long numFrames, short const* activeInputs)
{
    for (unsigned int c = 0; c < numChannels; ++c) {
        // The flags are indexed directly, so activeInputs needs an entry for every channel. A
        // skipped meter holds its level instead of falling.
        if (activeInputs[c]) meters[c].Process(inputs[c], numFrames);
    }
}

void MultiRMSMetering::GetRMSValues(float* values) const
{
    // The factor is 10, not 20, because the value is already squared: 0.25 reads about -6 dB.
    for (unsigned int c = 0; c < numChannels; ++c) values[c] = 10.f * std::log10(1e-6f + meters[c].GetMeanSquare());
}

void MultiRMSMetering::GetPeakValues(float* values) const
{
    for (unsigned int c = 0; c < numChannels; ++c) values[c] = meters[c].GetPeak();
}

}  // namespace Vorn
