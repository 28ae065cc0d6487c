#pragma once
// First-order (and horizontal second-order) B-format sampling decoder: each
// loudspeaker is fed with the encoding gains of its own direction. Inputs
// W, X, Y (3), W, X, Y, Z (4) or W, X, Y, U, V (5). The mix runs through a
// ramped gain matrix, so a new layout glides instead of clicking.
#include "decoders/VornDecoder.h"
#include "filters/VornSignalMatrix.h"

#include <vector>

namespace Vorn {

class AmbisonicDecoder : public Decoder {
public:
    static constexpr float WGain = 0.823242f;
    static constexpr float UVGain = 0.442259f;

    AmbisonicDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~AmbisonicDecoder() override = default;

    // 3, 4 or 5 inputs; otherwise a NullDecoder. The caller owns the result.
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    // The numInputs decoding gains of one loudspeaker direction.
    void convert(CartesianVector const& position, float* gains) const;

    // Silent until the first call. Not for the audio thread.
    void SetLoudspeakerPositions(CartesianVector const* positions) override;
    bool NeedsLoudspeakerPositions() const override { return true; }
    // Every input is mixed, whatever activeInputs says. Outputs may alias
    // inputs. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    // Sizes the input copy used for in-place processing. May allocate.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

protected:
    SignalMatrix matrix;
    std::vector<float> scratch;
    std::vector<float*> scratchChannels;
    std::vector<float*> outputChannels;
    std::vector<float> directionGains;
};

}  // namespace Vorn
