#pragma once
// Marvolen: shifts each channel's spectrum by a number of bins (optionally wrapping),
// adds weaker copies at multiples of the shift, and can multiply the result with the
// unshifted spectrum before the tilt, phase, cutoff and feedback stages.
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Marvolen : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kBinsToShift,
        kRotate,
        kInstantFeedback,
        kNumInstantFeedback,
        kFeedback,
        kOriginalMultiplier,
        kShiftedMultiplier,
        kBrightness,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Marvolen(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new MarvolenKernel(this); }

    class MarvolenKernel : public phasevocoder::SpectralKernel {
    public:
        explicit MarvolenKernel(AUEffectBase* audioUnit);

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        int shift_ = 0;
        bool rotate_ = false, randomPhases_ = false;
        int copies_ = 1;
        float m_ = 0.0f, o_ = 0.0f, s_ = 1.0f;
        float feedback_ = 0.0f, brightness_ = 0.0f, lo_ = 0.0f, hi_ = 100.0f;
    };
};
