#pragma once
#include <vector>
// Havrindo: spectral blurring. Each hop's complex spectrum is mixed with a decaying
// memory of the previous output, so partials linger and transients blur; the amount can
// vary per hop at random, with a sine oscillator or with the input level.
#include <cstdint>
#include <memory>

#include "phasevocoder/FrameKernel.h"

class Havrindo : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kBlurAmount,
        kVarType,
        kBlurVar,
        kLFORate,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    enum VarianceType { kNone, kRandom, kLFO, kLinkAmplitude, kLinkInvertedAmp };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Havrindo(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new HavrindoKernel(this); }

    class HavrindoKernel : public phasevocoder::SpectralKernel {
    public:
        explicit HavrindoKernel(AUEffectBase* audioUnit);
        // The frame's call, then the sample counter of the LFO advances.
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;

        float Amount() const { return amount_; }            // a of the last hop, within 0 to 100
        float Coefficient() const { return coefficient_; }  // c of the last hop, within 0 to 1

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        std::vector<float> memory_;  // blur memory M: K real, K imaginary
        DSPSplitComplex blur_{};
        float coefficient_ = 0.0f, amount_ = 0.0f;
        bool coefficientValid_ = false;
        uint64_t samples_ = 0;  // rendered since the rebuild, silent start included

        float blurAmount_ = 50.0f, variance_ = 0.5f, lfoRate_ = 1.0f;
        double lfoTime_ = 0.0;  // seconds at this hop (double: hours of running stay exact)
        double rate_ = 44100.0;
        int varianceType_ = kNone;
        float lo_ = 0.0f, hi_ = 100.0f;
        bool randomizePhases_ = true;
    };
};
