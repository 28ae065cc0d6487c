#include "pan/VornBinauralPanningITDModel.h"

#include "accelerate/VectorOps.h"
#include "pan/VornBinauralBlocks.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

BinauralPanningITD::Voice::Voice()
    : leftDelay(MaxDelay, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      rightDelay(MaxDelay, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode))
{
    leftDelay.SetInterpolationMode(DefaultInterpolationModeForDelayLines);
    rightDelay.SetInterpolationMode(DefaultInterpolationModeForDelayLines);
}

Pan* BinauralPanningITD::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningITD(numInputs, 2);
}

BinauralPanningITD::BinauralPanningITD(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), interpolationTime(DefaultInterpolationTime)
{
    gainScratch.assign(buffersize, 0.0f);
    delayScratch.assign(buffersize, 0.0f);
    SetNumInputs(inputs);
}

void BinauralPanningITD::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    std::size_t const old = voices.size();
    voices.resize(n);
    for (std::size_t i = old; i < n; ++i) {
        Voice& v = voices[i];
        for (Delay* d : {&v.leftDelay, &v.rightDelay})
            d->Configure(samplerate, buffersize, true);
        v.leftGain.SetSamplerate(samplerate);
        v.rightGain.SetSamplerate(samplerate);
    }
    SetInterpolationTime(interpolationTime);
    SetInterpolationMode(DefaultInterpolationModeForDelayLines);
}

void BinauralPanningITD::SetInterpolationTime(float ms)
{
    interpolationTime = ms;
    for (Voice& v : voices) {
        v.leftGain.SetTimeConstant(ms);
        v.rightGain.SetTimeConstant(ms);
        v.leftDelay.SetInterpolationTime(ms);
        v.rightDelay.SetInterpolationTime(ms);
    }
}

void BinauralPanningITD::SetInterpolationMode(Delay::InterpolationMode mode)
{
    for (Voice& v : voices) {
        v.leftDelay.SetInterpolationMode(mode);
        v.rightDelay.SetInterpolationMode(mode);
    }
}

void BinauralPanningITD::setSourceRelativePosition(unsigned int index, CartesianVector const& p, bool immediate)
{
    if (index >= voices.size())
        return;
    float const d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    float const ce = d > 0.0f ? std::cos(std::asin(std::min(1.0f, std::max(-1.0f, p.z / d)))) : 1.0f;
    float const r = std::min(d, 1.0f);
    float const ca = std::sin(1.5707964f - std::atan2(p.y, p.x));
    float const g = ce * ca * -0.35f * r;
    Voice& v = voices[index];
    v.leftDelay.SetDelay(1.0f - g, immediate);
    v.rightDelay.SetDelay(1.0f + g, immediate);
    v.leftGain.SetValue(BinauralSqrt2Div2 + g, immediate);
    v.rightGain.SetValue(BinauralSqrt2Div2 - g, immediate);
}

void BinauralPanningITD::SetSamplerate(float sr)
{
    samplerate = sr;
    for (Voice& v : voices) {
        v.leftDelay.SetSamplerate(sr);
        v.rightDelay.SetSamplerate(sr);
        v.leftGain.SetSamplerate(sr);
        v.rightGain.SetSamplerate(sr);
    }
}

void BinauralPanningITD::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    // Kept at the block size after Clear too, so no block has to resize them.
    gainScratch.assign(n, 0.0f);
    delayScratch.assign(n, 0.0f);
    for (Voice& v : voices) {
        v.leftDelay.SetMaxBlockSize(n);
        v.rightDelay.SetMaxBlockSize(n);
    }
}

void BinauralPanningITD::Clear()
{
    std::fill(gainScratch.begin(), gainScratch.end(), 0.0f);
    std::fill(delayScratch.begin(), delayScratch.end(), 0.0f);
    for (Voice& v : voices) {
        v.leftDelay.Clear();
        v.rightDelay.Clear();
    }
}

void BinauralPanningITD::renderEar(Delay& delay, tarnodsp::Ramp& gain, float* output, float* input,
                                   unsigned long n, bool adding)
{
    delay.Process(delayScratch.data(), input, static_cast<int>(n));
    gain.Process(gainScratch.data(), static_cast<int>(n));
    if (adding)
        vDSP_vma(delayScratch.data(), 1, gainScratch.data(), 1, output, 1, output, 1, n);
    else
        vDSP_vmul(delayScratch.data(), 1, gainScratch.data(), 1, output, 1, n);
}

void BinauralPanningITD::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    binaural::ProcessEars(*this, outputs, inputs, n, activeInputs, delayScratch.size(),
                          numInputs == 1 && !voices.empty(), [&] {
                              // An output that is the input is written last.
                              Voice& v = voices[0];
                              if (outputs[0] == inputs[0]) {
                                  renderEar(v.rightDelay, v.rightGain, outputs[1], inputs[0], n, false);
                                  renderEar(v.leftDelay, v.leftGain, outputs[0], inputs[0], n, false);
                              } else {
                                  renderEar(v.leftDelay, v.leftGain, outputs[0], inputs[0], n, false);
                                  renderEar(v.rightDelay, v.rightGain, outputs[1], inputs[0], n, false);
                              }
                          });
}

void BinauralPanningITD::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                       short const* activeInputs)
{
    if (n > delayScratch.size())
        return;
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs, [&](unsigned int i) {
        renderEar(voices[i].leftDelay, voices[i].leftGain, outputs[0], inputs[i], n, true);
        renderEar(voices[i].rightDelay, voices[i].rightGain, outputs[1], inputs[i], n, true);
    });
}

}  // namespace Vorn
