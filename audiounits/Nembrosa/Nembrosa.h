#pragma once
// Nembrosa: a bank of up to 32 two-pole band-pass resonators between a low and a high
// frequency, summed, with an optional tilt towards the higher or the lower filters.
#include <memory>

#include "phasevocoder/PluginShell.h"

class Nembrosa : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID { kLoF, kHiF, kQ, kNoF, kGain, kBrightness, kSkew, kNumberOfParameters };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Nembrosa(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new NembrosaKernel(this); }

    class NembrosaKernel : public phasevocoder::VornKernel {
    public:
        static constexpr int kMaxFilters = 32;
        explicit NembrosaKernel(AUEffectBase* audioUnit);
        void Reset() override;
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;

        // The centre frequency filter i had at the last design (for tests).
        float CentreFrequency(int i) const { return centres_[i]; }
        float Weight(int i) const { return weights_[i]; }
        const float* Coefficients(int i) const { return &coefficients_[i * 7]; }

    private:
        void ClearState();
        std::unique_ptr<float[]> coefficients_;  // 32 records of 7: a0 a1 a2 b1 b2 (2 unused)
        std::unique_ptr<float[]> inputs_;        // 32 slots of 4: x1 x2 (2 unused)
        std::unique_ptr<float[]> outputs_;       // 32 slots of 4: y1 y2 (2 unused)
        std::unique_ptr<float[]> weights_;       // 32
        float centres_[kMaxFilters] = {};
        float lastLow_ = 0, lastHigh_ = 0, lastBandwidth_ = 0, lastSkew_ = 0, lastCount_ = 0;
    };
};
