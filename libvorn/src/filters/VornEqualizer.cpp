#include "filters/VornEqualizer.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

// Lowest and highest design frequency as fractions of the rate: close enough
// to 0 and fs/2 for any audio use, far enough for single-precision cos() to
// keep the low-pass b0 = (1 - c) / 2 and the high-pass b0 = (1 + c) / 2 away
// from 0.
static constexpr float MinFrequencyRatio = 1.0e-4f;
static constexpr float MaxFrequencyRatio = 0.5f - 1.0e-4f;

EqualizerChannel::EqualizerChannel(unsigned int n)
    : numCascades(n), designer(n), filter(n), designedCoefficients(6 * n, 0.0f), taps(4 * n + 1, 0.0f),
      requestedFrequencies(n, DefaultFreq)
{
    for (unsigned int k = 0; k < n; ++k) {
        designedCoefficients[6 * k] = 1.0f;
        designedCoefficients[6 * k + 3] = 1.0f;
    }
    rearrangeCoefficientsForVornBiquad();
    filter.SetCoefficients(taps.data(), false);
}

float EqualizerChannel::designFrequency(float requested) const
{
    float const lo = samplerate * MinFrequencyRatio;
    float const hi = samplerate * MaxFrequencyRatio;
    if (!(requested >= lo))
        return lo;
    if (!(requested <= hi))
        return hi;
    return requested;
}

void EqualizerChannel::applyFrequency(unsigned int stage)
{
    designer.SetFreq(stage, designFrequency(requestedFrequencies[stage]));
}

void EqualizerChannel::SetFilterType(unsigned int stage, BiquadFilterType type)
{
    designer.SetFilterType(stage, type);
    updateFilterTaps();
}

void EqualizerChannel::SetFilterType(unsigned int stage, char const* name)
{
    designer.SetFilterType(stage, name);
    updateFilterTaps();
}

void EqualizerChannel::SetFreq(unsigned int stage, float frequency)
{
    requestedFrequencies[stage] = frequency;
    applyFrequency(stage);
    updateFilterTaps();
}

void EqualizerChannel::SetQ(unsigned int stage, float q)
{
    designer.SetQ(stage, q);
    updateFilterTaps();
}

void EqualizerChannel::SetdBGain(unsigned int stage, float dBGain)
{
    designer.SetdBGain(stage, dBGain);
    updateFilterTaps();
}

void EqualizerChannel::SetParameters(unsigned int stage, EqualizerFilterParameters const& p)
{
    requestedFrequencies[stage] = p.frequency;
    EqualizerFilterParameters limited = p;
    limited.frequency = designFrequency(p.frequency);
    designer.SetParameters(stage, limited);
    updateFilterTaps();
}

void EqualizerChannel::SetParameters(std::vector<EqualizerFilterParameters> const& p)
{
    for (unsigned int j = 0; j < numCascades; ++j)
        SetParameters(j, p[j]);
}

void EqualizerChannel::SetSamplerate(float fs)
{
    samplerate = fs;
    designer.SetSamplerate(fs);
    for (unsigned int j = 0; j < numCascades; ++j)
        applyFrequency(j);
    filter.SetSamplerate(fs);
    updateFilterTaps();
}

void EqualizerChannel::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    filter.SetMaxBlockSize(n);
}

void EqualizerChannel::Clear()
{
    filter.Clear();
}

void EqualizerChannel::ResetToDefaults()
{
    Clear();
    SetSamplerate(tarnodsp::SignalProcessing::DefaultSampleRate);
    for (unsigned int j = 0; j < numCascades; ++j) {
        designer.SetFilterType(j, DefaultFilterType);
        updateFilterTaps();
        requestedFrequencies[j] = DefaultFreq;
        applyFrequency(j);
        updateFilterTaps();
        designer.SetQ(j, DefaultQ);
        updateFilterTaps();
        designer.SetdBGain(j, DefaultdBGain);
        updateFilterTaps();
    }
}

void EqualizerChannel::SetNumCascades(unsigned int n)
{
    numCascades = n;
    designer.SetNumCascades(n);
    designer.SetSamplerate(samplerate);
    requestedFrequencies.resize(n, DefaultFreq);
    designedCoefficients.resize(6 * n, 0.0f);
    taps.resize(4 * n + 1, 0.0f);
    filter.SetNumStages(n);
    // The stages that existed keep their design; new ones are Null sections.
    updateFilterTaps();
}

void EqualizerChannel::updateFilterTaps()
{
    designer.GetCoefficients(designedCoefficients);
    rearrangeCoefficientsForVornBiquad();
    keepStagesStable();
    filter.SetCoefficients(taps.data(), false);
}

namespace {

// The unit-leading denominator 1 + a1 z^-1 + a2 z^-2 has its poles inside the
// unit circle.
bool StableSection(float a1, float a2)
{
    return std::fabs(a2) < 1.0f && std::fabs(a1) < 1.0f + a2;
}

}  // namespace

void EqualizerChannel::keepStagesStable()
{
    // Near 0 Hz at high rates (a shelf of Q 0.5 at 20 Hz and 192 kHz) the
    // double poles sit so close to 1 that rounding the section to floats
    // splits one of them past it, and the output grows without bound. Such a
    // stage is designed a little higher, where its floats stay stable. Near
    // half the rate (a high shelf at 20 kHz and 8 kHz, held just below 4 kHz)
    // the same happens around -1, and the stage is designed a little lower.
    for (unsigned int k = 0; k < numCascades; ++k) {
        float frequency = designFrequency(requestedFrequencies[k]);
        if (designer.GetStage(k).GetFreq() != frequency) {
            // Raised before: another setting may be stable where it was asked.
            designer.SetFreq(k, frequency);
            designer.GetCoefficients(designedCoefficients);
            rearrangeCoefficientsForVornBiquad();
        }
        float const highest = designFrequency(samplerate);
        float const lowest = designFrequency(0.0f);
        bool const lower = frequency > 0.25f * samplerate;
        for (int attempt = 0; attempt < 400 && !StableSection(taps[3 + 4 * k], taps[4 + 4 * k]); ++attempt) {
            if (lower ? !(frequency > lowest) : !(frequency < highest))
                break;
            frequency = lower ? std::max(frequency * 0.99f, lowest) : std::min(frequency * 1.01f, highest);
            designer.SetFreq(k, frequency);
            designer.GetCoefficients(designedCoefficients);
            rearrangeCoefficientsForVornBiquad();
        }
    }
}

void EqualizerChannel::rearrangeCoefficientsForVornBiquad()
{
    if (numCascades == 0) {
        taps[0] = 1.0f;
        return;
    }
    float gain = 1.0f;
    for (unsigned int k = 0; k < numCascades; ++k) {
        float const* d = &designedCoefficients[6 * k];
        float b0 = d[0];
        if (b0 == 0.0f) {
            // A numerator that starts a sample late has no unit-leading form
            // (the all-pass of Q 0.5 at a quarter of the rate is a delay of
            // two samples): a leading value far below the others stands in,
            // instead of the infinite taps that made every output NaN.
            b0 = std::max(std::fabs(d[1]), std::fabs(d[2])) * 0x1p-24f;
        }
        float const inverseB0 = b0 == 0.0f ? 0.0f : 1.0f / b0;
        float const inverseA0 = 1.0f / d[3];
        taps[1 + 4 * k] = inverseB0 * d[1];
        taps[2 + 4 * k] = inverseB0 * d[2];
        taps[3 + 4 * k] = inverseA0 * d[4];
        taps[4 + 4 * k] = inverseA0 * d[5];
        gain *= inverseA0 * b0;
    }
    taps[0] = gain;
}

void EqualizerChannel::Process(float* out, float* in, unsigned long n)
{
    filter.ProcessBlock(out, in, n, false);
}

void EqualizerChannel::Process(float** outputs, float** inputs, unsigned long n, short const* activeInputs)
{
    if (!tarnodsp::IsInputActive(activeInputs, 0))
        return;
    Process(outputs[0], inputs[0], n);
}

// ---------------------------------------------------------------------------

Equalizer::Equalizer(unsigned int channelCount, unsigned int cascadeCount)
    : numCascades(cascadeCount), numChannels(channelCount),
      channels(channelCount, EqualizerChannel(cascadeCount))
{
    numInputs = channelCount;
    numOutputs = channelCount;
}

void Equalizer::SetFilterType(unsigned int c, unsigned int s, BiquadFilterType t) { channels[c].SetFilterType(s, t); }
void Equalizer::SetFilterType(unsigned int c, unsigned int s, char const* name) { channels[c].SetFilterType(s, name); }
void Equalizer::SetFreq(unsigned int c, unsigned int s, float v) { channels[c].SetFreq(s, v); }
void Equalizer::SetQ(unsigned int c, unsigned int s, float v) { channels[c].SetQ(s, v); }
void Equalizer::SetdBGain(unsigned int c, unsigned int s, float v) { channels[c].SetdBGain(s, v); }

void Equalizer::SetParameters(unsigned int c, unsigned int s, EqualizerFilterParameters const& p)
{
    channels[c].SetParameters(s, p);
}

void Equalizer::SetParameters(unsigned int c, std::vector<EqualizerFilterParameters> const& p)
{
    channels[c].SetParameters(p);
}

void Equalizer::SetParameters(std::vector<std::vector<EqualizerFilterParameters>> const& p)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i].SetParameters(p[i]);
}

void Equalizer::ResetToDefaults()
{
    for (auto& c : channels)
        c.ResetToDefaults();
}

void Equalizer::ResetToDefaults(unsigned int channel)
{
    channels[channel].ResetToDefaults();
}

void Equalizer::SetNumCascades(unsigned int n)
{
    numCascades = n;
    for (auto& c : channels)
        c.SetNumCascades(n);
}

void Equalizer::SetNumChannels(unsigned int n)
{
    numChannels = n;
    numInputs = n;
    numOutputs = n;
    if (n < channels.size())
        channels.erase(channels.begin() + n, channels.end());
    else
        channels.resize(n, EqualizerChannel(numCascades));
}

void Equalizer::SetSamplerate(float fs)
{
    samplerate = fs;
    for (auto& c : channels)
        c.SetSamplerate(fs);
}

void Equalizer::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    for (auto& c : channels)
        c.SetMaxBlockSize(n);
}

void Equalizer::Clear()
{
    for (auto& c : channels)
        c.Clear();
}

void Equalizer::Process(float** outputs, float** inputs, unsigned long n, short const*)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i].Process(outputs[i], inputs[i], n);
}

}  // namespace Vorn
