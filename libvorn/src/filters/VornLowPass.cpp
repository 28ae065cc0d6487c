/*
 * Designs a second-order low-pass from cut-off and damping and runs it, singly or with one filter
 * per channel. LowPass redesigns its own five taps at each setting change and passes them to a
 * one-section cascade that holds the signal state. The faded container works differently: it keeps
 * cut-off and damping itself, computes the taps once and hands them to its channels as
 * coefficients. A rate change redesigns in both paths, since the taps depend on the rate.
 */
#include "filters/VornLowPass.h"

#include "accelerate/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {
// Limits damping to 0..2; the negated test also sends NaN to 0.
float limitDamping(float d)
{
    if (!(d > 0.0f))
        return 0.0f;
    return d >= 2.0f ? 2.0f : d;
}
}  // namespace

void computeBiquadTapsForLowPass(float cutOffFrequency, float damping, float samplerate, float* taps)
{
    float const d = limitDamping(damping);
    float w = cutOffFrequency * 6.2831855f / samplerate;
    // Keeps the angle in 0..pi, NaN becoming 0: 30000 Hz at a rate of 48000 gives 3.93 and is held
    // at pi, so a cut-off above half the rate designs as one at half the rate.
    if (!(w > 0.0f))
        w = 0.0f;
    else if (w >= 3.1415927f)
        w = 3.1415927f;
    float const c = std::cos(w);
    float const s = std::sin(w);
    // The 0.002 keeps the poles strictly inside the unit circle at damping 0.
    float const e = 2.0f / (s * 0.5f * d + 1.002f);
    // With taps[0] read as a gain on 1 + 2z^-1 + z^-2, the response at 0 Hz is 1: 12000 Hz at
    // 48000 with damping 1 gives c = 0, s = 1, e = 1.3316 and taps[0] = 0.3329, and 4 * 0.3329
    // equals the denominator sum 1 + 0 + 0.3316.
    taps[0] = (e - c * e) * 0.25f;
    taps[1] = 2.0f;
    taps[2] = 1.0f;
    taps[3] = -(c * e);
    taps[4] = e - 1.0f;
}

LowPass::LowPass(float cutOff, float d) : cascade(1), cutOffFrequency(cutOff), damping(d)
{
    order = 2;
    // Sized first, because the design writes five values through taps.data().
    taps.assign(5, 0.0f);
    updateBiquadCoefficients();
}

void LowPass::updateBiquadCoefficients()
{
    computeBiquadTapsForLowPass(cutOffFrequency, damping, samplerate, taps.data());
    cascade.SetCoefficients(taps.data());
}

void LowPass::Process(float* out, float* in, unsigned long n)
{
    cascade.Process(out, in, n);
}

void LowPass::SetCutOffFrequency(float hz)
{
    cutOffFrequency = hz;
    updateBiquadCoefficients();
}

void LowPass::SetDamping(float d)
{
    damping = limitDamping(d);
    updateBiquadCoefficients();
}

void LowPass::SetCoefficients(float* c)
{
    // cutOffFrequency and damping keep their values, so the next setter or SetSamplerate call
    // replaces these taps with a design from them.
    std::copy(c, c + 5, taps.begin());
    cascade.SetCoefficients(taps.data());
}

void LowPass::SetState(tarnodsp::Filter const& other)
{
    cascade.SetState(static_cast<LowPass const&>(other).cascade);
}

void LowPass::ClearTaps()
{
    std::fill(taps.begin(), taps.end(), 0.0f);
    cascade.ClearTaps();
}

void LowPass::GetCoefficients(std::vector<float>& v) const
{
    // v must already hold five values; the copy does not grow it.
    std::copy(taps.begin(), taps.end(), v.begin());
}

void LowPass::SetSamplerate(float sr)
{
    samplerate = sr;
    cascade.SetSamplerate(sr);
    updateBiquadCoefficients();
}

void LowPass::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    cascade.SetMaxBlockSize(n);
}

// ---------------------------------------------------------------------------

FadedLowPass::FadedLowPass()
{
    pendingCoefficients.resize(5, 0.0f);
}

void FadedLowPass::SetDesignImmediately(float cutOff, float d)
{
    // Both filters get the design, so it holds whichever one is playing. pending is then dropped
    // so that an earlier coefficient set does not replace it.
    for (LowPass* f : {&firstFilter, &secondFilter}) {
        f->SetCutOffFrequency(cutOff);
        f->SetDamping(d);
    }
    pending = false;
}

// ---------------------------------------------------------------------------

MultiLowPass::MultiLowPass(unsigned int n) : channels(n, LowPass())
{
    SetNumChannels(n);
}

void MultiLowPass::SetNumChannels(unsigned int n)
{
    numInputs = n;
    numOutputs = n;
    channels.resize(n, LowPass());
}

void MultiLowPass::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    for (unsigned int i = 0; i < channels.size(); ++i) {
        // An inactive channel's filter is not run: its state waits unchanged for the next active
        // block.
        if (tarnodsp::IsInputActive(activeInputs, i))
            channels[i].Process(outputs[i], inputs[i], n);
        else
            vDSP_vclr(outputs[i], 1, n);
    }
}

void MultiLowPass::SetSamplerate(float sr)
{
    samplerate = sr;
    for (auto& c : channels)
        c.SetSamplerate(sr);
}

void MultiLowPass::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (auto& c : channels)
        c.SetMaxBlockSize(n);
}

void MultiLowPass::Clear()
{
    for (auto& c : channels)
        c.Clear();
}

void MultiLowPass::ClearTaps()
{
    for (auto& c : channels)
        c.ClearTaps();
}

void MultiLowPass::SetCutOffFrequency(float hz)
{
    for (auto& c : channels)
        c.SetCutOffFrequency(hz);
}

void MultiLowPass::SetDamping(float d)
{
    for (auto& c : channels)
        c.SetDamping(d);
}

void MultiLowPass::GetCoefficients(std::vector<float>& v) const
{
    if (!channels.empty())
        channels.front().GetCoefficients(v);
}

// ---------------------------------------------------------------------------

MultiFadedLowPass::MultiFadedLowPass(unsigned int n)
    : cutOffFrequency(LowPass::DefaultCutOffFrequency), damping(LowPass::DefaultDamping), channels(n, FadedLowPass())
{
    numInputs = n;
    numOutputs = n;
    for (auto& c : channels)
        c.SetSamplerate(samplerate);
    handDesignToChannels();
    for (auto& c : channels) {
        c.SetCrossFadeTime(FadedLowPass::DefaultLowPassCrossFadeTime);
        c.Clear();
    }
}

void MultiFadedLowPass::handDesignToChannels()
{
    // Computed once for all channels; the stored damping may be out of range here, as the design
    // limits it.
    float values[5];
    computeBiquadTapsForLowPass(cutOffFrequency, damping, samplerate, values);
    for (auto& c : channels)
        c.SetCoefficients(values, false);
}

void MultiFadedLowPass::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    for (unsigned int i = 0; i < channels.size(); ++i) {
        if (tarnodsp::IsInputActive(activeInputs, i))
            channels[i].ProcessBlock(outputs[i], inputs[i], n, false);
        else
            vDSP_vclr(outputs[i], 1, n);
    }
}

void MultiFadedLowPass::SetSamplerate(float sr)
{
    samplerate = sr;
    // The channels' filters only know the settings they were built with (the
    // faded path hands them coefficients, not settings), so the container's
    // own cut-off and damping are applied at the new rate.
    for (auto& c : channels) {
        // The rate goes first, because SetDesignImmediately designs at the rate each filter holds.
        c.SetSamplerate(sr);
        c.SetDesignImmediately(cutOffFrequency, damping);
    }
}

void MultiFadedLowPass::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (auto& c : channels)
        c.SetMaxBlockSize(n);
}

void MultiFadedLowPass::Clear()
{
    for (auto& c : channels)
        c.Clear();
}

void MultiFadedLowPass::SetCutOffFrequency(float hz)
{
    cutOffFrequency = hz;
    handDesignToChannels();
}

void MultiFadedLowPass::SetDamping(float d)
{
    damping = d;
    handDesignToChannels();
}

void MultiFadedLowPass::SetCrossFadeTime(float ms)
{
    for (auto& c : channels)
        c.SetCrossFadeTime(ms);
}

void MultiFadedLowPass::SetNumChannels(unsigned int n)
{
    if (n == channels.size())
        return;
    numInputs = n;
    numOutputs = n;
    // Channels that stay keep their settings and state; added ones are copies of a default
    // FadedLowPass.
    channels.resize(n, FadedLowPass());
}

}  // namespace Vorn
