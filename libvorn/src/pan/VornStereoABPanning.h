#pragma once
// Spaced-pair (AB) stereo: the gains of two cardioids plus a small
// per-source time difference between the channels (at most 0.5 ms around a
// common 1 ms), so each source owns two delay lines and two gain ramps.
#include "TarnoDspRamp.h"
#include "filters/VornDelay.h"
#include "pan/VornPan.h"

#include <vector>

namespace Vorn {

class StereoABPanning : public Pan {
public:
    struct Voice {
        Delay left;
        Delay right;
        tarnodsp::Ramp leftGain;
        tarnodsp::Ramp rightGain;
        Voice();
    };

    // 2 outputs, else a NullPanning.
    static Pan* Create(int numInputs, unsigned int numOutputs);
    StereoABPanning(unsigned int numInputs, unsigned int numOutputs);
    ~StereoABPanning() override = default;

    // Audio thread: no allocation for blocks up to the configured size.
    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    // Sets both delays and gains, at once when immediate is set.
    void SetSourcePosition(unsigned int source, CartesianVector const& position,
                           bool immediate) override;
    void SetSourcePositions(CartesianVector const* positions) override;
    void SetLoudspeakerPositions(CartesianVector const*) override {}
    // Keeps existing voices' gains; empties every delay line. May allocate.
    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int) override {}
    void SetInterpolationTime(float milliseconds) override;

    Voice const& GetVoice(unsigned int source) const { return voices[source]; }

protected:
    std::vector<Voice> voices;
    std::vector<float> signalScratch;
    std::vector<float> gainScratch;
    float interpolationTime = 30.f;
};

}  // namespace Vorn
