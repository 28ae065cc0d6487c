#pragma once
// Rabelin: a bank of feedback comb filters tuned to the notes of a scale over several
// octaves above a fundamental; the output is the sum of the combs.
#include <cstdlib>
#include <memory>

#include "phasevocoder/PluginShell.h"

class Rabelin : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID { kFundamental, kScale, kNumOctaves, kResonance, kWetDryMix, kGain, kNumberOfParameters };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static const char* const kScaleNames[10];

    explicit Rabelin(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new RabelinKernel(this); }

    class RabelinKernel : public phasevocoder::VornKernel {
    public:
        static constexpr int kMaxCombs = 70;
        explicit RabelinKernel(AUEffectBase* audioUnit);
        void Reset() override {}  // the lines ring on through a host reset
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channels,
                     bool& ioSilence) override;

        float CombFrequency(int j) const { return frequencies_[j]; }
        UInt32 LineLength() const { return lineLength_; }

    private:
        void Retune(float fundamental, int octaves, UInt32 rate);
        void ClearLines();

        struct FreeBlock {
            void operator()(float* p) const { std::free(p); }
        };
        UInt32 lineLength_;  // one second at the construction rate
        // From calloc: a comb only cycles through its first rate / frequency floats, so the
        // rest of its second never becomes resident.
        std::unique_ptr<float[], FreeBlock> lines_;
        UInt32 positions_[kMaxCombs] = {};
        float frequencies_[kMaxCombs] = {};
        int noteCount_ = 0;
        int steps_[7] = {};
        float lastScale_ = -99.0f;
        float lastFundamental_ = -99.0f;
        int lastNoteCount_ = 0;
    };
};
