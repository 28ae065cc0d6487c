#pragma once
// Second-order low-pass set by a cut-off frequency (Hz) and a damping (the
// inverse of Q; sqrt(2) is Butterworth), run as a one-stage biquad cascade.
// Unity gain at 0 Hz, a double zero at the Nyquist frequency.
// Coefficient set: 5 values in the cascade layout (gain, b1, b2, a1, a2).
#include "TarnoDspFilter.h"
#include "filters/VornBiquadCascade.h"
#include "filters/VornFadedFilters.h"

#include <vector>

namespace Vorn {

// Designs the low-pass into taps (5 values, cascade layout). Damping is
// limited to 0 .. 2 and the angular frequency to 0 .. pi.
void computeBiquadTapsForLowPass(float cutOffFrequency, float damping, float samplerate, float* taps);

class LowPass : public tarnodsp::Filter {
public:
    static constexpr float DefaultCutOffFrequency = 7000.0f;
    static constexpr float DefaultDamping = 1.4142135f;
    static constexpr float MinDamping = 0.0f;
    static constexpr float MaxDamping = 2.0f;

    explicit LowPass(float cutOffFrequency = DefaultCutOffFrequency, float damping = DefaultDamping);
    LowPass(LowPass const&) = default;
    LowPass& operator=(LowPass const&) = default;
    ~LowPass() override = default;

    using tarnodsp::Filter::Process;
    // Real-time safe; out may be in.
    void Process(float* out, float* in, unsigned long n) override;

    // Design at once, no fade.
    void SetCutOffFrequency(float hz);
    void SetDamping(float damping);
    float GetCutOffFrequency() const { return cutOffFrequency; }
    float GetDamping() const { return damping; }

    // Five values in the cascade layout; the next setter replaces them.
    void SetCoefficients(float* coefficients) override;
    // Clears this filter's memory (a faded-in filter starts from silence).
    void SetState(tarnodsp::Filter const& other) override;
    void SetOrder(unsigned int) override {}
    void ClearTaps() override;
    bool IsStable() const override { return cascade.IsStable(); }
    bool IsMinimumPhase() const override { return cascade.IsMinimumPhase(); }
    void GetCoefficients(std::vector<float>& v) const override;
    unsigned int GetNumCoefficients() const override { return 5; }

    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override { cascade.Clear(); }

protected:
    void updateBiquadCoefficients();

    BiquadCascade cascade;
    float cutOffFrequency;
    float damping;
};

class FadedLowPass : public tarnodsp::FadedFilters<LowPass> {
public:
    static constexpr float DefaultLowPassCrossFadeTime = 5.0f;

    FadedLowPass();
    FadedLowPass(FadedLowPass const&) = default;
    FadedLowPass& operator=(FadedLowPass const&) = default;
    ~FadedLowPass() override = default;

    // Designs both filters from these settings at once, without a fade, and
    // drops a pending set (it was designed for the settings being replaced).
    void SetDesignImmediately(float cutOffFrequency, float damping);
};

// n low-pass filters with common settings; changes take effect at once.
class MultiLowPass : public tarnodsp::SignalProcessing {
public:
    explicit MultiLowPass(unsigned int numChannels);
    ~MultiLowPass() override = default;

    // Inactive channels get zeros. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    void SetSamplerate(float sr) override;
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;
    void ClearTaps();

    // May allocate. New channels run at 7000 Hz, sqrt(2), 44100 Hz.
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }
    void SetCutOffFrequency(float hz);
    void SetDamping(float damping);
    void GetCoefficients(std::vector<float>& v) const;

protected:
    std::vector<LowPass> channels;
};

// n cross-faded low-pass filters with common settings: every change fades in
// over the channels' cross-fade time (5 ms) at their next block.
class MultiFadedLowPass : public tarnodsp::SignalProcessing {
public:
    explicit MultiFadedLowPass(unsigned int numChannels);
    ~MultiFadedLowPass() override = default;

    // Inactive channels get zeros. Real-time safe.
    void Process(float** outputs, float** inputs, unsigned long n,
                 short const* activeInputs = tarnodsp::allActiveInputs) override;
    // Re-applies the container's cut-off and damping at the new rate.
    void SetSamplerate(float sr) override;
    // May allocate: not for the audio thread.
    void SetMaxBlockSize(unsigned int n) override;
    void Clear() override;

    void SetCutOffFrequency(float hz);
    void SetDamping(float damping);
    float GetCutOffFrequency() const { return cutOffFrequency; }
    float GetDamping() const { return damping; }
    void SetCrossFadeTime(float ms);
    // May allocate. New channels are default faded filters (7000 Hz).
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }
    FadedLowPass& GetChannel(unsigned int i) { return channels[i]; }

protected:
    void handDesignToChannels();

    float cutOffFrequency;
    float damping;
    std::vector<FadedLowPass> channels;
};

}  // namespace Vorn
