/*
 * Renders one room's late reverberation: the room bus runs through a feedback delay network, whose
 * lines a diffuse panner then spreads over the pan bus at the output gain. Two paths share
 * renderNetwork. Process and ProcessAdding pan here, while RenderReverberation stops before the
 * panner and only moves its clock on, so that one voice can pan the sum of several rooms with
 * PanAdding. That second path needs matrixPanner, which PansLike checks. Both gains are read once
 * at the start of a block and hold for all of it.
 */
#include "vorn/VornReverbVoice.h"

#include "TarnoDspException.h"
#include "accelerate/VectorOps.h"
#include "filters/VornMixKernels.h"
#include "room/VornDefaultParameters.h"
#include "room/VornReverb.h"
#include "filters/VornSignalMatrix.h"
#include "pan/VornReverbPanning.h"

#include <cmath>

namespace Vorn {

namespace {
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
} // namespace

ReverbVoice::ReverbVoice(unsigned int numPan_, unsigned int numInternals_, Pan::Type panType_)
    : reverbOut(numInternals_, 512),
      inputCopy(numInternals_, 512),
      panOut(numPan_, 512),
      panType(panType_),
      numPan(numPan_),
      numInternals(numInternals_),
      rampScratch(512)
{
    // A null result means the network does not support this number of lines. The throw comes
    // before anything below uses the pointer.
    reverb.reset(Reverb::Create(numInternals, 44100.0f));
    if (!reverb)
        throw tarnodsp::TarnoDspException("unsupported configuration", "VornReverbVoice", __LINE__);
    reverb->UseAirAbsorption(true);
    reverb->CompensateInputPower(false);
    panner.reset(Pan::factory(numInternals, numPan, panType, Pan::diffuse));
    // Must follow each replacement of the panner, since matrixPanner points into it without owning
    // it.
    findMixing();
    SetSamplerate(samplerate);
    SetMaxBlockSize(buffersize);
    Clear();
    inputRamp.Start(1.0f, tarnodsp::Ramp::DefaultRampDuration);
    outputRamp.Start(1.0f, tarnodsp::Ramp::DefaultRampDuration);
}

ReverbVoice::~ReverbVoice() = default;

void ReverbVoice::findMixing()
{
    // Null when the panner does not mix through a matrix. PansLike then answers false, and
    // RenderReverberation and PanAdding must not be called, as they use the pointer unchecked.
    matrixPanner = dynamic_cast<ReverbPanning*>(panner.get());
}

void ReverbVoice::sizeFor(unsigned int n)
{
    // Blocks of unchanged length leave here, which keeps rendering free of allocation.
    if (n == framesSized)
        return;
    framesSized = n;
    reverbOut.Resize(numInternals, n);
    inputCopy.Resize(numInternals, n);
    panOut.Resize(numPan, n);
    // The scratch only grows, so a shorter block reuses the longer one's memory.
    if (rampScratch.size() < n)
        rampScratch.resize(n);
}

float ReverbVoice::renderNetwork(tarnodsp::AudioBuffer& roomBus)
{
    unsigned int const n = roomBus.GetNumFrames();
    sizeFor(n);
    // Both gains are read before the ramps advance, so the block plays at the ramps' starting
    // values. The ramps then run only to move on by n samples: the second overwrites the first's
    // values in the scratch, and neither set is read.
    float const gIn = inputRamp.GetCurrentValue();
    float const gOut = outputRamp.GetCurrentValue();
    inputRamp.Process(rampScratch.data(), static_cast<int>(n));
    outputRamp.Process(rampScratch.data(), static_cast<int>(n));

    float** in = roomBus.channels;
    // At exactly 1 the network reads the room bus itself and the copy is skipped. Otherwise the
    // scaled copy is used, which leaves the caller's bus unchanged.
    if (gIn != 1.0f) {
        for (unsigned int c = 0; c < numInternals; ++c)
            vDSP_vsmul(roomBus.GetChannel(c), 1, &gIn, inputCopy.GetChannel(c), 1, n);
        in = inputCopy.channels;
    }
    reverb->Process(reverbOut.channels, in, n);
    return gOut;
}

void ReverbVoice::render(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, bool adding)
{
    unsigned int const n = roomBus.GetNumFrames();
    float const gOut = renderNetwork(roomBus);
    // Always pan into the voice's own buffer first, so that adding into the
    // bus here and the parallel renderer's later sum give identical samples.
    panner->Process(panOut.channels, reverbOut.channels, n);
    for (unsigned int c = 0; c < numPan; ++c) {
        if (adding)
            MixKernels::AddScaled(panBus.GetChannel(c), panOut.GetChannel(c), gOut, n);
        else
            vDSP_vsmul(panOut.GetChannel(c), 1, &gOut, panBus.GetChannel(c), 1, n);
    }
}

bool ReverbVoice::PansLike(ReverbVoice const& other) const
{
    // Both voices need a matrix and equal output counts before the gains are compared, so the
    // dereferences on the right never see null.
    return matrixPanner && other.matrixPanner && numPan == other.numPan &&
           matrixPanner->GetMixing()->HoldsSameGainsAs(*other.matrixPanner->GetMixing());
}

void ReverbVoice::RenderReverberation(tarnodsp::AudioBuffer& roomBus)
{
    unsigned int const n = roomBus.GetNumFrames();
    float const gOut = renderNetwork(roomBus);
    // The gain is applied in place, so GetReverberation returns lines that are already scaled and
    // can be summed with other rooms' as they are.
    if (gOut != 1.0f)
        for (unsigned int c = 0; c < numInternals; ++c)
            vDSP_vsmul(reverbOut.GetChannel(c), 1, &gOut, reverbOut.GetChannel(c), 1, n);
    matrixPanner->GetMixing()->AdvanceHeld(n);
}

void ReverbVoice::PrepareBlock(unsigned long n) { reverb->PrepareBlock(n); }

void ReverbVoice::PanAdding(tarnodsp::AudioBuffer& panBus, float** reverberation, unsigned long n)
{
    matrixPanner->GetMixing()->AddHeld(panBus.channels, reverberation, n);
}

void ReverbVoice::ProcessAdding(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus)
{
    render(panBus, roomBus, true);
}

void ReverbVoice::Process(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus)
{
    render(panBus, roomBus, false);
}

void ReverbVoice::SetParameters(ReverbDspParameters const& p) { reverb->SetParameters(p); }

void ReverbVoice::SetInputGain(float dB)
{
    dB = clampf(dB, VornDefaultParameters::MinReverbInputGaindB, VornDefaultParameters::MaxReverbInputGaindB);
    inputGain = std::pow(10.0f, dB / 10.0f);
    inputRamp.Start(inputGain, tarnodsp::Ramp::DefaultRampDuration);
}

void ReverbVoice::SetOutputGain(float dB)
{
    dB = clampf(dB, VornDefaultParameters::MinReverbOutputGaindB, VornDefaultParameters::MaxReverbOutputGaindB);
    outputGain = std::pow(10.0f, dB / 10.0f);
    outputRamp.Start(outputGain, tarnodsp::Ramp::DefaultRampDuration);
}

void ReverbVoice::SetAirAbsorptionRolloffFrequency(float hz) { reverb->SetAirAbsorptionRolloffFrequency(hz); }
void ReverbVoice::UseAirAbsorption(bool on) { reverb->UseAirAbsorption(on); }

void ReverbVoice::Enable(bool on)
{
    // Only a change of state clears. Repeating the current state lets the tail ring on.
    if (on != enabled)
        Clear();
    enabled = on;
}

void ReverbVoice::SetPanType(Pan::Type type, unsigned int n)
{
    if (panner && type == panType && n == numPan)
        return;
    panType = type;
    numPan = n;
    std::unique_ptr<Pan> p(Pan::factory(numInternals, numPan, panType, Pan::diffuse));
    panner = std::move(p);
    // The old panner is gone by now, so the matrix pointer has to be looked up again before
    // anything uses it.
    findMixing();
    panOut.Resize(numPan, framesSized);
    SetSamplerate(samplerate);
    SetMaxBlockSize(buffersize);
    Clear();
}

void ReverbVoice::SetLoudspeakerPositions(CartesianVector const* positions, Pan const** lender)
{
    SetPannerLoudspeakerPositions(*panner, positions, lender);
}

void ReverbVoice::Clear()
{
    reverb->Clear();
    // A cleared room is silent: no filter state may ring on into the lines.
    reverb->ClearAirAbsorption();
    panner->Clear();
    reverbOut.Clear();
    inputCopy.Clear();
    panOut.Clear();
}

void ReverbVoice::SetSamplerate(float sr)
{
    samplerate = sr;
    panner->SetSamplerate(sr);
    reverb->SetSamplerate(sr);
    inputRamp.SetSamplerate(sr);
    outputRamp.SetSamplerate(sr);
}

void ReverbVoice::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    panner->SetMaxBlockSize(n);
    reverb->SetMaxBlockSize(n);
    // Any value other than n gets past the early return in sizeFor, so the buffers are sized even
    // when the length is unchanged.
    framesSized = n + 1;  // force the resize
    sizeFor(n);
}

void ReverbVoice::SettleGains()
{
    inputRamp.SetValue(inputRamp.GetTargetValue(), true);
    outputRamp.SetValue(outputRamp.GetTargetValue(), true);
}

void ReverbVoice::Configure(float sr, unsigned int n)
{
    SetSamplerate(sr);
    SetMaxBlockSize(n);
    Clear();
}

} // namespace Vorn
