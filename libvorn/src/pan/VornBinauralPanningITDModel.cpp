/*
 * Gives a source its side by two means alone, a delay and a gain per ear, both taken from its
 * sideways position. Position updates set targets on a voice's delays and ramps; block calls write
 * the input into the voice's ring, read it at two delays and scale the results. The same sums come
 * from renderVoice, voice after voice, or from PrepareTogether, which runs many delay lines in one
 * batch and leaves the delayed ears for the next ProcessAdding or TakeSettledEars. preparedInputs
 * joins those two halves by marking that ears are waiting.
 */
#include "pan/VornBinauralPanningITDModel.h"

#include "accelerate/VectorOps.h"
#include "filters/VornMixKernels.h"
#include "pan/VornBinauralBlocks.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

BinauralPanningITD::Voice::Voice()
    : leftDelay(MaxDelay, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)),
      rightDelay(MaxDelay, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode))
{
    // The lines are built with the mode Delay itself defaults to, then switched to the all-pass
    // mode of this panner.
    leftDelay.SetInterpolationMode(DefaultInterpolationModeForDelayLines);
    rightDelay.SetInterpolationMode(DefaultInterpolationModeForDelayLines);
}

Pan* BinauralPanningITD::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // The lateral law yields just a left and a right ear, so another output count gets a
    // NullPanning. The caller owns the returned object.
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningITD(numInputs, 2);
}

BinauralPanningITD::BinauralPanningITD(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), interpolationTime(DefaultInterpolationTime)
{
    gainScratch.assign(buffersize, 0.0f);
    delayScratch.assign(buffersize, 0.0f);
    // Comes last because it hands interpolationTime to the new voices and sizes lineScratch from
    // buffersize.
    SetNumInputs(inputs);
}

void BinauralPanningITD::SetNumInputs(unsigned int n)
{
    BinauralPanning::SetNumInputs(n);
    std::size_t const old = voices.size();
    voices.resize(n);
    // Voices kept from before are not configured again; when n shrinks, the loop does not run.
    for (std::size_t i = old; i < n; ++i) {
        Voice& v = voices[i];
        for (Delay* d : {&v.leftDelay, &v.rightDelay})
            d->Configure(samplerate, buffersize, true);
        v.leftGain.SetSamplerate(samplerate);
        v.rightGain.SetSamplerate(samplerate);
    }
    // New voices know neither setting yet. The time is the stored one, but the mode returns to
    // all-pass for all voices, so a mode chosen through SetInterpolationMode has to be set again
    // after the input count changes.
    SetInterpolationTime(interpolationTime);
    SetInterpolationMode(DefaultInterpolationModeForDelayLines);
    // Room for two ears per source at a full block: 3 inputs and 256 frames take 1536 floats.
    lineScratch.assign(2 * static_cast<std::size_t>(n) * buffersize, 0.0f);
}

void BinauralPanningITD::SetInterpolationTime(float ms)
{
    // Stored so that SetNumInputs can give the same time to voices added later.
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
    // A source at the centre skips the division, and the clamp keeps a quotient rounded just past
    // 1 from turning asin into NaN.
    float const ce = d > 0.0f ? std::cos(std::asin(std::min(1.0f, std::max(-1.0f, p.z / d)))) : 1.0f;
    float const r = std::min(d, 1.0f);
    float const ca = std::sin(1.5707964f - std::atan2(p.y, p.x));
    // ce times ca reduces to x / d, so g is -0.35 x / d, fading linearly to 0 inside a distance of
    // 1. A source at (1, 0, 0) gives g = -0.35: the left ear gets 1.35 ms and a gain near 0.36,
    // the right 0.65 ms and 1.06. At the centre both get 1 ms and 0.707.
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
    // The scratch sizes set from this are the limits ProcessAdding and PrepareTogether test a
    // block against, so n must cover the longest block.
    buffersize = n;
    // Kept at the block size after Clear too, so no block has to resize them.
    gainScratch.assign(n, 0.0f);
    delayScratch.assign(n, 0.0f);
    lineScratch.assign(2 * static_cast<std::size_t>(numInputs) * n, 0.0f);
    for (Voice& v : voices) {
        v.leftDelay.SetMaxBlockSize(n);
        v.rightDelay.SetMaxBlockSize(n);
    }
}

void BinauralPanningITD::Clear()
{
    // Waiting ears were delayed before the clear; forgetting them keeps the next ProcessAdding
    // from adding that old sound.
    preparedInputs = nullptr;
    std::fill(gainScratch.begin(), gainScratch.end(), 0.0f);
    std::fill(delayScratch.begin(), delayScratch.end(), 0.0f);
    for (Voice& v : voices) {
        v.leftDelay.Clear();
        v.rightDelay.Clear();
    }
}

void BinauralPanningITD::renderVoice(Voice& v, float** outputs, float* input, unsigned long n, bool adding,
                                     bool rightFirst)
{
    // The input is in the ring before any output is written, so an output may be it.
    v.leftDelay.tapIn(input, static_cast<int>(n), 0);
    Delay* ring = &v.leftDelay;
    for (unsigned int k = 0; k < 2; ++k) {
        // Equals rightFirst for the first pass and its opposite for the second, so both ears come
        // once in either order. They share delayScratch, which is why an ear is scaled into its
        // output before the next one is read.
        bool const right = (k == 0) == rightFirst;
        Delay* head = right ? &v.rightDelay : &v.leftDelay;
        float* const out = delayScratch.data();
        Delay::ReadHeads(&ring, &head, &out, 1, static_cast<int>(n));
        applyGain(right ? v.rightGain : v.leftGain, outputs[right ? 1 : 0], out, n, adding);
    }
    // Moved once, after both reads: the ears share this ring, and a second step would leave a gap
    // of n frames in it.
    v.leftDelay.advanceWritePosition(static_cast<unsigned int>(n));
}

void BinauralPanningITD::applyGain(tarnodsp::Ramp& gain, float* output, float const* delayed, unsigned long n,
                                   bool adding)
{
    if (gain.remainingSamples <= 0) {
        // A settled gain, one value for the block (as the ramp would write it).
        gain.currentValue = gain.targetValue;
        float const g = gain.currentValue;
        if (adding)
            MixKernels::AddScaled(output, delayed, g, n);
        else
            MixKernels::Scale(output, delayed, g, n);
        return;
    }
    // Writes the next n ramp values, so n must fit gainScratch. One call per ear and block keeps
    // the glide in step with the audio.
    gain.Process(gainScratch.data(), static_cast<int>(n));
    if (adding)
        vDSP_vma(delayed, 1, gainScratch.data(), 1, output, 1, output, 1, n);
    else
        vDSP_vmul(delayed, 1, gainScratch.data(), 1, output, 1, n);
}

void BinauralPanningITD::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    // The lambda, for a lone source, overwrites the outputs instead of adding to them.
    binaural::ProcessEars(*this, outputs, inputs, n, activeInputs, delayScratch.size(),
                          numInputs == 1 && !voices.empty(), [&] {
                              renderVoice(voices[0], outputs, inputs[0], n, false, outputs[0] == inputs[0]);
                          });
}

// Collects two read heads per source and reads them in batches, without splitting a panner between
// two reads. A panner left out, for a block beyond its buffers or for more than 16 sources, keeps
// a null preparedInputs, so its ProcessAdding runs the lines itself.
void BinauralPanningITD::PrepareTogether(BinauralPanningITD* const* panners, float** const* inputs,
                                         unsigned int count, unsigned long n, float* const* dest)
{
    constexpr unsigned int MaxLines = 32;
    Delay* rings[MaxLines];
    Delay* heads[MaxLines];
    float* out[MaxLines];
    unsigned int numLines = 0;
    // Each voice's input goes once into its left line, which both ears read.
    auto read = [&] {
        if (numLines == 0)
            return;
        Delay::ReadHeads(rings, heads, out, numLines, static_cast<int>(n));
        // Lines come in left and right pairs on one ring, so the step of 2 advances a ring once; a
        // step of 1 would move it by 2n.
        for (unsigned int j = 0; j < numLines; j += 2)
            rings[j]->advanceWritePosition(static_cast<unsigned int>(n));
        numLines = 0;
    };
    for (unsigned int k = 0; k < count; ++k) {
        BinauralPanningITD& p = *panners[k];
        p.preparedInputs = nullptr;
        unsigned int const sources = std::min<unsigned int>(p.numInputs, static_cast<unsigned int>(p.voices.size()));
        if (n > p.delayScratch.size() || p.lineScratch.size() < 2 * sources * n || 2 * sources > MaxLines)
            continue;
        // Three panners of 5 sources fill 30 lines; a fourth would make 40, so the 30 are read
        // first and the batch restarts at 0.
        if (numLines + 2 * sources > MaxLines)
            read();
        // Panner 1's first source takes dest slots 4 and 5. In lineScratch the ears are packed by
        // n, not by the block size: at 64 frames, source 1's left ear starts at 128.
        bool const given = dest != nullptr && 2 * sources <= EarsTogether;
        for (unsigned int i = 0; i < sources; ++i) {
            Voice& v = p.voices[i];
            v.leftDelay.tapIn(inputs[k][i], static_cast<int>(n), 0);
            Delay* const ears[2] = {&v.leftDelay, &v.rightDelay};
            for (unsigned int e = 0; e < 2; ++e) {
                rings[numLines] = &v.leftDelay;
                heads[numLines] = ears[e];
                out[numLines] = given ? dest[EarsTogether * k + 2 * i + e] : p.lineScratch.data() + (2 * i + e) * n;
                // Later ears are not recorded; ProcessAdding finds them in lineScratch by the same
                // offset.
                if (2 * i + e < EarsTogether)
                    p.preparedEars[2 * i + e] = out[numLines];
                ++numLines;
            }
        }
        // Compared later by address, not content, so the caller must pass this very array and the
        // same n again.
        p.preparedInputs = inputs[k];
        p.preparedFrames = n;
    }
    read();
}

bool BinauralPanningITD::TakeSettledEars(float** inputs, unsigned long n, unsigned int sources,
                                         float const* ears[2][MaxSettledSources], float gains[2][MaxSettledSources])
{
    if (preparedInputs == nullptr || preparedInputs != inputs || preparedFrames != n || sources > MaxSettledSources ||
        sources != std::min<unsigned int>(numInputs, static_cast<unsigned int>(voices.size())))
        return false;
    // All gains are tested before anything changes, so a false return leaves the ears ready for
    // ProcessAdding.
    for (unsigned int i = 0; i < sources; ++i)
        if (voices[i].leftGain.remainingSamples > 0 || voices[i].rightGain.remainingSamples > 0)
            return false;
    preparedInputs = nullptr;
    for (unsigned int i = 0; i < sources; ++i) {
        tarnodsp::Ramp* const ramps[2] = {&voices[i].leftGain, &voices[i].rightGain};
        for (unsigned int e = 0; e < 2; ++e) {
            ramps[e]->currentValue = ramps[e]->targetValue;
            gains[e][i] = ramps[e]->currentValue;
            ears[e][i] = preparedEars[2 * i + e];
        }
    }
    return true;
}

bool BinauralPanningITD::addSettledEars(float** outputs, unsigned int sources, unsigned long n,
                                        short const* activeInputs)
{
    constexpr unsigned int MaxSources = EarsTogether / 2;
    if (sources > MaxSources)
        return false;
    // A ramp still running on an inactive source is no obstacle, as that source is neither added
    // nor moved on here.
    for (unsigned int i = 0; i < sources; ++i)
        if (tarnodsp::IsInputActive(activeInputs, i) &&
            (voices[i].leftGain.remainingSamples > 0 || voices[i].rightGain.remainingSamples > 0))
            return false;
    // Every gain settled: each output takes its ears in one pass, source
    // after source, the adds applyGain makes.
    float const* ears[2][MaxSources];
    float gains[2][MaxSources];
    unsigned int m = 0;
    for (unsigned int i = 0; i < sources; ++i) {
        if (!tarnodsp::IsInputActive(activeInputs, i))
            continue;
        // Active sources are packed to the front: with source 1 alone active, preparedEars[2] and
        // [3] land in slot 0 and m ends at 1.
        tarnodsp::Ramp* const ramps[2] = {&voices[i].leftGain, &voices[i].rightGain};
        for (unsigned int e = 0; e < 2; ++e) {
            ramps[e]->currentValue = ramps[e]->targetValue;
            gains[e][m] = ramps[e]->currentValue;
            ears[e][m] = preparedEars[2 * i + e];
        }
        ++m;
    }
    MixKernels::AccumulateScaled(outputs[0], ears[0], gains[0], m, n);
    MixKernels::AccumulateScaled(outputs[1], ears[1], gains[1], m, n);
    return true;
}

void BinauralPanningITD::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                       short const* activeInputs)
{
    if (preparedInputs != nullptr) {
        bool const mine = preparedInputs == inputs && preparedFrames == n;
        // Dropped before use, so one preparation serves one call at most.
        preparedInputs = nullptr;
        if (mine) {
            // The lines ran with other panners' (PrepareTogether): the gains
            // and the sums are left, in the order renderVoice makes them.
            unsigned int const sources = std::min<unsigned int>(numInputs, static_cast<unsigned int>(voices.size()));
            if (addSettledEars(outputs, sources, n, activeInputs))
                return;
            // Reached when a gain still glides or there are more than two sources; applyGain then
            // handles the ears one by one.
            for (unsigned int i = 0; i < sources; ++i) {
                if (!tarnodsp::IsInputActive(activeInputs, i))
                    continue;
                Voice& v = voices[i];
                tarnodsp::Ramp* gains[2] = {&v.leftGain, &v.rightGain};
                for (unsigned int e = 0; e < 2; ++e)
                    applyGain(*gains[e], outputs[e],
                              2 * i + e < EarsTogether ? preparedEars[2 * i + e] : lineScratch.data() + (2 * i + e) * n,
                              n, true);
            }
            return;
        }
    }
    if (n > delayScratch.size())
        return;
    unsigned int const sources = std::min<unsigned int>(numInputs, static_cast<unsigned int>(voices.size()));
    if (sources > 1 && readsTogether(outputs, inputs, sources, activeInputs)) {
        // Every line of the panner side by side, then the gains: the same
        // sums as voice after voice.
        BinauralPanningITD* self = this;
        PrepareTogether(&self, &inputs, 1, n);
        // Null when the panner has too many sources, and the voices then run singly below.
        // Otherwise the function re-enters itself just once, since matching inputs and n lead into
        // the prepared branch, which returns.
        if (preparedInputs == inputs) {
            ProcessAdding(outputs, inputs, n, activeInputs);
            return;
        }
    }
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs,
                                  [&](unsigned int i) { renderVoice(voices[i], outputs, inputs[i], n, true, false); });
}

bool BinauralPanningITD::readsTogether(float** outputs, float** inputs, unsigned int sources,
                                       short const* activeInputs)
{
    // Voice after voice, an output that is a later voice's input would
    // reach that voice's line with the earlier voices added.
    for (unsigned int i = 0; i < sources; ++i) {
        // PrepareTogether feeds the ring of every source, while the voice by voice route passes
        // over inactive ones, so a single inactive source rules the batch out.
        if (!tarnodsp::IsInputActive(activeInputs, i))
            return false;
        if (inputs[i] == outputs[0] || inputs[i] == outputs[1])
            return false;
    }
    return true;
}

}  // namespace Vorn
