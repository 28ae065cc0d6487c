#pragma once
// Late reverberation of one room: input gain, feedback delay network,
// diffuse panner into the pan bus, output gain. Setters are for the audio
// thread between blocks; Process* never allocate while the block length stays.

#include "TarnoDspAudioBuffer.h"
#include "TarnoDspRamp.h"
#include "geometry/VornCartesianVector.h"
#include "pan/VornPan.h"
#include "room/VornRuzo.h"

#include <memory>
#include <vector>

namespace Vorn {

class Reverb;
class ReverbPanning;

class ReverbVoice {
public:
    // May allocate.
    ReverbVoice(unsigned int numPan, unsigned int numInternals, Pan::Type panType);
    ~ReverbVoice();
    ReverbVoice(ReverbVoice const&) = delete;
    ReverbVoice& operator=(ReverbVoice const&) = delete;

    void ProcessAdding(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus);
    // Replaces the pan bus's contents.
    void Process(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus);
    // Reads the network's lines for the next block of n frames ahead of its
    // input (Reverb::PrepareBlock); that block must be the next one rendered.
    void PrepareBlock(unsigned long n);

    // The summed form, for rooms whose panners hold the same gains: each
    // voice renders its reverberation times its output gain and lets its
    // panner's clock run; one of them pans the rooms' sum.
    bool PansLike(ReverbVoice const& other) const;
    void RenderReverberation(tarnodsp::AudioBuffer& roomBus);
    tarnodsp::AudioBuffer const& GetReverberation() const { return reverbOut; }
    void PanAdding(tarnodsp::AudioBuffer& panBus, float** reverberation, unsigned long n);

    void SetParameters(ReverbDspParameters const& p);
    void SetInputGain(float dB);
    void SetOutputGain(float dB);
    void SetAirAbsorptionRolloffFrequency(float hz);
    void UseAirAbsorption(bool on);
    void Enable(bool on);
    bool IsEnabled() const { return enabled; }
    // May allocate.
    void SetPanType(Pan::Type type, unsigned int numPan);
    // As the source voices do (lender: see SourceVoice).
    void SetLoudspeakerPositions(CartesianVector const* positions, Pan const** lender = nullptr);
    void Clear();
    void SetSamplerate(float sr);
    void SetMaxBlockSize(unsigned int n);
    void Configure(float sr, unsigned int n);
    // The gains jump to their targets (the start of audio).
    void SettleGains();

    Reverb& GetReverb() { return *reverb; }
    Reverb const& GetReverb() const { return *reverb; }

private:
    void render(tarnodsp::AudioBuffer& panBus, tarnodsp::AudioBuffer& roomBus, bool adding);
    // The network's output into reverbOut; returns the output gain.
    float renderNetwork(tarnodsp::AudioBuffer& roomBus);
    void findMixing();
    void sizeFor(unsigned int n);

    std::unique_ptr<Reverb> reverb;
    std::unique_ptr<Pan> panner;
    // The panner when it mixes through a matrix (every law but binaural).
    ReverbPanning* matrixPanner = nullptr;
    tarnodsp::AudioBuffer reverbOut, inputCopy, panOut;
    Pan::Type panType;
    unsigned int numPan;
    unsigned int numInternals;
    unsigned int buffersize = 512;
    unsigned int framesSized = 512;
    float samplerate = 44100.0f;
    bool enabled = true;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    tarnodsp::Ramp inputRamp;
    tarnodsp::Ramp outputRamp;
    std::vector<float> rampScratch;
};

} // namespace Vorn
