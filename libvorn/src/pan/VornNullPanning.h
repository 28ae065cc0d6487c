#pragma once
// The panner that pans nothing: what the factory and every Create() return
// when no real panner can be made, so callers never hold a null pointer.
// It reports the bare counts (1 input, 1 output) whatever was asked for.
//
// Process() writes silence into the outputs it was made for: a caller that
// uses a fallback for output hears nothing rather than stale buffers.
// ProcessAdding() leaves the outputs as they are.
#include "pan/VornPan.h"

namespace Vorn {

class NullPanning : public Pan {
public:
    // outputsToSilence: the number of output buffers the caller passes to
    // Process (the count it asked for); 0 leaves every buffer untouched.
    explicit NullPanning(unsigned int outputsToSilence = 0);
    ~NullPanning() override = default;

    void Process(float** outputs, float** inputs, unsigned long numFrames,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void ProcessAdding(float** outputs, float** inputs, unsigned long numFrames,
                       short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int maxBlockSize) override;
    void Clear() override {}

    void SetSourcePosition(unsigned int, CartesianVector const&, bool) override {}
    void SetSourcePositions(CartesianVector const*) override {}
    void SetLoudspeakerPositions(CartesianVector const*) override {}
    // Both report 0 afterwards; n is taken as the number of buffers the
    // caller now passes (for inputs it is ignored).
    void SetNumInputs(unsigned int n) override;
    void SetNumOutputs(unsigned int n) override;
    void SetInterpolationTime(float) override {}

    unsigned int GetNumSilencedOutputs() const { return outputsToSilence; }

private:
    unsigned int outputsToSilence;
};

}  // namespace Vorn
