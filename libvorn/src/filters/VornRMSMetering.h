#pragma once
// Level meters for display: tarnodsp::RMSMetering follows one channel's mean
// square with a one-pole smoother (falling 30 dB in one time constant) and
// holds its absolute peak; Vorn::MultiRMSMetering keeps one per channel and
// reports every level at once, the mean squares in dB.
//
// Plain classes without synchronisation: Process, the setters, Clear and the
// getters must not overlap on one object unless the caller makes them safe.
// Nothing allocates after construction; Process is safe on the audio thread.
#include "TarnoDspSignalProcessing.h"

#include <vector>

namespace tarnodsp {

class RMSMetering {
public:
    static constexpr float MinTimeConstant = 0.001f;
    static constexpr float MaxTimeConstant = 9999999.f;

    explicit RMSMetering(float timeConstant);
    ~RMSMetering() = default;

    // Seconds, clamped to MinTimeConstant .. MaxTimeConstant (NaN gives the minimum).
    void SetTimeConstant(float timeConstant);
    // Keeps the time constant in seconds: the coefficient follows the rate.
    void SetSamplerate(float samplerate);
    // Peak hold and mean-square smoother over numFrames samples.
    void Process(float const* samples, unsigned long numFrames);
    // Peak, mean square and state to 0; time constant and rate kept.
    void Clear();

    float GetPeak() const { return peak; }
    float GetMeanSquare() const { return meanSquare; }
    float GetTimeConstant() const { return timeConstant; }
    float GetSamplerate() const { return samplerate; }
    float GetFeedback() const { return static_cast<float>(a); }

private:
    void computeCoefficients();

    float peak;
    float meanSquare;
    float samplerate;
    float timeConstant;
    // In double: with a time constant of hours 1 - a is below a float's
    // resolution near 1, and the smoother would stop moving.
    double a;
    double b;  // 1 - a
    double state;
};

}  // namespace tarnodsp

namespace Vorn {

class MultiRMSMetering {
public:
    // numChannels meters of time constant 0.1 s (may allocate).
    explicit MultiRMSMetering(unsigned int numChannels);
    ~MultiRMSMetering() = default;

    // Rate on every meter; the block size and force are not used and the
    // meters keep their levels.
    void Configure(float samplerate, unsigned int maxBlockSize, bool force);
    void SetSamplerate(float samplerate);
    void SetTimeConstant(float timeConstant);
    void Clear();
    // Channels whose activeInputs entry is 0 are not touched.
    void Process(float** inputs, unsigned long numFrames, short const* activeInputs);
    // 10 log10(1e-6 + mean square) per channel: at least -60 dB.
    void GetRMSValues(float* values) const;
    // The held linear peaks.
    void GetPeakValues(float* values) const;

    unsigned int GetNumChannels() const { return numChannels; }

private:
    std::vector<tarnodsp::RMSMetering> meters;
    unsigned int numChannels;
};

}  // namespace Vorn
