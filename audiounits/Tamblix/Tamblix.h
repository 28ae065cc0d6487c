#pragma once
#include <vector>
// Tamblix: spectral bin selection. Keeps or removes bins chosen by loudness rank (the n
// loudest or softest, or the ranks between two counts) or by level (above or below a
// threshold); every other bin is cleared before resynthesis.
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Tamblix : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kTracingType,
        kMaxNumBins,
        kNumBins2,
        kThreshold,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Tamblix(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new TamblixKernel(this); }

    class TamblixKernel : public phasevocoder::SpectralKernel {
    public:
        explicit TamblixKernel(AUEffectBase* audioUnit);

        float LinearThreshold() const { return threshold_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override { thresholdValid_ = false; }
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        // Clears the entries of ranks from .. to - 1 (bounded by K).
        void ClearRanks(DSPSplitComplex& A, vDSP_Length from, vDSP_Length to);

        std::vector<float> magnitudes_;  // K magnitudes, then K scratch for the threshold
        std::vector<vDSP_Length> ranks_;     // K entries, loudest first after the sort
        std::vector<vDSP_Length> template_;  // 0 .. K-1
        float threshold_ = 0.1f, thresholdDb_ = 0.0f;
        bool thresholdValid_ = false;
        uint8_t type_ = 0;
        bool randomizePhases_ = false;
        vDSP_Length n1_ = 16, n2_ = 50;
        float lo_ = 0.0f, hi_ = 100.0f;
    };
};
