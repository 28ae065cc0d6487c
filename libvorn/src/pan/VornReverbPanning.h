#pragma once
// Spreads diffuse signals (the decorrelated channels of a room's late
// reverberation) over the outputs through a fixed mixing matrix, ignoring
// every position. Every input is processed whatever activeInputs says.
#include "pan/VornPan.h"

#include <memory>
#include <vector>

namespace Vorn {

class SignalMatrix;

class ReverbPanning : public Pan {
public:
    // Any counts.
    static Pan* Create(unsigned int numInputs, unsigned int numOutputs);
    ReverbPanning(unsigned int numInputs, unsigned int numOutputs);
    ~ReverbPanning() override;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override;

    void SetSourcePosition(unsigned int, CartesianVector const&, bool) override {}
    void SetSourcePositions(CartesianVector const*) override {}
    void SetLoudspeakerPositions(CartesianVector const*) override {}
    // Rebuild the mixing (may allocate); the new matrix ramps over 30 ms.
    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int n) override;
    void SetInterpolationTime(float milliseconds) override;
    bool IsPositionIndependent() const override { return true; }

    SignalMatrix const* GetMixing() const { return mixing.get(); }
    SignalMatrix* GetMixing() { return mixing.get(); }

protected:
    void update();

    std::unique_ptr<SignalMatrix> mixing;
    // One flag per input: the shared all-active table stops at 64 inputs.
    std::vector<short> allInputs;
};

}  // namespace Vorn
