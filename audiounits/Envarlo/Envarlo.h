#pragma once
#include <vector>
// Envarlo: pitch shift by moving spectral regions. Each frame's peaks cut the spectrum
// into one region per peak; every region moves by a whole number of bins, so that its
// peak lands on the transposed frequency or by a fixed count. Part of the output can be
// fed back into the next frame, which stacks repeated shifts.
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Envarlo : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kFrequencyMultiplier,
        kUseShiftBins,
        kShiftBins,
        kRotate,
        kFeedback,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static constexpr UInt32 kFrameSize = 2048;
    static constexpr UInt32 kMaxPeaks = 1024;

    explicit Envarlo(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new EnvarloKernel(this); }

    class EnvarloKernel : public phasevocoder::SpectralKernel {
    public:
        explicit EnvarloKernel(AUEffectBase* audioUnit);

        float Ratio() const { return ratio_; }                  // q of the current call
        uint32_t PeakCount() const { return peakCount_; }       // peaks of the last hop
        int Peak(uint32_t i) const { return peaks_[i]; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> magnitudes_;
        std::vector<int> peaks_;
        uint32_t peakCount_ = 0;
        float ratio_ = 2.0f, ratioCents_ = 0.0f;
        bool ratioValid_ = false;
        bool useShiftBins_ = false;
        int shiftBins_ = 1;
        float feedback_ = 0.0f;
    };
};
