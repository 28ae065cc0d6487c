#include "room/VornReverb.h"

#include "accelerate/FloatingPointMode.h"
#include "accelerate/VectorOps.h"
#include "filters/VornMixKernels.h"
#include "room/VornDefaultParameters.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>

namespace Vorn {

using P = VornDefaultParameters;

namespace {
bool positiveFinite(float v)
{
    return v > 0.0f && std::isfinite(v);
}

// Fed silence, the network does not reach 0 of itself: near the smallest
// normal float its shelves' smaller terms flush to zero, the loop's loss goes
// with them, and the lines cycle there (about -730 dB) for good. Once every
// line's output and input have stayed below this level (-300 dB) for longer
// than the longest line, all it holds is that far below hearing: it is let go.
constexpr float ReleaseLevel = 1e-15f;

// Runs to the end, without an exit per sample, so that it vectorises: it is
// reached only when a line's last frame is already quiet, and then on every
// block of a silent room.
bool below(float const* v, unsigned long n)
{
    unsigned long i = 0;
    bool loud = false;
#if defined(__SSE2__)
    // Not-less-than is true for a NaN too, as !(|x| < level) is.
    __m128 const level = _mm_set1_ps(ReleaseLevel);
    __m128 const magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 any = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        any = _mm_or_ps(any, _mm_cmpnlt_ps(_mm_and_ps(_mm_loadu_ps(v + i), magnitude), level));
    loud = _mm_movemask_ps(any) != 0;
#endif
    for (; i < n; ++i)
        loud |= !(std::fabs(v[i]) < ReleaseLevel);
    return !loud;
}
}  // namespace

Reverb* Reverb::Create(unsigned int numChannels, float sr)
{
    if (numChannels < MinChannels || numChannels > MaxChannels || !(sr > 0.0f) || !std::isfinite(sr))
        return nullptr;
    return new Reverb(numChannels, sr);
}

Reverb::Reverb(unsigned int n, float sr)
    : decayTime(P::DefaultDecayTime),
      relativeDecayLow(P::DefaultRelativeDecayLow),
      relativeDecayMedium(P::DefaultRelativeDecayMedium),
      relativeDecayHigh(P::DefaultRelativeDecayHigh),
      crossoverLow(P::DefaultReverbCrossoverFrequencyLow),
      crossoverHigh(P::DefaultReverbCrossoverFrequencyHigh),
      infinite(P::DefaultReverbInfinite),
      airAbsorption(P::DefaultReverbAirAbsorption),
      decayFilters(std::max(1u, n)),
      airFilters(std::max(1u, n)),
      generator(std::max(1u, n), Delgen::DefaultMinimum, Delgen::DefaultMaximum, Delgen::DefaultDistribution),
      shuffle(std::max(1u, n)),
      minimumDelay(DefaultMinDelay),
      compensateInputPower(true)
{
    unsigned int const N = std::max(1u, n);
    numInputs = numOutputs = N;
    samplerate = sr;
    for (unsigned int i = 0; i < N; ++i) {
        lines.push_back(std::make_unique<Delay>(
            Delay::DefaultDelayLineLength, static_cast<Delay::InterpolationMode>(Delay::DefaultInterpolationMode)));
        taps.push_back(std::make_unique<TapOut>(lines.back().get()));
    }
    // The network runs in sub-blocks of at most SubBlockSize samples, so these
    // never need to grow.
    lineOutputStorage.assign(static_cast<std::size_t>(N) * SubBlockSize, 0.0f);
    feedbackStorage.assign(static_cast<std::size_t>(N) * SubBlockSize, 0.0f);
    lineOutputs.resize(N);
    feedback.resize(N);
    feedbackCells.resize(N, nullptr);
    for (unsigned int i = 0; i < N; ++i) {
        lineOutputs[i] = lineOutputStorage.data() + static_cast<std::size_t>(i) * SubBlockSize;
        feedback[i] = feedbackStorage.data() + static_cast<std::size_t>(i) * SubBlockSize;
    }
    shuffle.SetMaxBlockSize(SubBlockSize);
    for (UnitaryHLShelf& f : decayFilters) {
        decayFilterPointers.push_back(&f);
        decayShelfPointers.push_back(&f);
    }
    for (AirAbsorption& a : airFilters)
        airShelfPointers.push_back(&a.GetShelf());
    for (auto& t : taps)
        tapPointers.push_back(t.get());

    inputGain.SetSamplerate(sr);
    inputGain.SetTimeConstant(tarnodsp::Ramp::DefaultRampDuration);
    inputGain.SetValue(1.0f, true);

    float const distribution = N > 8 ? 0.3f : P::DefaultReverbDistr;
    SetDelays(generator.SetMinSum(minimumDelay, DefaultSumDelay, distribution));
    Configure(sr, buffersize, true);
    for (unsigned int i = 0; i < N; ++i) {
        lines[i]->SetInterpolationMode(Delay::Allpass);
        taps[i]->SetInterpolationMode(Delay::Allpass);
        taps[i]->SetInterpolationTime(Delay::DefaultInterpolationTime);
    }
}

Reverb::~Reverb() = default;

// ---------------------------------------------------------------------------
// Delays

bool Reverb::setLineDelay(unsigned int i, float ms)
{
    if (i >= numOutputs || std::isnan(ms))
        return false;
    ms = lineDelay(ms);
    minimumDelay = std::min(minimumDelay, ms);
    lines[i]->SetDelay(ms, true);
    taps[i]->SetDelay(ms, true);
    return true;
}

void Reverb::SetDelay(unsigned int index, float ms)
{
    if (setLineDelay(index, ms))
        update();
}

void Reverb::SetDelays(float const* ms)
{
    for (unsigned int i = 0; i < numOutputs; ++i)
        setLineDelay(i, ms[i]);
    update();
}

std::vector<std::unique_ptr<Delay>> Reverb::SizedFor(float const* ms) const
{
    std::vector<std::unique_ptr<Delay>> rings(lines.size());
    for (unsigned int i = 0; i < numOutputs && i < lines.size(); ++i)
        if (!std::isnan(ms[i]) && lineDelay(ms[i]) > lines[i]->GetMaxDelay())
            rings[i] = lines[i]->SizedFor(lineDelay(ms[i]));
    return rings;
}

void Reverb::TakeRings(std::vector<std::unique_ptr<Delay>>& rings, float const* ms)
{
    for (unsigned int i = 0; i < numOutputs && i < rings.size(); ++i)
        if (rings[i])
            lines[i]->TakeRing(*rings[i], lineDelay(ms[i]));
}

void Reverb::SetDelaysMinSum(float minimum, float sum, float distribution)
{
    if (std::isnan(minimum) || std::isnan(sum) || std::isnan(distribution))
        return;
    minimum = std::max(minimum, lowestDelay());
    minimumDelay = std::min(minimumDelay, minimum);
    SetDelays(generator.SetMinSum(minimum, sum, distribution));
}

void Reverb::GetDelays(float* ms) const
{
    for (unsigned int i = 0; i < numOutputs; ++i)
        ms[i] = taps[i]->GetDelay();
}

// ---------------------------------------------------------------------------
// Decay

void Reverb::SetDecayTime(float v)
{
    if (!positiveFinite(v))
        return;
    decayTime = v;
    update();
}

void Reverb::SetRelativeDecayLow(float v)
{
    if (!positiveFinite(v))
        return;
    relativeDecayLow = v;
    update();
}

void Reverb::SetRelativeDecayMedium(float v)
{
    if (!positiveFinite(v))
        return;
    relativeDecayMedium = v;
    update();
}

void Reverb::SetRelativeDecayHigh(float v)
{
    if (!positiveFinite(v))
        return;
    relativeDecayHigh = v;
    update();
}

void Reverb::SetCrossoverFrequencyLow(float hz)
{
    if (std::isnan(hz))
        return;
    crossoverLow = hz;
    update();
}

void Reverb::SetCrossoverFrequencyHigh(float hz)
{
    if (std::isnan(hz))
        return;
    crossoverHigh = hz;
    update();
}

void Reverb::SetInfinite(bool on)
{
    infinite = on;
    update();
}

void Reverb::SetParameters(ReverbDspParameters const& p)
{
    if (positiveFinite(p.decayTime))
        decayTime = p.decayTime;
    if (positiveFinite(p.relativeDecayLow))
        relativeDecayLow = p.relativeDecayLow;
    if (positiveFinite(p.relativeDecayMedium))
        relativeDecayMedium = p.relativeDecayMedium;
    if (positiveFinite(p.relativeDecayHigh))
        relativeDecayHigh = p.relativeDecayHigh;
    if (!std::isnan(p.crossoverFrequencyLow))
        crossoverLow = p.crossoverFrequencyLow;
    if (!std::isnan(p.crossoverFrequencyHigh))
        crossoverHigh = p.crossoverFrequencyHigh;
    update();
}

void Reverb::ResetToDefaults()
{
    decayTime = P::DefaultDecayTime;
    relativeDecayLow = P::DefaultRelativeDecayLow;
    relativeDecayMedium = P::DefaultRelativeDecayMedium;
    relativeDecayHigh = P::DefaultRelativeDecayHigh;
    crossoverLow = P::DefaultReverbCrossoverFrequencyLow;
    crossoverHigh = P::DefaultReverbCrossoverFrequencyHigh;
}

void Reverb::SetAirAbsorptionRolloffFrequency(float hz)
{
    for (AirAbsorption& a : airFilters)
        a.SetRolloffFrequency(hz);
}

namespace {
// Loss of one pass through a line in one band, in dB. A short decay with a
// short relative band asks for thousands of dB, which the shelf design cannot
// represent (its band ratios overflow to inf * 0).
float bandPassLoss(float perPassDb, float relativeDecay)
{
    float const loss = perPassDb / relativeDecay;
    return loss > Reverb::MinPassLossDb ? loss : Reverb::MinPassLossDb;
}
}  // namespace

float Reverb::GetPassAttenuation(unsigned int i) const
{
    float const k = infinite ? 1e-8f : 1.0f / decayTime;
    float const g = std::clamp(taps[i]->GetDelay() / 1000.0f, 0.0f, 1.5000001f);
    return bandPassLoss(-60.0f * k * g, relativeDecayMedium);
}

void Reverb::update()
{
    float const k = infinite ? 1e-8f : 1.0f / decayTime;
    float const base = std::pow(10.0f, -0.006f / decayTime);
    float sumA = 0.0f;
    for (unsigned int i = 0; i < numOutputs; ++i) {
        float const g = std::clamp(taps[i]->GetDelay() / 1000.0f, 0.0f, 1.5000001f);
        float const h = -60.0f * k * g;
        decayFilters[i].SetAll(0.0f, bandPassLoss(h, relativeDecayLow), bandPassLoss(h, relativeDecayMedium),
                               bandPassLoss(h, relativeDecayHigh), crossoverLow, crossoverHigh);
        airFilters[i].SetDistance(340.0f * g);
        sumA += std::pow(base, 1000.0f * g);
    }
    float m = std::sqrt(static_cast<float>(numOutputs) / sumA - 1.0f);
    // A vanishing gain would make the output compensation blow up, an
    // unbounded one (a decay so short that no energy comes back) the input.
    if (!(m > 1e-6f))
        m = 1e-6f;
    if (!(m < 1e6f))
        m = 1e6f;
    float const c = inputGain.GetCurrentValue();
    if (!(std::fabs(20.0f * std::log10(c) - 20.0f * std::log10(m)) <= 10.0f)) {
        Clear();
        inputGain.SetValue(m, true);
    } else {
        inputGain.Start(m, tarnodsp::Ramp::DefaultRampDuration);
    }
}

// ---------------------------------------------------------------------------
// Life cycle

void Reverb::SetSamplerate(float sr)
{
    samplerate = sr;
    for (unsigned int i = 0; i < numOutputs; ++i) {
        lines[i]->SetSamplerate(sr);
        taps[i]->SetSamplerate(sr);
        decayFilters[i].SetSamplerate(sr);
        airFilters[i].SetSamplerate(sr);
    }
    inputGain.SetSamplerate(sr);
    Clear();
    inputGain.SetValue(1.0f, true);
    update();
}

void Reverb::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (unsigned int i = 0; i < numOutputs; ++i) {
        lines[i]->SetMaxBlockSize(n);
        taps[i]->SetMaxBlockSize(n);
    }
    shuffle.SetMaxBlockSize(SubBlockSize);
}

void Reverb::Clear()
{
    preparedFrames = 0;
    for (unsigned int i = 0; i < numOutputs; ++i) {
        lines[i]->Clear();
        taps[i]->Clear();
        decayFilters[i].Clear();
    }
    std::fill(lineOutputStorage.begin(), lineOutputStorage.end(), 0.0f);
    std::fill(feedbackStorage.begin(), feedbackStorage.end(), 0.0f);
}

void Reverb::ClearAirAbsorption()
{
    for (auto& a : airFilters)
        a.Clear();
}

unsigned long Reverb::subBlock(unsigned long offset, unsigned long n) const
{
    long const L = static_cast<long>(samplerate * minimumDelay / 1000.0f);
    unsigned long s = std::min<unsigned long>(SubBlockSize, n - offset);
    if (L > 0)
        s = std::min<unsigned long>(s, static_cast<unsigned long>(L));
    return std::max(1ul, s);
}

void Reverb::readLines(unsigned long s)
{
    TapOut::ProcessTogether(tapPointers.data(), lineOutputs.data(), numOutputs, static_cast<unsigned int>(s));
    filterLines(s);
}

void Reverb::filterLines(unsigned long s)
{
    // The decay shelves of all lines side by side, each in place, then
    // the air shelves: with air absorption both cascaded in one pass.
    if (airAbsorption)
        HLShelf::ProcessCascades(decayShelfPointers.data(), airShelfPointers.data(), lineOutputs.data(), numOutputs,
                                 s);
    else
        UnitaryHLShelf::ProcessInterleaved(decayFilterPointers.data(), lineOutputs.data(), numOutputs, s);
}

void Reverb::releaseWhenQuiet(float* const* feedback, unsigned long s)
{
    // The last frame of each line first: while sound plays that is all it costs.
    bool quiet = true;
    for (unsigned int i = 0; i < numOutputs && quiet; ++i)
        quiet = std::fabs(lineOutputs[i][s - 1]) < ReleaseLevel && std::fabs(feedback[i][s - 1]) < ReleaseLevel;
    for (unsigned int i = 0; i < numOutputs && quiet; ++i)
        quiet = below(lineOutputs[i], s) && below(feedback[i], s);
    if (!quiet) {
        quietFrames = 0;
        return;
    }
    auto const longest = static_cast<unsigned long>(samplerate * MaxLineDelay / 1000.0f) + SubBlockSize;
    if (quietFrames <= longest)
        quietFrames += s;
    if (quietFrames <= longest)
        return;
    // Let go: the lines are written zeros, and empty within the longest line
    // (clearing them at once would cost the block a pass over every ring).
    // Their filters hold no more than a few values each.
    for (unsigned int i = 0; i < numOutputs; ++i) {
        std::fill(feedback[i], feedback[i] + s, 0.0f);
        taps[i]->Clear();
        decayFilters[i].Clear();
        airFilters[i].Clear();
    }
}

void Reverb::PrepareBlock(unsigned long n)
{
    accelerate::EnableFlushToZero();
    preparedFrames = 0;
    if (n == 0 || subBlock(0, n) != n)
        return;
    readLines(n);
    preparedFrames = n;
}

void Reverb::PrepareBlockBeside(unsigned long n, Delay* const* lines, float* const* outputs, float* const* inputs,
                                unsigned int count)
{
    accelerate::EnableFlushToZero();
    preparedFrames = 0;
    if (n == 0 || subBlock(0, n) != n) {
        Delay::ProcessLines(lines, outputs, inputs, count, static_cast<int>(n));
        return;
    }
    TapOut::ProcessTogetherBeside(tapPointers.data(), lineOutputs.data(), numOutputs, static_cast<unsigned int>(n),
                                  lines, outputs, inputs, count);
    filterLines(n);
    preparedFrames = n;
}

void Reverb::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    accelerate::EnableFlushToZero();
    unsigned long const prepared = preparedFrames;
    preparedFrames = 0;
    // Each sub-block's feedback goes in one full sub-block ahead of the write
    // position, whatever this one's length: a lead that followed the length
    // made the loop's delay depend on how the host cut its blocks, and a short
    // sub-block after a full one wrote over cells the full one had written.
    auto const lead = static_cast<int>(subBlock(0, SubBlockSize));
    unsigned long offset = 0;
    while (offset < n) {
        unsigned long const s = subBlock(offset, n);
        auto const count = static_cast<vDSP_Length>(s);

        float const d = inputGain.currentValue;
        if (inputGain.remainingSamples > 0) {
            long const steps = std::min<long>(static_cast<long>(s), inputGain.remainingSamples);
            inputGain.remainingSamples -= static_cast<std::int32_t>(steps);
            inputGain.currentValue =
                inputGain.remainingSamples > 0 ? inputGain.currentValue + inputGain.increment * static_cast<float>(steps)
                                               : inputGain.targetValue;
        }
        float const outputGain = compensateInputPower ? 1.0f / d : 1.0f;

        // Reading the lines writes nothing Process reads before this point.
        if (offset != 0 || prepared != s)
            readLines(s);
        for (unsigned int i = 0; i < numOutputs; ++i) {
            float* y = lineOutputs[i];
            // feedback = line output + d * input, read before the output is
            // written so that in-place calls work.
            MixKernels::ScaledSum(feedback[i], inputs[i] + offset, d, y, count);
            MixKernels::Scale(outputs[i] + offset, y, outputGain, count);
        }
        // The mix goes straight into the lines' cells when every line takes
        // the sub-block in one piece there: that is tapIn's copy, spared.
        bool inCells = true;
        for (unsigned int i = 0; i < numOutputs; ++i) {
            feedbackCells[i] = lines[i]->BlockCells(static_cast<int>(s), lead);
            inCells = inCells && feedbackCells[i] != nullptr;
        }
        float** const mixed = inCells ? feedbackCells.data() : feedback.data();
        shuffle.Process(mixed, feedback.data(), s);
        releaseWhenQuiet(mixed, s);
        for (unsigned int i = 0; i < numOutputs; ++i) {
            if (!inCells)
                lines[i]->tapIn(feedback[i], static_cast<int>(s), lead);
            lines[i]->advanceWritePosition(static_cast<unsigned int>(s));
        }
        offset += s;
    }
}

}  // namespace Vorn
