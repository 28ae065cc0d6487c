#pragma once
// Dovrenta: spectral averaging. Each hop's spectrum becomes the mean of the last n
// complex spectra, a moving average over time that smooths the sound into a wash.
#include <cstdint>

#include "phasevocoder/FrameKernel.h"

class Dovrenta : public phasevocoder::VornEffect {
public:
    enum : AudioUnitParameterID {
        kNumFrames,
        kBrightness,
        kLoBin,
        kHiBin,
        kRandomizePhases,
        kFFTSize,
        kGain,
        kNumberOfParameters
    };
    static const phasevocoder::ParameterSpec kParameters[kNumberOfParameters];
    static constexpr uint32_t kMaxFrames = 1000;

    explicit Dovrenta(AudioComponentInstance instance);
    AUKernelBase* NewKernel() override { return new DovrentaKernel(this); }

    class DovrentaKernel : public phasevocoder::SpectralKernel {
    public:
        explicit DovrentaKernel(AUEffectBase* audioUnit);
        ~DovrentaKernel() override;

        uint32_t FrameCount() const { return count_; }  // n of the running sum (0: none yet)
        const float* HistoryMemory() const { return history_; }

    protected:
        void ReadParameters() override;
        bool OnReallocate() override;
        void OnReset() override;
        void OnNonFiniteRecovery() override;
        const DSPSplitComplex& EffectStep(DSPSplitComplex& A, DSPSplitComplex& B) override;

    private:
        float* Slot(uint64_t hop, bool imaginary) const
        {
            return history_ + (std::size_t(hop % kMaxFrames) * 2 + (imaginary ? 1 : 0)) * bins_;
        }
        // S += sign * the spectra written `from` to `to` hops ago (inclusive, 1 = the latest).
        void AddPast(uint32_t from, uint32_t to, float sign);
        void ClearHistory();

        // kMaxFrames slots of K real then K imaginary values, a ring indexed by hop
        // number: every slot read or written lies in the history whatever the count does,
        // and a larger count finds the older spectra it needs. Allocated zeroed by the
        // system, so slots not yet written cost no memory.
        float* history_ = nullptr;
        std::size_t capacity_ = 0;  // floats in history_, reserved for the largest size
        std::size_t bins_ = 0;
        DSPSplitComplex sum_{};  // S, in the same block after the history
        // The spectra written since the last count_-th hop, summed afresh: it replaces S
        // when it holds the whole window, so S carries no rounding residue for long.
        DSPSplitComplex fresh_{};
        uint32_t freshHops_ = 0;
        uint64_t hops_ = 0;      // spectra written since the rebuild
        uint32_t count_ = 0;
        float scale_ = 1.0f;

        float brightness_ = 0.0f, lo_ = 0.0f, hi_ = 100.0f;
        bool randomizePhases_ = true;
    };
};
