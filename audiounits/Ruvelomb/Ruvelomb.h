#pragma once
// Ruvelomb: every bin glides in a straight line from one captured value to the next
// over a random number of hops, so the spectrum morphs between snapshots of the input.
// A comb filterbank on a musical scale feeds the frame and a flanger follows it.
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Ruvelomb : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kInterpolationLength,
        kInterpLengthVariance,
        kUsePeakAmplitudes,
        kBrightness,
        kCombLevel,
        kCombFundamental,
        kScaleType,
        kNumberOfOctaves,
        kFilterResonance,
        kFlangerAmount,
        kFlangerDepth,
        kFlangerRate,
        kGateLevel,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static constexpr int kCombFilters = 70;

    explicit Ruvelomb(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new RuvelombKernel(this); }

    class RuvelombKernel : public phasevocoder::SpectralKernel {
    public:
        explicit RuvelombKernel(AUEffectBase* audioUnit);
        ~RuvelombKernel() override;
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;

        // The comb frequencies in use (0 = off), for inspection.
        const float* CombFrequencies() const { return frequencies_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        int DrawLength() const;
        void UpdateScale(int type, float fundamental, int octaves);

        // interpolation state, K entries each
        std::vector<float> cr_, ci_, ir_, ii_, peak_, vr_, vi_, magnitude_;
        std::vector<int> count_;
        float length_ = 4.0f, variance_ = 2.0f, hopsPerSecond_ = 0.0f;
        bool usePeaks_ = false, randomPhases_ = true;
        float brightness_ = 0.0f, gateLevel_ = -60.0f, lo_ = 0.0f, hi_ = 100.0f;
        float gateCache_ = -99.0f, gateThreshold_ = 0.0f;

        // comb filterbank
        float* lines_[kCombFilters] = {};
        uint32_t lineLength_ = 0;
        uint32_t positions_[kCombFilters] = {};
        float frequencies_[kCombFilters] = {};
        bool running_[kCombFilters] = {};  // the comb ran in the last call
        int notes_ = 0;
        int steps_[6] = {};
        float scaleCache_ = -99.0f, fundamentalCache_ = -99.0f, octavesCache_ = -99.0f;
        int octaves_ = 0;

        // flanger
        uint32_t chorusLength_ = 0;
        float* chorusStart_ = nullptr;
        float* chorusEnd_ = nullptr;
        float* chorusWrite_ = nullptr;
        uint32_t sampleCounter_ = 0;
    };
};
