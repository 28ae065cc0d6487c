#pragma once
// Orvenail: makes a spectrum shimmer. Single bins jump in level for a while (jitter), a
// pattern of louder and softer bands sweeps across the spectrum (amplitude pulse), and
// every bin is delayed by its own number of frames, with a brightness tilt and spectral
// feedback. Its parameters come in four named clumps.
#include <cstdlib>
#include <memory>
#include <vector>

#include "phasevocoder/FrameKernel.h"

class Orvenail : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kJitterAmount,
        kJitterAbove,
        kJitterLoFGain,
        kJitterHiFGain,
        kJitterGate,
        kJitterHold,
        kJitterHoldVar,
        kSparkleType,
        kSparkleLevelMax,
        kSparkleLevelMin,
        kSparkleWidth,
        kSparkleRate,
        kDelayType,
        kLFORate,
        kDelayVariance,
        kBrightness,
        kFeedback,
        kLoBinCutoff,
        kHiBinCutoff,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    // Rows of the delay ring: the longest delay ("Delay variance" 250 hops) and the row
    // read now. The ring is reserved for the largest FFT size when the effect is
    // initialised, so it holds no row that no delay reaches.
    static constexpr uint32_t kDelayRows = 251;

    explicit Orvenail(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new OrvenailKernel(this); }

    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;

protected:
    void AdjustParameterRange(AudioUnitParameterID id, AudioUnitParameterValue& min,
                              AudioUnitParameterValue& max) override;

public:
    class OrvenailKernel : public phasevocoder::SpectralKernel {
    public:
        explicit OrvenailKernel(AUEffectBase* audioUnit);
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;
        // The delay in hops the last hop gave bin k.
        uint32_t DelayOf(uint32_t k) const { return k < delays_.size() ? delays_[k] : 0; }
        uint32_t OutputTime() const { return outputTime_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        float HopPeak();  // largest magnitude of the hop's D input samples
        void BuildPattern();

        struct FreeBlock {
            void operator()(float* p) const { std::free(p); }
        };
        // The delay ring, reserved for the largest FFT size from calloc, whose pages stay
        // untouched until a hop writes them: only the size in use becomes resident, and a
        // re-allocation clears only what a size in use may have written (dirty_ floats).
        std::unique_ptr<float[], FreeBlock> ring_;
        std::size_t ringCapacity_ = 0, ringLength_ = 0, ringDirty_ = 0;
        std::vector<float> pattern_, tilt_, feedbackRe_, feedbackIm_;
        std::vector<int32_t> jitterCount_, jitterReturn_;
        std::vector<float> jitterStep_, jitterFactor_;
        std::vector<uint32_t> delays_;
        uint32_t row_ = 0;
        float pulsePosition_ = 0.0f;
        uint32_t pulseOffset_ = 0;
        uint32_t outputTime_ = 0;
        uint32_t hopsThisCall_ = 0;
        bool startedBefore_ = false;

        // this call
        float values_[kNumberOfParameters] = {};
        float lowLin_ = 1, highLin_ = 1, gateLin_ = 0, bright_ = 1, feedback_ = 0, pulseStep_ = 0;
        uint32_t jitterStart_ = 0;
        double sampleRate_ = 44100.0;
        float patternKey_[4] = {-1, -1, -1, -1};
        bool patternValid_ = false;
        float tiltBright_ = 0.0f;
        bool tiltValid_ = false;
    };
};
