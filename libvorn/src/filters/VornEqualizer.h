#pragma once
// Multichannel parametric equaliser: every channel runs its own cascade of
// designed biquad sections with click-free (5 ms cross-faded) changes.
//
// Setters redesign the stage, convert the channel to the cascade layout and
// queue it; the channel fades to it at its next block. Setters are for the
// message thread between blocks; Process is real-time safe.
#include "TarnoDspSignalProcessing.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornBiquadFrequencyResponse.h"

#include <vector>

namespace Vorn {

class EqualizerChannel : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultFreq = 1000.0f;
    static constexpr float DefaultQ = 1.0f;
    static constexpr float DefaultdBGain = 0.0f;
    static constexpr BiquadFilterType DefaultFilterType = BiquadNull;

    // numCascades identity stages.
    explicit EqualizerChannel(unsigned int numCascades);
    EqualizerChannel(EqualizerChannel const&) = default;
    EqualizerChannel& operator=(EqualizerChannel const&) = default;
    ~EqualizerChannel() override = default;

    void SetFilterType(unsigned int stage, BiquadFilterType type);
    void SetFilterType(unsigned int stage, char const* name);
    // Frequencies are kept inside the open band (0, fs/2) when designed, so
    // that no stage loses its leading coefficient (b0 = 0 has no finite
    // cascade form).
    void SetFreq(unsigned int stage, float frequency);
    void SetQ(unsigned int stage, float q);
    void SetdBGain(unsigned int stage, float dBGain);
    void SetParameters(unsigned int stage, EqualizerFilterParameters const& p);
    // One record per stage; p holds at least GetNumCascades() records.
    void SetParameters(std::vector<EqualizerFilterParameters> const& p);

    void SetSamplerate(float fs) override;
    // May allocate: not for the audio thread.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    // Every stage Null and the rate back to 44100 Hz.
    void ResetToDefaults();
    // Existing stages keep their design; new stages are identity stages.
    // May allocate.
    void SetNumCascades(unsigned int n);
    unsigned int GetNumCascades() const { return numCascades; }

    void updateFilterTaps();
    void rearrangeCoefficientsForVornBiquad();

    // Replaces out with the filtered in; out may be in. Real-time safe.
    void Process(float* out, float* in, unsigned long n);
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    BiquadCascadeFrequencyResponse const& GetDesigner() const { return designer; }
    FadedBiquadCascade& GetFilter() { return filter; }
    std::vector<float> const& GetTaps() const { return taps; }

protected:
    float designFrequency(float requested) const;
    void applyFrequency(unsigned int stage);
    // Raises the frequency of a stage whose single-precision section is not
    // stable until it is (low sections at high rates); the others untouched.
    void keepStagesStable();

    unsigned int numCascades;
    BiquadCascadeFrequencyResponse designer;
    FadedBiquadCascade filter;
    std::vector<float> designedCoefficients;
    std::vector<float> taps;
    // Frequencies as the owner gave them; the designer holds them limited to
    // the open band of the current rate.
    std::vector<float> requestedFrequencies;
};

class Equalizer : public tarnodsp::SignalProcessing {
public:
    Equalizer(unsigned int numChannels, unsigned int numCascades);
    ~Equalizer() override = default;

    void SetFilterType(unsigned int channel, unsigned int stage, BiquadFilterType type);
    void SetFilterType(unsigned int channel, unsigned int stage, char const* name);
    void SetFreq(unsigned int channel, unsigned int stage, float frequency);
    void SetQ(unsigned int channel, unsigned int stage, float q);
    void SetdBGain(unsigned int channel, unsigned int stage, float dBGain);
    void SetParameters(unsigned int channel, unsigned int stage, EqualizerFilterParameters const& p);
    void SetParameters(unsigned int channel, std::vector<EqualizerFilterParameters> const& p);
    void SetParameters(std::vector<std::vector<EqualizerFilterParameters>> const& p);
    void ResetToDefaults();
    void ResetToDefaults(unsigned int channel);
    // May allocate: not for the audio thread.
    void SetNumCascades(unsigned int n);
    // New channels are identity channels at the default rate until the next
    // Configure. May allocate.
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return numChannels; }
    unsigned int GetNumCascades() const { return numCascades; }

    void SetSamplerate(float fs) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    // Every channel is processed; the active flags are not consulted.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    EqualizerChannel& GetChannel(unsigned int i) { return channels[i]; }

protected:
    unsigned int numCascades;
    unsigned int numChannels;
    std::vector<EqualizerChannel> channels;
};

}  // namespace Vorn
