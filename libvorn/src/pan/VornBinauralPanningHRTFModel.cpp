/*
 * Renders each mono source to two ears with one HrtfFiltering unit per ear, which delays and
 * filters it by the nearest point of the loaded set. Setters swap sets, size buffers and, in
 * setSourceRelativePosition, load delays and coefficients; Process and ProcessAdding render and
 * sum the ears with a gain of 0.7071. Biquad cascades go through renderEars in batches, FIR
 * filters ear by ear. PrepareTogether renders the lone sources of several panners at once, and the
 * next ProcessAdding of each then only mixes the result, which preparedInput marks as waiting.
 */
#include "pan/VornBinauralPanningHRTFModel.h"

#include "accelerate/VectorOps.h"
#include "filters/VornMixKernels.h"
#include "pan/VornBinauralBlocks.h"
#include "pan/VornNullPanning.h"

#include <algorithm>

namespace Vorn {

bool ToHRTFFilterType(HrtfFilterType setType, HRTFFilterType& unitType)
{
    if (setType == BiquadCells) {
        unitType = HRTFFilterBiquadCascade;
        return true;
    }
    if (setType == FIR) {
        unitType = HRTFFilterFIR;
        return true;
    }
    return false;
}

namespace binaural {

// type is written by the last header test, before the set is checked for points, so it may have
// changed even when the result is false; read it only after true.
bool IsUsableEarSet(HrtfData const& set, HrtfType kind, HRTFFilterType& type)
{
    HrtfHeaderInfos const& header = set.GetHrtfHeaderInfos();
    if (header.hrtfType != kind || header.numChannels != 2 || !ToHRTFFilterType(header.filterType, type))
        return false;
    return set.GetNumPoints() != 0 && header.numCoefficients != 0;
}

}  // namespace binaural

BinauralPanningDirect::Voice::Voice()
    : left(HrtfFiltering::DefaultHrtfFilterType, true), right(HrtfFiltering::DefaultHrtfFilterType, true)
{
}

Pan* BinauralPanningDirect::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numOutputs);
    return new BinauralPanningDirect(numInputs, 2);
}

BinauralPanningDirect::BinauralPanningDirect(unsigned int inputs, unsigned int outputs)
    : BinauralPanning(inputs, outputs), hrtf(new Hrtf("")), coefficientsPerFilter(hrtf->GetNumCoefficients()),
      filterType(HRTFFilterBiquadCascade), leftScratch(DefaultBlockSize, 0.0f), rightScratch(DefaultBlockSize, 0.0f)
{
    SetNumInputs(inputs);
    setHrtfFilterType(filterType);
}

BinauralPanningDirect::~BinauralPanningDirect() = default;

// Voices that stay keep their state. A new one is configured for the current filter form,
// coefficient count, rate and block size, and gets its delays and coefficients with the next
// position update.
void BinauralPanningDirect::SetNumInputs(unsigned int n)
{
    preparedInput = nullptr;
    BinauralPanning::SetNumInputs(n);
    std::size_t const old = voices.size();
    if (n < old) {
        voices.resize(n);
        return;
    }
    voices.reserve(n);
    for (std::size_t i = old; i < n; ++i) {
        voices.emplace_back();
        for (HrtfFiltering* unit : {&voices.back().left, &voices.back().right}) {
            unit->SetFilterType(filterType);
            unit->SetNumCoefficients(coefficientsPerFilter);
            unit->Configure(samplerate, buffersize, true);
        }
    }
}

void BinauralPanningDirect::setHrtfFilterType(HRTFFilterType type)
{
    preparedInput = nullptr;
    filterType = type;
    for (Voice& v : voices) {
        v.left.SetFilterType(type);
        v.right.SetFilterType(type);
    }
}

bool BinauralPanningDirect::LoadFromFile(char const* name)
{
    std::unique_ptr<Hrtf> candidate(new Hrtf(name == nullptr ? "" : name));
    return LoadSet(candidate);
}

// A refused set leaves both the panner and candidate as they were. An accepted one is swapped in,
// so candidate returns holding the previous set and the caller decides when that is destroyed.
// forceUpdate comes last, since it loads points of the new hrtf into units that must already have
// the new form and size.
bool BinauralPanningDirect::LoadSet(std::unique_ptr<Hrtf>& candidate)
{
    HRTFFilterType type;
    if (candidate == nullptr || !binaural::IsUsableEarSet(*candidate, Binaural, type))
        return false;
    setHrtfFilterType(type);
    std::swap(hrtf, candidate);
    coefficientsPerFilter = hrtf->GetNumCoefficients();
    for (Voice& v : voices) {
        v.left.SetNumCoefficients(coefficientsPerFilter);
        v.right.SetNumCoefficients(coefficientsPerFilter);
    }
    forceUpdate(false);
    return true;
}

// Through the swap in LoadSet the two panners exchange sets, so other is left with the one used
// here until now. Equal filter form and coefficient count mean that the units on both sides still
// fit the set they end up with.
bool BinauralPanningDirect::TakeSetOf(BinauralPanningDirect& other)
{
    if (other.hrtf == nullptr || other.filterType != filterType ||
        other.coefficientsPerFilter != coefficientsPerFilter || other.voices.size() != voices.size())
        return false;
    return LoadSet(other.hrtf);
}

void BinauralPanningDirect::setSourceRelativePosition(unsigned int index, CartesianVector const& relative,
                                                      bool immediate)
{
    if (index >= voices.size())
        return;
    HrtfPoint const& point = hrtf->GetNearestHrtfPoint(relative);
    float left = 0.0f;
    float right = 0.0f;
    getMonauralDelays(relative, point, left, right);
    Voice& v = voices[index];
    // The left ear's line holds the input for both ears' reads.
    v.left.GrowItdLine(std::max(left, right));
    // Growing comes first: with delays of 0 ms left and 4 ms right, the left line must have room
    // for 4 ms although its own ear needs none.
    v.left.SetDelay(left, immediate);
    v.right.SetDelay(right, immediate);
    // Each ear reads one channel; a point shorter than the filters is skipped
    // rather than read past its end.
    unsigned int const length = point.filterLength;
    // The left ear's coefficients come first and the right ear's follow: with length 64 the right
    // ones start at index 64 and 128 values are needed. A shorter point leaves both ears on their
    // previous filters, with the new delays.
    if (point.coefficients.size() >= 2u * length && length > 0) {
        v.left.SetCoefficients(point.coefficients.data(), length, immediate);
        v.right.SetCoefficients(point.coefficients.data() + length, length, immediate);
    }
}

// Points into the current set; once LoadSet has swapped that out, the pointer is valid only while
// the new holder keeps the old set.
HrtfHeaderInfos const* BinauralPanningDirect::GetHrtfHeaderInfos() const
{
    return &hrtf->GetHrtfHeaderInfos();
}

void BinauralPanningDirect::SetInterpolationTime(float ms)
{
    for (Voice& v : voices) {
        v.left.SetInterpolationTime(ms);
        v.right.SetInterpolationTime(ms);
    }
}

void BinauralPanningDirect::SetFilterCrossFadeTime(float ms)
{
    for (Voice& v : voices) {
        v.left.SetCrossFadeTime(ms);
        v.right.SetCrossFadeTime(ms);
    }
}

void BinauralPanningDirect::SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation method)
{
    for (Voice& v : voices) {
        v.left.SetFIRFiltersImplementationMethod(method);
        v.right.SetFIRFiltersImplementationMethod(method);
    }
    forceUpdate(false);
}

void BinauralPanningDirect::SetSamplerate(float sr)
{
    samplerate = sr;
    for (Voice& v : voices) {
        v.left.SetSamplerate(sr);
        v.right.SetSamplerate(sr);
    }
}

void BinauralPanningDirect::SetMaxBlockSize(unsigned int n)
{
    // preparedEars may point into laneScratch, whose storage can move when it is resized below.
    preparedInput = nullptr;
    buffersize = n;
    leftScratch.assign(std::max(n, 1u), 0.0f);
    rightScratch.assign(std::max(n, 1u), 0.0f);
    laneScratch.assign(LaneSlots * static_cast<std::size_t>(std::max(n, 1u)), 0.0f);
    for (Voice& v : voices) {
        v.left.SetMaxBlockSize(n);
        v.right.SetMaxBlockSize(n);
    }
}

void BinauralPanningDirect::Clear()
{
    preparedInput = nullptr;
    for (Voice& v : voices) {
        v.left.Clear();
        v.right.Clear();
    }
}

void BinauralPanningDirect::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    binaural::ProcessEars(*this, outputs, inputs, n, activeInputs, leftScratch.size(),
                          numInputs == 1 && !voices.empty(), [&] {
                              // Through the scratch buffers: the host may pass an output that is the input.
                              float const g = BinauralSqrt2Div2;
                              renderVoice(voices[0], inputs[0], n);
                              vDSP_vsmul(leftScratch.data(), 1, &g, outputs[0], 1, n);
                              vDSP_vsmul(rightScratch.data(), 1, &g, outputs[1], 1, n);
                          },
                          numOutputs);
}

void BinauralPanningDirect::ProcessAdding(float** outputs, float** inputs, unsigned long n,
                                          short const* activeInputs)
{
    if (preparedInput != nullptr) {
        // What canPrepare checked still holds: its setters drop the prepared ears.
        bool const mine = preparedInput == inputs[0] && preparedFrames == n;
        // Prepared ears serve one call: they are dropped whether or not the input pointer and
        // frame count match, and a mismatch goes on to ordinary rendering below.
        preparedInput = nullptr;
        if (mine) {
            // The ears ran with other panners' (PrepareTogether): only their sum is left.
            if (tarnodsp::IsInputActive(activeInputs, 0)) {
                float const g = BinauralSqrt2Div2;
                MixKernels::AddScaled(outputs[0], preparedEars[0], g, n);
                MixKernels::AddScaled(outputs[1], preparedEars[1], g, n);
            }
            return;
        }
    }
    if (n > leftScratch.size())
        return;
    // Each of the LaneSlots ears needs n frames of its own; with less room, or with FIR filters,
    // the voices take turns in the two scratch buffers.
    if (filterType == HRTFFilterBiquadCascade && laneScratch.size() >= LaneSlots * n) {
        addEarsInLanes(outputs, inputs, n, activeInputs);
        return;
    }
    float const g = BinauralSqrt2Div2;
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs, [&](unsigned int i) {
        renderVoice(voices[i], inputs[i], n);
        MixKernels::AddScaled(outputs[0], leftScratch.data(), g, n);
        MixKernels::AddScaled(outputs[1], rightScratch.data(), g, n);
    });
}

namespace {

// One ear of one source to render into out.
struct EarJob {
    HrtfFiltering* unit;
    BiquadCascade* steady;  // the cascade that plays alone this block, or null while it fades
    float* input;
    float* out;
};

// Size of the arrays in renderEars, so its count must not exceed it; 32 ears are 16 voices.
constexpr unsigned int MaxEarsTogether = 32;

// Every ear's ITD line is read with the others, then the steady cascades
// run side by side, those of equal stage counts together, and the fading
// ones alone. Ears come in pairs of one voice (left, right) on one input:
// the left unit's line takes the input and both ears read its ring, so a
// right unit's ring is never written. Each ear gets what its unit's
// Process() would give on a ring of its own.
void renderEars(EarJob const* ears, unsigned int count, unsigned long n)
{
    Delay* rings[MaxEarsTogether];
    Delay* heads[MaxEarsTogether];
    float* lineOut[MaxEarsTogether];
    float* delayed[MaxEarsTogether];
    Delay* written[MaxEarsTogether];
    unsigned int numLines = 0;
    unsigned int numWritten = 0;
    for (unsigned int e = 0; e < count; ++e) {
        delayed[e] = ears[e].input;
        Delay* const line = ears[e].unit->ItdLine();
        if (line == nullptr)
            continue;
        // Right ears sit at odd positions, so a batch has to start with a left one. If the left
        // unit has no line or the inputs differ, the ear writes and reads its own ring.
        Delay* const left = e % 2 == 1 && ears[e - 1].input == ears[e].input ? ears[e - 1].unit->ItdLine() : nullptr;
        if (left == nullptr) {
            line->tapIn(ears[e].input, static_cast<int>(n), 0);
            written[numWritten++] = line;
        }
        rings[numLines] = left != nullptr ? left : line;
        heads[numLines] = line;
        // A steady ear's cascade runs in place, so its line writes straight
        // into its output: one buffer fewer touched.
        lineOut[numLines] = delayed[e] = ears[e].steady ? ears[e].out : ears[e].unit->ItdScratch();
        ++numLines;
    }
    // All reads come before any write position moves, so both ears of a pair read against the same
    // position. written lists a shared ring once; advancing it for each ear would move it by 2n.
    Delay::ReadHeads(rings, heads, lineOut, numLines, static_cast<int>(n));
    for (unsigned int j = 0; j < numWritten; ++j)
        written[j]->advanceWritePosition(static_cast<unsigned int>(n));
    BiquadCascade* cascades[MaxEarsTogether];
    float* out[MaxEarsTogether];
    float const* in[MaxEarsTogether];
    bool done[MaxEarsTogether] = {};
    for (unsigned int e = 0; e < count; ++e) {
        if (done[e])
            continue;
        if (ears[e].steady == nullptr) {
            ears[e].unit->ProcessCascade(ears[e].out, delayed[e], n);
            continue;
        }
        unsigned int const stages = ears[e].steady->GetNumStages();
        unsigned int k = 0;
        // Stage counts 6, 6, 4, 6 run as one group of ears 0, 1 and 3, then ear 2 alone. Starting
        // at e is enough, as earlier ears are either done or were fading and ran alone.
        for (unsigned int f = e; f < count; ++f) {
            if (done[f] || ears[f].steady == nullptr || ears[f].steady->GetNumStages() != stages)
                continue;
            cascades[k] = ears[f].steady;
            out[k] = ears[f].out;
            in[k] = delayed[f];
            done[f] = true;
            ++k;
        }
        BiquadCascade::ProcessSideBySide(cascades, out, in, k, n);
    }
}

}  // namespace

void BinauralPanningDirect::renderVoice(Voice& v, float* in, unsigned long n)
{
    if (filterType != HRTFFilterBiquadCascade) {
        v.left.Process(leftScratch.data(), in, n);
        v.right.Process(rightScratch.data(), in, n);
        return;
    }
    EarJob const ears[2] = {{&v.left, v.left.BeginSteadyCascade(), in, leftScratch.data()},
                            {&v.right, v.right.BeginSteadyCascade(), in, rightScratch.data()}};
    renderEars(ears, 2, n);
}

// The division gives the room of one slot, so two ears laid one stride apart do not overlap.
bool BinauralPanningDirect::canPrepare(unsigned long n) const
{
    return numInputs == 1 && voices.size() == 1 && filterType == HRTFFilterBiquadCascade &&
           n <= leftScratch.size() && laneScratch.size() / LaneSlots >= n;
}

// dest, if given, holds two buffers for each panner: dest[2k] for the left ear and dest[2k + 1]
// for the right. They must stay intact until that panner's ProcessAdding has mixed them. A panner
// that canPrepare refuses is left unprepared and renders in its own ProcessAdding.
void BinauralPanningDirect::PrepareTogether(BinauralPanningDirect* const* panners, float* const* inputs,
                                            unsigned int count, unsigned long n, float* const* dest)
{
    EarJob ears[MaxEarsTogether];
    unsigned int waiting = 0;
    for (unsigned int k = 0; k < count; ++k) {
        BinauralPanningDirect& p = *panners[k];
        p.preparedInput = nullptr;
        if (!p.canPrepare(n))
            continue;
        std::size_t const stride = p.laneScratch.size() / LaneSlots;
        Voice& v = p.voices[0];
        p.preparedEars[0] = dest ? dest[2 * k] : p.laneScratch.data();
        p.preparedEars[1] = dest ? dest[2 * k + 1] : p.laneScratch.data() + stride;
        ears[waiting++] = {&v.left, v.left.BeginSteadyCascade(), inputs[k], p.preparedEars[0]};
        ears[waiting++] = {&v.right, v.right.BeginSteadyCascade(), inputs[k], p.preparedEars[1]};
        p.preparedInput = inputs[k];
        p.preparedFrames = n;
        // Twenty panners that can all prepare give 40 ears: 32 are rendered here and the other 8
        // after the loop.
        if (waiting == MaxEarsTogether) {
            renderEars(ears, waiting, n);
            waiting = 0;
        }
    }
    renderEars(ears, waiting, n);
}

void BinauralPanningDirect::addEarsInLanes(float** outputs, float** inputs, unsigned long n,
                                           short const* activeInputs)
{
    float const g = BinauralSqrt2Div2;
    std::size_t const stride = laneScratch.size() / LaneSlots;
    // Ears in voice order, rendered together a few voices at a time, then
    // added one by one in that order, so every output sums as ear by ear.
    EarJob ears[LaneSlots];
    unsigned int channel[LaneSlots];
    unsigned int waiting = 0;
    auto flush = [&] {
        renderEars(ears, waiting, n);
        for (unsigned int e = 0; e < waiting; ++e)
            MixKernels::AddScaled(outputs[channel[e]], ears[e].out, g, n);
        waiting = 0;
    };
    binaural::ForEachActiveSource(numInputs, voices.size(), activeInputs, [&](unsigned int i) {
        HrtfFiltering* units[2] = {&voices[i].left, &voices[i].right};
        for (unsigned int c = 0; c < 2; ++c) {
            // Each waiting ear has its own slot, so none is overwritten before flush has mixed it.
            // renderEars pairs ears by even and odd position, so LaneSlots has to be even, and no
            // larger than MaxEarsTogether.
            ears[waiting] = {units[c], units[c]->BeginSteadyCascade(), inputs[i], laneScratch.data() + waiting * stride};
            channel[waiting] = c;
            if (++waiting == LaneSlots)
                flush();
        }
    });
    // Renders and mixes the ears of a last batch that did not fill every slot.
    flush();
}

}  // namespace Vorn
