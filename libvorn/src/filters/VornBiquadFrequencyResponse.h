#pragma once
// Biquad designers: one section from a type, frequency, Q and gain (or the six
// double-shelving parameters), with six precomputed terms from which the
// magnitude response at any frequency follows in a few operations.
// Plain values, no audio processing; for message threads and editors.
#include "filters/VornHLShelf.h"

#include <map>
#include <string>
#include <vector>

namespace Vorn {

enum BiquadFilterType {
    BiquadDoubleShelving = 0,
    BiquadLowPass = 1,
    BiquadHighPass = 2,
    BiquadBandPass = 3,
    BiquadBandPassPeak = 4,
    BiquadNotch = 5,
    BiquadAllPass = 6,
    BiquadPeakingEQ = 7,
    BiquadLowShelf = 8,
    BiquadHighShelf = 9,
    BiquadSimpleGain = 10,
    BiquadNull = 11,
};

struct EqualizerFilterParameters {
    float frequency = 1000.0f;  // Hz
    float Q = 1.0f;
    float dBGain = 0.0f;
    BiquadFilterType type = BiquadNull;

    EqualizerFilterParameters() = default;
    EqualizerFilterParameters(float f, float q, float gain, BiquadFilterType t)
        : frequency(f), Q(q), dBGain(gain), type(t)
    {
    }
    bool operator==(EqualizerFilterParameters const& o) const
    {
        return frequency == o.frequency && Q == o.Q && dBGain == o.dBGain && type == o.type;
    }
    bool operator!=(EqualizerFilterParameters const& o) const { return !(*this == o); }
};

class BiquadFrequencyResponse {
public:
    explicit BiquadFrequencyResponse(BiquadFilterType type = BiquadNull);

    // Q and gain are kept within these bounds: a Q of 0 or below divides by
    // zero, and gains far beyond them overflow the design (a NaN or 1e25
    // section) without any sound a user would want.
    static constexpr float MinQ = 0.01f;
    static constexpr float MaxQ = 100.0f;
    static constexpr float MaxAbsdBGain = 60.0f;
    static float BoundQ(float q);
    static float BounddBGain(float dBGain);

    // Every setter designs at once.
    void SetFilterType(BiquadFilterType type);
    // Unknown names select BiquadNull.
    void SetFilterType(char const* name);
    void SetFreq(float frequency);
    // Bounded (BoundQ, BounddBGain); the getters read the value in use.
    void SetQ(float q);
    void SetdBGain(float dBGain);
    void SetParameters(EqualizerFilterParameters const& p);
    void SetSamplerate(float fs);

    // Double-shelving values, stored without limits.
    void SetGainGlobaldB(float dB);
    void SetGainLowdB(float dB);
    void SetGainMeddB(float dB);
    void SetGainHighdB(float dB);
    void SetFreqLow(float hz);
    void SetFreqHigh(float hz);
    // Stores the six values clamped to the shelf limits of VornDefaultParameters.
    void SetDoubleShelvingParameters(HLShelfParameters const& p);

    // Stored as given until the next design.
    void SetCoefficients(float b0, float b1, float b2, float a0, float a1, float a2);
    void GetCoefficients(float& b0, float& b1, float& b2, float& a0, float& a1, float& a2) const;

    BiquadFilterType GetFilterType() const { return type; }
    char const* GetFilterType() { return GetFilterTypeName(type); }
    float GetFreq() const { return frequency; }
    float GetQ() const { return Q; }
    float GetdBGain() const { return dBGain; }
    float GetSamplerate() const { return samplerate; }
    HLShelfParameters GetDoubleShelvingParameters() const;

    // Level in dB at a frequency (the global gain of the double shelving
    // type is not included).
    float GetMagnitudedB(float frequency) const;

    static char const* GetFilterTypeName(BiquadFilterType type);
    static BiquadFilterType GetFilterType(char const* name);
    // True for the names of the table, "Null" included.
    static bool IsFilterTypeName(char const* name);
    static void initBiquadFilterTypeMap();
    static std::map<std::string, BiquadFilterType> const& biquadFilterTypeMap();

    void updateBiquadCoefficients();

private:
    void updateResponseTerms();

    float samplerate;
    float b0, b1, b2, a0, a1, a2;
    float gainGlobal, gainLow, gainMed, gainHigh;
    float freqLow, freqHigh;
    float frequency;
    float Q;
    float dBGain;
    BiquadFilterType type;
    float halfOmegaScale;
    float omegaScale;
    // Kept in double: at low corners and high Q the terms cancel to a few
    // parts in 10^5, which floats cannot resolve.
    double T1, T2, T3, T4, T5, T6;
};

// A row of designers, one per stage of a cascade.
class BiquadCascadeFrequencyResponse {
public:
    explicit BiquadCascadeFrequencyResponse(unsigned int numCascades = 0);

    // New stages are BiquadNull at the default rate.
    void SetNumCascades(unsigned int n);
    unsigned int GetNumCascades() const { return numCascades; }
    void SetSamplerate(float fs);

    void SetFilterType(unsigned int i, BiquadFilterType type) { stages[i].SetFilterType(type); }
    void SetFilterType(unsigned int i, char const* name) { stages[i].SetFilterType(name); }
    void SetFreq(unsigned int i, float v) { stages[i].SetFreq(v); }
    void SetQ(unsigned int i, float v) { stages[i].SetQ(v); }
    void SetdBGain(unsigned int i, float v) { stages[i].SetdBGain(v); }
    void SetGainGlobaldB(unsigned int i, float v) { stages[i].SetGainGlobaldB(v); }
    void SetGainLowdB(unsigned int i, float v) { stages[i].SetGainLowdB(v); }
    void SetGainMeddB(unsigned int i, float v) { stages[i].SetGainMeddB(v); }
    void SetGainHighdB(unsigned int i, float v) { stages[i].SetGainHighdB(v); }
    void SetFreqLow(unsigned int i, float v) { stages[i].SetFreqLow(v); }
    void SetFreqHigh(unsigned int i, float v) { stages[i].SetFreqHigh(v); }
    void SetDoubleShelvingParameters(unsigned int i, HLShelfParameters const& p)
    {
        stages[i].SetDoubleShelvingParameters(p);
    }
    void SetParameters(unsigned int i, EqualizerFilterParameters const& p) { stages[i].SetParameters(p); }
    void SetParameters(unsigned int i, float frequency, float Q, float dBGain, BiquadFilterType type);
    void SetCoefficients(unsigned int i, float b0, float b1, float b2, float a0, float a1, float a2)
    {
        stages[i].SetCoefficients(b0, b1, b2, a0, a1, a2);
    }
    void GetCoefficients(unsigned int i, float& b0, float& b1, float& b2, float& a0, float& a1, float& a2) const
    {
        stages[i].GetCoefficients(b0, b1, b2, a0, a1, a2);
    }
    BiquadFilterType GetFilterType(unsigned int i) const { return stages[i].GetFilterType(); }
    // Resizes v to 6 per stage: b0 b1 b2 a0 a1 a2, stage after stage.
    void GetCoefficients(std::vector<float>& v) const;
    // Sum of the stages' levels in dB.
    float GetMagnitudedB(float frequency) const;

    BiquadFrequencyResponse& GetStage(unsigned int i) { return stages[i]; }
    BiquadFrequencyResponse const& GetStage(unsigned int i) const { return stages[i]; }

private:
    unsigned int numCascades;
    std::vector<BiquadFrequencyResponse> stages;
};

}  // namespace Vorn
