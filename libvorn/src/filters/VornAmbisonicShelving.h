#pragma once
// Band splitter for dual-band ambisonic decoding: a low band (second-order
// Linkwitz-Riley low-pass at the crossover) and a high band such that
// low + high is a first-order allpass of the input: a flat magnitude sum.
//
// The block form reports its real channel counts (1 input, 2 outputs: low,
// then high), so that Bypass and Mute cover both bands.
#include "TarnoDspSignalProcessing.h"

#include <vector>

namespace Vorn {

class AmbisonicShelving : public tarnodsp::SignalProcessing {
public:
    static constexpr float DefaultCrossover = 700.0f;

    AmbisonicShelving();
    ~AmbisonicShelving() override = default;

    // Input first. low and high may not alias each other; either may be input.
    // Real-time safe.
    void Process(float* input, float* low, float* high, unsigned long n);
    // outputs[0] low band, outputs[1] high band; an inactive input writes
    // nothing.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    void SetCrossover(float hz);
    float GetCrossover() const { return crossover; }
    void ResetToDefaults();

    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override;
    // The filter memories of another splitter (its crossover is not taken).
    void ContinueFrom(AmbisonicShelving const& playing);

    float GetAllpassCoefficient() const { return k; }
    float GetLowPassCoefficient() const { return g; }

protected:
    void update();

    float crossover;
    float k;
    float g;
    float allpassState;
    float firstLowPassState;
    float secondLowPassState;
};

// n band splitters; the block form writes channel i's bands to outputs 2i
// (low) and 2i + 1 (high), and reports n inputs and 2n outputs.
class MultiAmbisonicShelving : public tarnodsp::SignalProcessing {
public:
    explicit MultiAmbisonicShelving(unsigned int numChannels);
    ~MultiAmbisonicShelving() override = default;

    // Inputs first; inactive channels leave their outputs untouched.
    void Process(float** inputs, float** lows, float** highs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs);
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;

    void SetCrossover(float hz);
    void SetCrossover(unsigned int channel, float hz);
    void ResetToDefaults();
    unsigned int GetNumChannels() const { return numChannels; }

    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    // Channel by channel, for as many channels as both have. Real-time safe.
    void ContinueFrom(MultiAmbisonicShelving const& playing);

protected:
    std::vector<AmbisonicShelving> channels;
    unsigned int numChannels;
};

}  // namespace Vorn
