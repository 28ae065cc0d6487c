#pragma once
// Shuffler crosstalk cancellers: the binaural pair is filtered in the sum and
// difference domain and recombined.
//   symmetric:  left = sqrt2 (Fsum(L + R) + Fdiff(L - R)),
//               right = sqrt2 (Fsum(L + R) - Fdiff(L - R));
//               set of type 2, filters f0 = Fsum, f1 = Fdiff; built-in set at construction.
//   asymmetric: left = f0 (f1(L - R) + f3(L + R)), right = f0 (f4(L + R) - f2(L - R));
//               set of type 3 with five filters per point.
// Both work through scratch buffers, so outputs may alias inputs.
#include "decoders/VornTransauralDecoder.h"

namespace Vorn {

class TransauralDecoderShufflerSymmetric : public TransauralDecoder {
public:
    // Loads the built-in symmetric set; its exception makes construction fail.
    TransauralDecoderShufflerSymmetric(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderShufflerSymmetric() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 2; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralShufflerSymmetric; }
    void updateFiltersCoefficients() override;
    void resize(unsigned int n) override;

protected:
    void processBlock(float** outputs, float** inputs, unsigned long n) override;

    std::vector<float> sum;
    std::vector<float> difference;
};

class TransauralDecoderShufflerAsymmetric : public TransauralDecoder {
public:
    enum FilterIndex { A = 0, B = 1, C = 2, D = 3, PL = 4, PR = 5 };

    TransauralDecoderShufflerAsymmetric(unsigned int numInputs, unsigned int numOutputs);
    ~TransauralDecoderShufflerAsymmetric() override = default;
    static Decoder* Create(unsigned int numInputs, unsigned int numOutputs);

    unsigned int getExpectedNumberOfFiltersInHrtfFiles() const override { return 5; }
    HrtfType getExpectedHrtfTypeInHrtfFiles() const override { return BinauralToTransauralShufflerAsymmetric; }
    void updateFiltersCoefficients() override;
    void resize(unsigned int n) override;
    void Clear() override;

protected:
    void processBlock(float** outputs, float** inputs, unsigned long n) override;

    std::vector<float> difference;
    std::vector<float> sum;
    std::vector<float> leftMix;
    std::vector<float> rightMix;
    std::vector<float> outA;
    std::vector<float> outB;
    std::vector<float> outC;
    std::vector<float> outD;
};

}  // namespace Vorn
