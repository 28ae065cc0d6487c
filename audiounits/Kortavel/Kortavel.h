#pragma once
#include <vector>
// Kortavel: spectral shuffle. Every hop swaps randomly chosen groups of neighbouring bins
// with groups a short random distance away, so partials jump around in frequency while
// the spectral envelope stays roughly in place.
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Kortavel : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kShuffleFactor,
        kShuffleRange,
        kNumBins,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Kortavel(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new KortavelKernel(this); }

    class KortavelKernel : public phasevocoder::SpectralKernel {
    public:
        explicit KortavelKernel(AUEffectBase* audioUnit);

        // The counts of the current call, in bins: swaps per hop, range, group size.
        uint32_t Swaps() const { return swaps_; }
        uint32_t Range() const { return range_; }
        uint32_t GroupSize() const { return group_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> scratch_;  // one group of a swap: K real, then K imaginary
        uint32_t swaps_ = 0, range_ = 1, group_ = 1;
        float lo_ = 0.0f, hi_ = 100.0f;
        bool randomizePhases_ = false;
    };
};
