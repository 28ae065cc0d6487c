/*
 * Declares the effect and its kernel, which keeps one small state machine per spectral bin. The
 * state lives in parallel vectors indexed by bin, and the remaining scalars hold the settings read
 * for the current call. A bin's stage and countdown must be changed together, since a countdown of
 * 0 is what triggers the next step.
 */
#pragma once
// Bordakin: captures single bins that pass a gate (above a threshold, among the n
// loudest, or both), freezes their values and plays them through an envelope of their
// own (fade-in, hold, fade-out, silence), optionally delayed by frequency, taken from a
// shifted neighbour, pulsed and decayed. Other bins pass or are silenced.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Bordakin : public phasevocoder::VornEffect {
public:
    // The order must match the rows of kParameters.
    enum : AudioUnitParameterID {
        kGateType,
        kThreshold,
        kThresholdMultiplier,
        kNumPartials,
        kFadeInLength,
        kHoldLength,
        kHoldVariance,
        kFadeOutLength,
        kSilenceLength,
        kSilenceLengthVar,
        kDecay,
        kBinShift,
        kBinShiftVar,
        kDelayRatio,
        kPulseRate,
        kPulseRateVar,
        kZeroPartials,
        kNormalize,
        kNormalizeLevel,
        kSilenceFirst,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    // Idle bins have a countdown of 0 and wait for capture. DelayWait is left through Start, the
    // other stages through Transition.
    enum Stage : uint8_t { Idle, FadeIn, Hold, FadeOut, Silence, DelayWait, InitialSilence };

    explicit Bordakin(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new BordakinKernel(this); }

    class BordakinKernel : public phasevocoder::SpectralKernel {
    public:
        explicit BordakinKernel(AUEffectBase* audioUnit);
        // The bounds check gives Idle for any bin before the vectors have been sized.
        Stage StageOf(uint32_t bin) const { return bin < stage_.size() ? Stage(stage_[bin]) : Idle; }
        int32_t CountdownOf(uint32_t bin) const { return bin < countdown_.size() ? countdown_[bin] : 0; }
        int32_t CapturedCount() const { return captured_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        int32_t Hops(float seconds) const;
        void Start(uint32_t k);
        void Transition(uint32_t k);

        std::vector<uint8_t> stage_;
        std::vector<int32_t> countdown_, pulseCounter_;
        // The captured value stays unchanged for the whole cycle; envelope, gain and pulse are
        // applied to copies of it in each hop.
        std::vector<float> capturedRe_, capturedIm_, envelope_, envelopeStep_, binGain_, pulseStep_;
        std::vector<float> binThreshold_, binTilt_, magnitude_, rotateCos_, rotateSin_;
        // rank_ lists bins with the loudest n in front, and position_ is its inverse.
        std::vector<vDSP_Length> rank_;
        std::vector<uint32_t> position_;
        // Bins between capture and the end of their silence, delay included.
        int32_t captured_ = 0;
        float omega_ = 0.0f, sampleRate_ = 44100.0f, hop_ = 1024.0f;

        // the values of this call
        int gateType_ = 0, partials_ = 2;
        bool normalize_ = false, silenceFirst_ = true, randomPhases_ = true, zeroPartials_ = true;
        int32_t fadeInHops_ = 0, holdHops_ = 0, holdVarHops_ = 0, fadeOutHops_ = 0, silenceHops_ = 0,
                silenceVarHops_ = 0;
        float thrLin_ = 0.0f, brightness_ = 0.0f, normLin_ = 0.0f, decay_ = 1.0f, ratio_ = 1.0f;
        float binShift_ = 0.0f, binShiftVar_ = 0.0f, pulseRate_ = 0.0f, pulseRateVar_ = 0.0f;
        float lo_ = 0.0f, hi_ = 100.0f;
        // The settings the threshold tables were last built from, meaningful only while
        // thresholdValid_ is true.
        float thresholdCache_ = 0.0f, brightnessCache_ = 0.0f;
        bool thresholdValid_ = false;
    };
};
