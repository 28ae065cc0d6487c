/*
 * Pans each source to two channels by small differences in delay and level. SetSourcePosition
 * turns a direction into targets for the two delay lines and two gain ramps of that source's
 * Voice. Processing then runs the input through each line and multiplies it by the ramp, sample by
 * sample. The scratch buffers are shared by all voices, so voices are handled one after the other.
 * A single input takes a shorter path that delays straight into the outputs.
 */
#include "pan/VornStereoABPanning.h"

#include "pan/VornNullPanning.h"
#include "pan/VornStereoPanning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vorn {

StereoABPanning::Voice::Voice()
    : left(20.f, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      right(20.f, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode))
{
}

Pan* StereoABPanning::Create(int numInputs, unsigned int numOutputs)
{
    // A negative count is refused before the cast, which would turn it into a huge unsigned number
    // of voices.
    if (numOutputs != 2 || numInputs < 0)
        return new NullPanning(numOutputs);
    return new StereoABPanning(static_cast<unsigned int>(numInputs), numOutputs);
}

StereoABPanning::StereoABPanning(unsigned int numInputs_, unsigned int numOutputs_)
{
    numInputs = numInputs_;
    numOutputs = numOutputs_;
    SetNumInputs(numInputs_);
}

// Existing voices keep their delay lines and gains; only the added ones need the stored rate and
// block size. The constructor comes through here too, with no voices yet.
void StereoABPanning::SetNumInputs(unsigned int n)
{
    std::size_t const old = voices.size();
    numInputs = n;
    voices.resize(n);
    // New voices run at the panner's rate and block size like the others.
    for (std::size_t i = old; i < voices.size(); ++i) {
        Voice& v = voices[i];
        v.left.SetSamplerate(samplerate);
        v.right.SetSamplerate(samplerate);
        v.leftGain.SetSamplerate(samplerate);
        v.rightGain.SetSamplerate(samplerate);
        v.left.SetMaxBlockSize(buffersize);
        v.right.SetMaxBlockSize(buffersize);
    }
    for (Voice& v : voices) {
        v.left.SetMaxDelay(30.f);
        v.right.SetMaxDelay(30.f);
    }
    // Puts all voices back to 30 ms, the older ones included, so another time has to be set after
    // the number of inputs.
    SetInterpolationTime(30.f);
}

void StereoABPanning::SetInterpolationTime(float milliseconds)
{
    interpolationTime = milliseconds;
    for (Voice& v : voices) {
        v.leftGain.SetTimeConstant(milliseconds);
        v.rightGain.SetTimeConstant(milliseconds);
        v.left.SetInterpolationTime(milliseconds);
        v.right.SetInterpolationTime(milliseconds);
    }
}

void StereoABPanning::SetSamplerate(float samplerate_)
{
    samplerate = samplerate_;
    for (Voice& v : voices) {
        v.left.SetSamplerate(samplerate_);
        v.right.SetSamplerate(samplerate_);
        v.leftGain.SetSamplerate(samplerate_);
        v.rightGain.SetSamplerate(samplerate_);
    }
}

void StereoABPanning::SetMaxBlockSize(unsigned int maxBlockSize)
{
    buffersize = maxBlockSize;
    // Sized here so that blocks up to this length need no allocation while processing.
    signalScratch.assign(maxBlockSize, 0.f);
    gainScratch.assign(maxBlockSize, 0.f);
    for (Voice& v : voices) {
        v.left.SetMaxBlockSize(maxBlockSize);
        v.right.SetMaxBlockSize(maxBlockSize);
    }
}

void StereoABPanning::Clear()
{
    std::fill(signalScratch.begin(), signalScratch.end(), 0.f);
    std::fill(gainScratch.begin(), gainScratch.end(), 0.f);
    // A restart begins at the set gains: ramps are for changes.
    for (Voice& v : voices) {
        v.left.Clear();
        v.right.Clear();
        v.leftGain.SetValue(v.leftGain.GetTargetValue(), true);
        v.rightGain.SetValue(v.rightGain.GetTargetValue(), true);
    }
}

void StereoABPanning::SetSourcePosition(unsigned int source, CartesianVector const& p,
                                        bool immediate)
{
    if (source >= voices.size())
        return;
    float const quarterPi = 0.78539816f;
    // Angle from +y, the front, growing towards +x, the right.
    float const theta = 1.5707964f - std::atan2(p.y, p.x);
    float const d = StereoDirectivity(p);
    float const g = 0.25f * d * std::sin(theta);
    Voice& v = voices[source];
    // The common delay of 1 leaves room for one side to come earlier. With d = 1 a source on the
    // right has g = 0.25, so left waits 1.25 and right 0.75; ahead, both wait 1.
    v.left.SetDelay(1.f + g, immediate);
    v.right.SetDelay(1.f - g, immediate);
    // Each side is loudest 45 degrees off the front. With d = 1 a source on the right gets about
    // 0.13 left and 0.77 right, and one straight ahead gets 0.77 on both; d = 0 gives 0.449 on
    // both in every direction.
    v.leftGain.SetValue(0.44936f * (1.f + d * std::sin(quarterPi - theta)), immediate);
    v.rightGain.SetValue(0.44936f * (1.f + d * std::sin(quarterPi + theta)), immediate);
}

void StereoABPanning::SetSourcePositions(CartesianVector const* positions)
{
    if (positions == nullptr)
        return;
    // Reads numInputs entries, and the changes glide instead of jumping.
    for (unsigned int i = 0; i < numInputs; ++i)
        SetSourcePosition(i, positions[i], false);
}

void StereoABPanning::ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                                    short const* activeInputs)
{
    if (numFrames == 0)
        return;
    // Only a block longer than the configured size gets here with a resize.
    if (signalScratch.size() < numFrames)
        signalScratch.resize(numFrames);
    if (gainScratch.size() < numFrames)
        gainScratch.resize(numFrames);
    int const n = static_cast<int>(numFrames);
    float* signal = signalScratch.data();
    float* gain = gainScratch.data();
    for (unsigned int i = 0; i < numInputs; ++i) {
        // A skipped voice stands still: neither its delay lines nor its ramps advance until the
        // input is active again.
        if (!tarnodsp::IsInputActive(activeInputs, i))
            continue;
        Voice& v = voices[i];
        v.left.Process(signal, inputs[i], n);
        v.leftGain.Process(gain, n);
        // The outputs fill up while later inputs are still to be read, so they must not share
        // buffers with the inputs.
        for (int k = 0; k < n; ++k)
            outputs[0][k] += signal[k] * gain[k];
        v.right.Process(signal, inputs[i], n);
        v.rightGain.Process(gain, n);
        for (int k = 0; k < n; ++k)
            outputs[1][k] += signal[k] * gain[k];
    }
}

void StereoABPanning::Process(float** outputs, float** inputs, unsigned long numFrames,
                              short const* activeInputs)
{
    if (numFrames == 0)
        return;
    // With no inputs this leaves silence. With several, the outputs are cleared before any input
    // is read, so processing in place is possible only with a single input.
    if (numInputs != 1) {
        std::memset(outputs[0], 0, numFrames * sizeof(float));
        std::memset(outputs[1], 0, numFrames * sizeof(float));
        ProcessAdding(outputs, inputs, numFrames, activeInputs);
        return;
    }
    if (!tarnodsp::IsInputActive(activeInputs, 0)) {
        std::memset(outputs[0], 0, numFrames * sizeof(float));
        std::memset(outputs[1], 0, numFrames * sizeof(float));
        return;
    }
    if (gainScratch.size() < numFrames)
        gainScratch.resize(numFrames);
    int const n = static_cast<int>(numFrames);
    float* gain = gainScratch.data();
    Voice& v = voices[0];
    // Delays straight into the output and applies the gain there, so this path needs only the gain
    // buffer.
    auto channel = [&](int side) {
        Delay& line = side == 0 ? v.left : v.right;
        tarnodsp::Ramp& ramp = side == 0 ? v.leftGain : v.rightGain;
        line.Process(outputs[side], inputs[0], n);
        ramp.Process(gain, n);
        for (int k = 0; k < n; ++k)
            outputs[side][k] *= gain[k];
    };
    // With the left output in place of the input, the right channel must
    // read the input first.
    if (outputs[0] == inputs[0]) {
        channel(1);
        channel(0);
    } else {
        // This order also suits a right output that shares the input's buffer: the left channel
        // has read the input before the right one overwrites it.
        channel(0);
        channel(1);
    }
}

}  // namespace Vorn
