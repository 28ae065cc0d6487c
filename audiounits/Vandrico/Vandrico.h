#pragma once
// Vandrico: follows every spectral peak that persists from hop to hop as a partial with
// an age; a partial is silent in its first hop, fades in, holds, fades out and is then
// silenced (or starts again). Bins of no living partial are removed.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Vandrico : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kFadeIn,
        kHold,
        kFadeOut,
        kFuzziness,
        kMaxBinsPerPartial,
        kLoBinCutoff,
        kHiBinCutoff,
        kRecycleFadedPeaks,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Vandrico(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new VandricoKernel(this); }

    class VandricoKernel : public phasevocoder::SpectralKernel {
    public:
        explicit VandricoKernel(AUEffectBase* audioUnit);
        uint32_t AgeAt(uint32_t bin) const { return bin < lastAge_.size() ? lastAge_[bin] : 0; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> magnitude_;
        std::vector<uint32_t> peaks_, age_, lastAge_;
        std::vector<uint8_t> lastPeak_;
        uint32_t fadeIn_ = 80, hold_ = 10, fadeOut_ = 80, fuzziness_ = 2, width_ = 6;
        bool recycle_ = false, randomPhases_ = false;
        float lo_ = 0.0f, hi_ = 100.0f;
    };
};

namespace vandrico {
// The peaks of a magnitude spectrum of K bins: from bin 2 while k < K - 2, a bin strictly
// above its two neighbours on each side; the three bins above a peak are skipped.
// Returns the count written to peaks (ascending).
uint32_t PickPeaks(const float* m, uint32_t K, uint32_t* peaks);
}  // namespace vandrico
