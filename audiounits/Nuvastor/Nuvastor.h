/*
 * Declares an effect whose kernel holds a hop counter, a centre frequency and a glide factor per
 * filter and derives one gain per bin from them. The accessors expose that state as the latest hop
 * left it.
 */
#pragma once
// Nuvastor: narrow band filters appear at random frequencies, glide up or down while they
// last, fall silent and reappear elsewhere; outside the bands the spectrum is attenuated
// by the wet/dry mix.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Nuvastor : public phasevocoder::VornEffect {
public:
    // The values index both kParameters and values_, so a new entry needs its table row at the
    // same position.
    enum : AudioUnitParameterID {
        kNumFilters,
        kFilterWidth,
        kStartFrequency,
        kStartFrequencyVar,
        kGlidePerSecond,
        kGlidePerSecondVar,
        kDuration,
        kDurationVar,
        kSilenceDuration,
        kSilenceDurationVar,
        kWetDryMix,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Nuvastor(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new NuvastorKernel(this); }

    class NuvastorKernel : public phasevocoder::SpectralKernel {
    public:
        explicit NuvastorKernel(AUEffectBase* audioUnit);
        // An index past the end, or a call before the vectors are sized, gives 0.
        int32_t StateOf(uint32_t i) const { return i < state_.size() ? state_[i] : 0; }
        float FrequencyOf(uint32_t i) const { return i < frequency_.size() ? frequency_[i] : 0.0f; }
        const std::vector<float>& Mask() const { return mask_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        // mask_ is indexed by bin, the other two by filter.
        std::vector<float> mask_, frequency_, glide_;
        // Positive counts the active hops left, negative the silent ones, and 0 asks for a new
        // silence.
        std::vector<int32_t> state_;
        float hopDuration_ = 0.0f;
        float values_[kNumberOfParameters] = {};
        float nyquist_ = 22050.0f;
    };

protected:
    void AdjustParameterRange(AudioUnitParameterID id, AudioUnitParameterValue& min,
                              AudioUnitParameterValue& max) override;
};
