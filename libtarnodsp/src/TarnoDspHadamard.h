#pragma once
// Walsh-Hadamard transform of a power-of-two number N of values, in place, with
// N log2 N additions and subtractions: one vector of N samples, or N channels at
// once (each channel plays the part of one value), frame by frame.
// Construction and SetSize allocate the bit-reversal table; Process never does.
#include "math/TarnoDspFFT.h"

#include <cstdint>

namespace tarnodsp {

class FastHadamardTransform {
public:
    // Fixed underlying type: any value converted from an int is a valid ordering.
    enum HadamardOrdering : int {
        SequencyWalsh = 0,  // output k has k sign changes
        DyadicPaley = 1,    // Gray-code order of the sequencies
        Natural = 2,        // Hadamard order
    };

    // size must be a power of two.
    FastHadamardTransform(unsigned int size, HadamardOrdering ordering = Natural, bool normalize = false);
    ~FastHadamardTransform();

    void SetSize(unsigned int size);
    void SetOrdering(HadamardOrdering ordering);
    // When set, the single-vector transform multiplies its result by 1/N.
    void ApplyNormalizationScaling(bool normalize);

    // Transforms the N values at data in place in the stored ordering (the count
    // is not used: data holds N values). Real-time safe.
    void Process(float* data, unsigned int count);
    // Copies count (= N) values from input to output, then transforms output.
    void Process(float* output, float const* input, unsigned int count);
    // Natural ordering over the first N channels, numFrames samples each, never
    // scaled whatever the ordering and normalisation say. channels must hold N
    // distinct pointers; the count argument is not used. Real-time safe.
    void Process(float** channels, unsigned int numChannels, unsigned int numFrames);

    unsigned int GetSize() const { return size; }
    HadamardOrdering GetOrdering() const { return ordering; }

    void processNaturalOrdering(float* data);
    void processSequencyWalshOrdering(float* data);
    void processDyadicPaleyOrdering(float* data);

private:
    void updateSizes();
    void butterflies(float* x, bool sequency);
    void permute(float* x);
    void scaleIfNormalized(float* x);

    HadamardOrdering ordering;
    std::uint32_t size;
    std::uint32_t numStages;
    std::uint32_t halfSize;
    float scale;
    BitReversal bitReversal;
    bool normalize;
};

}  // namespace tarnodsp
