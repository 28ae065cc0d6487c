#pragma once
// Dervalon: adds transposed copies of the input's spectral peaks. The spectrum is cut
// into one region per peak and each region is copied by up to three intervals, each as
// a series (stacked, alternating with octaves, or harmonics) of falling amplitude, over
// the scaled dry spectrum; the result can be fed back into the next frame.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Dervalon : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kUseIntervalOne,
        kIntervalOne,
        kGainOne,
        kUseIntervalTwo,
        kIntervalTwo,
        kGainTwo,
        kUseIntervalThree,
        kIntervalThree,
        kGainThree,
        kTranspositionType,
        kNumPartials,
        kFeedback,
        kWetDryMix,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Dervalon(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new DervalonKernel(this); }

    class DervalonKernel : public phasevocoder::SpectralKernel {
    public:
        explicit DervalonKernel(AUEffectBase* audioUnit);

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> magnitude_;
        std::vector<uint32_t> peaks_;
        bool use_[3] = {true, false, false};
        float ratio_[3] = {1, 1, 1}, gain_[3] = {1, 1, 1};
        float dry_ = 0.5f, wet_ = 0.5f, feedback_ = 0.0f, lo_ = 0.0f, hi_ = 100.0f;
        int type_ = 1;
        uint32_t transpositions_ = 1;
        bool randomPhases_ = false;
    };
};
