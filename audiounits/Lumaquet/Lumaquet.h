/*
 * Gives every channel its own kernel, which holds both the detector state and a fixed pool of
 * thread slots, so channels detect and replay independently. The base class drives a kernel
 * through the overridden hooks: settings are loaded in ReadParameters, and EffectStep turns one
 * spectrum into the next. Each slot carries its own stage, countdown and remaining life, which the
 * public accessors expose so that tests can follow a thread.
 */
#pragma once
// Lumaquet: watches for moments when the input spectrum is loud and stable, snapshots
// it as a thread and replays each thread through cycles of fade-in, hold, fade-out and
// silence until its life is over. Up to 15 threads sound at once; the live input is not
// passed on.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Lumaquet : public phasevocoder::VornEffect {
public:
    // kNumberOfParameters must stay last: its value, 21, is the size of kParameters.
    enum : AudioUnitParameterID {
        kThreshold,
        kNumThreads,
        kThreadLife,
        kStability,
        kStabilityLength,
        kHoldLength,
        kHoldLengthVar,
        kFadeInOutPercent,
        kSilenceLength,
        kSilenceLengthVar,
        kGateHoldOutLength,
        kPulseFrequency,
        kPulseGain,
        kNormalize,
        kNormalizeLevel,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kWetDry,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static constexpr int kSlots = 15;
    enum Stage : uint8_t { FadeIn, Hold, FadeOut, Silence };

    explicit Lumaquet(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new LumaquetKernel(this); }

    class LumaquetKernel : public phasevocoder::SpectralKernel {
    public:
        explicit LumaquetKernel(AUEffectBase* audioUnit);
        int ActiveThreads() const;
        // The index goes straight into the array, here and in the three accessors below, so slot
        // must lie between 0 and kSlots - 1.
        bool SlotActive(int slot) const { return slots_[slot].active; }
        Stage SlotStage(int slot) const { return slots_[slot].stage; }
        int32_t SlotLife(int slot) const { return slots_[slot].life; }
        uint32_t SlotCountdown(int slot) const { return slots_[slot].count; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        struct Slot {
            bool active = false;
            int32_t life = 0;
            Stage stage = FadeIn;
            uint32_t count = 0;
            float position = 0.0f, step = 0.0f;
            std::vector<float> re, im;
        };
        uint32_t Ceil(double samples) const;
        uint32_t DrawSeconds(float seconds, float variance, double share) const;
        // Any of these three lengths can come out as 0 hops, and a stage of no hops is skipped.
        // With a hold length of 0 the fades vanish too, and a thread only rests.
        uint32_t FadeHops() const;
        uint32_t HoldHops() const;
        uint32_t SilenceHops() const;
        void Begin(Slot& slot, Stage stage);
        void Deactivate();

        // Stored by value, so starting a thread reuses a slot. Processing must not allocate once
        // it is running.
        Slot slots_[kSlots];
        std::vector<float> magnitude_, previous_, accumRe_, accumIm_;
        bool searching_ = true, confirming_ = false;
        uint32_t stable_ = 0, holdOut_ = 0;
        float pulseFactor_ = 0.0f;
        int32_t pulseCountdown_ = 0;

        // this call
        double sampleRate_ = 44100.0, hop_ = 1024.0;
        float thrLin_ = 0.0f, stabilityRatio_ = 1.0f, pulseGain_ = 1.0f, fade_ = 0.3f;
        float holdLength_ = 2.0f, holdVar_ = 1.0f, silenceLength_ = 5.0f, silenceVar_ = 0.5f;
        uint32_t minStable_ = 1, holdOutHops_ = 0, lifeHops_ = 0, pulsePeriod_ = 0;
        // Lowering this freezes the slots above instead of ending them: with 2 threads, slot 2
        // keeps its life and countdown until the number rises again.
        int threads_ = 8;
        bool randomPhases_ = true;
        float lo_ = 0.0f, hi_ = 100.0f;
    };
};
