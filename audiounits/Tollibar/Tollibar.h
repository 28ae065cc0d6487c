#pragma once
// Tollibar: multiplies the spectrum by a mask of peaks on a chain of frequencies
// (stacked intervals, a chord pattern or a harmonic series), each with side bins, over
// a floor set by the wet/dry mix; random phases, feedback, tilt and cutoffs follow.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Tollibar : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kNumberOfFilters,
        kBaseFrequency,
        kInterval,
        kTranspositionType,
        kHarmonicGain,
        kSideBins,
        kSideBinGain,
        kBrightness,
        kLoBinCutoff,
        kHiBinCutoff,
        kFeedback,
        kWetDryMix,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Tollibar(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new TollibarKernel(this); }

    class TollibarKernel : public phasevocoder::SpectralKernel {
    public:
        explicit TollibarKernel(AUEffectBase* audioUnit);
        const std::vector<float>& Mask() const { return mask_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override { maskValid_ = false; }
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        void BuildMask();
        std::vector<float> mask_;
        float cache_[8] = {};
        bool maskValid_ = false;
        float brightness_ = 0.0f, lo_ = 0.0f, hi_ = 100.0f, feedback_ = 0.0f;
        bool randomPhases_ = false;
    };

protected:
    void AdjustParameterRange(AudioUnitParameterID id, AudioUnitParameterValue& min,
                              AudioUnitParameterValue& max) override;
};
