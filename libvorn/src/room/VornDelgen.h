#pragma once
// Reproducible sets of N delay lengths spread between a minimum and a maximum
// (or from a minimum and a sum), with one number for the spread: the
// distribution, the relative place of the mean delay between the two ends.
// Also the modal-density bounds of a feedback delay network (fdens).
//
// Every setter regenerates the set and may allocate (SetNumDelays): not for
// the audio thread. Sets of more than 16 delays use the C library's rand()
// after srand(0), so they are the same on one platform whatever else ran.
#include <vector>

namespace Vorn {

class Delgen {
public:
    static float const minMinimum;
    static float const DefaultMinimum;
    static float const DefaultMaximum;
    static float const minSum;
    static float const minMaximum;
    static float const DefaultMinimumEchoDensity;
    static float const MinDistribution;
    static float const MaxDistribution;
    static float const DefaultDistribution;
    // Narrowest span between minimum and maximum (ms).
    static float const MinSpan;

    // The distribution argument is not used: a new generator starts at 0.5.
    Delgen(unsigned int numDelays, float minimum, float maximum, float distribution);
    ~Delgen() = default;

    void SetNumDelays(unsigned int n);
    void SetMinimum(float x);
    void SetMaximum(float x);
    void SetDistribution(float x);
    void SetSum(float s);
    // Both return the N delays, valid until the next change of N.
    float const* SetMinMax(float minimum, float maximum, float distribution);
    float const* SetMinSum(float minimum, float sum, float distribution);

    float GetMinimum() const { return minimum; }
    float GetMaximum() const { return maximum; }
    float GetSum() const { return sum; }
    float GetDistribution() const { return distribution; }
    unsigned int GetNumDelays() const { return numDelays; }
    float const* GetDelays() const { return delays.data(); }

    void init();
    void recalc();

private:
    std::vector<float> delays;
    std::vector<float> positions;
    std::vector<unsigned int> order;
    unsigned int numDelays;
    float sum;
    float minimum;
    float maximum;
    float distribution;
    float meanPosition;
};

// Density (s) limited to what n delays over span (ms) allow.
float fdens(float density, float span, unsigned int n, float minEchoDensity);
float fdens(float density, float span, unsigned int n, float minEchoDensity, float& lowerBound, float& upperBound,
            float& echoBound, float& maxDelay, float& echoDensity);

}  // namespace Vorn
