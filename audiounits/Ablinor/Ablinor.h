#pragma once
#include <vector>
// Ablinor: spectral pulsing. Every bin switches on and off by itself; the on and off
// durations of neighbouring bins form a geometric series across frequency and drift from
// hop to hop, kept between a minimum and a maximum by bouncing back or wrapping around.
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Ablinor : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kOnDuration,
        kOffDuration,
        kOnMultiplierFreq,
        kOffMultiplierFreq,
        kOnMultiplierTime,
        kOffMultiplierTime,
        kMinOn,
        kMaxOn,
        kMinOff,
        kMaxOff,
        kModulo,
        kBrightness,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static constexpr UInt32 kFrameSize = 1024;

    explicit Ablinor(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new AblinorKernel(this); }

    class AblinorKernel : public phasevocoder::SpectralKernel {
    public:
        explicit AblinorKernel(AUEffectBase* audioUnit);

        // Per-bin state after the last hop (for tests).
        int Countdown(uint32_t bin) const { return countdown_[bin]; }
        bool IsOff(uint32_t bin) const { return phase_[bin] != 0; }
        float BaseOnDuration() const { return baseOn_; }
        float BaseOffDuration() const { return baseOff_; }
        float SecondsPerHop() const { return hopSeconds_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        struct Bounds {
            float lo, hi;
        };
        // The next duration across frequency (bounce: per-bin direction flag) or in time.
        static float Bounce(float value, float factor, Bounds b, int& flag, bool flagDivides);
        static float Wrap(float value, float factor, Bounds b);

        std::vector<int> memory_;  // countdown, phase, on-direction, off-direction: K each
        int* countdown_ = nullptr;
        int* phase_ = nullptr;
        int* onDirection_ = nullptr;
        int* offDirection_ = nullptr;
        float baseOn_ = 0.2f, baseOff_ = 0.2f;
        int onTimeDirection_ = 1, offTimeDirection_ = 1;
        bool durationsValid_ = false;
        float lastOn_ = 0.0f, lastOff_ = 0.0f;

        // Parameters of the current call.
        float onDuration_ = 0.2f, offDuration_ = 0.2f;
        float cOn_ = 1.1f, cOff_ = 1.2f, tOn_ = 1.0f, tOff_ = 1.0f;
        Bounds on_{0.2f, 0.6f}, off_{0.2f, 0.4f};
        bool bounce_ = true;
        float brightness_ = 0.0f;
        float hopSeconds_ = 512.0f / 44100.0f;
    };
};
