#pragma once
// Pass-through decoder: input i to output i, zeros on the further outputs.
// Given by the factory and every Create for counts they cannot serve.
#include "decoders/VornDecoder.h"

namespace Vorn {

class NullDecoder : public Decoder {
public:
    NullDecoder(unsigned int numInputs, unsigned int numOutputs);
    ~NullDecoder() override = default;

    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    // As Bypass; activeInputs is not looked at. Outputs may alias inputs.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override { samplerate = sr; }
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override {}
    void SetLoudspeakerPositions(CartesianVector const*) override {}
};

}  // namespace Vorn
