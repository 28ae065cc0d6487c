#pragma once
// Kelmbrit: granulates the spectrum. The bins are cut into fixed groups; each group runs
// a sequence of grains, each passing the live bins of its group for a random time,
// delayed by a random number of frames, shifted by a random number of bins and shaped
// by a linear fade. The output is the sum of the grains arriving in the current frame.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Kelmbrit : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kGrainSize,
        kGrainSizeVar,
        kGrainDelay,
        kGrainDelayVar,
        kBinShift,
        kBinShiftVar,
        kBinsPerGrain,
        kFadeAmount,
        kDensity,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kFeedback,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static constexpr uint32_t kMaxRows = 2000;
    static constexpr uint32_t kMaxHops = 1000;  // longest grain and delay

    explicit Kelmbrit(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new KelmbritKernel(this); }

    class KelmbritKernel : public phasevocoder::SpectralKernel {
    public:
        explicit KelmbritKernel(AUEffectBase* audioUnit);
        uint32_t Rows() const { return rows_; }
        uint32_t GroupDelay(uint32_t g) const { return g < delay_.size() ? delay_[g] : 0; }
        uint32_t GroupLength(uint32_t g) const { return g < length_.size() ? length_[g] : 0; }
        int32_t GroupShift(uint32_t g) const { return g < shift_.size() ? shift_[g] : 0; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        // Rows of the grain ring: one more than the longest delay the parameters allow
        // (at most 2000), so the largest frames do not hold hundreds of unused rows.
        std::vector<float> ringRe_, ringIm_, feedbackRe_, feedbackIm_;
        std::vector<uint32_t> remaining_, length_, delay_;
        std::vector<int32_t> shift_;
        std::vector<float> fade_;
        std::vector<uint8_t> silent_;
        uint32_t rows_ = 0, row_ = 0;

        float lengthHops_ = 0, lengthVarHops_ = 0, delayHops_ = 0, delayVarHops_ = 0;
        float binShift_ = 0, binShiftVar_ = 0, fadeAmount_ = 0, density_ = 100, feedback_ = 0;
        float lo_ = 0, hi_ = 100;
        uint32_t binsPerGrain_ = 5;
        bool randomPhases_ = true;
    };
};
