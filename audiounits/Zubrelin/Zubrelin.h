#pragma once
// Zubrelin: follows the partials of the input from hop to hop and moves each one up or
// down the spectrum by a ratio drawn when it starts and compounded every hop, so each
// partial glides away from its pitch while it lasts; below a mirror bin they glide the
// other way. Peaks that continue no partial pass unmoved or are dropped.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Zubrelin : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kPitchShiftPerSecond,
        kPitchShiftVariance,
        kMirrorBin,
        kFadeIn,
        kFuzziness,
        kMaxBinsPerPartial,
        kZeroTransients,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Zubrelin(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new ZubrelinKernel(this); }

    class ZubrelinKernel : public phasevocoder::SpectralKernel {
    public:
        explicit ZubrelinKernel(AUEffectBase* audioUnit);
        // Seconds of audio per hop: the time over which one hop's ratio applies.
        float HopDuration() const { return hopDuration_; }
        float TotalRatioAt(uint32_t bin) const { return bin < lastTotal_.size() ? lastTotal_[bin] : 1.0f; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> magnitude_, ratio_, total_, lastRatio_, lastTotal_;
        std::vector<uint32_t> peaks_, lastPeaks_, age_, lastAge_;
        uint32_t lastCount_ = 0;
        float hopDuration_ = 0.0f;
        float cents_ = 0.0f, variance_ = 100.0f, lo_ = 0.0f, hi_ = 100.0f;
        uint32_t mirror_ = 0, fadeIn_ = 0, fuzziness_ = 5, width_ = 30;
        bool zeroTransients_ = false, randomPhases_ = false;
    };
};
