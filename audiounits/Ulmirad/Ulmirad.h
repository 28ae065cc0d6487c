#pragma once
// Ulmirad: cuts the stream into segments and, at random, freezes one: the grain is
// captured and replayed several times, each repetition a little longer or shorter,
// with soft edges, before the stream resumes.
#include <memory>

#include "phasevocoder/PluginShell.h"

class Ulmirad : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kFreezeProbability,
        kRepetitions,
        kRepetitionsVar,
        kGrainLengthStart,
        kGrainLengthStartVar,
        kGrainLengthEnd,
        kGrainLengthEndVar,
        kZeroNonFrozenGrains,
        kFadeAmount,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];

    explicit Ulmirad(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new UlmiradKernel(this); }

    class UlmiradKernel : public phasevocoder::VornKernel {
    public:
        explicit UlmiradKernel(AUEffectBase* audioUnit);
        void Reset() override;
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;

        int RepetitionsLeft() const { return repetitionsLeft_; }
        int RepetitionsTotal() const { return repetitionsTotal_; }
        int RepetitionLength() const { return repetitionLength_; }

    private:
        int DrawLength(float baseMs, float varianceMs, double sampleRate) const;

        int capacity_;  // grain buffer size in samples
        std::unique_ptr<float[]> grain_;
        int passCount_ = 0;
        int repetitionsLeft_ = 0, repetitionsTotal_ = 0;
        int positionCount_ = 0, repetitionLength_ = 0;
        int lengthStart_ = 0, lengthEnd_ = 0;
        int captureCount_ = 0, captureOffset_ = 0;
    };
};
