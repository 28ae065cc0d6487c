#pragma once
#include <vector>
// Yolderan: spectral freezing. Each bin follows its input while the input rises above
// the level the bin holds, and otherwise replays its own previous output shrunk by a
// decay factor and turned by a fixed phase step, so loud events ring on as frozen
// partials that fade at the rate set by "Freeze factor".
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Yolderan : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kFreezeFactor,
        kUseThreshold,
        kThreshold,
        kZeroPartials,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Yolderan(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new YolderanKernel(this); }

    class YolderanKernel : public phasevocoder::SpectralKernel {
    public:
        explicit YolderanKernel(AUEffectBase* audioUnit);

        float DecayCoefficient() const { return decay_; }
        float HeldLevel(uint32_t bin) const { return held_[bin]; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> memory_;  // magnitudes, held, captured, previous re, previous im
        float* magnitudes_ = nullptr;
        float* held_ = nullptr;
        float* captured_ = nullptr;  // 1 once the bin rose above its held level; also the phase step
        DSPSplitComplex previous_{};
        float decay_ = 0.875f, decayFactor_ = 0.0f;
        bool decayValid_ = false;
        bool zeroPartials_ = false, randomizePhases_ = true;
        float lo_ = 0.0f, hi_ = 100.0f;
    };
};
